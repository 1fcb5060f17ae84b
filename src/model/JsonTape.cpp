/*
 * Turns JSON text into a flat run of entries in document order and answers queries on it without
 * building a tree. The parser walks the text once and appends an entry for each key and value;
 * strings stay as offset and length into the text, while a container's entry gets its child count
 * and end index once its bracket closes. Value handles are a tape pointer plus an entry index;
 * they decode strings and find members only when asked. The text therefore has to stay alive and
 * unchanged while the tape is read, and the tape while handles or cursors point to it.
 */
#include "JsonTape.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace voxlane {

namespace {

// Counts containers open at the same time, the outermost included: 1024 are accepted, the next
// opening bracket fails with DeepNesting.
constexpr int nestingLimit = 1024;

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Length of the valid UTF-8 sequence (2 to 4 bytes) that starts at p with a byte >= 0x80, or 0:
// no overlong forms, no surrogates, nothing past U+10FFFF.
int utf8SequenceLength(const unsigned char *p, const unsigned char *end)
{
    const unsigned char b = *p;
    int length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    // Bytes 0x80 to 0xBF are continuation bytes and cannot start a sequence; 0xC0 and 0xC1 could
    // only start overlong forms of ASCII.
    if (b < 0xC2)
        return 0;
    if (b < 0xE0) {
        length = 2;
        code = b & 0x1F;
        minimum = 0x80;
    } else if (b < 0xF0) {
        length = 3;
        code = b & 0x0F;
        minimum = 0x800;
    } else if (b < 0xF5) {
        length = 4;
        code = b & 0x07;
        minimum = 0x10000;
    } else {
        return 0;
    }
    // Must come before the loop, which reads up to p[length - 1] and would otherwise run past the
    // end on a truncated sequence.
    if (end - p < length)
        return 0;
    for (int i = 1; i < length; ++i) {
        if (!isContinuation(p[i]))
            return 0;
        // Each continuation byte adds six bits. For E2 82 AC the code goes 0x2, 0x82, 0x20AC; that
        // is at least 0x800, so the length 3 stands.
        code = (code << 6) | (p[i] & 0x3F);
    }
    // The lead byte alone does not rule out everything: E0 80 80 gives 0, below the minimum of
    // 0x800, ED A0 80 gives the surrogate 0xD800, and F4 90 80 80 gives 0x110000.
    if (code < minimum || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return length;
}

// The code point of a valid UTF-8 sequence of the given length.
char32_t decodeUtf8(const unsigned char *p, int length)
{
    // Nothing is checked here; the length must come from utf8SequenceLength for the same bytes.
    // The lead byte keeps five, four or three payload bits for lengths 2, 3 and 4.
    char32_t code = length == 2 ? (p[0] & 0x1F) : length == 3 ? (p[0] & 0x0F) : (p[0] & 0x07);
    for (int i = 1; i < length; ++i)
        code = (code << 6) | (p[i] & 0x3F);
    return code;
}

// Eight bytes at once: whether any of them is a quote, a backslash or outside ASCII.
bool hasSpecialByte(std::uint64_t word)
{
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    constexpr std::uint64_t highs = 0x8080808080808080ULL;
    // XOR turns each byte equal to the wanted character into zero, so both searches become a
    // search for a zero byte.
    const std::uint64_t quotes = word ^ (ones * '"');
    const std::uint64_t backslashes = word ^ (ones * '\\');
    // Subtracting 1 from a zero byte sets its high bit, and ~quotes drops bytes whose high bit was
    // set before. A quote gives 0x22 ^ 0x22 = 0, then 0xFF & 0xFF, high bit set; an 'a' gives
    // 0x43, then 0x42 & 0xBC = 0. A borrow may mark a byte next to a real match as well, which
    // does not matter for a yes or no answer.
    const std::uint64_t zeroQuote = (quotes - ones) & ~quotes;
    const std::uint64_t zeroBackslash = (backslashes - ones) & ~backslashes;
    // The word itself is included because a byte outside ASCII already has its high bit set. Byte
    // order plays no part, as the position of the hit is not reported.
    return ((zeroQuote | zeroBackslash | word) & highs) != 0;
}

} // namespace

// Borrows Qt's wording by filling in a QJsonParseError, so messages read the same as those of
// QJsonDocument.
QString JsonTape::SyntaxError::errorString() const
{
    QJsonParseError qt;
    qt.error = error;
    qt.offset = int(offset);
    return qt.errorString();
}

// Entries live in separately allocated blocks, so growing the tape does not move earlier ones and
// references to them stay valid. The returned index is the entry's lasting identity.
std::uint32_t JsonTape::append(const Entry &value)
{
    const std::uint32_t index = m_count;
    // The index is a multiple of the block size, so the last block is full or there is none yet.
    // The new block is left uninitialized because each slot is written here before m_count covers
    // it.
    if ((index & blockMask) == 0)
        m_blocks.push_back(std::make_unique_for_overwrite<Entry[]>(std::size_t(1) << blockBits));
    m_blocks.back()[index & blockMask] = value;
    ++m_count;
    return index;
}

// The one pass over the text. It follows QJsonDocument's grammar step by step (also where that is
// more lenient than the standard, and in what it reports where), but keeps the open containers on
// a stack of its own instead of recursing.
class JsonTapeParser
{
public:
    JsonTapeParser(QByteArrayView text, JsonTape &tape)
        : m_head(text.data()), m_p(text.data()), m_end(text.data() + text.size()), m_tape(tape)
    {
    }

