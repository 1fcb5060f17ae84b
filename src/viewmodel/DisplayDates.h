#pragma once

#include <QDate>
#include <QDateTime>
#include <QLocale>
#include <QTime>

namespace voxlane {

// Dates and times as the window shows them: in Japanese forms whatever the system's locale, since
// the window speaks Japanese. Files the program writes keep their own fixed forms.

// The locale of everything the window shows: Japanese (Japan).
QLocale displayLocale();
// A time of day, short, without seconds: "16:10".
QString displayTime(const QTime &time);
// A day with its weekday: "2026年12月14日(月)".
QString displayDay(QDate day);
// A day: "2026年12月14日".
QString displayDate(QDate day);
// A moment in local time, digits of fixed width: "2099/01/01 00:00".
QString displayDateTime(const QDateTime &moment);

} // namespace voxlane
