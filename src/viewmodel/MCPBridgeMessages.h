#pragma once

#include "MCPSnapshot.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QMap>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// The two records that cross the MCP bridge folder besides the snapshot. Plain values; any thread.

// One command file written by the MCP server into "commands". All five keys are required with
// their types ("arguments" an object whose values are all texts, possibly empty); keys not
// listed are ignored.
struct MCPBridgeCommand {
    QUuid id;
    QDateTime createdAt;
    QString token;
    QString name;
    QMap<QString, QString> arguments;

    // None when the bytes are not such an object.
    static std::optional<MCPBridgeCommand> decode(const QByteArray &json);
    bool operator==(const MCPBridgeCommand &) const = default;
};

// The answer to one accepted command, written into "responses" as "<ID in upper case>.json".
struct MCPBridgeResponse {
    QUuid id;
    bool success = false;
    QString message;
    std::optional<MCPSessionSnapshot> session; // only in a successful answer to "get_session"

    static MCPBridgeResponse succeeded(const QUuid &id, const QString &message = QStringLiteral("ok"));
    static MCPBridgeResponse failed(const QUuid &id, const QString &message);
    QJsonObject toJson() const;
    bool operator==(const MCPBridgeResponse &) const = default;
};

} // namespace voxlane
