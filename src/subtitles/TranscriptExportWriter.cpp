#include "subtitles/TranscriptExportWriter.h"

#include "subtitles/SubtitleCueBuilder.h"

#include <QHash>
#include <QLocale>
#include <QStringList>

#include <algorithm>

namespace voxlane::TranscriptExport {

namespace {

// Writes max(0, milliseconds) as hours, minutes, seconds and milliseconds into `out` (room for
// 32 units): the hours with at least hourDigits digits, then ":MM:SS", the separator and "mmm".
// Returns the number of units written. By hand: an SRT file writes two of these per cue, and
// formatting them through printf cost more than everything else the writer does.
qsizetype writeClock(char16_t *out, qint64 milliseconds, int hourDigits, char16_t fractionSeparator)
{
    const quint64 m = quint64(std::max<qint64>(0, milliseconds));
    quint64 hours = m / 3600000;
    const unsigned minutes = unsigned((m / 60000) % 60);
    const unsigned seconds = unsigned((m / 1000) % 60);
    const unsigned fraction = unsigned(m % 1000);
    char16_t digits[24];
    int count = 0;
    do {
        digits[count++] = char16_t(u'0' + hours % 10);
        hours /= 10;
    } while (hours != 0);
    qsizetype n = 0;
    for (int pad = count; pad < hourDigits; ++pad)
        out[n++] = u'0';
    while (count > 0)
        out[n++] = digits[--count];
    out[n++] = u':';
    out[n++] = char16_t(u'0' + minutes / 10);
    out[n++] = char16_t(u'0' + minutes % 10);
    out[n++] = u':';
    out[n++] = char16_t(u'0' + seconds / 10);
    out[n++] = char16_t(u'0' + seconds % 10);
    out[n++] = fractionSeparator;
    out[n++] = char16_t(u'0' + fraction / 100);
    out[n++] = char16_t(u'0' + fraction / 10 % 10);
    out[n++] = char16_t(u'0' + fraction % 10);
    return n;
}

QString clockText(qint64 milliseconds, int hourDigits, char16_t fractionSeparator)
{
    char16_t buffer[32];
    const qsizetype n = writeClock(buffer, milliseconds, hourDigits, fractionSeparator);
    return QString(reinterpret_cast<const QChar *>(buffer), n);
}

// The number of units writeClock writes for these milliseconds.
qsizetype clockLength(qint64 milliseconds, int hourDigits)
{
    quint64 hours = quint64(std::max<qint64>(0, milliseconds)) / 3600000;
    int digits = 1;
    while (hours >= 10) {
        hours /= 10;
        ++digits;
    }
    return std::max(digits, hourDigits) + 10; // ":MM:SS", the separator and "mmm"
}

// Writes the number in decimal into `out`; returns the number of units written.
qsizetype writeNumber(char16_t *out, quint64 number)
{
    char16_t digits[24];
    int count = 0;
    do {
        digits[count++] = char16_t(u'0' + number % 10);
        number /= 10;
    } while (number != 0);
    std::reverse_copy(digits, digits + count, out);
    return count;
}

qsizetype numberLength(quint64 number)
{
    qsizetype digits = 1;
    while (number >= 10) {
        number /= 10;
        ++digits;
    }
    return digits;
}

// Copies a text into `out`; returns the number of units written.
qsizetype writeText(char16_t *out, QStringView text)
{
    std::copy(text.utf16(), text.utf16() + text.size(), out);
    return text.size();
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
    return clockText(milliseconds, 2, u'.');
}

QString srtTimestamp(qint64 milliseconds)
{
    return clockText(milliseconds, 2, u',');
}

QString sbvTimestamp(qint64 milliseconds)
{
    return clockText(milliseconds, 1, u'.');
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
    if (cues.empty() || (format != TranscriptExportFormat::srt && format != TranscriptExportFormat::sbv)) {
        return {};
    }
    // Written straight into one string of the exact size, made at the start: the size is summed
    // first (the digits of each cue's number and of its times' hours), then every cue is written
    // through a pointer instead of one append after another.
    const bool srt = format == TranscriptExportFormat::srt;
    const int hourDigits = srt ? 2 : 1;
    qsizetype size = 1; // the final line feed
    quint64 number = 0;
    for (const SubtitleCue &cue : cues) {
        ++number;
        size += (number > 1 ? 2 : 0) + cue.text.size() + 1 + clockLength(cue.startMilliseconds, hourDigits)
                + clockLength(cue.endMilliseconds, hourDigits);
        size += srt ? numberLength(number) + 1 + 5 : 1; // "N\n" and " --> ", or ","
    }
    QString out(size, Qt::Uninitialized);
    char16_t *const begin = reinterpret_cast<char16_t *>(out.data());
    char16_t *at = begin;
    number = 0;
    for (const SubtitleCue &cue : cues) {
        if (number > 0) {
            *at++ = u'\n';
            *at++ = u'\n';
        }
        ++number;
        if (srt) {
            at += writeNumber(at, number);
            *at++ = u'\n';
            at += writeClock(at, cue.startMilliseconds, 2, u',');
            at += writeText(at, u" --> ");
            at += writeClock(at, cue.endMilliseconds, 2, u',');
        } else {
            at += writeClock(at, cue.startMilliseconds, 1, u'.');
            *at++ = u',';
            at += writeClock(at, cue.endMilliseconds, 1, u'.');
        }
        *at++ = u'\n';
        at += writeText(at, cue.text);
    }
    *at++ = u'\n';
    Q_ASSERT(at - begin == size);
    return out;
}

} // namespace voxlane::TranscriptExport