    bool run();
    JsonTape::SyntaxError error() const { return {m_error, m_p - m_head}; }

private:
    // State of one container whose closing bracket has not been reached. It refers to its tape
    // entry by index and gathers what that entry can only receive at the end.
    struct Open
    {
        std::uint32_t index;
        bool isObject;
        std::uint32_t count = 0;
        // The previous key, to see whether the keys ascend.
        const char *lastKey = nullptr;
        std::uint32_t lastKeySize = 0;
    };

    // Returns false so that callers can return the call itself. The offset reported later is
    // wherever m_p stands, so code that scans with a pointer of its own has to store it back to
    // m_p first.
    bool fail(QJsonParseError::ParseError error)
    {
        m_error = error;
        return false;
    }
    // False means the end of the text; after true, *m_p may be read.
    bool eatSpace()
    {
        while (m_p < m_end && (*m_p == ' ' || *m_p == '\t' || *m_p == '\n' || *m_p == '\r'))
            ++m_p;
        return m_p < m_end;
    }
    // Consumes one byte even when it is no structural character and gives 0, so an error raised
    // next points behind the offending byte. At the end of the text it also gives 0 but consumes
    // nothing.
    char nextToken()
    {
        if (!eatSpace())
            return 0;
        const char token = *m_p++;
        switch (token) {
        case '[': case '{': case ':': case ',': case ']': case '}': case '"': return token;
        default: return 0;
        }
    }

    // After '{' or '[': a new container on the stack.
    bool open(bool isObject);
    // After its closing bracket: the container's entry completed.
    void close();
    // A value starting at m_p (not at the end). Containers are opened, not read.
    bool parseValue();
    bool parseString(std::uint32_t *index);
    bool parseNumber();
    bool literal(const char *rest, int restLength, JsonTape::Kind kind);
    void noteKey(Open &open, std::uint32_t keyIndex);

