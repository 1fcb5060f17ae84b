#pragma once

#include "JsonTape.h"
#include "StoredEnumerations.h"
#include "StoredJson.h"
#include "Result.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <optional>
#include <utility>

namespace voxlane {

// JSON coding of the stored records, with every rule of the session file implemented once:
// - a required key that is missing fails with keyNotFound, one that holds null with valueNotFound;
// - an optional key that is missing or null reads as none, a defaulted one keeps its default;
// - keys a record does not know are ignored;
// - a present value of the wrong JSON type fails with typeMismatch, also for optional keys; a
//   number with a fraction where an integer is required is a type mismatch too;
// - a malformed UUID or date, or a string that names no case of an enumeration, fails with
//   dataCorrupted;
// - writing leaves optional fields without a value out (never null) and always writes lists.
//
// A record takes part by declaring, next to its type in namespace voxlane:
//     void readJsonFields(JsonObjectReader &reader, Record &record);  // reads its keys in order
//     QJsonObject toJson(const Record &record);
// and can then be read with fromJson<Record>(value) and be nested in other records and lists.
// Records are read from a JsonTape (the text read in one pass, no QJsonDocument tree); values
// held as QJsonValue are written out and read back the same way. Keys are looked up in the
// records' own order, so the first failure in that order is the one reported, wherever it
// stands in the text. The free functions are pure and callable from any thread; a JsonDecoder
// serves one reading on one thread.

enum class DecodingErrorKind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };

// Why a stored document could not be read.
struct DecodingError {
    DecodingErrorKind kind = DecodingErrorKind::dataCorrupted;
    QString path;    // where: "transcripts[3].acp.tokens[0].written"; empty for the document itself
    QString message; // what is wrong, in Japanese

    // "path: message", or the message alone for the document itself.
    QString description() const;
};

// A decoded value or the error that stopped decoding; never a partly read value.
template <typename T>
using DecodeResult = Result<T, DecodingError>;

class JsonObjectReader;

template <typename T>
concept JsonRecord = requires(JsonObjectReader &reader, T &record) { readJsonFields(reader, record); };

// Reads single JSON values into C++ values and keeps the first failure. After a failure every
// further read does nothing and returns false. Integers are read as qint64 only.
class JsonDecoder
{
public:
    bool failed() const { return m_failed; }
    DecodingError error() const;

    // Records a failure at the current value. Only the first failure is kept.
    void fail(DecodingErrorKind kind, QString message);

    // Called on the way out of a failed nested read: adds the key or index that led to it.
    void prependPathKey(const QString &key);
    void prependPathIndex(qsizetype index);

    bool read(const JsonTapeValue &json, QString &out);
    bool read(const JsonTapeValue &json, qint64 &out);
    bool read(const JsonTapeValue &json, double &out);
    bool read(const JsonTapeValue &json, bool &out);
    bool read(const JsonTapeValue &json, QUuid &out);
    bool read(const JsonTapeValue &json, QDateTime &out);
    bool read(const JsonTapeValue &json, QMap<QString, QString> &out); // an object of string values

    template <StoredEnumeration E>
    bool read(const JsonTapeValue &json, E &out)
    {
        if (!expectType(json, QJsonValue::String))
            return false;
        const std::optional<QLatin1StringView> ascii = json.asciiText();
        const std::optional<E> value = ascii ? enumFromRawValue<E>(*ascii) : enumFromRawValue<E>(json.toString());
        if (!value) {
            failUnknownCase(StoredEnumTraits<E>::typeName, json.toString());
            return false;
        }
        out = *value;
        return true;
    }

    template <typename T>
    bool read(const JsonTapeValue &json, QList<T> &out)
    {
        if (!expectType(json, QJsonValue::Array))
            return false;
        out.clear();
        out.reserve(json.size());
        qsizetype i = 0;
        for (JsonTapeValue::Cursor element = json.children(); !element.atEnd(); element.next(), ++i) {
            if (!read(element.value(), out.emplace_back())) {
                prependPathIndex(i);
                return false;
            }
        }
        return true;
    }

    template <JsonRecord T>
    bool read(const JsonTapeValue &json, T &out);

    // A value held as QJsonValue, read as its JSON text would be.
    template <typename T>
    bool read(const QJsonValue &json, T &out)
    {
        const JsonTape tape = JsonTape::fromJsonValue(json);
        return read(tape.root(), out);
    }

private:
    // False (and a failure recorded) when the value is null or not of the expected type.
    bool expectType(const JsonTapeValue &json, QJsonValue::Type expected);
    void failUnknownCase(QLatin1StringView typeName, const QString &text);

    bool m_failed = false;
    DecodingErrorKind m_kind = DecodingErrorKind::dataCorrupted;
    QString m_message;
    QStringList m_reversedPath; // innermost first; indices as "[n]"
};

