// The last step of a live stop: the run's outcome written into the session, the session saved at
// once, its usage time settled, its context forgotten and the window brought up to date. A final
// save that fails keeps the session's state in memory and tries again through the save
// coordinator until it is written.

#include "LiveRecognition.h"
#include "LiveWorkspace.h"
#include "UsageBalance.h"
#include "UsageSettlement.h"

#include "model/ClockTimer.h"

#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionOperations.h"
#include "model/SessionStore.h"
#include "model/SortOrders.h"

#include <QPointer>

namespace voxlane {
namespace {

// How long a stopped session whose save failed waits for its next attempt.
constexpr std::chrono::seconds kUnsavedRetryInterval{30};

QString saveFailureBanner(const QString &description)
{
    return QStringLiteral("セッションを保存できません: ") + description;
}

} // namespace

void LiveRecognition::finishRun(const QUuid &sessionIDArgument, std::function<void()> done)
{
    const QUuid sessionID = sessionIDArgument;
    const auto context = m_runs.value(sessionID);
    if (!context) {
        if (done)
            done();
        return;
    }
    if (const TaskHandle watchdog = std::exchange(context->captureHealthTask, nullptr))
        watchdog->cancel();

    VoxlaneSession session = context->session;
    const QDateTime now = m_clock.now();
    const qint64 elapsed = context->startedAt.msecsTo(now);
    const qint64 billable = speechMilliseconds(session.transcripts, context->runID);
    session.durationMilliseconds = std::max<qint64>(0, elapsed) + context->durationBeforeRun;
    session.updatedAt = now;
    session.state = VoxlaneSessionState::ready;
    session.inputs = context->inputs;
    std::stable_sort(session.transcripts.begin(), session.transcripts.end(), transcriptItemPrecedes);
    const auto run = std::find_if(session.recognitionRuns.begin(), session.recognitionRuns.end(),
                                  [&](const RecognitionRun &candidate) { return candidate.id == context->runID; });
    if (run != session.recognitionRuns.end()) {
        run->state = RecognitionRunState::completed;
        run->completedAt = now;
        run->billableMilliseconds = billable;
    }

    QPointer<LiveRecognition> self(this);
    m_workspace.liveSaves().saveNow(
        session, this,
        [self, context, session, billable, sessionID, done = std::move(done)](const Result<void, QString> &saved) {
            if (!self)
                return;
            LiveWorkspace &workspace = self->m_workspace;
            if (saved) {
                self->m_unsavedStoppedSessions.remove(sessionID);
                workspace.showSavedSession(session);
            } else {
                workspace.showErrorBanner(saveFailureBanner(saved.error()), sessionID);
                self->m_unsavedStoppedSessions.insert(sessionID, session);
                self->saveStoppedSessionAgain();
            }

            context->session = session;
            // The shown session's live remaining time is the balance's again.
            if (workspace.shownSession() && workspace.shownSession()->id == sessionID)
                self->m_services.balance.takeLiveCreditRemainingFromBalance();
            self->m_services.usage.settleLiveRun(*context, UsageSettlement::Settlement::completed, billable);
            self->forgetRun(context);
            workspace.captionOutputChanged();
            workspace.showStoppedRun(session, context->waveforms);

            if (!saved)
                workspace.showStatus(QStringLiteral("認識結果を保存できませんでした"), ApplicationStatusKind::action);
            else if (workspace.hasActiveRecognition())
                workspace.showStatus(QStringLiteral("他のセッションは認識を継続中です"), ApplicationStatusKind::processing);
            else
                workspace.showStatus(QStringLiteral("認識結果を保存しました"), ApplicationStatusKind::result);
            if (done)
                done();
        });
}

void LiveRecognition::saveStoppedSessionAgain()
{
    if (!m_unsavedStoppedSessionTimer) {
        m_unsavedStoppedSessionTimer = m_clock.createTimer(this);
        m_unsavedStoppedSessionTimer->setSingleShot(true);
        connect(m_unsavedStoppedSessionTimer, &ClockTimer::timeout, this, [this] {
            const QList<QUuid> sessionIDs = m_unsavedStoppedSessions.keys();
            for (const QUuid &id : sessionIDs) {
                if (m_services.store.isDeleted(id)) {
                    m_unsavedStoppedSessions.remove(id);
                    continue;
                }
                // A session on screen may have been edited since: its newest state is saved.
                VoxlaneSession session = m_unsavedStoppedSessions.value(id);
                if (const std::optional<VoxlaneSession> &shown = m_workspace.shownSession(); shown && shown->id == id)
                    session = *shown;
                QPointer<LiveRecognition> self(this);
                m_workspace.liveSaves().saveNow(session, this, [self, session](const Result<void, QString> &saved) {
                    if (!self || !self->m_unsavedStoppedSessions.contains(session.id))
                        return;
                    if (!saved) {
                        self->m_workspace.showErrorBanner(saveFailureBanner(saved.error()), session.id);
                        self->saveStoppedSessionAgain();
                        return;
                    }
                    self->m_unsavedStoppedSessions.remove(session.id);
                    self->m_workspace.showSavedSession(session);
                    // The failure's banner goes once the session is on disk.
                    self->m_workspace.removeErrorBanner(session.id, saveFailureBanner({}));
                });
            }
        });
    }
    if (!m_unsavedStoppedSessionTimer->isActive())
        m_unsavedStoppedSessionTimer->start(kUnsavedRetryInterval);
}

} // namespace voxlane