    const char *m_head;
    const char *m_p;
    const char *m_end;
    JsonTape &m_tape;
    std::vector<Open> m_stack;
    QJsonParseError::ParseError m_error = QJsonParseError::NoError;
};

bool JsonTapeParser::open(bool isObject)
{
    if (int(m_stack.size()) + 1 > nestingLimit)
        return fail(QJsonParseError::DeepNesting);
    // The entry is appended before the children so that they follow it directly. Size and payload
    // are placeholders until close() fills them in.
    const std::uint32_t index =
        m_tape.append({isObject ? JsonTape::Kind::Object : JsonTape::Kind::Array, 0, 0, 0, 0});
    m_stack.push_back(Open{index, isObject});
    return true;
}

// The payload becomes the index just past the last descendant, which lets readers skip the whole
// container in one step. For {"a":[1,2],"b":3} the entries are 0 object, 1 "a", 2 array, 3 and 4
// its numbers, 5 "b", 6 the 3: the array gets size 2 and payload 5, the object size 2 and payload
// 7.
void JsonTapeParser::close()
{
    const Open &open = m_stack.back();
    JsonTape::Entry &entry = m_tape.entry(open.index);
    entry.size = open.count;
    entry.payload = m_tape.m_count;
    m_stack.pop_back();
}

// Keeps the flag that lets member() stop its search early. Keys count as sorted only while they
// ascend strictly by their bytes; once the flag is set it stays set for the object.
void JsonTapeParser::noteKey(Open &open, std::uint32_t keyIndex)
{
    const JsonTape::Entry &key = m_tape.entry(keyIndex);
    JsonTape::Entry &object = m_tape.entry(open.index);
    // The raw bytes of an escaped key are not its real text, so they cannot be compared. member()
    // relies on such an object being marked unsorted.
    if (key.flags & JsonTape::Escaped) {
        object.flags |= JsonTape::KeysUnsorted;
        return;
    }
    const char *text = m_head + key.payload;
    if (open.lastKey && !(object.flags & JsonTape::KeysUnsorted)) {
        const int order = std::memcmp(open.lastKey, text, std::min(open.lastKeySize, key.size));
        // With an equal common part the shorter key must come first: "a" then "ab" is ascending,
        // "ab" then "a" is not. Equal keys also count as unsorted, so that a duplicate is found by
        // the full search, where the last one wins.
        if (order > 0 || (order == 0 && open.lastKeySize >= key.size))
            object.flags |= JsonTape::KeysUnsorted;
    }
    open.lastKey = text;
    open.lastKeySize = key.size;
}

bool JsonTapeParser::run()
{
    if (m_end - m_p > std::numeric_limits<std::int32_t>::max())
        return fail(QJsonParseError::DocumentTooLarge);
    // Skips a UTF-8 byte order mark. m_head stays in front of it, so string offsets and error
    // offsets still count from the start of the text.
    if (m_end - m_p > 3 && m_p[0] == '\xEF' && m_p[1] == '\xBB' && m_p[2] == '\xBF')
        m_p += 3;
    const char first = nextToken();
    if (first != '[' && first != '{')
        return fail(QJsonParseError::IllegalValue);
    if (!open(first == '{'))
        return false;

    // The states between values: each turn reads what follows the last event in the innermost
    // open container.
    enum class Step { ObjectStart, ArrayStart, AfterValue };
    Step step = first == '{' ? Step::ObjectStart : Step::ArrayStart;
    for (;;) {
        // Valid only until parseValue(), which may push onto the stack and move its elements, or
        // until close() pops this one. Later uses in the same turn fetch back() again.
        Open &top = m_stack.back();
        char token = 0;
        if (step == Step::ObjectStart) {
            token = nextToken();
        } else if (step == Step::ArrayStart) {
            if (!eatSpace())
                return fail(QJsonParseError::UnterminatedArray);
            // The bracket is only peeked at: any other character belongs to the first element and
            // must still be there for parseValue().
            if (*m_p == ']') {
                ++m_p;
                close();
                step = Step::AfterValue;
                if (m_stack.empty())
                    break;
                continue;
            }
        } else if (top.isObject) {
            token = nextToken();
            if (token == ',') {
                // A comma has to be followed by another key, so {"a":1,} fails here, while the
                // empty object {} is accepted through the ObjectStart step.
                token = nextToken();
                if (token == '}')
                    return fail(QJsonParseError::MissingObject);
                if (token != '"')
                    return fail(QJsonParseError::UnterminatedObject);
            } else if (token != '}') {
                return fail(QJsonParseError::UnterminatedObject);
            }
        } else {
            token = nextToken();
            if (token == ']') {
                close();
                if (m_stack.empty())
                    break;
                continue;
            }
            // nextToken() has already consumed the wrong character, and what follows picks the
            // error: [1 2] still has the bracket left and lacks a separator, whereas [1 with
            // nothing after the space is an unterminated array.
            if (token != ',')
                return fail(eatSpace() ? QJsonParseError::MissingValueSeparator : QJsonParseError::UnterminatedArray);
        }

        if (top.isObject) {
            if (token == '}') {
                close();
                step = Step::AfterValue;
                if (m_stack.empty())
                    break;
                continue;
            }
            if (token != '"')
                return fail(QJsonParseError::UnterminatedObject);
            std::uint32_t key = 0;
            if (!parseString(&key))
                return false;
            noteKey(m_stack.back(), key);
            if (nextToken() != ':')
                return fail(QJsonParseError::MissingNameSeparator);
            if (!eatSpace())
                return fail(QJsonParseError::UnterminatedObject);
        } else if (!eatSpace()) {
            return fail(QJsonParseError::UnterminatedArray);
        }
        // Counted before the value is read, since afterwards back() may be the container that the
        // value opened. An object's key and value count as one.
        ++m_stack.back().count;
        const std::size_t depth = m_stack.size();
        if (!parseValue())
            return false;
        // A deeper stack means parseValue() only consumed an opening bracket, so the next turn
        // starts inside that container. Scalars leave the depth unchanged.
        if (m_stack.size() > depth)
            step = m_stack.back().isObject ? Step::ObjectStart : Step::ArrayStart;
        else
            step = Step::AfterValue;
    }
    eatSpace();
    if (m_p < m_end)
        return fail(QJsonParseError::GarbageAtEnd);
    return true;
}

bool JsonTapeParser::literal(const char *rest, int restLength, JsonTape::Kind kind)
{
    // Asks for one byte more than the word itself: a literal sits inside a container, so at least
    // a closing bracket must follow it.
    if (m_end - m_p < restLength + 1)
        return fail(QJsonParseError::IllegalValue);
    for (int i = 0; i < restLength; ++i) {
        if (*m_p++ != rest[i])
            return fail(QJsonParseError::IllegalValue);
    }
    m_tape.append({kind, 0, 0, 0, 0});
    return true;
}

// Handles scalars completely but only opens containers, leaving their contents to run(). That
// keeps the call depth constant however deep the text is nested.
bool JsonTapeParser::parseValue()
{
    switch (*m_p++) {
    case 'n': return literal("ull", 3, JsonTape::Kind::Null);
    case 't': return literal("rue", 3, JsonTape::Kind::True);
    case 'f': return literal("alse", 4, JsonTape::Kind::False);
    case '"': return parseString(nullptr);
    case '[': return open(false);
    case '{': return open(true);
    case ',': return fail(QJsonParseError::IllegalValue);
    case ']':
    case '}': return fail(QJsonParseError::MissingObject);
    default:
        // The first character is part of the number, so it is given back. Characters that start no
        // value at all also end up here and are refused as an illegal number.
        --m_p;
        return parseNumber();
    }
}

// Expects m_p just behind the opening quote and leaves it just behind the closing one. The text is
// checked and classified but not decoded; the flags tell later readers which conversion it needs.
// Raw control characters are let through as they are.
bool JsonTapeParser::parseString(std::uint32_t *index)
{
    const char *start = m_p;
    std::uint8_t flags = 0;
    const auto *end = reinterpret_cast<const unsigned char *>(m_end);
    const auto *p = reinterpret_cast<const unsigned char *>(m_p);
    for (;;) {
        // Skips plain ASCII eight bytes at a time. When a word holds a special byte, or fewer than
        // eight bytes are left, the code below advances by one character and then tries again.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (hasSpecialByte(word))
                break;
            p += 8;
        }
        if (p >= end)
            break;
        const unsigned char c = *p;
        if (c == '"')
            break;
        if (c < 0x80 && c != '\\') {
            ++p;
            continue;
        }
        if (c == '\\') {
            // A backslash that ends the text: Qt's reader calls the first one in a string an
            // unterminated string, any later one a bad escape.
            const bool first = !(flags & JsonTape::Escaped);
            flags |= JsonTape::Escaped;
            ++p;
            if (p >= end) {
                m_p = reinterpret_cast<const char *>(p);
                return fail(first ? QJsonParseError::UnterminatedString : QJsonParseError::IllegalEscapeSequence);
            }
            const unsigned char escaped = *p++;
            if (escaped == 'u') {
                if (end - p < 4) {
                    m_p = reinterpret_cast<const char *>(p);
                    return fail(QJsonParseError::IllegalEscapeSequence);
                }
                for (int i = 0; i < 4; ++i, ++p) {
                    if (hexValue(char(*p)) < 0) {
                        m_p = reinterpret_cast<const char *>(p);
                        return fail(QJsonParseError::IllegalEscapeSequence);
                    }
                }
            } else if (escaped >= 0x80) {
                flags |= JsonTape::NonAscii; // the byte itself stands for the character
            }
            continue;
        }
        const int length = utf8SequenceLength(p, end);
        if (length == 0) {
            m_p = reinterpret_cast<const char *>(p);
            return fail(QJsonParseError::IllegalUTF8String);
        }
        flags |= JsonTape::NonAscii;
        p += length;
    }
    const char *closing = reinterpret_cast<const char *>(p);
    m_p = closing + 1;
    // Covers both a string without a closing quote and one whose quote is the last byte of the
    // text, as in ["a" where the array can no longer be closed.
    if (m_p >= m_end)
        return fail(QJsonParseError::UnterminatedString);
    // Stores the length in raw bytes, escapes included, and the offset from the start of the text.
    const std::uint32_t at = m_tape.append({JsonTape::Kind::String, flags, 0, std::uint32_t(closing - start),
                                            std::uint64_t(start - m_head)});
    if (index)
        *index = at;
    return true;
}

