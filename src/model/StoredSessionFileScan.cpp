#include "StoredSessionFileScan.h"

#include "JsonCoding.h"
#include "JsonTape.h"

#include <QIODevice>

#include <algorithm>
#include <cstring>

namespace voxlane {

namespace {

constexpr qint64 kPieceSize = 1 << 20;

// The bytes of a file a piece at a time, with what was taken since `keep` added to a buffer.
// Values are stepped over by their brackets and quotes only: what they hold is read by the tape
// afterwards, which finds any fault.
class PieceReader
{
public:
    explicit PieceReader(QIODevice &file) : m_file(file) {}

    // The next byte without taking it; -1 at the end of the file or after a read error.
    int peek()
    {
        if (m_position == m_piece.size() && !refill())
            return -1;
        return uchar(m_piece.at(m_position));
    }
    int take()
    {
        const int byte = peek();
        if (byte >= 0)
            ++m_position;
        return byte;
    }
    void skipSpace()
    {
        for (int byte = peek(); byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r'; byte = peek())
            ++m_position;
    }
    bool failed() const { return m_failed; }

    // What is taken from here until stopKeeping is appended to `into`.
    void keep(QByteArray *into)
    {
        m_kept = into;
        m_keptFrom = m_position;
    }
    void stopKeeping()
    {
        flushKept();
        m_kept = nullptr;
    }

    // Takes the rest of a string whose opening quote was taken, through its closing quote.
    bool takeStringRest()
    {
        for (;;) {
            if (m_position == m_piece.size() && !refill())
                return false;
            const char *begin = m_piece.constData();
            const char *at = begin + m_position;
            const char *end = begin + m_piece.size();
            while (at < end && *at != '"' && *at != '\\')
                ++at;
            m_position = at - begin;
            if (at == end)
                continue;
            ++m_position;
            if (*at == '"')
                return true;
            if (take() < 0) // the byte after a backslash
                return false;
        }
    }

    // Takes one value: a string, a container through its closing bracket, or the bytes of a
    // literal or a number up to the next delimiter.
    bool takeValue()
    {
        int depth = 0;
        for (;;) {
            const int byte = take();
            if (byte < 0)
                return false;
            if (byte == '"') {
                if (!takeStringRest())
                    return false;
            } else if (byte == '{' || byte == '[') {
                ++depth;
            } else if (byte == '}' || byte == ']') {
                if (--depth < 0)
                    return false;
            } else if (depth == 0) {
                for (int next = peek(); next >= 0 && !std::strchr(",}] \t\r\n", next); next = peek())
                    ++m_position;
                return !m_failed;
            }
            if (depth == 0)
                return true;
        }
    }

private:
    bool refill()
    {
        flushKept();
        m_piece = m_file.read(kPieceSize);
        m_position = 0;
        m_keptFrom = 0;
        if (m_piece.isEmpty()) {
            m_failed = m_failed || !m_file.atEnd();
            return false;
        }
        return true;
    }
    void flushKept()
    {
        if (m_kept && m_position > m_keptFrom)
            m_kept->append(QByteArrayView(m_piece).sliced(m_keptFrom, m_position - m_keptFrom));
        m_keptFrom = m_position;
    }

    QIODevice &m_file;
    QByteArray m_piece;
    qsizetype m_position = 0;
    QByteArray *m_kept = nullptr;
    qsizetype m_keptFrom = 0;
    bool m_failed = false;
};

// The two fields of a transcript item the list shows.
struct ListedItemStart {
    QDateTime recognitionStartedAt;
    qint64 startMilliseconds = 0;
};

void readJsonFields(JsonObjectReader &reader, ListedItemStart &item)
{
    reader.required(u"recognitionStartedAt", item.recognitionStartedAt);
    reader.required(u"startMilliseconds", item.startMilliseconds);
}

// The count and the two maxima of the items read so far.
struct ItemStarts {
    bool decoded = true;
    qint64 count = 0;
    std::optional<QDateTime> latestAt;
    std::optional<qint64> latestMilliseconds;
};

// Reads one item's text (wrapped in two arrays, so that it stands as deep as in the document);
// false when it is no JSON.
bool readItemStart(const QByteArray &wrapped, ItemStarts &starts)
{
    JsonTape::SyntaxError error;
    const JsonTape tape = JsonTape::parse(wrapped, &error);
    if (tape.isEmpty())
        return false;
    if (!starts.decoded)
        return true;
    const JsonTapeValue item = tape.root().children().value().children().value();
    JsonDecoder decoder;
    ListedItemStart start;
    if (!decoder.read(item, start)) {
        starts.decoded = false;
        return true;
    }
    ++starts.count;
    const QDateTime startedAt = start.recognitionStartedAt.addMSecs(start.startMilliseconds);
    if (!starts.latestAt || *starts.latestAt < startedAt)
        starts.latestAt = startedAt;
    starts.latestMilliseconds = std::max(starts.latestMilliseconds.value_or(start.startMilliseconds), start.startMilliseconds);
    return true;
}

// The document with its transcript's items taken out and read one at a time into `starts`
// (`streamed` says whether there was such a list); none when the text is not laid out as the
// store writes a document.
std::optional<QByteArray> splitDocument(QIODevice &file, ItemStarts &starts, bool &streamed)
{
    PieceReader reader(file);
    QByteArray rest;
    reader.skipSpace();
    if (reader.take() != '{')
        return std::nullopt;
    rest += '{';
    reader.skipSpace();
    if (reader.peek() == '}') {
        reader.take();
        rest += '}';
    } else {
        for (;;) {
            reader.skipSpace();
            if (reader.take() != '"')
                return std::nullopt;
            QByteArray key("\"");
            reader.keep(&key);
            const bool keyRead = reader.takeStringRest();
            reader.stopKeeping();
            // A key written with escapes might name the transcript: the whole text is read then.
            if (!keyRead || key.contains('\\'))
                return std::nullopt;
            const bool transcripts = key == QByteArrayView("\"transcripts\"");
            if (transcripts && streamed)
                return std::nullopt;
            reader.skipSpace();
            if (reader.take() != ':')
                return std::nullopt;
            reader.skipSpace();
            rest += key;
            rest += ':';
            if (transcripts && reader.peek() == '[') {
                streamed = true;
                reader.take();
                rest += "[]";
                reader.skipSpace();
                if (reader.peek() == ']') {
                    reader.take();
                } else {
                    for (;;) {
                        QByteArray item("[[");
                        reader.keep(&item);
                        const bool itemRead = reader.takeValue();
                        reader.stopKeeping();
                        item += "]]";
                        if (!itemRead || !readItemStart(item, starts))
                            return std::nullopt;
                        reader.skipSpace();
                        const int next = reader.take();
                        if (next == ']')
                            break;
                        if (next != ',')
                            return std::nullopt;
                        reader.skipSpace();
                    }
                }
            } else {
                reader.keep(&rest);
                const bool valueRead = reader.takeValue();
                reader.stopKeeping();
                if (!valueRead)
                    return std::nullopt;
            }
            reader.skipSpace();
            const int next = reader.take();
            if (next == '}') {
                rest += '}';
                break;
            }
            if (next != ',')
                return std::nullopt;
            rest += ',';
        }
    }
    reader.skipSpace();
    if (reader.peek() >= 0 || reader.failed())
        return std::nullopt;
    return rest;
}

} // namespace

std::optional<StoredSessionHeader> scanStoredSessionFile(QIODevice &file)
{
    ItemStarts starts;
    bool streamed = false;
    const std::optional<QByteArray> rest = splitDocument(file, starts, streamed);
    if (!rest) {
        if (!file.seek(0))
            return std::nullopt;
        const QByteArray whole = file.readAll();
        return scanStoredSession(whole);
    }
    std::optional<StoredSessionHeader> header = scanStoredSession(*rest);
    if (header && header->summary && streamed) {
        if (!starts.decoded) {
            header->summary.reset();
        } else {
            header->summary->transcriptCount = starts.count;
            header->summary->latestTranscriptAt = starts.latestAt;
            header->summary->latestTranscriptMilliseconds = starts.latestMilliseconds;
        }
    }
    return header;
}

} // namespace voxlane
