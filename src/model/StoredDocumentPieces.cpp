#include "StoredDocumentPieces.h"

#include <QIODevice>

#include <cstring>

namespace voxlane {

namespace {

// Read into one buffer the reader keeps, smaller than the blocks the C library maps on their own:
// a buffer of a megabyte or more asked for and freed for each document listed raised the size
// from which it maps blocks, and with it how much freed memory it keeps, for the rest of the
// process (a launch listing 10,000 sessions grew by several megabytes more).
constexpr qsizetype kPieceSize = 64 * 1024;

// The bytes of a file a piece at a time, with what was taken since `keep` added to a buffer.
// Values are stepped over by their brackets and quotes only: what they hold is read by the tape
// afterwards, which finds any fault.
class PieceReader
{
public:
    explicit PieceReader(QIODevice &file) : m_file(file), m_buffer(kPieceSize, Qt::Uninitialized) {}

    // The next byte without taking it; -1 at the end of the file or after a read error.
    int peek()
    {
        if (m_position == m_piece.size() && !refill())
            return -1;
        return uchar(m_piece[m_position]);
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
            const char *begin = m_piece.data();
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
        const qint64 read = m_file.read(m_buffer.data(), kPieceSize);
        m_piece = QByteArrayView(m_buffer.constData(), read > 0 ? qsizetype(read) : 0);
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
            m_kept->append(m_piece.sliced(m_keptFrom, m_position - m_keptFrom));
        m_keptFrom = m_position;
    }

    QIODevice &m_file;
    QByteArray m_buffer;
    QByteArrayView m_piece; // what the last read put in m_buffer
    qsizetype m_position = 0;
    QByteArray *m_kept = nullptr;
    qsizetype m_keptFrom = 0;
    bool m_failed = false;
};

// Reads one element's text (wrapped in two lists, so that it stands as deep as in the document) and
// hands it over; false when it is no JSON.
bool handOver(const QByteArray &wrapped, qsizetype list, const StoredListElement &element)
{
    JsonTape::SyntaxError error;
    const JsonTape tape = JsonTape::parse(wrapped, &error);
    if (tape.isEmpty())
        return false;
    element(list, tape.root().children().value().children().value());
    return true;
}

} // namespace

std::optional<StoredDocumentPieces> readStoredDocumentPieces(QIODevice &file, const QList<QByteArrayView> &listKeys,
                                                             const StoredListElement &element)
{
    PieceReader reader(file);
    StoredDocumentPieces pieces;
    pieces.handedOver.fill(false, listKeys.size());
    QByteArray &rest = pieces.rest;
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
            // A key written with escapes might name one of the lists: the caller reads the whole text then.
            if (!keyRead || key.contains('\\'))
                return std::nullopt;
            const qsizetype list = listKeys.indexOf(QByteArrayView(key).sliced(1, key.size() - 2));
            if (list >= 0 && pieces.handedOver.at(list))
                return std::nullopt;
            reader.skipSpace();
            if (reader.take() != ':')
                return std::nullopt;
            reader.skipSpace();
            rest += key;
            rest += ':';
            if (list >= 0 && reader.peek() == '[') {
                pieces.handedOver[list] = true;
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
                        if (!itemRead || !handOver(item, list, element))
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
    return pieces;
}

} // namespace voxlane
