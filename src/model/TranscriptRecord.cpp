/*
 * Builds and replays the lines of a session's append record. encodeLine turns a batch of new
 * utterances into one line tied to a document mark. apply walks the lines and extends the session
 * in memory, checking each against the mark and the session's current last utterance, so accepted
 * lines form a chain. The mark passed to both must come from documentMark over the same stored
 * document, or no line matches.
 */
#include "TranscriptRecord.h"

#include "JsonCoding.h"
#include "VoxlaneSession.h"

#include <algorithm>

namespace voxlane {

namespace {

struct RecordLine {
    QString document;
    std::optional<QUuid> after;
    QDateTime updatedAt;
    QList<TranscriptItem> transcripts;
};

void readJsonFields(JsonObjectReader &reader, RecordLine &line)
{
    reader.required(u"document", line.document);
    reader.optional(u"after", line.after);
    reader.required(u"updatedAt", line.updatedAt);
    reader.required(u"transcripts", line.transcripts);
}

} // namespace

namespace transcriptrecord {

QString documentMark(const storefiles::FileStamp &stamp, const QByteArray &text)
{
    // FNV-1a over the end of the text, where the last utterances and updatedAt stand.
    quint64 hash = 14695981039346656037ull;
    // Hashes at most the last 4096 bytes: a text of 10000 bytes starts at index 5904, a shorter
    // one at 0.
    for (qsizetype n = std::max<qsizetype>(0, text.size() - 4096); n < text.size(); ++n) {
        hash ^= quint8(text.at(n));
        hash *= 1099511628211ull;
    }
    return QStringLiteral("%1-%2.%3-%4")
        .arg(stamp.size)
        .arg(stamp.modifiedSeconds)
        .arg(stamp.modifiedNanoseconds, 9, 10, QLatin1Char('0'))
        .arg(hash, 16, 16, QLatin1Char('0'));
}

StoredJsonResult encodeLine(const QString &documentMark, const std::optional<QUuid> &afterID,
                            const QList<TranscriptItem> &items, const QDateTime &updatedAt)
{
    JsonObjectWriter writer;
    writer.write(u"document", documentMark);
    writer.writeIfPresent(u"after", afterID);
    writer.write(u"updatedAt", updatedAt);
    writer.write(u"transcripts", items);
    StoredJsonResult text = writeStoredJson(QJsonValue(writer.take()), StoredJsonStyle::Compact);
    if (text.ok())
        text.value().append('\n');
    return text;
}

qsizetype apply(VoxlaneSession &session, const QString &documentMark, const QByteArray &record)
{
    qsizetype added = 0;
    qsizetype start = 0;
    while (start < record.size()) {
        const qsizetype end = record.indexOf('\n', start);
        if (end < 0)
            break; // a line whose write did not finish
        const DecodeResult<RecordLine> decoded = fromJsonText<RecordLine>(record.mid(start, end - start));
        // Advanced before the checks below, so that each `continue` moves on to the next line.
        start = end + 1;
        if (!decoded.ok())
            continue;
        const RecordLine &line = decoded.value();
        if (line.document != documentMark)
            continue;
        const std::optional<QUuid> last =
            session.transcripts.isEmpty() ? std::nullopt : std::optional<QUuid>(session.transcripts.constLast().id);
        // `last` is taken afresh for each line. If the session ends with A, a line after A adding
        // B and C makes the next line need C; a repeat of the first line is then skipped.
        if (line.after != last)
            continue;
        session.transcripts.append(line.transcripts);
        session.updatedAt = line.updatedAt;
        added += line.transcripts.size();
    }
    return added;
}

} // namespace transcriptrecord
} // namespace voxlane
