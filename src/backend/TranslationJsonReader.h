#pragma once

#include "model/StoredJson.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUuid>

#include <cmath>
#include <optional>

namespace voxlane::detail {

// Reads the keys of one JSON object of a translation answer. A required key that is missing, null
// or of the wrong type marks the reader failed; an optional key that is missing or null reads as
// absent, and one of the wrong type marks it failed too. Callers check failed() once at the end.
class TranslationJsonReader
{
public:
    explicit TranslationJsonReader(const QJsonObject &object) : m_object(object) {}

    bool failed() const { return m_failed; }

    bool isPresent(const QString &key) const
    {
        const QJsonValue value = m_object.value(key);
        return !value.isUndefined() && !value.isNull();
    }

    QString string(const QString &key) { return require(optionalString(key), key); }
    std::optional<QString> optionalString(const QString &key)
    {
        if (!isPresent(key))
            return std::nullopt;
        const QJsonValue value = m_object.value(key);
        if (!value.isString())
            return fail<QString>();
        return value.toString();
    }

    bool boolean(const QString &key) { return require(optionalBoolean(key), key); }
    std::optional<bool> optionalBoolean(const QString &key)
    {
        if (!isPresent(key))
            return std::nullopt;
        const QJsonValue value = m_object.value(key);
        if (!value.isBool())
            return fail<bool>();
        return value.toBool();
    }

    qint64 integer(const QString &key) { return require(optionalInteger(key), key); }
    std::optional<qint64> optionalInteger(const QString &key)
    {
        if (!isPresent(key))
            return std::nullopt;
        const QJsonValue value = m_object.value(key);
        if (!value.isDouble())
            return fail<qint64>();
        const double number = value.toDouble();
        // A number with a fraction, or one beyond the 64-bit range, is not an integer.
        if (number != std::floor(number) || number < -9.3e18 || number > 9.3e18)
            return fail<qint64>();
        return value.toInteger(qint64(number));
    }

    double number(const QString &key)
    {
        if (!isPresent(key) || !m_object.value(key).isDouble())
            return fail<double>().value_or(0);
        return m_object.value(key).toDouble();
    }

    QUuid uuid(const QString &key) { return require(optionalUuid(key), key); }
    std::optional<QUuid> optionalUuid(const QString &key)
    {
        const auto text = optionalString(key);
        if (!text)
            return std::nullopt;
        const auto uuid = parseStoredUuid(*text);
        if (!uuid)
            return fail<QUuid>();
        return uuid;
    }

    QList<QUuid> uuidList(const QString &key)
    {
        QList<QUuid> result;
        for (const QJsonValue &element : array(key)) {
            const auto uuid = element.isString() ? parseStoredUuid(element.toString()) : std::nullopt;
            if (!uuid) {
                m_failed = true;
                return {};
            }
            result.append(*uuid);
        }
        return result;
    }

    QJsonArray array(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        if (!value.isArray()) {
            m_failed = true;
            return {};
        }
        return value.toArray();
    }

    QJsonObject object(const QString &key)
    {
        const QJsonValue value = m_object.value(key);
        if (!value.isObject()) {
            m_failed = true;
            return {};
        }
        return value.toObject();
    }

    // Decodes every element of an array of objects with Record::fromJson; any failure fails all.
    template <typename Record>
    QList<Record> records(const QString &key)
    {
        QList<Record> result;
        for (const QJsonValue &element : array(key)) {
            const auto record = element.isObject() ? Record::fromJson(element.toObject()) : std::nullopt;
            if (!record) {
                m_failed = true;
                return {};
            }
            result.append(*record);
        }
        return result;
    }

private:
    template <typename T>
    std::optional<T> fail()
    {
        m_failed = true;
        return std::nullopt;
    }
    template <typename T>
    T require(const std::optional<T> &value, const QString &)
    {
        if (!value) {
            m_failed = true;
            return T{};
        }
        return *value;
    }

    const QJsonObject m_object;
    bool m_failed = false;
};

} // namespace voxlane::detail
