#include "UserDictionarySyncService.h"

#include "model/StoredJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QUrlQuery>

namespace voxlane {

namespace {

constexpr std::chrono::seconds kRequestTimeout{60};
const QString kDeviceIDKey = QStringLiteral("dictionary.sync.deviceID");

std::optional<QJsonObject> parseObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<UserDictionaryServerChange> changeFromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue written = object.value(QStringLiteral("written"));
    const QJsonValue spoken = object.value(QStringLiteral("spoken"));
    const QJsonValue isEnabled = object.value(QStringLiteral("isEnabled"));
    const QJsonValue deleted = object.value(QStringLiteral("deleted"));
    const QJsonValue createdAt = object.value(QStringLiteral("createdAt"));
    const QJsonValue updatedAt = object.value(QStringLiteral("updatedAt"));
    const auto serverRevision = jsonInt64(object.value(QStringLiteral("serverRevision")));
    if (!id.isString() || !written.isString() || !spoken.isString() || !isEnabled.isBool() || !deleted.isBool()
        || !createdAt.isString() || !updatedAt.isString() || !serverRevision)
        return std::nullopt;
    const auto uuid = parseStoredUuid(id.toString());
    // Internet date-times with a zone designator, with or without a fraction of a second.
    const auto created = parseStoredDate(createdAt.toString());
    const auto updated = parseStoredDate(updatedAt.toString());
    if (!uuid || !created || !updated)
        return std::nullopt;
    UserDictionaryServerChange change;
    change.id = *uuid;
    change.written = written.toString();
    change.spoken = spoken.toString();
    change.isEnabled = isEnabled.toBool();
    change.isDeleted = deleted.toBool();
    change.createdAt = *created;
    change.updatedAt = *updated;
    change.serverRevision = *serverRevision;
    return change;
}

} // namespace

// --- Errors ------------------------------------------------------------------------------------

UserDictionarySyncError UserDictionarySyncError::server(std::optional<QString> code, const QString &message)
{
    UserDictionarySyncError error(Kind::Server);
    error.m_code = std::move(code);
    error.m_message = message;
    return error;
}

UserDictionarySyncError UserDictionarySyncError::invalidResponse()
{
    return UserDictionarySyncError(Kind::InvalidResponse);
}

UserDictionarySyncError UserDictionarySyncError::transport(const QString &description)
{
    UserDictionarySyncError error(Kind::Transport);
    error.m_message = description;
    return error;
}

UserDictionarySyncError UserDictionarySyncError::accessToken(const QString &description)
{
    UserDictionarySyncError error(Kind::AccessToken);
    error.m_message = description;
    return error;
}

QString UserDictionarySyncError::errorDescription() const
{
    if (m_kind == Kind::InvalidResponse)
        return QStringLiteral("単語辞書サーバーから正しい応答を受信できませんでした。");
    return m_message;
}

// --- Wire forms --------------------------------------------------------------------------------

QUrl appendingUrlPath(const QUrl &base, const QString &path)
{
    QUrl url = base;
    QString basePath = url.path();
    if (!basePath.endsWith(QLatin1Char('/')))
        basePath += QLatin1Char('/');
    url.setPath(basePath + path);
    return url;
}

QByteArray UserDictionarySyncService::pushRequestBody(const QUuid &deviceID,
                                                      const QList<UserDictionaryMutation> &mutations)
{
    QJsonArray array;
    for (const UserDictionaryMutation &mutation : mutations)
        array.append(userDictionaryMutationToJson(mutation));
    const QJsonObject body{{QStringLiteral("deviceID"), formatStoredUuid(deviceID)},
                           {QStringLiteral("mutations"), array}};
    return writeStoredJson(body, StoredJsonStyle::Compact).text;
}

std::optional<UserDictionaryPushReply> UserDictionarySyncService::decodePushReply(const QByteArray &body)
{
    const auto object = parseObject(body);
    if (!object)
        return std::nullopt;
    const auto revision = jsonInt64(object->value(QStringLiteral("revision")));
    const auto accepted = jsonInt64(object->value(QStringLiteral("acceptedThroughSequence")));
    if (!revision || !accepted)
        return std::nullopt;
    return UserDictionaryPushReply{*revision, *accepted};
}

std::optional<UserDictionaryChangesReply> UserDictionarySyncService::decodeChangesReply(const QByteArray &body)
{
    const auto object = parseObject(body);
    if (!object)
        return std::nullopt;
    const auto revision = jsonInt64(object->value(QStringLiteral("revision")));
    const QJsonValue changes = object->value(QStringLiteral("changes"));
    if (!revision || !changes.isArray())
        return std::nullopt;
    UserDictionaryChangesReply reply;
    reply.revision = *revision;
    for (const QJsonValue &value : changes.toArray()) {
        const auto change = changeFromJson(value);
        if (!change)
            return std::nullopt; // one bad record spoils the whole list
        reply.changes.append(*change);
    }
    return reply;
}