bool JsonTapeParser::parseNumber()
{
    const char *start = m_p;
    bool isInteger = true;
    if (m_p < m_end && *m_p == '-')
        ++m_p;
    const char *digits = m_p;
    // A leading zero ends the integer part. In [01] the number is 0, and the 1 behind it then
    // fails as a missing separator.
    if (m_p < m_end && *m_p == '0') {
        ++m_p;
    } else {
        while (m_p < m_end && isDigit(*m_p))
            ++m_p;
    }
    const qsizetype integerDigits = m_p - digits;
    // -1 means the part is absent, 0 that its sign or point is there without digits; the check for
    // the standard form needs this difference.
    qsizetype fractionDigits = -1;
    qsizetype exponentDigits = -1;
    if (m_p < m_end && *m_p == '.') {
        isInteger = false;
        const char *fraction = ++m_p;
        while (m_p < m_end && isDigit(*m_p))
            ++m_p;
        fractionDigits = m_p - fraction;
    }
    if (m_p < m_end && (*m_p == 'e' || *m_p == 'E')) {
        isInteger = false;
        ++m_p;
        if (m_p < m_end && (*m_p == '-' || *m_p == '+'))
            ++m_p;
        const char *exponent = m_p;
        while (m_p < m_end && isDigit(*m_p))
            ++m_p;
        exponentDigits = m_p - exponent;
    }
    // A number cannot be the last thing in the text, because the container around it is still
    // open.
    if (m_p >= m_end)
        return fail(QJsonParseError::TerminationByNumber);

    // Nineteen digits stay below 10^19 and so fit into 64 unsigned bits without overflow; longer
    // ones go to the double conversion.
    if (isInteger && integerDigits > 0 && integerDigits <= 19) {
        std::uint64_t magnitude = 0;
        for (const char *d = digits; d < m_p; ++d)
            magnitude = magnitude * 10 + std::uint64_t(*d - '0');
        const bool negative = digits != start;
        // The negative range reaches one further: -9223372036854775808 is stored as an integer,
        // while 9223372036854775808 is above the limit and becomes a double.
        const std::uint64_t limit = negative ? std::uint64_t(1) << 63 : (std::uint64_t(1) << 63) - 1;
        if (magnitude <= limit) {
            const qint64 value = negative ? qint64(0 - magnitude) : qint64(magnitude);
            m_tape.append({JsonTape::Kind::Integer, 0, 0, 0, std::uint64_t(value)});
            return true;
        }
    }
    // A number in the standard form is read here; the forms Qt also takes (".5", "1.", a bare
    // "-"), numbers out of range and results near zero go through Qt's own conversion, so that
    // they are taken or refused exactly as there.
    double value = 0;
    const bool standard = integerDigits > 0 && fractionDigits != 0 && exponentDigits != 0;
    const auto [end, status] = standard ? std::from_chars(start, m_p, value) : std::from_chars_result{start, std::errc::invalid_argument};
    if (status != std::errc() || end != m_p || !std::isnormal(value)) {
        bool ok = false;
        value = QByteArray::fromRawData(start, m_p - start).toDouble(&ok);
        if (!ok)
            return fail(QJsonParseError::IllegalNumber);
    }
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    m_tape.append({JsonTape::Kind::Double, 0, 0, 0, bits});
    return true;
}

