#pragma once

#include "AccountFlowError.h"

#include "backend/CreditRecords.h"
#include "backend/CreditService.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace voxlane {

class Clock;
class ClockTimer;
class CreditHeartbeatTask;
class UsageAccount;
class UsageBalance;
class ViewModelTask;
struct LiveRecognitionContext;
struct VoxlaneSession;

// The usage time of recognition runs at the backend: the reservation a start takes before any
// audio goes out (with the speech service's key of a live run), the heartbeats that keep a running
// reservation alive (a live run's cumulative speech time, a file recognition's keep-alive), the
// settlement of each run through the settlement journal, and the loop that sends the journal's
// entries again until the backend takes them. The balance (UsageBalance) hears every outcome; a
// run the backend refuses for good is announced for the window to stop.
//
// Files: UsageSettlement.cpp (settlement, resend loop), +LiveHeartbeat, +Reservation, +Media.
//
// Main thread only. The service, the clock, the account and the balance must outlive it; what it
// has under way does nothing once it is gone.
class UsageSettlement : public QObject
{
    Q_OBJECT

public:
    // How a run's reservation ends: used (the time consumed is charged) or handed back.
    enum class Settlement { completed, cancelled };

    // What a start obtained before any audio goes out: the reservation, and for a live run the
    // speech service's key bound to it.
    struct PreparedRecognition {
        std::optional<QString> apiKey; // live runs only
        QUuid runID;
        QString reservationID;
    };

    UsageSettlement(CreditService &service, const Clock &clock, UsageAccount &account, UsageBalance &balance,
                    QObject *parent = nullptr);
    ~UsageSettlement() override;

    CreditService &creditService() const { return m_service; }

    // ---- reservation and instant key (+Reservation) --------------------------------------------
    // Reserves usage time for a run of the session (the run ID is sent as the reservation's run):
    // "realtime" with 0 ms and `trackCount` tracks (at least 1) for a live session; "mediaFile"
    // with the length of the trimmed media range for a media session, deducted from the cached
    // balance at once. The journal's pending settlements are sent again first (those another sender
    // has on its way are left to it); their failure is reported as the balance error but does not
    // stop the reservation. A live run then asks for
    // its instant key; when that fails, the reservation is cancelled (0 ms, through the journal)
    // before `done` hears of the failure. Every failure becomes the balance error, and a refusal
    // for lack of time ("INSUFFICIENT_CREDIT") reloads the balance. Signed out: the "UNAUTHORIZED"
    // error, nothing sent. `done` runs later on the main thread; never once this object is gone.
    void reserve(const VoxlaneSession &session, qint64 trackCount, const QUuid &runID,
                 std::function<void(AccountFlowResult<PreparedRecognition>)> done);
    // A fresh instant key ("realtime") for a reservation.
    void requestInstantAppKey(const QString &accessToken, const QString &reservationID,
                              std::function<void(CreditResult<InstantAPPKey>)> done);
    // Hands back a live reservation that no run took over: journalled and sent as cancelled with
    // 0 ms (the resend loop retries a failure), then the balance is reloaded; a failure becomes the
    // balance error. Nothing without a reservation, while signed out or without an access token.
    // The end of the program waits for it like for every settlement.
    void cancelUnusedReservation(const std::optional<QString> &reservationID);

    // ---- live runs (+LiveHeartbeat, UsageSettlement.cpp) ----------------------------------------
    // The context must be the one the view model keeps for its session, with runID, reservationID
    // and creditAccessToken recorded.
    //
    // Starts (or restarts, sequence from 0) the run's heartbeat: a wake every 5 s, a heartbeat at
    // the first wake 60 s after the last success, or at every wake once the cached balance minus
    // the unreported speech is 60 s or less. Without reservation or sign-in nothing starts. It ends
    // by itself once the context goes or has another heartbeat; a refusal of the run for good
    // (no time left, the reservation closed) is announced with liveRunRefused.
    void startLiveHeartbeat(const std::shared_ptr<LiveRecognitionContext> &context);
    // Ends the run's heartbeat (an answer still on its way is dropped).
    void stopLiveHeartbeat(LiveRecognitionContext &context);
    // Settles the run: stops its heartbeat, then completes (or cancels, with 0) the reservation
    // through the journal, so that a failed settlement is sent again by the resend loop. Without
    // reservation or reservation token nothing is settled.
    void settleLiveRun(LiveRecognitionContext &context, Settlement settlement, qint64 consumedMilliseconds);

    // ---- file recognitions (+Media) -------------------------------------------------------------
    // A file recognition of the session began under the reservation: it is kept with the access
    // token held now, for the settlement, and its heartbeat starts (every 60 s; a refusal for good
    // is announced with mediaRunRefused).
    void startMediaRun(const QUuid &sessionID, const QString &reservationID);
    // Whether the backend refused the session's file recognition for good since it began; asking
    // forgets it.
    bool takeMediaRunRefusal(const QUuid &sessionID) { return m_refusedMediaRuns.remove(sessionID); }
    // Settles the session's file recognition: its heartbeat ends and its reservation is completed
    // (or cancelled), with the token of the start or else a current one; failing both, it is
    // journalled under the signed-in account for the resend loop. Announced with mediaRunSettled
    // or mediaSettlementFailed. Nothing when no run of the session holds a reservation.
    void settleMediaRun(const QUuid &sessionID, Settlement settlement, qint64 consumedMilliseconds,
                        const std::optional<QString> &notice);
    // Hands back a file reservation that no run took over, with the held token (nothing without
    // one, or without a reservation), or with the given token of the reservation's start.
    void cancelUnusedMediaReservation(const std::optional<QString> &reservationID);
    void cancelUnusedMediaReservation(const QUuid &sessionID, const QString &reservationID,
                                      const QString &accessToken);

