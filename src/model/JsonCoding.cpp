/*
 * Turns JSON values into typed fields and back, with errors that name the place of the failure.
 * The read methods of JsonDecoder check the value's type first and write `out` once the value is
 * accepted, except that a map is filled as it goes. The first failure is recorded and makes later
 * reads here return false; callers on the way out add their key or index, and error() builds the
 * path from these. parseJsonObject and parseJsonTape give the top-level object to start from, and
 * the toJsonValue overloads go the other way.
 */
#include "JsonCoding.h"

#include <QJsonDocument>
#include <QJsonParseError>

#include <algorithm>
#include <limits>
#include <vector>

namespace voxlane {

namespace {

QString jsonTypeName(QJsonValue::Type type)
{
    switch (type) {
    case QJsonValue::Null: return QStringLiteral("null");
    case QJsonValue::Bool: return QStringLiteral("真偽値");
    case QJsonValue::Double: return QStringLiteral("数値");
    case QJsonValue::String: return QStringLiteral("文字列");
    case QJsonValue::Array: return QStringLiteral("配列");
    case QJsonValue::Object: return QStringLiteral("オブジェクト");
    case QJsonValue::Undefined: break;
    }
    return QStringLiteral("値なし");
}

QString quoted(const QString &text)
{
    // Keeps a long stored text from swelling the message. The length counts UTF-16 units, so 100
    // plain letters show as 80 and an ellipsis.
    constexpr qsizetype shownLength = 80;
    return QLatin1Char('"') + (text.size() > shownLength ? text.left(shownLength) + QStringLiteral("…") : text)
        + QLatin1Char('"');
}

} // namespace

QString DecodingError::description() const
{
    if (path.isEmpty())
        return message;
    return path + QStringLiteral(": ") + message;
}

DecodingError JsonDecoder::error() const
{
    DecodingError error;
    error.kind = m_kind;
    error.message = m_message;
    // Segments were added from the inside out, so they are walked backwards. "text", "[3]",
    // "items" gives items[3].text: an index takes no dot before it, a key does unless it comes
    // first.
    for (auto it = m_reversedPath.crbegin(); it != m_reversedPath.crend(); ++it) {
        if (!it->startsWith(u'[') && !error.path.isEmpty())
            error.path.append(u'.');
        error.path.append(*it);
    }
    return error;
}

void JsonDecoder::fail(DecodingErrorKind kind, QString message)
{
    // Only the first failure counts; a later one must not hide the cause.
    if (m_failed)
        return;
    m_failed = true;
    m_kind = kind;
    m_message = std::move(message);
}

void JsonDecoder::prependPathKey(const QString &key)
{
    m_reversedPath.append(key);
}

void JsonDecoder::prependPathIndex(qsizetype index)
{
    m_reversedPath.append(QStringLiteral("[%1]").arg(index));
}

bool JsonDecoder::expectType(const JsonTapeValue &json, QJsonValue::Type expected)
{
    // After a failure no further value is accepted, so a caller may run on and look at the outcome
    // at the end.
    if (m_failed)
        return false;
    const QJsonValue::Type type = json.type();
    if (type == expected)
        return true;
    // A null or missing value is told apart from one of the wrong type: null where text is needed
    // gives valueNotFound, a number there gives typeMismatch.
    if (type == QJsonValue::Null || type == QJsonValue::Undefined) {
        fail(DecodingErrorKind::valueNotFound,
             QStringLiteral("%1が必要ですが、値がありません（null）。").arg(jsonTypeName(expected)));
    } else {
        fail(DecodingErrorKind::typeMismatch,
             QStringLiteral("%1が必要ですが、%2です。").arg(jsonTypeName(expected), jsonTypeName(type)));
    }
    return false;
}

void JsonDecoder::failUnknownCase(QLatin1StringView typeName, const QString &text)
{
    // The type was right and only the content is unknown, hence dataCorrupted and not
    // typeMismatch.
    fail(DecodingErrorKind::dataCorrupted,
         QStringLiteral("%1 に %2 という値はありません。").arg(QString(typeName), quoted(text)));
}

bool JsonDecoder::read(const JsonTapeValue &json, QString &out)
{
    if (!expectType(json, QJsonValue::String))
        return false;
    out = json.toString();
    return true;
}

bool JsonDecoder::read(const JsonTapeValue &json, qint64 &out)
{
    if (!expectType(json, QJsonValue::Double))
        return false;
    // toInteger() gives its default for a number that is not a whole qint64.
    const qint64 integer = json.toInteger(0);
    const double number = json.toDouble();
    // 0 is both the default and a valid value, so the double decides: a stored 0 gives 0 and 0.0
    // and is accepted, while 1.5 gives 0 and 1.5 and is refused.
    if (integer == 0 && number != 0.0) {
        fail(DecodingErrorKind::typeMismatch,
             QStringLiteral("整数が必要ですが、整数でない数値 %1 です。").arg(number, 0, 'g', 17));
        return false;
    }
    out = integer;
    return true;
}

bool JsonDecoder::read(const JsonTapeValue &json, double &out)
{
    if (!expectType(json, QJsonValue::Double))
        return false;
    out = json.toDouble();
    return true;
}

bool JsonDecoder::read(const JsonTapeValue &json, bool &out)
{
    if (!expectType(json, QJsonValue::Bool))
        return false;
    out = json.toBool();
    return true;
}

bool JsonDecoder::read(const JsonTapeValue &json, QUuid &out)
{
    if (!expectType(json, QJsonValue::String))
        return false;
    // Ids are read straight from the text; one with escapes or other characters as a string.
    const std::optional<QLatin1StringView> ascii = json.asciiText();
    const std::optional<QUuid> uuid = ascii ? parseStoredUuid(*ascii) : parseStoredUuid(json.toString());
    if (!uuid) {
        fail(DecodingErrorKind::dataCorrupted,
             QStringLiteral("UUIDとして読めない文字列 %1 です。").arg(quoted(json.toString())));
        return false;
    }
    out = *uuid;
    return true;
}

bool JsonDecoder::read(const JsonTapeValue &json, QDateTime &out)
{
    if (!expectType(json, QJsonValue::String))
        return false;
    const std::optional<QLatin1StringView> ascii = json.asciiText();
    const std::optional<QDateTime> date = ascii ? parseStoredDate(*ascii) : parseStoredDate(json.toString());
    if (!date) {
        fail(DecodingErrorKind::dataCorrupted,
             QStringLiteral("日時として読めない文字列 %1 です。").arg(quoted(json.toString())));
        return false;
    }
    out = *date;
    return true;
}

bool JsonDecoder::read(const JsonTapeValue &json, QMap<QString, QString> &out)
{
    if (!expectType(json, QJsonValue::Object))
        return false;
    // A failure further down leaves `out` with the members read before it, not with its former
    // content.
    out.clear();
    // Members in key order, the last of repeated keys only, as a QJsonObject holds them: the
    // first failing value in that order is the one reported.
    struct Member
    {
        QString key;
        JsonTapeValue value;
    };
    std::vector<Member> members;
    members.reserve(std::size_t(json.size()));
    for (JsonTapeValue::Cursor member = json.children(); !member.atEnd(); member.next())
        members.push_back(Member{member.key(), member.value()});
    if (!json.hasSortedKeys()) {
        // The sort has to be stable: equal keys stay in document order, so the last of a run is
        // the last one written. Keys b, a, b become a, b, b, and the first b is dropped below.
        std::stable_sort(members.begin(), members.end(), [](const Member &a, const Member &b) { return a.key < b.key; });
        // Of equal keys keep the last.
        std::vector<Member> unique;
        for (std::size_t i = 0; i < members.size(); ++i) {
            if (i + 1 < members.size() && members[i + 1].key == members[i].key)
                continue;
            unique.push_back(std::move(members[i]));
        }
        members = std::move(unique);
    }
    for (const Member &member : members) {
        QString value;
        if (!read(member.value, value)) {
            // The failed read recorded the reason without knowing the place; the key is added
            // here, and callers further out add theirs after it.
            prependPathKey(member.key);
            return false;
        }
        out.insert(member.key, value);
    }
    return true;
}

namespace {

DecodingError syntaxError(qsizetype offset, const QString &reason)
{
    // The reason goes in last, so a percent sign in it is not taken for a place marker.
    return DecodingError{DecodingErrorKind::dataCorrupted, QString(),
                         QStringLiteral("JSONとして読めません（%1 バイト目: %2）。").arg(offset).arg(reason)};
}

DecodingError topLevelNoObject()
{
    return DecodingError{DecodingErrorKind::typeMismatch, QString(),
                         QStringLiteral("JSONの最上位がオブジェクトではありません。")};
}

} // namespace

DecodeResult<QJsonObject> parseJsonObject(const QByteArray &text)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return syntaxError(parseError.offset, parseError.errorString());
    // An array at the top is well-formed JSON too, but it is refused as a typeMismatch.
    if (!document.isObject())
        return topLevelNoObject();
    return document.object();
}