// The tape refers to the text and does not copy it, so the caller must keep the bytes alive. On
// failure the result is an empty tape, whose root is undefined, and no partly filled one.
JsonTape JsonTape::parse(QByteArrayView text, SyntaxError *error)
{
    JsonTape tape;
    tape.m_text = text.data();
    JsonTapeParser parser(text, tape);
    const bool ok = parser.run();
    if (error)
        *error = ok ? SyntaxError{} : parser.error();
    if (!ok)
        return JsonTape();
    return tape;
}

JsonTape JsonTape::fromJsonValue(const QJsonValue &value)
{
    // The parser accepts only an array or object at the top, so the value is wrapped in an array
    // to let scalars through as well. Entry 0 is then the wrapper and entry 1 the value, hence the
    // root index below. The wrapper uses up one nesting level.
    const QByteArray text = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    JsonTape tape = parse(text, nullptr);
    tape.m_ownText = text; // shares the buffer the entries point into
    if (!tape.isEmpty())
        tape.m_rootIndex = 1;
    return tape;
}

// The handle points at this very tape object, so it must not be used after the tape has been
// destroyed or moved from. An empty tape gives an undefined value.
JsonTapeValue JsonTape::root() const
{
    if (m_rootIndex >= m_count)
        return {};
    return JsonTapeValue(this, m_rootIndex);
}