    // ---- settlements under way and the resend loop (UsageSettlement.cpp) -----------------------
    // Settlements being sent: the stops' and cancellations', and the journal's entries being sent
    // again. An entry is sent by one of them at a time: it stays in the journal until its answer
    // is in, and a second sender would have the backend settle it twice.
    bool hasSettlementsInFlight() const { return !m_settlements.isEmpty(); }
    // `next` runs once no settlement is being sent (at once when none is).
    void whenSettlementsFinish(std::function<void()> next);
    // The resend loop: every 30 s, the journal's entries of the signed-in account that no other
    // sender has on its way are sent again.
    void startResendLoop();
    // The program is ending: no round of the resend loop starts from now on, and a round waiting
    // for its token sends nothing. The rounds already sending are settlements in flight, which
    // the end waits for; what is left in the journal is sent at the next start, once.
    void endResendLoop();
    // The token provider a settlement takes: a current token of the signed-in account, asked for
    // just before the settlement is sent (and again when it is resent); gone, it gives an
    // invalid-response failure.
    CreditService::AccessTokenProvider accessTokenProvider();

signals:
    // The backend refused a live run for good: the window stops it, keeps `reason` as the
    // session's error banner and puts `status` (when given) on the status line.
    void liveRunRefused(const QUuid &sessionID, const QString &reason, const std::optional<QString> &status);
    // The backend refused a file recognition for good: the window cancels it.
    void mediaRunRefused(const QUuid &sessionID);
    // A file recognition's settlement went through; `notice` (when given) is for the session.
    void mediaRunSettled(const QUuid &sessionID, const std::optional<QString> &notice);
    void mediaSettlementFailed(const QUuid &sessionID, const QString &message);

private:
    using TaskHandle = std::shared_ptr<ViewModelTask>;
    struct SettlementInFlight {
        QUuid sessionID; // none: a reservation that no run took
        QString reservationID;
    };

    // Registered under a fresh key: a second settlement of a session never takes the first one's
    // entry away, so whoever waits for the settlements waits for both.
    QUuid beginSettlement(const QUuid &sessionID, const QString &reservationID);
    void finishSettlement(const QUuid &key);
    void sendCompletions(QList<PendingCreditCompletion> entries, QString accessToken,
                         std::function<void(AccountFlowResult<std::monostate>)> done);
    // Sends the journal's entries of the token's account that no other settlement is sending, in
    // stored order, each counted as in flight until the sending ends; stops at the first failure
    // other than a refusal for good. `done` runs later, never inside the call.
    void resendJournalled(const QString &accessToken, std::function<void(AccountFlowResult<std::monostate>)> done);
    QSet<QString> reservationsInFlight() const;
    void scheduleResendRound();
    void runResendRound();
    void reportResendFailure(const QString &description);

    void scheduleLiveHeartbeatWake(QPointer<CreditHeartbeatTask> task);
    void runLiveHeartbeatWake(QPointer<CreditHeartbeatTask> task);
    void handleLiveHeartbeatFailure(QPointer<CreditHeartbeatTask> task, const AccountFlowResult<std::monostate> &failure);

    void releaseReservationAfterKeyFailure(const QString &accessToken, const QString &reservationID,
                                           const AccountFlowResult<PreparedRecognition> &failure,
                                           std::function<void(AccountFlowResult<PreparedRecognition>)> done);

    void scheduleMediaHeartbeat(const QUuid &sessionID, const QString &reservationID, const TaskHandle &task,
                                const std::optional<QString> &accountID, qint64 sequence);
    void sendMediaHeartbeat(const QUuid &sessionID, const QString &reservationID, const TaskHandle &task,
                            const std::optional<QString> &accountID, qint64 sequence);
    void runMediaCancellation(const QUuid &key, const QString &accessToken, const QString &reservationID);
    void settleMediaReservation(const QString &reservationID, const std::optional<QString> &accessToken,
                                Settlement settlement, qint64 consumedMilliseconds,
                                std::function<void(const AccountFlowResult<std::monostate> &)> done);

    CreditService &m_service;
    const Clock &m_clock;
    UsageAccount &m_account;
    UsageBalance &m_balance;

    QHash<QUuid, SettlementInFlight> m_settlements;   // by a key of their own
    QList<std::function<void()>> m_settlementWaiters; // run once no settlement is in flight
    QPointer<ClockTimer> m_resendTimer;
    bool m_resendLoopEnded = false;

    // File recognitions, by session: the reservation, the token of the start, the heartbeat, and
    // the runs the backend refused for good.
    QHash<QUuid, QString> m_mediaReservationIDs;
    QHash<QUuid, QString> m_mediaAccessTokens;
    QHash<QUuid, TaskHandle> m_mediaHeartbeats;
    QSet<QUuid> m_refusedMediaRuns;
};

} // namespace voxlane
