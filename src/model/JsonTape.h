#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonParseError>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace voxlane {

class JsonTapeValue;

// JSON text read in one forward pass into a flat list of its values in document order (a
// "tape"): 16 bytes for each value and each object key, in blocks, and no tree of objects.
// Strings stay in the text and become QStrings only when asked for; a container's entry knows
// where it ends, so a value of any size is stepped over at once. The records of a session file
// are read from it by key (JsonCoding.h) in less time than QJsonDocument takes to build its tree,
// and for the stored (indented) form the tape is smaller than the text.
//
// It accepts exactly the texts QJsonDocument::fromJson accepts (the top level an object or an
// array, at most 1024 levels deep, strings of valid UTF-8, its lenient escapes and numbers), gives
// the same values and refuses the rest with the same error and offset. Of keys repeated in one
// object, the last counts, as there. The parser keeps its own stack: no nesting reaches the
// thread's stack.
//
// The text must outlive the tape, and the tape every value taken from it. Not synchronised; a
// tape is read on one thread at a time.
class JsonTape
{
public:
    struct SyntaxError
    {
        QJsonParseError::ParseError error = QJsonParseError::NoError;
        qsizetype offset = 0;
        QString errorString() const; // Qt's text for the error
    };

    JsonTape() = default;
    JsonTape(JsonTape &&) noexcept = default;
    JsonTape &operator=(JsonTape &&) noexcept = default;

    // Reads text. On a syntax error the tape is empty and *error says why and where.
    static JsonTape parse(QByteArrayView text, SyntaxError *error);
    // A tape of a value held as QJsonValue (written out and read back); root() is that value.
    static JsonTape fromJsonValue(const QJsonValue &value);

    bool isEmpty() const { return m_count == 0; }
    // The top-level value; undefined for an empty tape.
    JsonTapeValue root() const;

private:
    friend class JsonTapeValue;
    friend class JsonTapeParser;

    enum class Kind : std::uint8_t { Null, False, True, Integer, Double, String, Array, Object };
    enum Flag : std::uint8_t {
        Escaped = 1,      // string: holds escapes
        NonAscii = 2,     // string: holds bytes outside ASCII
        KeysUnsorted = 4, // object: keys not strictly ascending (maybe repeated or escaped)
    };
    struct Entry
    {
        Kind kind;
        std::uint8_t flags;
        std::uint16_t unused;
        std::uint32_t size;    // string: bytes between its quotes; container: its elements or members
        std::uint64_t payload; // string: offset of its first byte; container: the index after its
                               // last entry; integer or double: its bits
    };
    static_assert(sizeof(Entry) == 16);
    static constexpr int blockBits = 12; // entries come in blocks: no copying as the tape grows
    static constexpr std::uint32_t blockMask = (1u << blockBits) - 1;

    const Entry &entry(std::uint32_t index) const { return m_blocks[index >> blockBits][index & blockMask]; }
    Entry &entry(std::uint32_t index) { return m_blocks[index >> blockBits][index & blockMask]; }
    std::uint32_t append(const Entry &entry);
    // The index after the value at `index` (and after everything in it).
    std::uint32_t after(std::uint32_t index) const
    {
        const Entry &e = entry(index);
        return e.kind == Kind::Array || e.kind == Kind::Object ? std::uint32_t(e.payload) : index + 1;
    }

    std::vector<std::unique_ptr<Entry[]>> m_blocks;
    std::uint32_t m_count = 0;
    std::uint32_t m_rootIndex = 0;
    const char *m_text = nullptr;
    QByteArray m_ownText; // the text of a tape made from a QJsonValue
};

// One value on a tape, or undefined (a missing key). Cheap to copy; valid while its tape lives.
// The accessors follow QJsonValue's: type() is one of its types, and a value of another type
// reads as the default.
class JsonTapeValue
{
public:
    JsonTapeValue() = default;

    QJsonValue::Type type() const;
    bool isUndefined() const { return !m_tape; }
    bool isNull() const { return m_tape && entry().kind == JsonTape::Kind::Null; }

    bool toBool() const { return m_tape && entry().kind == JsonTape::Kind::True; }
    double toDouble() const;
    // The number as a whole qint64; defaultValue when it has a fraction or lies out of range.
    qint64 toInteger(qint64 defaultValue = 0) const;
    QString toString() const;
    // A string without escapes in plain ASCII, straight from the text (ids, dates, names of
    // cases); none for any other value.
    std::optional<QLatin1StringView> asciiText() const;

    // Elements of an array, members of an object; 0 for anything else.
    qsizetype size() const;

    // The value of `key` in an object (the last of repeated keys); undefined when it is missing
    // or this is no object.
    JsonTapeValue member(QStringView key) const;

    // Steps through the elements of an array or the members of an object, in document order.
    class Cursor
    {
    public:
        bool atEnd() const { return m_index >= m_end; }
        void next();
        JsonTapeValue value() const; // the element, or the member's value
        QString key() const;         // the member's key (objects only)

    private:
        friend class JsonTapeValue;
        Cursor(const JsonTape *tape, std::uint32_t index, std::uint32_t end, bool members)
            : m_tape(tape), m_index(index), m_end(end), m_members(members)
        {
        }
        const JsonTape *m_tape;
        std::uint32_t m_index; // the element, or the member's key
        std::uint32_t m_end;
        bool m_members;
    };
    Cursor children() const;
    // True when the object's keys are known to be strictly ascending (so none repeats).
    bool hasSortedKeys() const;

private:
    friend class JsonTape;
    JsonTapeValue(const JsonTape *tape, std::uint32_t index) : m_tape(tape), m_index(index) {}
    const JsonTape::Entry &entry() const { return m_tape->entry(m_index); }
    QString stringAt(std::uint32_t index) const;

    const JsonTape *m_tape = nullptr;
    std::uint32_t m_index = 0;
};

} // namespace voxlane
