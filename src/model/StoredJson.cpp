/*
 * Turns JSON values into the stored text and converts UUIDs and dates to and from their stored
 * strings. Both writeStoredJson overloads hand one growing byte buffer down through mutually
 * recursive append functions, which add to its end and pass a nesting depth along for indentation.
 * A false from any of them stops the walk at once, and the partly filled buffer is dropped in
 * favour of an error text. The parsers are templates shared by the UTF-16 and Latin-1 overloads,
 * and they check the layout strictly before any value is built.
 */
#include "StoredJson.h"

#include <QCborValue>
#include <QJsonArray>
#include <QJsonObject>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace voxlane {

namespace {

// Writes a JSON string straight from UTF-16 to escaped UTF-8 (at most 6 bytes per UTF-16 unit).
// A lone surrogate becomes U+FFFD.
void appendEscaped(QByteArray &out, QStringView text)
{
    static const char hex[] = "0123456789abcdef";
    const qsizetype start = out.size();
    out.resize(start + 2 + text.size() * 6);
    char *p = out.data() + start;
    *p++ = '"';
    const qsizetype size = text.size();
    const char16_t *units = text.utf16();
    for (qsizetype i = 0; i < size; ++i) {
        const char16_t c = units[i];
        if (c >= 0x20 && c < 0x80 && c != u'"' && c != u'\\' && c != u'/') {
            *p++ = char(c);
            continue;
        }
        // Each continue here moves on to the next unit of the for loop, so only characters without
        // a short escape get past the switch.
        switch (c) {
        case u'"': *p++ = '\\'; *p++ = '"'; continue;
        case u'\\': *p++ = '\\'; *p++ = '\\'; continue;
        case u'/': *p++ = '\\'; *p++ = '/'; continue;
        case u'\b': *p++ = '\\'; *p++ = 'b'; continue;
        case u'\f': *p++ = '\\'; *p++ = 'f'; continue;
        case u'\n': *p++ = '\\'; *p++ = 'n'; continue;
        case u'\r': *p++ = '\\'; *p++ = 'r'; continue;
        case u'\t': *p++ = '\\'; *p++ = 't'; continue;
        default: break;
        }
        char32_t codePoint = c;
        if (c < 0x20) {
            *p++ = '\\';
            *p++ = 'u';
            *p++ = '0';
            *p++ = '0';
            *p++ = hex[c >> 4];
            *p++ = hex[c & 0xf];
            continue;
        }
        // A pair takes two units and gives four bytes: D83D DE00 is U+1F600, written F0 9F 98 80.
        // The bounds test comes before the look at the next unit, so a high surrogate at the end
        // of the text counts as lone.
        if (QChar::isHighSurrogate(c) && i + 1 < size && QChar::isLowSurrogate(units[i + 1])) {
            codePoint = QChar::surrogateToUcs4(c, units[i + 1]);
            ++i;
        } else if (QChar::isSurrogate(c)) {
            codePoint = 0xFFFD;
        }
        if (codePoint < 0x800) {
            *p++ = char(0xC0 | (codePoint >> 6));
            *p++ = char(0x80 | (codePoint & 0x3F));
        } else if (codePoint < 0x10000) {
            *p++ = char(0xE0 | (codePoint >> 12));
            *p++ = char(0x80 | ((codePoint >> 6) & 0x3F));
            *p++ = char(0x80 | (codePoint & 0x3F));
        } else {
            *p++ = char(0xF0 | (codePoint >> 18));
            *p++ = char(0x80 | ((codePoint >> 12) & 0x3F));
            *p++ = char(0x80 | ((codePoint >> 6) & 0x3F));
            *p++ = char(0x80 | (codePoint & 0x3F));
        }
    }
    *p++ = '"';
    out.truncate(p - out.constData());
}

// Code point order of two UTF-16 texts (UTF-16 order differs only where surrogates meet
// characters from U+E000 on).
bool codePointLess(QStringView a, QStringView b)
{
    // Moves surrogates above the rest of the 16-bit range: D83D ranks as F83D, while FF5E ranks as
    // F75E and so sorts before it, as U+FF5E does before U+1F600.
    const auto rank = [](char16_t c) {
        return c < 0xD800 ? int(c) : c < 0xE000 ? int(c) + 0x2000 : int(c) - 0x800;
    };
    const qsizetype common = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < common; ++i) {
        const char16_t x = a.at(i).unicode();
        const char16_t y = b.at(i).unicode();
        if (x != y)
            return rank(x) < rank(y);
    }
    return a.size() < b.size();
}