UserDictionarySyncError UserDictionarySyncService::errorFromFailedReply(const QByteArray &body)
{
    if (const auto object = parseObject(body)) {
        const QJsonValue error = object->value(QStringLiteral("error"));
        const QJsonValue code = error.toObject().value(QStringLiteral("code"));
        const QJsonValue message = error.toObject().value(QStringLiteral("message"));
        if (error.isObject() && code.isString() && message.isString())
            return UserDictionarySyncError::server(code.toString(), message.toString());
    }
    return UserDictionarySyncError::server(std::nullopt, QStringLiteral("単語辞書サーバーへ接続できませんでした。"));
}

// --- Device identifier -------------------------------------------------------------------------

QUuid UserDictionarySyncService::deviceID()
{
    QSettings settings;
    return deviceID(settings);
}

QUuid UserDictionarySyncService::deviceID(QSettings &settings)
{
    const QVariant stored = settings.value(kDeviceIDKey);
    if (stored.typeId() == QMetaType::QString) {
        if (const auto uuid = parseStoredUuid(stored.toString()))
            return *uuid;
    }
    const QUuid uuid = QUuid::createUuid();
    settings.setValue(kDeviceIDKey, uuid.toString(QUuid::WithoutBraces).toLower());
    settings.sync();
    return uuid;
}

// --- Requests ----------------------------------------------------------------------------------

UserDictionarySyncService::UserDictionarySyncService(QUrl baseUrl, AccessTokenProvider accessToken,
                                                     QNetworkAccessManager *network, const Clock &clock)
    : m_baseUrl(std::move(baseUrl)), m_accessToken(std::move(accessToken)), m_network(network), m_clock(clock)
{
}

void UserDictionarySyncService::push(const QUuid &deviceID, const QList<UserDictionaryMutation> &mutations,
                                     QObject *context, PushCallback done)
{
    const QUrl url = appendingUrlPath(m_baseUrl, QStringLiteral("dictionary/sync"));
    send(url, "POST", pushRequestBody(deviceID, mutations), context, [done](const Response &response) {
        if (response.error)
            return done({std::nullopt, response.error});
        const auto reply = decodePushReply(response.body);
        if (!reply)
            return done({std::nullopt, UserDictionarySyncError::invalidResponse()});
        done({reply, std::nullopt});
    });
}

void UserDictionarySyncService::fetchChanges(qint64 afterRevision, QObject *context, ChangesCallback done)
{
    QUrl url = appendingUrlPath(m_baseUrl, QStringLiteral("dictionary/changes"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("afterRevision"), QString::number(std::max<qint64>(afterRevision, 0)));
    url.setQuery(query);
    if (!url.isValid()) {
        done({std::nullopt, UserDictionarySyncError::invalidResponse()});
        return;
    }
    send(url, "GET", std::nullopt, context, [done](const Response &response) {
        if (response.error)
            return done({std::nullopt, response.error});
        const auto reply = decodeChangesReply(response.body);
        if (!reply)
            return done({std::nullopt, UserDictionarySyncError::invalidResponse()});
        done({reply, std::nullopt});
    });
}

void UserDictionarySyncService::send(const QUrl &url, const QByteArray &method, const std::optional<QByteArray> &body,
                                     QObject *context, std::function<void(const Response &)> done)
{
    QPointer<QObject> guard(context);
    QPointer<QNetworkAccessManager> network = m_network;
    const auto timeout = m_clock.wait(kRequestTimeout);
    m_accessToken([=](const AccessTokenResult &token) {
        if (!guard || !network)
            return;
        if (!token.ok())
            return done({{}, UserDictionarySyncError::accessToken(token.errorDescription)});

        QNetworkRequest request(url);
        request.setTransferTimeout(int(timeout.count()));
        // The bearer token never follows a redirect to another server.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
        request.setRawHeader("Authorization", "Bearer " + token.token.toUtf8());
        request.setRawHeader("Accept", "application/json");
        if (body)
            request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
        QNetworkReply *reply = body ? network->sendCustomRequest(request, method, *body)
                                    : network->sendCustomRequest(request, method);
        QObject::connect(guard.data(), &QObject::destroyed, reply, &QNetworkReply::abort);
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, guard, done] {
            reply->deleteLater();
            if (!guard)
                return;
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            // Errors below 200 are the connection's (refused, time-out, cut off), also when they
            // strike after the status line has arrived.
            if (!status.isValid() || (reply->error() != QNetworkReply::NoError && reply->error() < 200)) {
                const QString description = reply->error() == QNetworkReply::OperationCanceledError
                                                ? QStringLiteral("単語辞書サーバーへの要求がタイムアウトしました。")
                                                : reply->errorString();
                return done({{}, UserDictionarySyncError::transport(description)});
            }
            const QByteArray bytes = reply->readAll();
            const int code = status.toInt();
            if (code < 200 || code > 299)
                return done({{}, errorFromFailedReply(bytes)});
            done({bytes, std::nullopt});
        });
    });
}

} // namespace voxlane
