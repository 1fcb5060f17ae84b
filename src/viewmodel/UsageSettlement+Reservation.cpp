// Before any audio goes to the speech service, a recognition run reserves usage time with the own
// backend; a live run then also obtains a short-lived key for the speech service bound to that
// reservation. The cached balance follows: a file reservation is deducted at once, a refusal for
// lack of time reloads the balance, failures become the balance error, and a reservation whose key
// request failed is handed back at once. A live reservation that no run took over is cancelled here
// too.

#include "UsageSettlement.h"

#include "UsageAccount.h"
#include "UsageBalance.h"

#include "model/VoxlaneSession.h"

#include <QLoggingCategory>
#include <QTimer>

namespace voxlane {

namespace {

Q_LOGGING_CATEGORY(lcUsageReservation, "voxlane.viewmodel.reservation")

bool isInsufficientCredit(const AccountFlowError *error)
{
    return error && error->serverCode() == QStringLiteral("INSUFFICIENT_CREDIT");
}

} // namespace

void UsageSettlement::reserve(const VoxlaneSession &session, qint64 trackCount, const QUuid &runID,
                              std::function<void(AccountFlowResult<PreparedRecognition>)> done)
{
    const bool isMedia = session.sessionType == VoxlaneSessionType::media;
    ReservationRequest body;
    body.mode = isMedia ? UsageMode::MediaFile : UsageMode::Realtime;
    body.clientSessionID = session.id;
    body.recognitionRunID = runID;
    body.trackCount = std::max<qint64>(1, trackCount);
    if (isMedia) {
        const auto range = session.mediaTrimRange();
        body.requestedMilliseconds = std::max<qint64>(0, range.endMilliseconds - range.startMilliseconds);
    }

    QPointer<UsageSettlement> self(this);
    if (!m_account.isAuthenticated()) {
        // Later, like every other answer.
        QTimer::singleShot(0, this, [self, done] {
            if (self) {
                done(AccountFlowError{CreditServiceError::server(QStringLiteral("UNAUTHORIZED"),
                                                                 QStringLiteral("Voxlaneへログインしてください。"))});
            }
        });
        return;
    }

    // Without a reservation held: a refusal for lack of time reloads the balance.
    const auto failWithoutReservation = [self, done](const AccountFlowResult<PreparedRecognition> &failure) {
        if (!self)
            return;
        if (isInsufficientCredit(failure.ok() ? nullptr : failure.error().clientError()))
            self->m_balance.refreshCreditBalance();
        self->m_balance.setCreditBalanceError(failure.errorDescription());
        done(failure);
    };

    m_account.validAccessToken([self, body, isMedia, runID, done, failWithoutReservation](AccountFlowResult<QString> token) {
        if (!self)
            return;
        if (!token.ok())
            return done(token.failure<PreparedRecognition>());
        const QString accessToken = token.value();
        // Through the one way every resend takes: an entry another sender has on its way is left
        // to it.
        self->resendJournalled(
            accessToken, [self, body, isMedia, runID, done, failWithoutReservation,
                          accessToken](AccountFlowResult<std::monostate> resent) {
                if (!self)
                    return;
                // Settlements of earlier runs that could not be sent stay in the journal for the
                // resend loop: reported, but they do not keep this run from reserving its time.
                if (!resent.ok()) {
                    qCWarning(lcUsageReservation) << "earlier settlements could not be sent again";
                    self->m_balance.setCreditBalanceError(resent.errorDescription());
                }
                self->m_service.send<CreditReservation>(
                    self->m_service.makeReservationRequest(body, accessToken),
                    [self, isMedia, runID, done, failWithoutReservation,
                     accessToken](CreditResult<CreditReservation> reserved) {
                        if (!self)
                            return;
                        if (!reserved.ok())
                            return failWithoutReservation(accountFlowFailure<PreparedRecognition>(reserved));
                        const CreditReservation reservation = reserved.value();
                        if (isMedia) {
                            self->m_balance.applyLocalCreditConsumption(reservation.requestedMilliseconds);
                            return done(PreparedRecognition{std::nullopt, runID, reservation.id});
                        }
                        self->requestInstantAppKey(
                            accessToken, reservation.id,
                            [self, runID, done, accessToken, reservation](CreditResult<InstantAPPKey> key) {
                                if (!self)
                                    return;
                                if (key.ok())
                                    return done(PreparedRecognition{key.value().appKey, runID, reservation.id});
                                self->releaseReservationAfterKeyFailure(
                                    accessToken, reservation.id, accountFlowFailure<PreparedRecognition>(key), done);
                            });
                    });
            });
    });
}

void UsageSettlement::requestInstantAppKey(const QString &accessToken, const QString &reservationID,
                                           std::function<void(CreditResult<InstantAPPKey>)> done)
{
    InstantAPPKeyRequest body;
    body.reservationID = reservationID;
    body.purpose = UsageMode::Realtime;
    m_service.send<InstantAPPKey>(m_service.makeInstantAPPKeyRequest(body, accessToken), std::move(done));
}

void UsageSettlement::releaseReservationAfterKeyFailure(const QString &accessToken, const QString &reservationID,
                                                        const AccountFlowResult<PreparedRecognition> &failure,
                                                        std::function<void(AccountFlowResult<PreparedRecognition>)> done)
{
    // The reservation is handed back (0 ms, journalled) before the failure is reported; a failure
    // of that leaves the entry to the resend loop and does not change the error reported.
    QPointer<UsageSettlement> self(this);
    m_service.completeReservation(accessToken, reservationID, 0, true, {},
                                  [self, failure, done](CreditResult<std::monostate> cancelled) {
                                      if (!self)
                                          return;
                                      if (!cancelled.ok())
                                          qCWarning(lcUsageReservation)
                                              << "a reservation without a key could not be cancelled yet";
                                      self->m_balance.refreshCreditBalance();
                                      if (isInsufficientCredit(failure.ok() ? nullptr : failure.error().clientError()))
                                          self->m_balance.refreshCreditBalance();
                                      self->m_balance.setCreditBalanceError(failure.errorDescription());
                                      done(failure);
                                  });
}

void UsageSettlement::cancelUnusedReservation(const std::optional<QString> &reservationID)
{
    const std::optional<QString> accessToken = m_account.heldAccessToken();
    if (!reservationID || !m_account.isAuthenticated() || !accessToken)
        return;
    // With no session: no run took the reservation.
    const QUuid key = beginSettlement(QUuid(), *reservationID);

    QPointer<UsageSettlement> self(this);
    m_service.completeReservation(*accessToken, *reservationID, 0, true, accessTokenProvider(),
                                  [self, key](CreditResult<std::monostate> result) {
                                      if (!self)
                                          return;
                                      if (result.ok())
                                          self->m_balance.refreshCreditBalance();
                                      else
                                          self->m_balance.setCreditBalanceError(result.errorDescription());
                                      self->finishSettlement(key);
                                  });
}

} // namespace voxlane
