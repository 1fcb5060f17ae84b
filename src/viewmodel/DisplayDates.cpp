/*
 * Formats dates and times through one fixed locale, so that weekday names come out in Japanese on
 * any system.
 */
#include "DisplayDates.h"

namespace voxlane {

QLocale displayLocale()
{
    return QLocale(QLocale::Japanese, QLocale::Japan);
}

QString displayTime(const QTime &time)
{
    return displayLocale().toString(time, QStringLiteral("H:mm"));
}

QString displayDay(QDate day)
{
    return displayLocale().toString(day, QStringLiteral("yyyy年M月d日(ddd)"));
}

QString displayDate(QDate day)
{
    return displayLocale().toString(day, QStringLiteral("yyyy年M月d日"));
}

QString displayDateTime(const QDateTime &moment)
{
    // Converted first, so a moment held in UTC shows its local day and hour.
    return displayLocale().toString(moment.toLocalTime(), QStringLiteral("yyyy/MM/dd HH:mm"));
}

} // namespace voxlane
