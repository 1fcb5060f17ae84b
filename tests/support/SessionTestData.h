/*
 * Loads session JSON fixtures and derives edited variants of them. readData() and
 * minimalDocument() give bytes; once these are parsed, withValueAt() changes one value and
 * compact() turns the result back into bytes. Edits work on copies, so the starting value stays as
 * it was.
 */
#pragma once

#include "TestPaths.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <optional>

// Shared helpers of the session document tests.
namespace session_test {

inline QString dataPath(const QString &name)
{
    return voxlane::test::testDataPath(QStringLiteral("session/") + name);
}

inline QByteArray readData(const QString &name)
{
    QFile file(dataPath(name));
    // An unreadable file gives empty bytes and no test failure.
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The smallest readable document: the four required keys.
inline QByteArray minimalDocument()
{
    return R"({"id":"6f1c2b7e-0a4d-4c1e-9b2a-3d4e5f607182","title":"会議","createdAt":"2025-03-14T09:26:53Z","updatedAt":"2025-03-14T09:30:00Z"})";
}

// The wrapping object lets a bare scalar such as 12 parse too; malformed text gives an undefined
// value, not null.
inline QJsonValue parseValue(const QByteArray &json)
{
    return QJsonDocument::fromJson("{\"v\":" + json + "}").object().value(QStringLiteral("v"));
}

// `root` with the value at a slash-separated path ("transcripts/0/acp/tokens/1/written") replaced,
// or removed when `value` is none.
inline QJsonValue withValueAt(const QJsonValue &root, QStringList path, const std::optional<QJsonValue> &value)
{
    // `path` needs at least one step.
    const QString step = path.takeFirst();
    if (root.isArray()) {
        QJsonArray array = root.toArray();
        const int index = step.toInt();
        if (path.isEmpty()) {
            if (value)
                array[index] = *value;
            else
                array.removeAt(index);
        } else {
            array[index] = withValueAt(array.at(index), path, value);
        }
        return array;
    }
    // A missing level becomes an empty object: a/b set on {} gives {"a":{"b":value}}.
    QJsonObject object = root.toObject();
    if (path.isEmpty()) {
        if (value)
            object.insert(step, *value);
        else
            object.remove(step);
    } else {
        object.insert(step, withValueAt(object.value(step), path, value));
    }
    return object;
}

inline QByteArray compact(const QJsonValue &value)
{
    // A scalar comes out as an empty array.
    return value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                            : QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
}

} // namespace session_test