// Integer and Double are both reported as QJsonValue::Double, as QJsonValue has one type for
// numbers; toInteger() tells whole numbers apart.
QJsonValue::Type JsonTapeValue::type() const
{
    if (!m_tape)
        return QJsonValue::Undefined;
    switch (entry().kind) {
    case JsonTape::Kind::Null: return QJsonValue::Null;
    case JsonTape::Kind::False:
    case JsonTape::Kind::True: return QJsonValue::Bool;
    case JsonTape::Kind::Integer:
    case JsonTape::Kind::Double: return QJsonValue::Double;
    case JsonTape::Kind::String: return QJsonValue::String;
    case JsonTape::Kind::Array: return QJsonValue::Array;
    case JsonTape::Kind::Object: return QJsonValue::Object;
    }
    return QJsonValue::Undefined;
}

double JsonTapeValue::toDouble() const
{
    if (!m_tape)
        return 0;
    const JsonTape::Entry &e = entry();
    if (e.kind == JsonTape::Kind::Integer)
        return double(qint64(e.payload));
    if (e.kind == JsonTape::Kind::Double) {
        double value;
        std::memcpy(&value, &e.payload, sizeof value);
        return value;
    }
    return 0;
}

// Also accepts a number written with a fraction or exponent if its value is whole: 1e3 gives 1000,
// whereas 1.5 gives the default.
qint64 JsonTapeValue::toInteger(qint64 defaultValue) const
{
    if (!m_tape)
        return defaultValue;
    const JsonTape::Entry &e = entry();
    if (e.kind == JsonTape::Kind::Integer)
        return qint64(e.payload);
    if (e.kind != JsonTape::Kind::Double)
        return defaultValue;
    const double value = toDouble();
    // Whole and inside [-2^63, 2^63): exactly representable as qint64.
    if (std::trunc(value) != value || value < -9223372036854775808.0 || value >= 9223372036854775808.0)
        return defaultValue;
    return qint64(value);
}

