#include "TranscriptTimeFormats.h"

#include "TranscriptPaneTypes.h"

#include <QLocale>

namespace voxlane {

namespace {

bool isJapanese(const QLocale &locale)
{
    return locale.language() == QLocale::Japanese;
}

} // namespace

QDateTime transcriptItemMoment(const TranscriptItem &item)
{
    return item.recognitionStartedAt.addMSecs(item.startMilliseconds);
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
    return QLocale().toString(transcriptItemMoment(item).toLocalTime().time(), QLocale::ShortFormat);
}

QString formatTranscriptDay(QDate day)
{
    const QLocale locale;
    if (isJapanese(locale))
        return locale.toString(day, QStringLiteral("yyyy年M月d日(ddd)"));
    return locale.toString(day, QStringLiteral("ddd, MMM d, yyyy"));
}

QString formatTranscriptDayShort(QDate day)
{
    const QLocale locale;
    if (isJapanese(locale))
        return locale.toString(day, QStringLiteral("yyyy年M月d日"));
    return locale.toString(day, QStringLiteral("MMM d, yyyy"));
}

} // namespace voxlane
