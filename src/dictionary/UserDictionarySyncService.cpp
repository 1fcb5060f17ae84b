/*
 * Talks to the backend's dictionary endpoints: push() and fetchChanges() prepare a request and
 * hand it to send(), which obtains an access token, sends the request and reduces the answer to a
 * response body or an error. The callback they pass along then decodes the body, and one that
 * cannot be decoded becomes an InvalidResponse error. The decoders are strict: a missing or
 * wrongly typed field rejects the reply instead of being filled with a default. Apart from the
 * requests, deviceID() keeps an installation identifier in QSettings.
 */
#include "UserDictionarySyncService.h"

#include "backend/BackendBaseURL.h"
#include "backend/BackendRequest.h"
#include "model/StoredJson.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>
#include <QUrlQuery>

namespace voxlane {

namespace {

// Renaming this key would orphan the stored identifier, and deviceID() would then make a new one
// for an existing installation.
const QString kDeviceIDKey = QStringLiteral("dictionary.sync.deviceID");

// Malformed JSON and valid JSON with another top level, such as an array, both give nullopt, so
// the decoders need a single check.
std::optional<QJsonObject> parseObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// Reads one record of the "changes" array. All eight fields must be present with the right type,
// unlike userDictionaryWordFromJson(), where three may be missing. The deletion flag is called
// "deleted" here but "isDeleted" in the word's own JSON, so the two readers are not
// interchangeable.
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
    // invalidResponse() stores no message, so its text is supplied here; the other kinds return
    // the text they were created with.
    if (m_kind == Kind::InvalidResponse)
        return QStringLiteral("単語辞書サーバーから正しい応答を受信できませんでした。");
    return m_message;
}

// --- Wire forms --------------------------------------------------------------------------------

QByteArray UserDictionarySyncService::pushRequestBody(const QUuid &deviceID,
                                                      const QList<UserDictionaryMutation> &mutations)
{
    // The array keeps the order of the list it is given, so the mutations reach the backend in the
    // caller's queue order.
    QJsonArray array;
    for (const UserDictionaryMutation &mutation : mutations)
        array.append(userDictionaryMutationToJson(mutation));
    const QJsonObject body{{QStringLiteral("deviceID"), formatStoredUuid(deviceID)},
                           {QStringLiteral("mutations"), array}};
    return writeStoredJson(body, StoredJsonStyle::Compact).value();
}

// Both numbers are required, because the sync run drops queued mutations on the strength of
// acceptedThroughSequence; a default of 0 for a missing field would pass for a real answer.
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
    // An empty array is a valid reply meaning that nothing changed; a missing or null "changes" is
    // not.
    if (!revision || !changes.isArray())
        return std::nullopt;
    UserDictionaryChangesReply reply;
    reply.revision = *revision;
    for (const QJsonValue &value : changes.toArray()) {
        const auto change = changeFromJson(value);
        // Skipping the record instead would lose it: the caller passes the reply's revision on to
        // the store with the changes, and the next fetch asks only for what comes after that
        // revision.
        if (!change)
            return std::nullopt; // one bad record spoils the whole list
        reply.changes.append(*change);
    }
    return reply;
}

UserDictionarySyncError UserDictionarySyncService::errorFromFailedReply(const QByteArray &body)
{
    // The backend's own code and message win when the body holds a readable error envelope; any
    // other body, such as an HTML error page, gets the general text below and no code.
    if (const auto envelope = decodeBackendErrorEnvelope(body, EnvelopeCodeRule::Required))
        return UserDictionarySyncError::server(envelope->code, envelope->message);
    return UserDictionarySyncError::server(std::nullopt, QStringLiteral("単語辞書サーバーへ接続できませんでした。"));
}

// --- Device identifier -------------------------------------------------------------------------

QUuid UserDictionarySyncService::deviceID()
{
    // A default-constructed QSettings finds its storage through the application's organization and
    // application names, so these must be set before the first call.
    QSettings settings;
    return deviceID(settings);
}