QString JsonTapeValue::toString() const
{
    if (!m_tape || entry().kind != JsonTape::Kind::String)
        return QString();
    return stringAt(m_index);
}

// Works for keys as well as values, as both are String entries. Relies on the parser having
// checked the escapes and the UTF-8, and picks the cheapest conversion the flags allow.
QString JsonTapeValue::stringAt(std::uint32_t index) const
{
    const JsonTape::Entry &e = m_tape->entry(index);
    const char *text = m_tape->m_text + e.payload;
    if (!(e.flags & JsonTape::Escaped)) {
        if (e.flags & JsonTape::NonAscii)
            return QString::fromUtf8(text, qsizetype(e.size));
        return QString::fromLatin1(text, qsizetype(e.size));
    }
    // Every escape and every UTF-8 sequence gives at most as many UTF-16 units as it has bytes.
    QString result(qsizetype(e.size), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(result.data());
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    const auto *end = p + e.size;
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80 && c != '\\') {
            *out++ = c;
            ++p;
        } else if (c == '\\') {
            const unsigned char escaped = p[1];
            p += 2;
            switch (escaped) {
            case 'b': *out++ = 0x08; break;
            case 'f': *out++ = 0x0C; break;
            case 'n': *out++ = 0x0A; break;
            case 'r': *out++ = 0x0D; break;
            case 't': *out++ = 0x09; break;
            case 'u': {
                char16_t unit = 0;
                for (int i = 0; i < 4; ++i)
                    unit = char16_t((unit << 4) | hexValue(char(p[i])));
                *out++ = unit;
                p += 4;
                break;
            }
            default: *out++ = escaped; break; // '"', '\\', '/' and any other byte stand for themselves
            }
        } else {
            // Cannot be 0 here, as the parser accepted the same bytes; a 0 would keep the loop
            // from advancing.
            const int length = utf8SequenceLength(p, end);
            const char32_t code = decodeUtf8(p, length);
            if (code >= 0x10000) {
                *out++ = QChar::highSurrogate(code);
                *out++ = QChar::lowSurrogate(code);
            } else {
                *out++ = char16_t(code);
            }
            p += length;
        }
    }
    // Cuts the buffer to what was written: a\nb takes four bytes in the text but gives three
    // units.
    result.truncate(out - reinterpret_cast<const char16_t *>(result.constData()));
    return result;
}

// A view into the text without a copy, valid as long as the text is. A string with escapes gives
// none even if it decodes to ASCII, so callers need toString() as a fallback.
std::optional<QLatin1StringView> JsonTapeValue::asciiText() const
{
    if (!m_tape)
        return std::nullopt;
    const JsonTape::Entry &e = entry();
    if (e.kind != JsonTape::Kind::String || (e.flags & (JsonTape::Escaped | JsonTape::NonAscii)))
        return std::nullopt;
    return QLatin1StringView(m_tape->m_text + e.payload, qsizetype(e.size));
}

