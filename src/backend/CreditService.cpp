/*
 * Builds and sends the requests to the backend's credit, usage and billing endpoints, and keeps
 * settlements of reservations from being lost when sending fails. completeReservation writes the
 * settlement to the journal first and posts it afterwards; the entry leaves the journal once the
 * backend accepts it or refuses it for good. Whatever remains is sent one by one by
 * resendPendingCompletions. Entries are bound to the backend and to the account named in the
 * access token, and both paths send them only with a token of that account. Both report their
 * outcome from the event loop, after the call itself has returned.
 */
#include "CreditService.h"

#include "BackendBaseURL.h"
#include "BackendLog.h"
#include "model/StoredJson.h"

#include <QJsonDocument>
#include <QPointer>

namespace voxlane {

namespace {

QByteArray compact(const QJsonObject &object)
{
    return writeStoredJson(object, StoredJsonStyle::Compact).value();
}

BackendRequest makeGet(const QUrl &baseURL, const QString &path)
{
    BackendRequest request = makeBackendRequest(baseURL, path, "GET");
    // Keeps Qt from answering out of a cache set on the network manager, which could show an old
    // balance or configuration. The "no-cache" header set by the callers asks the same of caches
    // along the way.
    request.request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    return request;
}

} // namespace

CreditService::CreditService(QUrl baseURL, QNetworkAccessManager &network, CreditCompletionJournal &completionJournal,
                             const Clock &clock, QObject *parent)
    : QObject(parent), m_baseURL(std::move(baseURL)), m_network(network), m_journal(completionJournal), m_clock(clock)
{
}

BackendRequest CreditService::makeBalanceRequest(const QString &accessToken) const
{
    BackendRequest request = makeGet(m_baseURL, QStringLiteral("credits/balance"));
    setBearerToken(request, accessToken);
    request.request.setRawHeader("Accept", "application/json");
    request.request.setRawHeader("Cache-Control", "no-cache");
    return request;
}

// Takes no access token, so the configuration can be fetched while nobody is signed in.
BackendRequest CreditService::makeConfigurationRequest() const
{
    BackendRequest request = makeGet(m_baseURL, QStringLiteral("configuration"));
    request.request.setRawHeader("Accept", "application/json");
    request.request.setRawHeader("Cache-Control", "no-cache");
    return request;
}

BackendRequest CreditService::makeCheckoutRequest(const CreditPurchaseProduct &product, const QString &accessToken) const
{
    return makeBearerJsonRequest(m_baseURL, QStringLiteral("billing/checkout-session"), "POST", accessToken,
                                 compact({{QStringLiteral("productID"), product.id}}));
}

BackendRequest CreditService::makeReservationRequest(const ReservationRequest &body, const QString &accessToken) const
{
    return makeBearerJsonRequest(m_baseURL, QStringLiteral("usage/reservations"), "POST", accessToken,
                                 compact(body.toJson()));
}

BackendRequest CreditService::makeHeartbeatRequest(const QString &reservationID, const HeartbeatRequest &body,
                                                   const QString &accessToken) const
{
    return makeBearerJsonRequest(m_baseURL, QStringLiteral("usage/%1/heartbeat").arg(reservationID), "POST",
                                 accessToken, compact(body.toJson()));
}

BackendRequest CreditService::makeInstantAPPKeyRequest(const InstantAPPKeyRequest &body, const QString &accessToken) const
{
    return makeBearerJsonRequest(m_baseURL, QStringLiteral("acp/instant-appkey"), "POST", accessToken,
                                 compact(body.toJson()));
}

BackendRequest CreditService::makeCompletionRequest(const PendingCreditCompletion &completion,
                                                    const QString &accessToken) const
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside the reservation id
    // would not be mistaken for a marker. A cancelled entry for "r7" gives "usage/r7/cancel".
    const QString path = QStringLiteral("usage/%1/%2")
                             .arg(completion.reservationID,
                                  completion.cancelled ? QStringLiteral("cancel") : QStringLiteral("complete"));
    // The consumed amount is sent for cancellations too; only the path tells the backend which of
    // the two it is.
    return makeBearerJsonRequest(m_baseURL, path, "POST", accessToken,
                                 compact({{QStringLiteral("consumedMilliseconds"), completion.consumedMilliseconds}}));
}

void CreditService::fetchBalance(const QString &accessToken, Callback<CreditBalance> done)
{
    send<CreditBalance>(makeBalanceRequest(accessToken), std::move(done));
}

void CreditService::createCheckoutSession(const CreditPurchaseProduct &product, const QString &accessToken,
                                          Callback<CreditCheckoutSession> done)
{
    send<CreditCheckoutSession>(makeCheckoutRequest(product, accessToken), std::move(done));
}