// Reads the keys of one JSON object into the fields of a record, in the order of the calls.
// Calls after a failure do nothing, so a record's reader is a plain list of calls.
class JsonObjectReader
{
public:
    // The object's tape must outlive the reader.
    JsonObjectReader(JsonDecoder &decoder, const JsonTapeValue &object) : m_decoder(decoder), m_object(object) {}

    bool failed() const { return m_decoder.failed(); }
    JsonDecoder &decoder() { return m_decoder; }

    // A key that must be present and not null.
    template <typename T>
    void required(QStringView key, T &out)
    {
        if (failed())
            return;
        const JsonTapeValue value = m_object.member(key);
        if (value.isUndefined()) {
            m_decoder.fail(DecodingErrorKind::keyNotFound, QStringLiteral("必須のキーがありません。"));
            m_decoder.prependPathKey(key.toString());
            return;
        }
        if (!m_decoder.read(value, out))
            m_decoder.prependPathKey(key.toString());
    }

    // A key that may be missing or null; either gives none.
    template <typename T>
    void optional(QStringView key, std::optional<T> &out)
    {
        out.reset();
        if (failed())
            return;
        const JsonTapeValue value = m_object.member(key);
        if (value.isUndefined() || value.isNull())
            return;
        T read{};
        if (!m_decoder.read(value, read)) {
            m_decoder.prependPathKey(key.toString());
            return;
        }
        out = std::move(read);
    }

    // A key that may be missing or null; either leaves `out` at the default it holds.
    template <typename T>
    void defaulted(QStringView key, T &out)
    {
        if (failed())
            return;
        const JsonTapeValue value = m_object.member(key);
        if (value.isUndefined() || value.isNull())
            return;
        if (!m_decoder.read(value, out))
            m_decoder.prependPathKey(key.toString());
    }

private:
    JsonDecoder &m_decoder;
    JsonTapeValue m_object;
};

template <JsonRecord T>
bool JsonDecoder::read(const JsonTapeValue &json, T &out)
{
    if (!expectType(json, QJsonValue::Object))
        return false;
    JsonObjectReader reader(*this, json);
    readJsonFields(reader, out);
    return !failed();
}

// Reads one record from a JSON value (normally an object).
template <JsonRecord T>
DecodeResult<T> fromJson(const JsonTapeValue &json)
{
    JsonDecoder decoder;
    T record{};
    if (!decoder.read(json, record))
        return decoder.error();
    return record;
}

template <JsonRecord T>
DecodeResult<T> fromJson(const QJsonValue &json)
{
    const JsonTape tape = JsonTape::fromJsonValue(json);
    return fromJson<T>(tape.root());
}

// Parses JSON text whose top level is an object and reads one record from it. Text that is no
// JSON fails with dataCorrupted, a top level that is no object with typeMismatch.
template <JsonRecord T>
DecodeResult<T> fromJsonText(const QByteArray &text);

// The JSON object parsed from text, or the error (for callers that decode by hand).
DecodeResult<QJsonObject> parseJsonObject(const QByteArray &text);

// The text read onto a tape whose top level is an object, or the error (the same as
// parseJsonObject's).
DecodeResult<JsonTape> parseJsonTape(const QByteArray &text);

template <JsonRecord T>
DecodeResult<T> fromJsonText(const QByteArray &text)
{
    const DecodeResult<JsonTape> tape = parseJsonTape(text);
    if (!tape.ok())
        return tape.error();
    return fromJson<T>(tape.value().root());
}

// ---- writing ---------------------------------------------------------------------------------

QJsonValue toJsonValue(const QString &value);
QJsonValue toJsonValue(qint64 value);
QJsonValue toJsonValue(double value);
QJsonValue toJsonValue(bool value);
QJsonValue toJsonValue(const QUuid &value);     // upper-case canonical text
QJsonValue toJsonValue(const QDateTime &value); // UTC, whole seconds; an invalid date fails writing
QJsonValue toJsonValue(const QMap<QString, QString> &value);

template <StoredEnumeration E>
QJsonValue toJsonValue(E value)
{
    return QJsonValue(rawValue(value));
}

template <typename T>
QJsonValue toJsonValue(const QList<T> &values);

template <typename T>
    requires requires(const T &record) { { toJson(record) } -> std::same_as<QJsonObject>; }
QJsonValue toJsonValue(const T &record)
{
    return toJson(record);
}

template <typename T>
QJsonValue toJsonValue(const QList<T> &values)
{
    QJsonArray array;
    for (const T &value : values)
        array.append(toJsonValue(value));
    return array;
}

// Builds the JSON object of a record.
class JsonObjectWriter
{
public:
    // Always written; lists also when empty.
    template <typename T>
    void write(QStringView key, const T &value)
    {
        m_object.insert(key, toJsonValue(value));
    }

    // Written only when it holds a value; never null.
    template <typename T>
    void writeIfPresent(QStringView key, const std::optional<T> &value)
    {
        if (value.has_value())
            m_object.insert(key, toJsonValue(*value));
    }

    QJsonObject take() { return std::move(m_object); }

private:
    QJsonObject m_object;
};

} // namespace voxlane
