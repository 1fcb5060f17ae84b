#pragma once

#include "dictionary/LingleDictionaryCacheError.h"
#include "dictionary/LingleDictionaryWord.h"
#include "model/Clock.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QUrl>

#include <functional>

class QNetworkAccessManager;
class QObject;

namespace voxlane {

// The client side of the Lingle word-dictionary service: two JSON POST requests to a base
// address ending in "/api/", the access token in the body, a 30 s time-out (scaled by the clock).
// The answers are read leniently: unusable entries are skipped, numbers stand in for texts, but
// a missing top-level part fails the request.
//
// Lives on the thread of its network manager (the dictionary cache's thread). Results are
// reported on that thread, to `context`; nothing is reported once `context` is destroyed.
class LingleDictionaryService
{
public:
    // One entry of the account list, before trimming and de-duplication.
    struct RemoteAccount {
        QString account;
        QString displayName;
        bool operator==(const RemoteAccount &) const = default;
    };
    using WordTable = QHash<QString, QList<LingleDictionaryWord>>;

    LingleDictionaryService(QUrl apiBaseUrl, QNetworkAccessManager *network, const Clock &clock = Clock::system());

    // The service's address: VOXLANE_LINGLE_API_BASE_URL when it is https, or http to a loopback
    // host; otherwise the built-in one.
    static QUrl defaultApiBaseUrl();

    void post(const QString &path, const QByteArray &body, QObject *context,
              std::function<void(const LingleDictionaryResult<QByteArray> &)> done);
    // "get_public_dictionaries": the accounts the token can see.
    void fetchAccounts(const QString &token, QObject *context,
                       std::function<void(const LingleDictionaryResult<QList<RemoteAccount>> &)> done);
    // "get_user_words_by_access_token": the words of each requested account.
    void fetchWords(const QString &token, const QStringList &accounts, QObject *context,
                    std::function<void(const LingleDictionaryResult<WordTable> &)> done);

    // The wire forms (pretty-printed, sorted keys).
    static QByteArray accountRequestBody(const QString &token);
    static QByteArray wordRequestBody(const QString &token, const QStringList &accounts);
    static std::optional<QList<RemoteAccount>> parseAccountList(const QByteArray &body);
    static std::optional<WordTable> parseWords(const QByteArray &body, const QStringList &requested);

private:
    QUrl m_apiBaseUrl;
    QPointer<QNetworkAccessManager> m_network;
    const Clock &m_clock;
};

} // namespace voxlane
