/*
 * Turns JSON text and values into checked C++ values, giving nullopt or a failure mark instead of
 * a guess. The JsonFieldReader getters look a key up in the stored object, test its JSON type
 * before converting, and call fail() on a mismatch, returning an empty, zero or false value.
 * Nothing sets m_ok back to true, so a caller can read all its fields in a row and check ok()
 * once, before it uses them.
 */
#include "BackendJson.h"

#include <QJsonDocument>
#include <QRegularExpression>

#include <cmath>

namespace voxlane {

std::optional<qint64> jsonInteger(const QJsonValue &value)
{
    if (!value.isDouble())
        return std::nullopt;
    const double d = value.toDouble();
    // The bound lies just under 2^63 (about 9.223e18), so the cast to qint64 below cannot
    // overflow. 3.0 passes as 3, while 3.5 differs from its truncation and is refused.
    if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) > 9.2e18)
        return std::nullopt;
    // toInteger keeps the exact value of integers that QJsonValue holds as 64-bit integers.
    return value.toInteger(qint64(d));
}

std::optional<QDateTime> parseInternetDateTime(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}(\\.\\d+)?(Z|[+-]\\d{2}:\\d{2})$"));
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    // The pattern fixes only the shape; this step checks the ranges. Month 13 matches the pattern,
    // for example, but gives an invalid date here.
    const QDateTime date = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!date.isValid())
        return std::nullopt;
    // "2025-04-01T09:00:00+09:00" becomes 00:00 UTC on the same day.
    return date.toUTC();
}

std::optional<QJsonObject> parseBackendJsonObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

bool isJsonValue(const QByteArray &body)
{
    // QJsonDocument reads only objects and arrays at the top; wrapping the body in an array lets it
    // judge any single value.
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson("[" + body + "]", &error);
    // The count matters: an empty body becomes "[]" with no element, and "1,2" becomes a valid
    // array of two, yet neither is a single value.
    return error.error == QJsonParseError::NoError && document.isArray() && document.array().size() == 1;
}

std::optional<QJsonValue> JsonFieldReader::present(QStringView key) const
{
    const QJsonValue value = m_object.value(key);
    // A missing key reads as Undefined. Treating null the same way lets the optional getters
    // return early without marking a failure.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    return value;
}

QString JsonFieldReader::string(QStringView key)
{
    const QJsonValue value = m_object.value(key);
    // A missing key and a null also end here, since neither is a string.
    if (!value.isString()) {
        fail();
        return {};
    }
    return value.toString();
}

std::optional<QString> JsonFieldReader::optionalString(QStringView key)
{
    const auto value = present(key);
    if (!value)
        return std::nullopt;
    if (!value->isString()) {
        fail();
        return std::nullopt;
    }
    return value->toString();
}

qint64 JsonFieldReader::integer(QStringView key)
{
    const auto value = jsonInteger(m_object.value(key));
    if (!value) {
        fail();
        return 0;
    }
    return *value;
}

// nullopt can mean absent or of the wrong type; only ok() tells the two apart.
std::optional<qint64> JsonFieldReader::optionalInteger(QStringView key)
{
    const auto value = present(key);
    if (!value)
        return std::nullopt;
    const auto integer = jsonInteger(*value);
    if (!integer)
        fail();
    return integer;
}

// Unlike integer(), this accepts fractions.
double JsonFieldReader::number(QStringView key)
{
    const QJsonValue value = m_object.value(key);
    if (!value.isDouble()) {
        fail();
        return 0;
    }
    return value.toDouble();
}

bool JsonFieldReader::boolean(QStringView key)
{
    const QJsonValue value = m_object.value(key);
    if (!value.isBool()) {
        fail();
        return false;
    }
    return value.toBool();
}

std::optional<bool> JsonFieldReader::optionalBoolean(QStringView key)
{
    const auto value = present(key);
    if (!value)
        return std::nullopt;
    if (!value->isBool()) {
        fail();
        return std::nullopt;
    }
    return value->toBool();
}

QDateTime JsonFieldReader::date(QStringView key)
{
    const QJsonValue value = m_object.value(key);
    // A value that is not a string skips the parser and fails just like text that is not a valid
    // date-time.
    const auto date = value.isString() ? parseInternetDateTime(value.toString()) : std::nullopt;
    if (!date) {
        fail();
        return {};
    }
    return *date;
}

std::optional<QDateTime> JsonFieldReader::optionalDate(QStringView key)
{
    const auto value = present(key);
    if (!value)
        return std::nullopt;
    const auto date = value->isString() ? parseInternetDateTime(value->toString()) : std::nullopt;
    if (!date)
        fail();
    return date;
}

QJsonObject JsonFieldReader::object(QStringView key)
{
    const QJsonValue value = m_object.value(key);
    if (!value.isObject()) {
        fail();
        return {};
    }
    return value.toObject();
}

std::optional<QJsonObject> JsonFieldReader::optionalObject(QStringView key)
{
    const auto value = present(key);
    if (!value)
        return std::nullopt;
    if (!value->isObject()) {
        fail();
        return std::nullopt;
    }
    return value->toObject();
}

// Only the array itself is checked; the types of its elements are left to the caller.
QJsonArray JsonFieldReader::array(QStringView key)
{
    const QJsonValue value = m_object.value(key);
    if (!value.isArray()) {
        fail();
        return {};
    }
    return value.toArray();
}

} // namespace voxlane