void CreditService::fetchServiceConfiguration(Callback<VoxlaneServiceConfiguration> done)
{
    send<VoxlaneServiceConfiguration>(makeConfigurationRequest(), std::move(done));
}

// Posts once and leaves the journal alone; sendJournalledCompletion adds the removal of the entry.
void CreditService::postCompletion(const PendingCreditCompletion &completion, const QString &accessToken,
                                   Callback<std::monostate> done)
{
    send<EmptyCreditResponse>(makeCompletionRequest(completion, accessToken),
                              [done = std::move(done)](CreditResult<EmptyCreditResponse> result) {
                                  if (result.ok())
                                      done(std::monostate());
                                  else
                                      done(result.failure<std::monostate>());
                              });
}

CreditResult<QString> CreditService::tokenOwnerID(const QString &accessToken)
{
    // An access token is a JWT: header, payload and signature joined by dots. Only the payload is
    // read, to learn which account the journal entries belong to; the signature plays no part
    // here.
    const QStringList segments = accessToken.split(QLatin1Char('.'));
    if (segments.size() != 3)
        return CreditServiceError::invalidResponse();
    // JWT segments use the URL alphabet of Base64 without padding, while the decoder below expects
    // the standard form. A payload of 18 characters gets two "=" to reach 20. One of 17 would get
    // three, which is no valid padding, and the strict decoder refuses it.
    QString payload = segments[1];
    payload.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (payload.size() % 4 != 0)
        payload += QLatin1Char('=');
    const auto decoded = QByteArray::fromBase64Encoding(payload.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    // Characters outside Latin-1 become "?", which the strict decoder refuses like any other stray one.
    if (!decoded)
        return CreditServiceError::invalidResponse();
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(*decoded, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return SystemError::json(parseError.errorString());
    // Looking up the key before testing isObject() does no harm: for an array, object() is empty
    // and the value undefined. An empty "sub" is refused because it could not tell one account
    // from another.
    const QJsonValue sub = document.object().value(QStringLiteral("sub"));
    if (!document.isObject() || !sub.isString() || sub.toString().isEmpty())
        return CreditServiceError::invalidResponse();
    return sub.toString();
}

// Delivers a result through the event loop, so that done does not run before the function that
// received it has returned. With this as the context, Qt drops the queued call when the service is
// destroyed first, and done is then not called.
template <typename Value>
void CreditService::finishLater(Callback<Value> done, CreditResult<Value> result)
{
    QMetaObject::invokeMethod(
        this, [done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); },
        Qt::QueuedConnection);
}

void CreditService::completeReservation(const QString &accessToken, const QString &reservationID,
                                        qint64 consumedMilliseconds, bool cancelled, AccessTokenProvider provider,
                                        Callback<std::monostate> done)
{
    // The owner is taken from the token passed in, before the provider is asked for another. If it
    // cannot be read, nothing is journaled and nothing is sent.
    const CreditResult<QString> owner = tokenOwnerID(accessToken);
    if (!owner.ok())
        return finishLater(std::move(done), owner.failure<std::monostate>());
    // Must come before any sending: if the program ends or the network fails after this point, the
    // settlement is still on disk for resendPendingCompletions. When it cannot be recorded, the
    // call ends without a request.
    const CreditResult<PendingCreditCompletion> recorded = m_journal.recordCompletion(
        backendServerText(m_baseURL), owner.value(), reservationID, consumedMilliseconds, cancelled);
    if (!recorded.ok())
        return finishLater(std::move(done), recorded.failure<std::monostate>());
    const PendingCreditCompletion entry = recorded.value();

    // From here on every failure leaves the entry journaled.
    auto sendWithToken = [this, entry, done](const QString &token) {
        const CreditResult<QString> tokenOwner = tokenOwnerID(token);
        if (!tokenOwner.ok())
            return done(tokenOwner.failure<std::monostate>());
        // The provider may hand over a token obtained after another user signed in. An entry
        // recorded for "u1" is then not sent with a token of "u2"; it waits until "u1" resends.
        if (tokenOwner.value() != entry.ownerID) {
            return done(CreditServiceError::server(QStringLiteral("ACCOUNT_CHANGED"),
                                                   QStringLiteral("元のアカウントで利用時間を再送してください。")));
        }
        sendJournalledCompletion(entry, token, done);
    };

    // Without a provider, the token that named the owner also serves for sending. The send is
    // queued so that this path, too, does not call done from inside this function.
    if (!provider) {
        QMetaObject::invokeMethod(this, [sendWithToken, accessToken] { sendWithToken(accessToken); },
                                  Qt::QueuedConnection);
        return;
    }
    // The provider may answer after the service is gone, and sendWithToken holds a plain this. The
    // guard must therefore be checked before anything else; in that case done is not called, and
    // the entry stays in the journal.
    QPointer<CreditService> self(this);
    provider([self, sendWithToken, done](CreditResult<QString> token) {
        if (!self)
            return;
        if (!token.ok())
            return self->finishLater(done, token.failure<std::monostate>());
        // Queued once more because the provider may answer at once, while completeReservation is
        // still running.
        QMetaObject::invokeMethod(self, [sendWithToken, token = token.value()] { sendWithToken(token); },
                                  Qt::QueuedConnection);
    });
}

void CreditService::resendPendingCompletions(const QString &accessToken, Callback<std::monostate> done)
{
    const CreditResult<QString> owner = tokenOwnerID(accessToken);
    if (!owner.ok())
        return finishLater(std::move(done), owner.failure<std::monostate>());
    // This list is a snapshot: settlements recorded while the resending runs are not part of it
    // and wait for the next call.
    CreditResult<QList<PendingCreditCompletion>> entries =
        m_journal.pendingCompletions(backendServerText(m_baseURL), owner.value());
    if (!entries.ok())
        return finishLater(std::move(done), entries.failure<std::monostate>());
    // Having nothing to send counts as success.
    if (entries.value().isEmpty())
        return finishLater(std::move(done), CreditResult<std::monostate>(std::monostate()));
    QMetaObject::invokeMethod(
        this,
        [this, list = entries.takeValue(), accessToken, done = std::move(done)]() mutable {
            sendNextPending(std::move(list), 0, accessToken, std::move(done));
        },
        Qt::QueuedConnection);
}

// Sends one entry and calls itself for the next from that entry's callback, so two entries of a
// run are never under way together.
void CreditService::sendNextPending(QList<PendingCreditCompletion> entries, qsizetype index, QString accessToken,
                                    Callback<std::monostate> done)
{
    if (index >= entries.size())
        return done(std::monostate());
    // A copy, because the list is moved into the callback within the same call that receives the
    // entry.
    const PendingCreditCompletion entry = entries[index];
    sendJournalledCompletion(entry, accessToken,
                             [this, entries = std::move(entries), index, accessToken,
                              done = std::move(done)](CreditResult<std::monostate> sent) mutable {
                                 // An entry refused for good is gone from the journal: go on.
                                 if (!sent.ok() && !(sent.error().clientError() && sent.error().clientError()->isRefusedForGood()))
                                     return done(sent);
                                 // Any other failure has ended the run before this line. If the
                                 // second of three entries gets no answer, the first is gone from
                                 // the journal, the second and third stay, and done receives the
                                 // second's error.
                                 sendNextPending(std::move(entries), index + 1, std::move(accessToken),
                                                 std::move(done));
                             });
}

void CreditService::sendJournalledCompletion(const PendingCreditCompletion &entry, const QString &accessToken,
                                             Callback<std::monostate> done)
{
    postCompletion(entry, accessToken, [this, entry, done = std::move(done)](CreditResult<std::monostate> posted) {
        if (posted.ok()) {
            // One line per settlement the backend took: a reservation settled twice shows in the log.
            qCInfo(lcBackend).noquote().nospace()
                << "the backend accepted the settlement of reservation " << entry.reservationID << " ("
                << (entry.cancelled ? "cancelled" : "completed") << ", " << entry.consumedMilliseconds << " ms)";
            // The caller gets the outcome of the removal, not of the posting. If the journal
            // cannot be written, done receives that failure although the backend took the
            // settlement, and the entry can be sent again later.
            return done(m_journal.remove(entry.id));
        }
        // Sending such an entry again would only bring the same refusal, so it is not kept. Other
        // errors, such as a lost connection, skip this block and leave the entry for a later
        // attempt.
        if (const CreditServiceError *error = posted.error().clientError(); error && error->isRefusedForGood()) {
            qCWarning(lcBackend).nospace()
                << "a settlement the backend refused for good is dropped from the journal (HTTP "
                << *error->httpStatus << ", " << error->code.value_or(QStringLiteral("no code")) << ")";
            // A failed removal is reported in place of the refusal, since the entry is then still
            // in the journal.
            if (const CreditResult<std::monostate> removed = m_journal.remove(entry.id); !removed.ok())
                return done(removed);
        }
        // A refusal is passed on as a failure even though its entry is gone; sendNextPending
        // recognises it by this error and moves on to the next entry.
        done(posted);
    });
}

} // namespace voxlane