// Appends a number, or returns false for NaN and infinity, which JSON cannot express.
bool appendNumber(QByteArray &out, const QJsonValue &value)
{
    // The detour through CBOR reaches an integer held as 64 bits without passing through double,
    // which would round 9007199254740993 to 9007199254740992.
    const QCborValue cbor = QCborValue::fromJsonValue(value);
    if (cbor.isInteger()) {
        out.append(QByteArray::number(cbor.toInteger()));
        return true;
    }
    const double d = value.toDouble();
    if (!std::isfinite(d))
        return false;
    // A whole double below 2^53 converts to qint64 exactly and is written without fraction or
    // exponent, so 3.0 gives 3.
    if (d == std::trunc(d) && std::fabs(d) < 9007199254740992.0) {
        out.append(QByteArray::number(static_cast<qint64>(d)));
        return true;
    }
    out.append(QByteArray::number(d, 'g', QLocale::FloatingPointShortest));
    return true;
}

void appendIndent(QByteArray &out, int depth)
{
    out.append('\n');
    out.append(qsizetype(depth) * 2, ' ');
}

// Declared ahead because appendValue and appendObject call each other for nested values.
bool appendObject(QByteArray &out, const QJsonObject &object, const QList<StoredJsonStreamedArray> &streamedArrays,
                  StoredJsonStyle style, int depth);

// Appends one value. `depth` is the level of the line the value starts on: its children are
// indented one step deeper and its closing bracket returns to `depth`.
bool appendValue(QByteArray &out, const QJsonValue &value, StoredJsonStyle style, int depth)
{
    const bool pretty = style == StoredJsonStyle::PrettySorted;
    switch (value.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out.append("null");
        return true;
    case QJsonValue::Bool:
        out.append(value.toBool() ? "true" : "false");
        return true;
    case QJsonValue::Double:
        return appendNumber(out, value);
    case QJsonValue::String:
        appendEscaped(out, value.toString());
        return true;
    case QJsonValue::Array: {
        const QJsonArray array = value.toArray();
        // An empty array stays "[]" in both styles, with no line break between the brackets.
        if (array.isEmpty()) {
            out.append("[]");
            return true;
        }
        out.append('[');
        bool first = true;
        for (const QJsonValue &element : array) {
            if (!first)
                out.append(',');
            first = false;
            if (pretty)
                appendIndent(out, depth + 1);
            if (!appendValue(out, element, style, depth + 1))
                return false;
        }
        if (pretty)
            appendIndent(out, depth);
        out.append(']');
        return true;
    }
    case QJsonValue::Object:
        // Streamed arrays belong to the outermost object only, so a nested object gets an empty
        // list.
        return appendObject(out, value.toObject(), {}, style, depth);
    }
    return false;
}

// Writes the same bytes as the array case of appendValue, but asks for the elements in ascending
// order and lets each go before the next is made. With a count of zero or less, `element` is not
// called.
bool appendStreamedArray(QByteArray &out, const StoredJsonStreamedArray &array, StoredJsonStyle style, int depth)
{
    if (array.count <= 0) {
        out.append("[]");
        return true;
    }
    const bool pretty = style == StoredJsonStyle::PrettySorted;
    out.append('[');
    for (qsizetype index = 0; index < array.count; ++index) {
        if (index > 0)
            out.append(',');
        if (pretty)
            appendIndent(out, depth + 1);
        if (!appendValue(out, array.element(index), style, depth + 1))
            return false;
    }
    if (pretty)
        appendIndent(out, depth);
    out.append(']');
    return true;
}

