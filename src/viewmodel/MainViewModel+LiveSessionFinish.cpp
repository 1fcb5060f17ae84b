// The last step of a live stop: the run's outcome written into the session, the session saved at
// once, its usage time settled, its context forgotten and the window brought up to date. A final
// save that fails keeps the session's state in memory and tries again through the save
// coordinator until it is written.

#include "MainViewModel.h"
#include "UsageSettlement.h"

#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionOperations.h"
#include "model/SessionStore.h"
#include "model/SortOrders.h"

#include <QPointer>

namespace voxlane {
namespace {

// How long a stopped session whose save failed waits for its next attempt.
constexpr std::chrono::seconds kUnsavedRetryInterval{30};

// Closes a stopped run: finishLiveRecognition makes the final session from the context and saves
// it, and the save's callback settles usage, forgets the run and refreshes the window whether or
// not the save worked. A failed save puts the session in m_unsavedStoppedSessions, and
// saveStoppedSessionAgain has a single-shot timer try the entries again. An entry leaves that map
// once it is saved or its session is deleted. The text built here is also the prefix by which a
// later success recognizes the failure's banner.
QString saveFailureBanner(const QString &description)
{
    return QStringLiteral("セッションを保存できません: ") + description;
}

} // namespace

void MainViewModel::finishLiveRecognition(const QUuid &sessionIDArgument, std::function<void()> done)
{
    // An own copy, so the ID stays usable whatever becomes of the object the argument refers to.
    const QUuid sessionID = sessionIDArgument;
    const auto context = m_liveRecognition->run(sessionID);
    // With no run there is nothing to close, but done is still called so that the caller can go
    // on.
    if (!context) {
        if (done)
            done();
        return;
    }
    // The exchange empties the field as well, so a repeated call does not cancel the task again.
    if (const TaskHandle watchdog = std::exchange(context->captureHealthTask, nullptr))
        watchdog->cancel();

    VoxlaneSession session = context->session;
    const QDateTime now = m_services.clock->now();
    const qint64 elapsed = context->startedAt.msecsTo(now);
    // Counted from this run's transcript items, not from the time that went by.
    const qint64 billable = speechMilliseconds(session.transcripts, context->runID);
    // With 60,000 ms before the run and 5,000 ms in it the session lasts 65,000 ms. A clock set
    // back during the run adds 0 and does not shorten the session.
    session.durationMilliseconds = std::max<qint64>(0, elapsed) + context->durationBeforeRun;
    session.updatedAt = now;
    session.state = VoxlaneSessionState::ready;
    session.inputs = context->inputs;
    // Results were appended as they arrived, so items of different inputs can be out of order
    // until here.
    std::stable_sort(session.transcripts.begin(), session.transcripts.end(), transcriptItemPrecedes);
    const auto run = std::find_if(session.recognitionRuns.begin(), session.recognitionRuns.end(),
                                  [&](const RecognitionRun &candidate) { return candidate.id == context->runID; });
    if (run != session.recognitionRuns.end()) {
        run->state = RecognitionRunState::completed;
        run->completedAt = now;
        run->billableMilliseconds = billable;
    }

    QPointer<MainViewModel> self(this);
    // The callback holds the context and the session itself, so both are still there after
    // forgetRun.
    liveSessionSaveCoordinator().saveNow(
        session, this,
        [self, context, session, billable, sessionID, done = std::move(done)](const Result<void, QString> &saved) {
            if (!self)
                return;
            if (saved) {
                self->m_unsavedStoppedSessions.remove(sessionID);
                self->upsertSessionSummary(session);
            } else {
                self->setErrorBanner(saveFailureBanner(saved.error()), sessionID);
                // Entered before the retry is asked for, because the timer takes its work from
                // this map.
                self->m_unsavedStoppedSessions.insert(sessionID, session);
                self->saveStoppedSessionAgain(sessionID);
            }

            // Updated first, since the settlement below is handed the context.
            context->session = session;
            // The shown session's live remaining time is the balance's again.
            if (self->m_activeSession && self->m_activeSession->id == sessionID)
                self->m_usageBalance->takeLiveCreditRemainingFromBalance();
            self->m_usageSettlement->settleLiveRun(*context, UsageSettlement::Settlement::completed, billable);
            self->m_liveWaveformHistoryStore.save(context->waveforms, sessionID);
            // Comes after the settlement and the waveforms, which still need the run, and before
            // the activity and status updates, which must no longer count it.
            self->m_liveRecognition->forgetRun(context);
            self->updateRecognitionActivity();
            ++self->m_captionOutputRevision;
            emit self->captionOutputRevisionChanged();

            if (self->m_activeSession && self->m_activeSession->id == sessionID) {
                self->setActiveSession(session);
                self->m_inputs = session.inputs;
                emit self->inputsChanged();
                self->setTranscripts(session.transcripts);
                self->m_interimText.clear();
                emit self->interimTextChanged();
                self->rebuildLiveWaveformChannels(session);
                self->setWaveforms(context->waveforms);
                self->scheduleLiveTimelineConfiguration(session);
                self->setRecognitionStatusText(QStringLiteral("入力元を確認して「文字起こしを開始」を押してください"));
            }
            self->refreshRecognizingState();

            // A failed save comes first, so it is not hidden by the message that other sessions
            // are still running.
            if (!saved)
                self->setStatus(QStringLiteral("認識結果を保存できませんでした"), ApplicationStatusKind::action);
            else if (self->hasActiveRecognition())
                self->setStatus(QStringLiteral("他のセッションは認識を継続中です"), ApplicationStatusKind::processing);
            else
                self->setStatus(QStringLiteral("認識結果を保存しました"), ApplicationStatusKind::result);
            if (done)
                done();
        });
}

// One timer serves all unsaved sessions. A call while it runs leaves its end unchanged: a session
// added 10 s after it started is tried after 20 s, not 30.
void MainViewModel::saveStoppedSessionAgain(const QUuid &sessionID)
{
    Q_UNUSED(sessionID);
    if (!m_unsavedStoppedSessionTimer) {
        m_unsavedStoppedSessionTimer = m_services.clock->createTimer(this);
        m_unsavedStoppedSessionTimer->setSingleShot(true);
        connect(m_unsavedStoppedSessionTimer, &ClockTimer::timeout, this, [this] {
            // A copy of the keys, because entries are removed during the loop.
            const QList<QUuid> sessionIDs = m_unsavedStoppedSessions.keys();
            for (const QUuid &id : sessionIDs) {
                // A deleted session is dropped from the retries, since saving it would write it
                // again.
                if (m_services.store->isDeleted(id)) {
                    m_unsavedStoppedSessions.remove(id);
                    continue;
                }
                // A session on screen may have been edited since: its newest state is saved.
                VoxlaneSession session = m_unsavedStoppedSessions.value(id);
                if (m_activeSession && m_activeSession->id == id)
                    session = *m_activeSession;
                QPointer<MainViewModel> self(this);
                liveSessionSaveCoordinator().saveNow(session, this, [self, session](const Result<void, QString> &saved) {
                    // The entry may have gone while the save ran; its result then changes no
                    // banner and starts no retry.
                    if (!self || !self->m_unsavedStoppedSessions.contains(session.id))
                        return;
                    if (!saved) {
                        self->setErrorBanner(saveFailureBanner(saved.error()), session.id);
                        // The timer fires once per start, so another failure has to start it
                        // again.
                        self->saveStoppedSessionAgain(session.id);
                        return;
                    }
                    self->m_unsavedStoppedSessions.remove(session.id);
                    self->upsertSessionSummary(session);
                    // The failure's banner goes once the session is on disk.
                    if (const auto banner = self->m_sessionBanners.values.constFind(session.id);
                        banner != self->m_sessionBanners.values.cend() && banner->message.startsWith(saveFailureBanner({}))) {
                        self->m_sessionBanners.values.remove(session.id);
                        emit self->sessionBannersChanged();
                    }
                });
            }
        });
    }
    if (!m_unsavedStoppedSessionTimer->isActive())
        m_unsavedStoppedSessionTimer->start(kUnsavedRetryInterval);
}

} // namespace voxlane
