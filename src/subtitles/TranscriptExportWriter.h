#pragma once

#include "model/StoredEnumerations.h"
#include "model/StoredTranslations.h"
#include "model/TranscriptItem.h"
#include "subtitles/ExportFormat.h"
#include "subtitles/SubtitleCue.h"
#include "subtitles/SubtitleExportSettings.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <vector>

// The texts of the export files: plain text, CSV, SRT and SBV. Pure functions of their
// arguments; they never touch files. The caller writes the text as UTF-8 and reports an empty
// result as nothing to export. Any thread (the export action calls them on the main thread).
namespace voxlane::TranscriptExport {

// "HH:MM:SS.mmm" of max(0, milliseconds); hours are not wrapped and grow past two digits.
QString clockStamp(qint64 milliseconds);
// The SRT time: the clock stamp with "," before the milliseconds ("01:02:03,456").
QString srtTimestamp(qint64 milliseconds);
// The SBV time: hours without padding ("1:02:03.456").
QString sbvTimestamp(qint64 milliseconds);
// A date in the local time zone as "yyyy-MM-dd HH:mm:ss.SSS".
QString csvTimestamp(const QDateTime &date);

// The one-line text of an item in plain text and CSV: its display text with line breaks turned
// into blanks, trimmed. Items whose export text is empty are left out of those files.
QString exportText(const TranscriptItem &item);

// "[stamp] label: text" per item, each line ended by "\n"; media items are stamped with their
// offset, live items with their wall-clock time "HH:mm:ss".
QString plainText(const QList<TranscriptItem> &items, VoxlaneSessionType sessionType);

// The CSV file: a header "開始,終了,話者,内容" (and "翻訳結果" when some item has a usable
// real-time translation), one quoted row per item, rows ended by "\r\n". The byte-order mark
// is added to the file's bytes (exportFileBytes of SessionTranscriptExport.h), not to the text.
QString csvText(const QList<TranscriptItem> &items, VoxlaneSessionType sessionType,
                const QList<RealtimeTranscriptTranslation> &realtimeTranslations);

// The SRT or SBV file of the items' cues; the empty string for the other formats or no cues.
QString subtitleText(const QList<TranscriptItem> &items, TranscriptExportFormat format,
                     const SubtitleExportSettings &settings);
// The same from cues already built.
QString subtitleText(const std::vector<SubtitleCue> &cues, TranscriptExportFormat format);

} // namespace voxlane::TranscriptExport