DecodeResult<JsonTape> parseJsonTape(const QByteArray &text)
{
    JsonTape::SyntaxError error;
    JsonTape tape = JsonTape::parse(text, &error);
    if (error.error != QJsonParseError::NoError)
        return syntaxError(error.offset, error.errorString());
    // Errors are built with the same two helpers as in parseJsonObject, so both ways of parsing
    // word them alike.
    if (tape.root().type() != QJsonValue::Object)
        return topLevelNoObject();
    return tape;
}

QJsonValue toJsonValue(const QString &value)
{
    return value;
}

QJsonValue toJsonValue(qint64 value)
{
    return value;
}

QJsonValue toJsonValue(double value)
{
    return value;
}

QJsonValue toJsonValue(bool value)
{
    return value;
}

QJsonValue toJsonValue(const QUuid &value)
{
    return formatStoredUuid(value);
}

QJsonValue toJsonValue(const QDateTime &value)
{
    // An invalid date has no stored form; a non-finite number makes the stored writer refuse the
    // whole document instead of writing a date that could not be read back.
    if (!value.isValid())
        return std::numeric_limits<double>::quiet_NaN();
    return formatStoredDate(value);
}

QJsonValue toJsonValue(const QMap<QString, QString> &value)
{
    QJsonObject object;
    // QMap holds each key once, so no insert replaces an earlier one.
    for (auto it = value.cbegin(); it != value.cend(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

} // namespace voxlane
