/*
 * Turns the bytes of a command file into a checked value, and an answer into the JSON object its
 * response file is encoded from. Decoding checks form only: MCPBridgeService::pendingCommands
 * compares the token and the age afterwards.
 */
#include "MCPBridgeMessages.h"

#include "model/StoredJson.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace voxlane {

std::optional<MCPBridgeCommand> MCPBridgeCommand::decode(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue id = object.value(QLatin1StringView("id"));
    const QJsonValue createdAt = object.value(QLatin1StringView("createdAt"));
    const QJsonValue token = object.value(QLatin1StringView("token"));
    const QJsonValue name = object.value(QLatin1StringView("name"));
    const QJsonValue arguments = object.value(QLatin1StringView("arguments"));
    // A missing key reads as an undefined value, so it fails here just as a wrong type does.
    // pendingCommands removes the file either way, so a command refused here gets no answer.
    if (!id.isString() || !createdAt.isString() || !token.isString() || !name.isString() || !arguments.isObject())
        return std::nullopt;

    MCPBridgeCommand command;
    const auto uuid = parseStoredUuid(id.toString());
    const auto date = parseStoredDate(createdAt.toString());
    if (!uuid || !date)
        return std::nullopt;
    command.id = *uuid;
    command.createdAt = *date;
    command.token = token.toString();
    command.name = name.toString();
    const QJsonObject argumentObject = arguments.toObject();
    // One value that is not text refuses the whole command: {"a": "x", "b": 1} gives none, not a
    // command with "a" alone.
    for (auto it = argumentObject.begin(); it != argumentObject.end(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        command.arguments.insert(it.key(), it.value().toString());
    }
    return command;
}

MCPBridgeResponse MCPBridgeResponse::succeeded(const QUuid &id, const QString &message)
{
    return {id, true, message, std::nullopt};
}

MCPBridgeResponse MCPBridgeResponse::failed(const QUuid &id, const QString &message)
{
    return {id, false, message, std::nullopt};
}

QJsonObject MCPBridgeResponse::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), formatStoredUuid(id)},
        {QStringLiteral("success"), success},
        {QStringLiteral("message"), message},
    };
    // MCPBridgeService::responseFileBytes resets the session before calling this and splices its
    // text in ahead of "success", so renaming that key would leave such an answer unwritten.
    if (session)
        object.insert(QStringLiteral("session"), session->toJson());
    return object;
}

} // namespace voxlane
