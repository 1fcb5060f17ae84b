#pragma once

#include "BackendJson.h"
#include "BackendRequest.h"
#include "CreditCompletionJournal.h"
#include "CreditRecords.h"
#include "CreditServiceError.h"
#include "ServiceConfiguration.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <type_traits>
#include <variant>

class QNetworkAccessManager;

namespace voxlane {

// The client of the own backend's usage-time interface: balance, checkout, the public service
// configuration, and the requests with which recognition reserves usage time, reports heartbeats,
// obtains instant keys for the speech service and settles a reservation (through the settlement
// journal, so that a settlement survives failures and restarts).
//
// Lives on the thread that owns its network manager (the main thread in the program); call it
// there. Results arrive once through the callback, always from the event loop (never inside the
// call). It holds no state of its own and never retries; several calls may be in flight at once.
//
// Answers: 2xx decodes the expected record (any failure: InvalidResponse); any other status reads
// the error envelope {"error": {"code"?, "message"}} into Server (an unreadable body gives Server
// without code and "クレジットサーバーへ接続できませんでした。"); transfer failures, journal file
// failures and the JSON reader's failures pass on as SystemError.
class CreditService : public QObject
{
    Q_OBJECT

public:
    template <typename Value>
    using Callback = std::function<void(CreditResult<Value>)>;
    // Hands a currently valid access token of the signed-in account to its callback, or a failure.
    using AccessTokenProvider = std::function<void(Callback<QString>)>;

    CreditService(QUrl baseURL, QNetworkAccessManager &network, CreditCompletionJournal &completionJournal,
                  const Clock &clock = Clock::system(), QObject *parent = nullptr);

    QUrl baseURL() const { return m_baseURL; }
    CreditCompletionJournal &completionJournal() const { return m_journal; }

    // The requests, pure. Every one has the 60 s time-out; GETs bypass local caches and send
    // Cache-Control "no-cache"; all but the configuration carry "Authorization: Bearer <token>".
    BackendRequest makeBalanceRequest(const QString &accessToken) const;
    BackendRequest makeCheckoutRequest(const CreditPurchaseProduct &product, const QString &accessToken) const;
    BackendRequest makeConfigurationRequest() const;
    BackendRequest makeReservationRequest(const ReservationRequest &body, const QString &accessToken) const;
    BackendRequest makeHeartbeatRequest(const QString &reservationID, const HeartbeatRequest &body,
                                        const QString &accessToken) const;
    BackendRequest makeInstantAPPKeyRequest(const InstantAPPKeyRequest &body, const QString &accessToken) const;
    // usage/<id>/complete, or usage/<id>/cancel for a cancelled entry, with {"consumedMilliseconds"}.
    BackendRequest makeCompletionRequest(const PendingCreditCompletion &completion, const QString &accessToken) const;

    // Sends a finished request and reads the answer as `Answer`: one of EmptyCreditResponse,
    // CreditBalance, CreditCheckoutSession, CreditReservation, InstantAPPKey,
    // VoxlaneServiceConfiguration. The recognition flows send their reservations, heartbeats and
    // instant-key requests this way.
    template <typename Answer>
    void send(const BackendRequest &request, Callback<Answer> done);
    // The reading of an answer, pure.
    template <typename Answer>
    static CreditResult<Answer> interpretAnswer(const BackendResponse &response);

    void fetchBalance(const QString &accessToken, Callback<CreditBalance> done);
    void createCheckoutSession(const CreditPurchaseProduct &product, const QString &accessToken,
                               Callback<CreditCheckoutSession> done);
    // Without credentials. The caller checks isValid() before taking it.
    void fetchServiceConfiguration(Callback<VoxlaneServiceConfiguration> done);
    void postCompletion(const PendingCreditCompletion &completion, const QString &accessToken,
                        Callback<std::monostate> done);
    // Sends a journalled settlement and removes its entry once the backend accepted it, and also
    // when the backend refused it for good (CreditServiceError::isRefusedForGood), with a log
    // line; that refusal is still reported. Any other failure leaves the entry for a later resend.
    void sendJournalledCompletion(const PendingCreditCompletion &entry, const QString &accessToken,
                                  Callback<std::monostate> done);

    // Settles a reservation: journals it first (for this backend and the token's account), then
    // takes a token from `provider` when one is given (it must belong to the same account, else
    // "ACCOUNT_CHANGED"), sends it and removes the entry once the backend accepted it. Any failure
    // after the journaling leaves the entry for a later resend.
    void completeReservation(const QString &accessToken, const QString &reservationID, qint64 consumedMilliseconds,
                             bool cancelled, AccessTokenProvider provider, Callback<std::monostate> done);
    // Sends the journal's entries of this backend and the token's account in stored order, removing
    // each one that was accepted (or refused for good, which is skipped); stops at the first other
    // failure. Entries of other backends or accounts are left alone.
    void resendPendingCompletions(const QString &accessToken, Callback<std::monostate> done);

    // The "sub" of the token's JSON Web Token payload (neither signature nor expiry checked).
    static CreditResult<QString> tokenOwnerID(const QString &accessToken);

private:
    template <typename Value>
    void finishLater(Callback<Value> done, CreditResult<Value> result);
    void sendNextPending(QList<PendingCreditCompletion> entries, qsizetype index, QString accessToken,
                         Callback<std::monostate> done);

    const QUrl m_baseURL;
    QNetworkAccessManager &m_network;
    CreditCompletionJournal &m_journal;
    const Clock &m_clock;
};

template <typename Answer>
CreditResult<Answer> CreditService::interpretAnswer(const BackendResponse &response)
{
    if (!response)
        return withTimeOutText(response.error(), QStringLiteral("クレジットサーバーへの要求がタイムアウトしました。"));
    if (!response->isHttp())
        return CreditServiceError::invalidResponse();
    if (!response->isSuccessStatus()) {
        // Callers tell failures apart by code; the status says whether a settlement may be sent again.
        if (const auto envelope = decodeBackendErrorEnvelope(response->body, EnvelopeCodeRule::Optional))
            return CreditServiceError::server(envelope->code, envelope->message, response->statusCode);
        return CreditServiceError::server(std::nullopt, QStringLiteral("クレジットサーバーへ接続できませんでした。"),
                                          response->statusCode);
    }
    std::optional<Answer> answer;
    if constexpr (std::is_same_v<Answer, EmptyCreditResponse>)
        answer = EmptyCreditResponse::fromBody(response->body);
    else
        answer = decodeJsonRecord<Answer>(response->body);
    if (!answer)
        return CreditServiceError::invalidResponse();
    return std::move(*answer);
}

template <typename Answer>
void CreditService::send(const BackendRequest &request, Callback<Answer> done)
{
    sendBackendRequest(m_network, request, this,
                       [done = std::move(done)](const BackendResponse &response) {
                           done(interpretAnswer<Answer>(response));
                       },
                       m_clock);
}

} // namespace voxlane