qsizetype JsonTapeValue::size() const
{
    if (!m_tape)
        return 0;
    const JsonTape::Entry &e = entry();
    return e.kind == JsonTape::Kind::Array || e.kind == JsonTape::Kind::Object ? qsizetype(e.size) : 0;
}

// True for an empty object too; false for values that are no object.
bool JsonTapeValue::hasSortedKeys() const
{
    return m_tape && entry().kind == JsonTape::Kind::Object && !(entry().flags & JsonTape::KeysUnsorted);
}

// Runs from the entry after the container up to its stored end index. Other values get a range
// that starts at its end, so loops over them do nothing.
JsonTapeValue::Cursor JsonTapeValue::children() const
{
    if (!m_tape)
        return Cursor(nullptr, 0, 0, false);
    const JsonTape::Entry &e = entry();
    if (e.kind != JsonTape::Kind::Array && e.kind != JsonTape::Kind::Object)
        return Cursor(m_tape, 0, 0, false);
    return Cursor(m_tape, m_index + 1, std::uint32_t(e.payload), e.kind == JsonTape::Kind::Object);
}

// In an object the cursor stands on a key, with the value one entry further. Skipping from the
// value passes over everything nested in it and lands on the next key.
void JsonTapeValue::Cursor::next()
{
    m_index = m_tape->after(m_members ? m_index + 1 : m_index);
}

JsonTapeValue JsonTapeValue::Cursor::value() const
{
    return JsonTapeValue(m_tape, m_members ? m_index + 1 : m_index);
}

QString JsonTapeValue::Cursor::key() const
{
    return m_members ? JsonTapeValue(m_tape, m_index).stringAt(m_index) : QString();
}

// Undefined when the key is missing or the value is no object. With the keys "id" and "name", a
// search for "kind" passes "id", sees that "name" sorts later and stops.
JsonTapeValue JsonTapeValue::member(QStringView key) const
{
    if (!m_tape || entry().kind != JsonTape::Kind::Object)
        return {};
    bool asciiKey = true;
    for (const QChar c : key)
        asciiKey = asciiKey && c.unicode() < 0x80;
    // Keys in ascending order are searched until they pass `key`; otherwise all are, and the
    // last match counts.
    const bool sorted = asciiKey && !(entry().flags & JsonTape::KeysUnsorted);
    const std::uint32_t end = std::uint32_t(entry().payload);
    JsonTapeValue found;
    for (std::uint32_t i = m_index + 1; i < end; i = m_tape->after(i + 1)) {
        const JsonTape::Entry &k = m_tape->entry(i);
        int order = 0;
        if (asciiKey && !(k.flags & JsonTape::Escaped)) {
            // Bytes against UTF-16 units: any byte of a non-ASCII character sorts after ASCII.
            const auto *bytes = reinterpret_cast<const unsigned char *>(m_tape->m_text + k.payload);
            const qsizetype common = std::min<qsizetype>(k.size, key.size());
            qsizetype j = 0;
            while (j < common && bytes[j] == key[j].unicode())
                ++j;
            if (j < common)
                order = bytes[j] < key[j].unicode() ? -1 : 1;
            else
                order = k.size < std::uint64_t(key.size()) ? -1 : k.size == std::uint64_t(key.size()) ? 0 : 1;
        } else {
            // Order is unknown here, but only equality matters: a key outside ASCII or an escaped
            // key in the object means that sorted is false.
            order = stringAt(i) == key ? 0 : 1;
        }
        if (order == 0) {
            found = JsonTapeValue(m_tape, i + 1);
            if (sorted)
                break;
        } else if (sorted && order > 0) {
            break;
        }
    }
    return found;
}

} // namespace voxlane
