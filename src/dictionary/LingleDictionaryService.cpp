/*
 * Builds the two JSON requests to the Lingle service, posts them and turns the answers into
 * accounts and word lists. fetchAccounts() and fetchWords() both go through post(), which settles
 * connection and HTTP status failures first; only a 2xx body reaches parseAccountList() or
 * parseWords(), and a nullopt from either becomes InvalidResponse. The body builders and parsers
 * are static and need neither a network nor a service object.
 */
#include "LingleDictionaryService.h"

#include "backend/BackendRequest.h"
#include "dictionary/DictionaryLog.h"
#include "model/StoredJson.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>

namespace voxlane {

namespace {

constexpr std::chrono::seconds kRequestTimeout{30};
// The maker's Lingle service.
const char kBuiltInApiBaseUrl[] = "https://lingle.fernhill-studios.jp/api/";

// Valid JSON whose top level is not an object, such as a bare array, fails just like a syntax
// error, so callers need one check.
std::optional<QJsonObject> parseObject(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

// A text, or a number read as text the way the service's other clients read it: 123 -> "123",
// true -> "1".
std::optional<QString> textOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isBool())
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    if (value.isDouble()) {
        // toInteger() returns its argument when the number is not a whole one that fits 64 bits.
        // Two different defaults expose that without mistaking a real 0 for a failure: 123 gives
        // 123 twice, while 1.5 gives 0 and 1 and goes on to the shortest text that reads back as
        // the same double, "1.5".
        const qint64 a = value.toInteger(0), b = value.toInteger(1);
        if (a == b)
            return QString::number(a);
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    // Null, arrays, objects and a missing member have no text form; callers skip the entry or fall
    // back.
    return std::nullopt;
}

bool isLoopback(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

// Only a reference to the clock is kept, so it must outlive the service. The network manager is
// held weakly and may be destroyed first.
LingleDictionaryService::LingleDictionaryService(QUrl apiBaseUrl, QNetworkAccessManager *network, const Clock &clock)
    : m_apiBaseUrl(apiBaseUrl.isEmpty() ? defaultApiBaseUrl() : std::move(apiBaseUrl)), m_network(network),
      m_clock(clock)
{
}

QUrl LingleDictionaryService::defaultApiBaseUrl()
{
    const QString override = qEnvironmentVariable("VOXLANE_LINGLE_API_BASE_URL");
    if (!override.isEmpty()) {
        const QUrl url(override);
        const bool safe = url.isValid()
                          && (url.scheme() == QLatin1String("https")
                              || (url.scheme() == QLatin1String("http") && isLoopback(url.host())));
        if (safe)
            return url;
        // The token travels in the body: never in the clear to another machine.
        qCWarning(lcDictionary) << "ignoring VOXLANE_LINGLE_API_BASE_URL: only https, or http to this machine";
    }
    return QUrl(QString::fromLatin1(kBuiltInApiBaseUrl));
}

QByteArray LingleDictionaryService::accountRequestBody(const QString &token)
{
    return writeStoredJson(QJsonObject{{QStringLiteral("token"), token}}, StoredJsonStyle::PrettySorted).value();
}

// The keys are sorted when written, so "accounts" precedes "token" whatever the order given here.
QByteArray LingleDictionaryService::wordRequestBody(const QString &token, const QStringList &accounts)
{
    return writeStoredJson(QJsonObject{{QStringLiteral("token"), token},
                                       {QStringLiteral("accounts"), QJsonArray::fromStringList(accounts)}},
                           StoredJsonStyle::PrettySorted)
        .value();
}

// The accounts may come as an array of entries or as an object keyed by account; both become one
// list of pairs, so a single loop reads them. For example,
// {"dictionaries":{"a1":{"display_name":"Work"}}} yields account "a1" named "Work", while an array
// entry without "account" has no key to fall back on and is skipped.
std::optional<QList<LingleDictionaryService::RemoteAccount>>
LingleDictionaryService::parseAccountList(const QByteArray &body)
{
    const auto object = parseObject(body);
    if (!object || !object->contains(QStringLiteral("dictionaries")))
        return std::nullopt;
    const QJsonValue dictionaries = object->value(QStringLiteral("dictionaries"));
    QList<std::pair<std::optional<QString>, QJsonValue>> entries; // (key to fall back on, entry)
    if (dictionaries.isArray()) {
        for (const QJsonValue &value : dictionaries.toArray())
            entries.append({std::nullopt, value});
    } else if (dictionaries.isObject()) {
        const QJsonObject members = dictionaries.toObject();
        for (auto it = members.constBegin(); it != members.constEnd(); ++it)
            entries.append({it.key(), it.value()});
    } else if (!dictionaries.isNull()) {
        // A null list passes as no accounts; a text, number or boolean fails the whole answer.
        return std::nullopt;
    }

    QList<RemoteAccount> accounts;
    for (const auto &[fallbackAccount, value] : std::as_const(entries)) {
        if (!value.isObject())
            continue;
        const QJsonObject entry = value.toObject();
        std::optional<QString> account = textOf(entry.value(QStringLiteral("account")));
        if (!account)
            account = fallbackAccount;
        if (!account)
            continue;
        const std::optional<QString> name = textOf(entry.value(QStringLiteral("display_name")));
        // The account stands in for a missing or unreadable name, but an empty text counts as a
        // name. Repeated accounts are kept.
        accounts.append({*account, name.value_or(*account)});
    }
    return accounts;
}

// Looks up just the requested accounts, so extra members are ignored and a returned table has a
// key for each request. One absent account fails the whole answer, which keeps "not delivered"
// apart from "has no words".
std::optional<LingleDictionaryService::WordTable> LingleDictionaryService::parseWords(const QByteArray &body,
                                                                                      const QStringList &requested)
{
    const auto object = parseObject(body);
    if (!object)
        return std::nullopt;
    WordTable table;
    for (const QString &account : requested) {
        if (!object->contains(account))
            return std::nullopt;
        const QJsonValue value = object->value(account);
        QList<LingleDictionaryWord> words;
        if (value.isArray()) {
            for (const QJsonValue &element : value.toArray()) {
                if (!element.isObject())
                    continue;
                const auto written = textOf(element.toObject().value(QStringLiteral("written")));
                const auto spoken = textOf(element.toObject().value(QStringLiteral("spoken")));
                // Both halves are needed: {"written":"10","spoken":10} gives "10" and "10", while
                // an entry without "spoken" is dropped.
                if (written && spoken)
                    words.append({*written, *spoken});
            }
        } else if (!value.isNull()) {
            // Null is accepted above as an account with an empty word list; any other non-array
            // value is not.
            return std::nullopt;
        }
        table.insert(account, words);
    }
    return table;
}

void LingleDictionaryService::post(const QString &path, const QByteArray &body, QObject *context,
                                   std::function<void(const LingleDictionaryResult<QByteArray> &)> done)
{
    // The path is appended as plain text, not resolved as a relative link, so a base without its
    // final slash would run "api" and the method name together.
    const QUrl url(m_apiBaseUrl.toString() + path, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty() || !m_network) {
        // Here done runs before post() returns, unlike the network answers, so callers must be
        // ready for a result inside the call.
        done(LingleDictionaryCacheError::Kind::InvalidResponse);
        return;
    }
    QNetworkRequest request(url);
    // The token is in the body: a redirect may not carry it to another server.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = m_network->post(request, body);
    // Ends in OperationCanceledError, which the answer below reports as the time-out.
    abortOnTransferTimeout(reply, kRequestTimeout, m_clock);
    // The guard is already empty when destroyed is emitted, so the finish caused by abort() cannot
    // reach done. With a null context no network answer would be reported at all.
    QPointer<QObject> guard(context);
    QObject::connect(context, &QObject::destroyed, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, guard, done] {
        // Comes before the guard check so that abandoned replies are released too, and is deferred
        // because the reply is still emitting its signal.
        reply->deleteLater();
        if (!guard)
            return;
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // Errors below 200 are the connection's (refused, time-out, cut off), also when they
        // strike after the status line has arrived.
        if (!status.isValid() || (reply->error() != QNetworkReply::NoError && reply->error() < 200)) {
            const QString description = reply->error() == QNetworkReply::OperationCanceledError
                                            ? QStringLiteral("リングル辞書への要求がタイムアウトしました。")
                                            : reply->errorString();
            return done(LingleDictionaryCacheError::transport(description));
        }
        const int code = status.toInt();
        // HTTP errors have codes from 200 up in Qt and pass the check above: a 404 arrives as
        // ContentNotFoundError (203) and is reported here by its status.
        if (code < 200 || code > 299)
            return done(LingleDictionaryCacheError::requestFailed(code));
        done(reply->readAll());
    });
}

void LingleDictionaryService::fetchAccounts(
    const QString &token, QObject *context,
    std::function<void(const LingleDictionaryResult<QList<RemoteAccount>> &)> done)
{
    post(QStringLiteral("get_public_dictionaries"), accountRequestBody(token), context,
         [done](const LingleDictionaryResult<QByteArray> &result) {
             if (!result.ok())
                 return done(result.error());
             const auto accounts = parseAccountList(result.value());
             if (!accounts)
                 return done(LingleDictionaryCacheError::Kind::InvalidResponse);
             done(*accounts);
         });
}

void LingleDictionaryService::fetchWords(const QString &token, const QStringList &accounts, QObject *context,
                                         std::function<void(const LingleDictionaryResult<WordTable> &)> done)
{
    // The callback keeps its own copy of accounts, because the answer can arrive after the
    // caller's list is gone and parseWords() checks against it.
    post(QStringLiteral("get_user_words_by_access_token"), wordRequestBody(token, accounts), context,
         [done, accounts](const LingleDictionaryResult<QByteArray> &result) {
             if (!result.ok())
                 return done(result.error());
             const auto table = parseWords(result.value(), accounts);
             if (!table)
                 return done(LingleDictionaryCacheError::Kind::InvalidResponse);
             done(*table);
         });
}

} // namespace voxlane
