// The live usage heartbeat: while a live run goes, its cumulative speech time is reported under
// the run's usage reservation, so that the backend can end the run when the usage time is used up.

#include "UsageSettlement.h"

#include "CreditHeartbeatTask.h"
#include "LiveRecognitionContext.h"
#include "UsageAccount.h"
#include "UsageBalance.h"

#include "model/Clock.h"
#include "model/SessionOperations.h"

namespace voxlane {

namespace {

constexpr std::chrono::seconds kWakeInterval{5};
constexpr qint64 kHeartbeatIntervalMilliseconds = 60'000;
// Once the cached available time minus the unreported speech is at most this, every wake reports.
constexpr qint64 kNearlyExhaustedMilliseconds = 60'000;

void endHeartbeatTask(CreditHeartbeatTask *task)
{
    if (!task)
        return;
    task->isCancelled = true;
    task->deleteLater(); // its pending wake goes with it
}

} // namespace

void UsageSettlement::startLiveHeartbeat(const std::shared_ptr<LiveRecognitionContext> &context)
{
    endHeartbeatTask(context->creditHeartbeatTask);
    context->creditHeartbeatTask = nullptr;
    context->creditHeartbeatSequence = 0;
    if (!context->reservationID || !m_account.isAuthenticated())
        return;
    auto *task = new CreditHeartbeatTask(context, context->sessionID, context->runID, m_clock.now(), this);
    context->creditHeartbeatTask = task;
    scheduleLiveHeartbeatWake(task);
}

void UsageSettlement::stopLiveHeartbeat(LiveRecognitionContext &context)
{
    endHeartbeatTask(context.creditHeartbeatTask);
    context.creditHeartbeatTask = nullptr;
}

void UsageSettlement::scheduleLiveHeartbeatWake(QPointer<CreditHeartbeatTask> task)
{
    if (!task || task->isCancelled)
        return;
    QPointer<UsageSettlement> self(this);
    m_clock.singleShot(kWakeInterval, task, [self, task] {
        if (self && task && !task->isCancelled)
            self->runLiveHeartbeatWake(task);
    });
}

void UsageSettlement::runLiveHeartbeatWake(QPointer<CreditHeartbeatTask> task)
{
    // The run's context, as long as this heartbeat is still the one it was started with.
    const std::shared_ptr<LiveRecognitionContext> context = task->context.lock();
    if (!context || context->creditHeartbeatTask != task || context->runID != task->runID) {
        endHeartbeatTask(task);
        return;
    }
    // Another account was signed in meanwhile: this run's time is not the new account's.
    if (context->session.ownerAccountID != m_account.currentAccountID()) {
        stopLiveHeartbeat(*context);
        return;
    }
    const qint64 total = speechMilliseconds(context->session.transcripts, context->runID);
    const qint64 delta = std::max<qint64>(0, total - task->reportedSpeechMilliseconds);
    const bool isNearlyExhausted =
        m_balance.creditBalance() && m_balance.creditBalance()->availableMilliseconds - delta <= kNearlyExhaustedMilliseconds;
    if (!isNearlyExhausted && task->lastHeartbeatAt.msecsTo(m_clock.now()) < kHeartbeatIntervalMilliseconds) {
        scheduleLiveHeartbeatWake(task);
        return;
    }
    context->creditHeartbeatSequence += 1;
    if (!context->reservationID) {
        stopLiveHeartbeat(*context);
        return;
    }
    const HeartbeatRequest body{context->creditHeartbeatSequence, total};
    const QString reservationID = *context->reservationID;

    QPointer<UsageSettlement> self(this);
    m_account.validAccessToken([self, task, body, reservationID, delta](AccountFlowResult<QString> token) {
        if (!self || !task || task->isCancelled)
            return;
        if (!token.ok())
            return self->handleLiveHeartbeatFailure(task, token.failure<std::monostate>());
        CreditService &service = self->m_service;
        service.send<EmptyCreditResponse>(
            service.makeHeartbeatRequest(reservationID, body, token.value()),
            [self, task, body, delta](CreditResult<EmptyCreditResponse> result) {
                if (!self || !task || task->isCancelled)
                    return;
                if (!result.ok())
                    return self->handleLiveHeartbeatFailure(task, accountFlowFailure<std::monostate>(result));
                task->lastHeartbeatAt = self->m_clock.now();
                self->m_balance.acceptReportedConsumption(delta);
                self->m_balance.refreshCreditBalance();
                task->reportedSpeechMilliseconds = body.consumedMilliseconds;
                self->scheduleLiveHeartbeatWake(task);
            });
    });
}

void UsageSettlement::handleLiveHeartbeatFailure(QPointer<CreditHeartbeatTask> task,
                                                 const AccountFlowResult<std::monostate> &failure)
{
    m_balance.setCreditBalanceError(failure.errorDescription());

    // Only the usage-time backend's own codes end the run; an absent code matches nothing.
    const AccountFlowError *flow = failure.ok() ? nullptr : failure.error().clientError();
    const CreditServiceError *error = flow ? flow->creditError() : nullptr;
    const QString code = error && error->kind == CreditServiceError::Kind::Server ? error->code.value_or(QString())
                                                                                : QString();
    const QUuid sessionID = task->sessionID;
    const auto endRun = [&](const QString &reason, const std::optional<QString> &status) {
        if (const auto context = task->context.lock(); context && context->creditHeartbeatTask == task)
            stopLiveHeartbeat(*context);
        else
            endHeartbeatTask(task);
        emit liveRunRefused(sessionID, reason, status);
    };
    if (code == QStringLiteral("INSUFFICIENT_CREDIT") || code == QStringLiteral("CORPORATE_LIMIT_REACHED")) {
        const QString reason = code == QStringLiteral("INSUFFICIENT_CREDIT")
                                   ? QStringLiteral("利用時間終了のため認識を停止しました")
                                   : QStringLiteral("法人利用の上限に達したため認識を停止しました");
        m_balance.refreshCreditBalance();
        endRun(reason, reason);
        return;
    }
    if (code == QStringLiteral("RESERVATION_CLOSED") || code == QStringLiteral("RESERVATION_NOT_FOUND")) {
        // The backend's own words say why; the status line is left to the stop.
        endRun(error->description(), std::nullopt);
        return;
    }
    // Anything else is tried again at the next wake, with the next sequence number.
    scheduleLiveHeartbeatWake(task);
}

} // namespace voxlane
