#pragma once

#include "dictionary/UserDictionaryWord.h"
#include "model/Clock.h"
#include "model/Result.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QObject;
class QSettings;

namespace voxlane {

// Why a dictionary request failed, with the text the user sees. A plain value.
class UserDictionarySyncError
{
public:
    enum class Kind {
        Server,          // the backend refused: its code (if any) and message
        InvalidResponse, // an answer we cannot read
        Transport,       // no connection, time-out: the network's own description
        AccessToken,     // no valid access token: the account flow's description
    };

    static UserDictionarySyncError server(std::optional<QString> code, const QString &message);
    static UserDictionarySyncError invalidResponse();
    static UserDictionarySyncError transport(const QString &description);
    static UserDictionarySyncError accessToken(const QString &description);

    Kind kind() const { return m_kind; }
    std::optional<QString> code() const { return m_code; }
    QString errorDescription() const;

    bool operator==(const UserDictionarySyncError &) const = default;

private:
    explicit UserDictionarySyncError(Kind kind) : m_kind(kind) {}
    Kind m_kind;
    std::optional<QString> m_code;
    QString m_message;
};

template <typename T>
using UserDictionarySyncResult = Result<T, UserDictionarySyncError>;

struct UserDictionaryPushReply {
    qint64 revision = 0;
    qint64 acceptedThroughSequence = 0; // the highest sequence the backend has taken
    bool operator==(const UserDictionaryPushReply &) const = default;
};

struct UserDictionaryChangesReply {
    qint64 revision = 0; // the revision to ask after next time
    QList<UserDictionaryServerChange> changes;
    bool operator==(const UserDictionaryChangesReply &) const = default;
};

// A valid access token of the signed-in account, or why there is none (an accessToken error).
using AccessTokenResult = Result<QString, UserDictionarySyncError>;
// Asks for a valid access token (refreshing it when needed) and answers once, on the caller's
// thread, possibly later.
using AccessTokenProvider = std::function<void(std::function<void(const AccessTokenResult &)>)>;

// The client of the own backend's dictionary synchronisation: the push of queued mutations
// ("dictionary/sync") and the fetch of the changes after a revision ("dictionary/changes").
// Keeps no state but its configuration; the order of requests and what is done with their
// results is the caller's. Every request first takes a token from the access-token provider and
// carries it as a bearer token; requests go through the own backend's sender (60 s time-out
// scaled by the clock, redirects only within the origin). baseUrl: apiBaseURL().
//
// Lives on the thread of the network manager (the main thread). Results are reported on that
// thread to `context`; once `context` is destroyed the request is aborted and nothing is reported.
class UserDictionarySyncService
{
public:
    using PushCallback = std::function<void(const UserDictionarySyncResult<UserDictionaryPushReply> &)>;
    using ChangesCallback = std::function<void(const UserDictionarySyncResult<UserDictionaryChangesReply> &)>;

    UserDictionarySyncService(QUrl baseUrl, AccessTokenProvider accessToken, QNetworkAccessManager *network,
                              const Clock &clock = Clock::system());

    QUrl baseUrl() const { return m_baseUrl; }

    void push(const QUuid &deviceID, const QList<UserDictionaryMutation> &mutations, QObject *context,
              PushCallback done);
    // A negative revision is asked as 0.
    void fetchChanges(qint64 afterRevision, QObject *context, ChangesCallback done);

    // The installation's identifier, kept under "dictionary.sync.deviceID" (lower case); made
    // anew when missing or not a UUID. Main thread.
    static QUuid deviceID();
    static QUuid deviceID(QSettings &settings);

    // The wire forms.
    static QByteArray pushRequestBody(const QUuid &deviceID, const QList<UserDictionaryMutation> &mutations);
    static std::optional<UserDictionaryPushReply> decodePushReply(const QByteArray &body);
    static std::optional<UserDictionaryChangesReply> decodeChangesReply(const QByteArray &body);
    // The error of an answer outside 200-299.
    static UserDictionarySyncError errorFromFailedReply(const QByteArray &body);

private:
    // The body of a 2xx answer, or the error when none arrived.
    using Response = Result<QByteArray, UserDictionarySyncError>;
    void send(const QString &path, const QUrlQuery &query, const QByteArray &method,
              const std::optional<QByteArray> &body, QObject *context, std::function<void(const Response &)> done);

    QUrl m_baseUrl;
    AccessTokenProvider m_accessToken;
    QPointer<QNetworkAccessManager> m_network;
    const Clock &m_clock;
};

} // namespace voxlane
