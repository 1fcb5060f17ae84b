#include "subtitles/TranscriptExportWriter.h"

#include "subtitles/SubtitleCueBuilder.h"

#include <QHash>
#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace voxlane::TranscriptExport {

namespace {

struct ClockParts {
    qint64 hours = 0;
    qint64 minutes = 0;
    qint64 seconds = 0;
    qint64 milliseconds = 0;
};

ClockParts clockParts(qint64 milliseconds)
{
    const qint64 m = std::max<qint64>(0, milliseconds);
    return {m / 3600000, (m / 60000) % 60, (m / 1000) % 60, m % 1000};
}

// Dates of live items are written as a Japanese user sees them, in the local time zone.
QString localDateText(const QDateTime &date, const QString &format)
{
    static const QLocale japanese(QLocale::Japanese, QLocale::Japan);
    return japanese.toString(date.toLocalTime(), format);
}

QDateTime wallClockTime(const TranscriptItem &item, qint64 milliseconds)
{
    return item.recognitionStartedAt.addMSecs(milliseconds);
}

QString quotedCell(const QString &cell)
{
    QString quoted = cell;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

// Line breaks become blanks, the ends are trimmed.
QString singleLine(const QString &text)
{
    QString line = text;
    line.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\n', u' ');
    return line.trimmed();
}

} // namespace

QString clockStamp(qint64 milliseconds)
{
    const ClockParts p = clockParts(milliseconds);
    return QString::asprintf("%02lld:%02lld:%02lld.%03lld", p.hours, p.minutes, p.seconds, p.milliseconds);
}

QString srtTimestamp(qint64 milliseconds)
{
    return clockStamp(milliseconds).replace(u'.', u',');
}

QString sbvTimestamp(qint64 milliseconds)
{
    const ClockParts p = clockParts(milliseconds);
    return QString::asprintf("%lld:%02lld:%02lld.%03lld", p.hours, p.minutes, p.seconds, p.milliseconds);
}

QString csvTimestamp(const QDateTime &date)
{
    return localDateText(date, QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
}

QString exportText(const TranscriptItem &item)
{
    return singleLine(item.displayText());
}

QString plainText(const QList<TranscriptItem> &items, VoxlaneSessionType sessionType)
{
    QString out;
    for (const TranscriptItem &item : items) {
        const QString text = exportText(item);
        if (text.isEmpty()) {
            continue;
        }
        const QString stamp = sessionType == VoxlaneSessionType::media
            ? clockStamp(item.startMilliseconds)
            : localDateText(wallClockTime(item, item.startMilliseconds), QStringLiteral("HH:mm:ss"));
        out += u'[' + stamp + QStringLiteral("] ") + item.label + QStringLiteral(": ") + text + u'\n';
    }
    return out;
}

QString csvText(const QList<TranscriptItem> &items, VoxlaneSessionType sessionType,
                const QList<RealtimeTranscriptTranslation> &realtimeTranslations)
{
    QSet<QUuid> exported;
    for (const TranscriptItem &item : items) {
        if (!exportText(item).isEmpty()) {
            exported.insert(item.id);
        }
    }
    struct Chosen {
        QString text;
        QDateTime createdAt;
    };
    QHash<QUuid, Chosen> translationByItem;
    for (const RealtimeTranscriptTranslation &translation : realtimeTranslations) {
        if (translation.isPassThrough || !exported.contains(translation.sourceTranscriptID)) {
            continue;
        }
        const QString text = singleLine(translation.text);
        if (text.isEmpty()) {
            continue;
        }
        auto existing = translationByItem.find(translation.sourceTranscriptID);
        if (existing == translationByItem.end()) {
            translationByItem.insert(translation.sourceTranscriptID, {text, translation.createdAt});
        } else if (existing->createdAt < translation.createdAt) {
            *existing = {text, translation.createdAt}; // the newest wins; of equal dates the first stays
        }
    }
    const bool hasTranslations = !translationByItem.isEmpty();

    QStringList rows;
    QStringList header{QStringLiteral("開始"), QStringLiteral("終了"), QStringLiteral("話者"), QStringLiteral("内容")};
    if (hasTranslations) {
        header << QStringLiteral("翻訳結果");
    }
    rows << header.join(u',');
    for (const TranscriptItem &item : items) {
        const QString text = exportText(item);
        if (text.isEmpty()) {
            continue;
        }
        QStringList cells;
        if (sessionType == VoxlaneSessionType::media) {
            cells << clockStamp(item.startMilliseconds) << clockStamp(item.endMilliseconds);
        } else {
            cells << csvTimestamp(wallClockTime(item, item.startMilliseconds))
                  << csvTimestamp(wallClockTime(item, item.endMilliseconds));
        }
        cells << item.label << text;
        if (hasTranslations) {
            cells << translationByItem.value(item.id).text;
        }
        for (QString &cell : cells) {
            cell = quotedCell(cell);
        }
        rows << cells.join(u',');
    }
    return rows.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n");
}

QString subtitleText(const QList<TranscriptItem> &items, TranscriptExportFormat format,
                     const SubtitleExportSettings &settings)
{
    if (format != TranscriptExportFormat::srt && format != TranscriptExportFormat::sbv) {
        return {};
    }
    return subtitleText(subtitleCues(items, settings), format);
}

QString subtitleText(const std::vector<SubtitleCue> &cues, TranscriptExportFormat format)
{
    QStringList blocks;
    blocks.reserve(qsizetype(cues.size()));
    qsizetype number = 0;
    for (const SubtitleCue &cue : cues) {
        ++number;
        switch (format) {
        case TranscriptExportFormat::srt:
            blocks << QString::number(number) + u'\n' + srtTimestamp(cue.startMilliseconds) + QStringLiteral(" --> ")
                    + srtTimestamp(cue.endMilliseconds) + u'\n' + cue.text;
            break;
        case TranscriptExportFormat::sbv:
            blocks << sbvTimestamp(cue.startMilliseconds) + u',' + sbvTimestamp(cue.endMilliseconds) + u'\n' + cue.text;
            break;
        case TranscriptExportFormat::plainText:
        case TranscriptExportFormat::csv:
            return {};
        }
    }
    if (blocks.isEmpty()) {
        return {};
    }
    return blocks.join(QStringLiteral("\n\n")) + u'\n';
}

} // namespace voxlane::TranscriptExport