bool appendObject(QByteArray &out, const QJsonObject &object, const QList<StoredJsonStreamedArray> &streamedArrays,
                  StoredJsonStyle style, int depth)
{
    const bool pretty = style == StoredJsonStyle::PrettySorted;
    // `streamed` points into the caller's list, which outlives the members; when it is null,
    // `value` is written instead.
    struct Member {
        QString key;
        QJsonValue value;
        const StoredJsonStreamedArray *streamed = nullptr;
    };
    QVarLengthArray<Member, 32> members;
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const QString key = it.key();
        // Drops a member whose key is also streamed, since otherwise the object would hold that
        // key twice.
        const bool replaced = std::any_of(streamedArrays.cbegin(), streamedArrays.cend(),
                                          [&](const StoredJsonStreamedArray &array) { return array.key == key; });
        if (!replaced)
            members.append(Member{key, it.value()});
    }
    for (const StoredJsonStreamedArray &array : streamedArrays)
        members.append(Member{array.key, QJsonValue(), &array});
    if (members.isEmpty()) {
        out.append("{}");
        return true;
    }
    const auto memberLess = [](const Member &a, const Member &b) { return codePointLess(a.key, b.key); };
    // Both styles get sorted keys. The check saves the sort when the members are already in code
    // point order; streamed arrays, appended last, often break that order.
    if (!std::is_sorted(members.begin(), members.end(), memberLess))
        std::sort(members.begin(), members.end(), memberLess);
    out.append('{');
    bool first = true;
    for (const Member &member : std::as_const(members)) {
        if (!first)
            out.append(',');
        first = false;
        if (pretty)
            appendIndent(out, depth + 1);
        appendEscaped(out, member.key);
        if (pretty)
            out.append(" : ", 3);
        else
            out.append(':');
        const bool written = member.streamed ? appendStreamedArray(out, *member.streamed, style, depth + 1)
                                             : appendValue(out, member.value, style, depth + 1);
        if (!written)
            return false;
    }
    if (pretty)
        appendIndent(out, depth);
    out.append('}');
    return true;
}

} // namespace

namespace {

QString failedWriteText()
{
    return QStringLiteral("JSONに書き出せない値（NaNまたは無限大の数値、無効な日時）が含まれています。");
}

} // namespace

StoredJsonResult writeStoredJson(const QJsonValue &value, StoredJsonStyle style)
{
    QByteArray text;
    text.reserve(4096);
    // On failure `text` holds a truncated document, so only the error text is returned.
    if (!appendValue(text, value, style, 0))
        return failedWriteText();
    return text;
}

StoredJsonResult writeStoredJson(const QJsonObject &object, const QList<StoredJsonStreamedArray> &streamedArrays,
                                 StoredJsonStyle style)
{
    QByteArray text;
    text.reserve(4096);
    if (!appendObject(text, object, streamedArrays, style, 0))
        return failedWriteText();
    return text;
}

// Works on the 16 bytes in RFC 4122 order, each giving two digits. Hyphens go before bytes 4, 6, 8
// and 10, so 32 digits and 4 hyphens fill the 36 units exactly.
QString formatStoredUuid(const QUuid &uuid)
{
    static const char16_t hex[] = u"0123456789ABCDEF";
    const QByteArray bytes = uuid.toRfc4122();
    QString text(36, Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    for (int i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            *out++ = u'-';
        const auto byte = static_cast<unsigned char>(bytes.at(i));
        *out++ = hex[byte >> 4];
        *out++ = hex[byte & 0xf];
    }
    return text;
}

namespace {

// The layout is checked here because QUuid::fromString also accepts other forms, such as one in
// braces, and reports failure as a null UUID. After the check, nullopt alone means malformed text.
template <typename View>
std::optional<QUuid> parseUuid(View text)
{
    if (text.size() != 36)
        return std::nullopt;
    for (qsizetype i = 0; i < 36; ++i) {
        const char16_t c = text.at(i).unicode();
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != u'-')
                return std::nullopt;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return std::nullopt;
        }
    }
    return QUuid::fromString(text);
}

} // namespace

std::optional<QUuid> parseStoredUuid(const QString &text)
{
    return parseUuid(QStringView(text));
}