QUuid UserDictionarySyncService::deviceID(QSettings &settings)
{
    const QVariant stored = settings.value(kDeviceIDKey);
    // A value of another type, or a string that is no UUID, falls through and is overwritten by a
    // new identifier.
    if (stored.typeId() == QMetaType::QString) {
        if (const auto uuid = parseStoredUuid(stored.toString()))
            return *uuid;
    }
    const QUuid uuid = QUuid::createUuid();
    settings.setValue(kDeviceIDKey, uuid.toString(QUuid::WithoutBraces).toLower());
    // Writes the new identifier out at once instead of leaving it to the event loop, so that an
    // abrupt exit does not cost the installation its identity.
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
    send(QStringLiteral("dictionary/sync"), {}, "POST", pushRequestBody(deviceID, mutations), context, [done](const Response &response) {
        // Errors from send() already have the caller's error type and pass through unchanged; only
        // a body that arrived goes on to decoding.
        if (!response)
            return done(response.error());
        const auto reply = decodePushReply(response.value());
        if (!reply)
            return done(UserDictionarySyncError::invalidResponse());
        done(*reply);
    });
}

void UserDictionarySyncService::fetchChanges(qint64 afterRevision, QObject *context, ChangesCallback done)
{
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("afterRevision"), QString::number(std::max<qint64>(afterRevision, 0)));
    // Checked before a token is requested. On this path done runs inside fetchChanges() itself, so
    // a caller must have its own state in order before calling.
    if (!backendEndpointURL(m_baseUrl, QStringLiteral("dictionary/changes")).isValid()) {
        done(UserDictionarySyncError::invalidResponse());
        return;
    }
    send(QStringLiteral("dictionary/changes"), query, "GET", std::nullopt, context, [done](const Response &response) {
        if (!response)
            return done(response.error());
        const auto reply = decodeChangesReply(response.value());
        if (!reply)
            return done(UserDictionarySyncError::invalidResponse());
        done(*reply);
    });
}

void UserDictionarySyncService::send(const QString &path, const QUrlQuery &query, const QByteArray &method,
                                     const std::optional<QByteArray> &body, QObject *context,
                                     std::function<void(const Response &)> done)
{
    // The token may arrive long after send() has returned, so the lambda works on copies of these
    // values and does not use the service object. The clock is the exception: it is captured by
    // reference and must outlive the request.
    const QUrl base = m_baseUrl;
    QPointer<QObject> guard(context);
    QPointer<QNetworkAccessManager> network = m_network;
    const Clock &clock = m_clock;
    m_accessToken([=, &clock](const AccessTokenResult &token) {
        // If the context or the network manager was destroyed while the token was awaited, the
        // request is dropped and done is not called.
        if (!guard || !network)
            return;
        if (!token)
            return done(token.error());

        // A request without a body carries no "Content-Type".
        BackendRequest request = makeBackendRequest(base, path, method);
        // The query is added to the finished URL, since makeBackendRequest() is given only the
        // base and the path. For fetchChanges(42) it becomes "afterRevision=42"; push() passes an
        // empty query and keeps the URL as built.
        if (!query.isEmpty()) {
            QUrl url = request.url();
            url.setQuery(query);
            request.request.setUrl(url);
        }
        setBearerToken(request, token.value());
        request.request.setRawHeader("Accept", "application/json");
        if (body) {
            request.request.setRawHeader("Content-Type", "application/json");
            request.body = *body;
        }
        // The context goes along with the request, so its destruction still counts after the token
        // step.
        sendBackendRequest(*network, request, guard.data(), [done](const BackendResponse &response) {
            if (!response) {
                return done(UserDictionarySyncError::transport(
                    withTimeOutText(response.error(), QStringLiteral("単語辞書サーバーへの要求がタイムアウトしました。"))
                        .description));
            }
            // The order of these checks matters: first whether an answer came at all, then whether
            // it is HTTP, and only then its status. A 503 therefore ends as a Server error, while
            // a lost connection ends as a Transport error.
            if (!response->isHttp())
                return done(UserDictionarySyncError::invalidResponse());
            if (!response->isSuccessStatus())
                return done(errorFromFailedReply(response->body));
            done(response->body);
        }, clock);
    });
}

} // namespace voxlane
