#pragma once

#include "model/StoredEnumerations.h"
#include "model/TranscriptItem.h"

#include <QDate>
#include <QDateTime>
#include <QString>

namespace voxlane {

// The instant an utterance began: its recognition's start plus its start offset.
QDateTime transcriptItemMoment(const TranscriptItem &item);
// A browsing row's time: the elapsed time of a media utterance, else the wall-clock time of day
// ("%02d:%02d:%02d", local time).
QString formatTranscriptRowTime(const TranscriptItem &item, bool elapsed);
// The search window's time: "%02d:%02d" of minutes (not wrapped) and seconds for a media
// utterance, else the local time of day in the locale's short form.
QString formatTranscriptItemTime(const TranscriptItem &item, VoxlaneSessionType sessionType);
// A day separator's text: year, abbreviated month, day and abbreviated weekday in the locale's
// order; its accessible form without the weekday.
QString formatTranscriptDay(QDate day);
QString formatTranscriptDayShort(QDate day);

} // namespace voxlane
