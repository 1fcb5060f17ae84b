#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <optional>

namespace voxlane {

// Reads the fields of one JSON object of a backend answer with the strict rules of our records:
// a required field that is missing or of the wrong type, or an optional field (missing or null
// allowed) of the wrong type, marks the reader failed. Integers are JSON numbers without fraction.
// Unknown keys are ignored. Pure; any thread.
class JsonFieldReader
{
public:
    explicit JsonFieldReader(QJsonObject object) : m_object(std::move(object)) {}

    QString string(QStringView key);
    std::optional<QString> optionalString(QStringView key);
    qint64 integer(QStringView key);
    std::optional<qint64> optionalInteger(QStringView key);
    double number(QStringView key);
    bool boolean(QStringView key);
    std::optional<bool> optionalBoolean(QStringView key);
    // Dates as internet date-times (see parseInternetDateTime).
    QDateTime date(QStringView key);
    std::optional<QDateTime> optionalDate(QStringView key);
    QJsonObject object(QStringView key);
    std::optional<QJsonObject> optionalObject(QStringView key);
    QJsonArray array(QStringView key);

    bool ok() const { return m_ok; }
    void fail() { m_ok = false; }

private:
    // The value of an optional key: nullopt when missing or null.
    std::optional<QJsonValue> present(QStringView key) const;

    QJsonObject m_object;
    bool m_ok = true;
};

// An integer held by a JSON number without fraction (within the 64-bit range), else nullopt.
std::optional<qint64> jsonInteger(const QJsonValue &value);

// An RFC 3339 internet date-time: "2025-04-01T09:00:00Z", with or without a fraction of a second,
// with "Z" or an offset. Anything else (a blank instead of "T", no zone) is nullopt. Result in UTC.
std::optional<QDateTime> parseInternetDateTime(const QString &text);

// The body parsed as a JSON object, or nullopt.
std::optional<QJsonObject> parseBackendJsonObject(const QByteArray &body);

// True when the body is one valid JSON value of any kind (an object, an array, a string, a number,
// true, false or null), white space around it allowed.
bool isJsonValue(const QByteArray &body);

} // namespace voxlane

namespace voxlane {

// Decodes a record from a body that must be one JSON object: Record::fromJson(QJsonObject) gives
// the record or nullopt.
template <typename Record>
std::optional<Record> decodeJsonRecord(const QByteArray &body)
{
    const std::optional<QJsonObject> object = parseBackendJsonObject(body);
    if (!object)
        return std::nullopt;
    return Record::fromJson(*object);
}

} // namespace voxlane
