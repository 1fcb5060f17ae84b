#include "TranscriptTimeFormats.h"

#include "viewmodel/DisplayDates.h"
#include "views/windowstate/TranscriptPaneTypes.h"

namespace voxlane {

QDateTime transcriptItemMoment(const TranscriptItem &item)
{
    // The start of the recognition in whole seconds, as the store keeps it: a row shows the same
    // time while its session runs and after it is opened again.
    QDateTime started = item.recognitionStartedAt;
    if (started.isValid())
        started = started.addMSecs(-(started.toMSecsSinceEpoch() % 1000 + 1000) % 1000);
    return started.addMSecs(item.startMilliseconds);
}

QString formatTranscriptRowTime(const TranscriptItem &item, bool elapsed)
{
    if (elapsed)
        return formatTranscriptElapsedTime(item.startMilliseconds);
    const QTime time = transcriptItemMoment(item).toLocalTime().time();
    return QStringLiteral("%1:%2:%3")
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'));
}

QString formatTranscriptItemTime(const TranscriptItem &item, VoxlaneSessionType sessionType)
{
    if (sessionType == VoxlaneSessionType::media) {
        const qint64 m = std::max<qint64>(0, item.startMilliseconds);
        return QStringLiteral("%1:%2").arg(m / 60000, 2, 10, QLatin1Char('0')).arg(m / 1000 % 60, 2, 10, QLatin1Char('0'));
    }
    return displayTime(transcriptItemMoment(item).toLocalTime().time());
}

QString formatTranscriptDay(QDate day)
{
    return displayDay(day);
}

QString formatTranscriptDayShort(QDate day)
{
    return displayDate(day);
}

} // namespace voxlane
