#pragma once

#include "Result.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonValue>
#include <QLatin1StringView>
#include <QString>
#include <QStringView>
#include <QUuid>

#include <functional>
#include <optional>

namespace voxlane {

// The two text forms in which Voxlane stores JSON.
enum class StoredJsonStyle {
    PrettySorted, // indented, one member per line, keys of every object sorted (session.json and friends)
    Compact,      // no white space at all (the store's small root files)
};

// The JSON text, or why it could not be written.
using StoredJsonResult = Result<QByteArray, QString>;

// Writes a JSON value in one of the stored forms. A forward slash in a string is written as "\/",
// other characters outside ASCII are written as UTF-8, integers as integers and doubles in their
// shortest round-trip form. Fails, writing nothing, when a number is NaN or infinite (the record
// coders also turn an invalid date into NaN, so that it fails here).
// Thread-safe: a pure function.
StoredJsonResult writeStoredJson(const QJsonValue &value, StoredJsonStyle style);

// An array member of an object that is made one element at a time while it is written, so that a
// long list never exists as one JSON tree (a session's transcript items).
struct StoredJsonStreamedArray {
    QString key;
    qsizetype count = 0;
    std::function<QJsonValue(qsizetype index)> element;
};

// Writes `object` with the streamed arrays as further members, in the same text as writing an
// object that held those arrays whole. A streamed array replaces a member of the same key.
StoredJsonResult writeStoredJson(const QJsonObject &object, const QList<StoredJsonStreamedArray> &streamedArrays,
                                 StoredJsonStyle style);

// UUIDs are stored as 36 upper-case hexadecimal characters, 8-4-4-4-12; either case is read.
QString formatStoredUuid(const QUuid &uuid);
std::optional<QUuid> parseStoredUuid(const QString &text);
std::optional<QUuid> parseStoredUuid(QLatin1StringView text);

// Dates are stored as UTC internet date-times with whole seconds: 2025-03-14T09:26:53Z.
// Reading also accepts a fraction of a second and a zone offset.
QString formatStoredDate(const QDateTime &date);
std::optional<QDateTime> parseStoredDate(const QString &text);
std::optional<QDateTime> parseStoredDate(QLatin1StringView text);

} // namespace voxlane