std::optional<QUuid> parseStoredUuid(QLatin1StringView text)
{
    return parseUuid(text);
}

// Converts to UTC first and drops the milliseconds without rounding: 09:26:53.900 is stored as
// 09:26:53Z.
QString formatStoredDate(const QDateTime &date)
{
    const QDateTime utc = date.toUTC();
    int year = 0;
    int month = 0;
    int day = 0;
    utc.date().getDate(&year, &month, &day);
    const QTime time = utc.time();
    // Years outside four digits would not fit the fixed buffer below, which holds 20 characters
    // and the terminating zero.
    if (year < 0 || year > 9999)
        return utc.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
    char buffer[21];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02dZ", year, month, day, time.hour(),
                  time.minute(), time.second());
    return QString::fromLatin1(buffer, 20);
}

namespace {

// Digits of text[from, from + count), or -1 when one of them is no ASCII digit.
template <typename View>
int digitsAt(View text, qsizetype from, qsizetype count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + int(c - u'0');
    }
    return value;
}

template <typename View>
std::optional<QDateTime> parseDate(View view)
{
    // yyyy-MM-ddTHH:mm:ss, then an optional fraction, then Z or ±HH:MM.
    const auto unit = [&](qsizetype i) { return char16_t(view.at(i).unicode()); };
    // The length test must come first: it makes the fixed positions up to 19 readable, 19 units of
    // date and time plus at least one of zone.
    if (view.size() < 20 || unit(4) != u'-' || unit(7) != u'-' || unit(10) != u'T' || unit(13) != u':'
        || unit(16) != u':') {
        return std::nullopt;
    }
    const int year = digitsAt(view, 0, 4);
    const int month = digitsAt(view, 5, 2);
    const int day = digitsAt(view, 8, 2);
    const int hour = digitsAt(view, 11, 2);
    const int minute = digitsAt(view, 14, 2);
    const int second = digitsAt(view, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;

    qsizetype position = 19;
    int milliseconds = 0;
    if (unit(position) == u'.') {
        ++position;
        const qsizetype fractionStart = position;
        int scale = 100;
        // Digits after the third are accepted but add nothing, as `scale` has reached 0: ".5"
        // gives 500 and ".1239" gives 123.
        while (position < view.size() && unit(position) >= u'0' && unit(position) <= u'9') {
            milliseconds += int(unit(position) - u'0') * scale;
            scale /= 10;
            ++position;
        }
        if (position == fractionStart)
            return std::nullopt;
    }

    int offsetSeconds = 0;
    // Counts the units left after the seconds or fraction. It can be 0 after a fraction, and then
    // both length tests fail before `position` is read. Requiring exactly 1 or 6 also rules out
    // trailing text.
    const qsizetype zone = view.size() - position;
    if (zone != 1 || unit(position) != u'Z') {
        if (zone != 6 || (unit(position) != u'+' && unit(position) != u'-') || unit(position + 3) != u':')
            return std::nullopt;
        const int offsetHours = digitsAt(view, position + 1, 2);
        const int offsetMinutes = digitsAt(view, position + 4, 2);
        if (offsetHours < 0 || offsetMinutes < 0 || offsetHours > 23 || offsetMinutes > 59)
            return std::nullopt;
        offsetSeconds = (offsetHours * 3600 + offsetMinutes * 60) * (unit(position) == u'-' ? -1 : 1);
    }

    const QDate date(year, month, day);
    const QTime time(hour, minute, second, milliseconds);
    // The digits were only checked for being digits; this rejects values out of range, such as
    // month 13, 30 February or second 60.
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // The offset is subtracted to reach UTC: 18:26:53+09:00 has 32400 seconds of offset and
    // becomes 09:26:53Z.
    return QDateTime(date, time, Qt::UTC).addSecs(-offsetSeconds);
}

} // namespace

std::optional<QDateTime> parseStoredDate(const QString &text)
{
    return parseDate(QStringView(text));
}

std::optional<QDateTime> parseStoredDate(QLatin1StringView text)
{
    return parseDate(text);
}

} // namespace voxlane
