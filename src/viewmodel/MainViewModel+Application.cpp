// What the application shell asks of the view model: the settings tab shown, application
// activation, how many sessions recognise, and stopping everything before the program ends. Also
// the application-wide answers of MainViewModelWorkspace: the running live recognitions and the
// browser.

#include "MainViewModel.h"
#include "MainViewModelWorkspace.h"
#include "UsageSettlement.h"

#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionStore.h"
#include "model/StoreThreadCheck.h"

#include <QDesktopServices>
#include <QLoggingCategory>

namespace voxlane {
namespace {
Q_LOGGING_CATEGORY(lcViewModelTermination, "jp.fernhill-studios.voxlane.termination")
}

void MainViewModel::setSelectedSettingsSection(VoxlaneSettingsSection section)
{
    if (section == m_selectedSettingsSection)
        return;
    m_selectedSettingsSection = section;
    emit selectedSettingsSectionChanged();
}

void MainViewModel::handleApplicationDidBecomeActive()
{
    // While the active session recognises, its source lists are left alone.
    if (!m_isRecognizing)
        m_sessionInputs->scheduleSourceRefresh();
    m_usageBalance->refreshBalanceAfterCheckout();
}

int MainViewModel::recognizingSessionCount() const
{
    QSet<QUuid> sessions = m_mediaRecognition->recognizingSessionIDs();
    sessions.unite(m_liveRecognition->startingSessionIDs());
    for (auto it = m_liveRecognition->runs().constBegin(); it != m_liveRecognition->runs().constEnd(); ++it)
        sessions.insert(it.key());
    return int(sessions.size());
}

namespace {

// Runs `next` once every task of the list has ended, waiting for them in list order.
void whenTasksFinished(QList<TaskHandle> tasks, std::function<void()> next)
{
    if (tasks.isEmpty()) {
        next();
        return;
    }
    const TaskHandle first = tasks.takeFirst();
    first->whenFinished([tasks = std::move(tasks), next = std::move(next)]() mutable {
        whenTasksFinished(std::move(tasks), std::move(next));
    });
}

} // namespace

void MainViewModel::stopAllRecognitionForTermination(std::function<void()> done)
{
    QPointer<MainViewModel> self(this);
    // From here on the resend loop sends nothing new: its entries wait for the next start, rather
    // than going out while the program ends and being sent once more then.
    m_usageSettlement->endResendLoop();
    // Starts under way are cancelled and awaited first; each gives back what it had obtained.
    const QList<TaskHandle> startTasks = m_recognitionStartTasks.values();
    for (const TaskHandle &task : startTasks)
        task->cancel();
    whenTasksFinished(startTasks, [self, done = std::move(done)]() mutable {
        if (!self)
            return;
        self->m_recognitionStartTasks.clear();
        self->m_liveRecognition->endAllStarts();
        self->updateRecognitionActivity();

        // Every running session is stopped and saved, and the stops under way are awaited.
        self->m_liveRecognition->stopAllForTermination([self, done = std::move(done)]() mutable {
            if (!self)
                return;
            // File recognitions end as cancelled runs (their items removed, the session saved, the
            // reservation settled); settlements under way are completed or journalled before the
            // program ends.
            whenTasksFinished(self->m_mediaRecognition->cancelAll(), [self, done = std::move(done)]() mutable {
                if (!self)
                    return;
                self->m_usageSettlement->whenSettlementsFinish([self, done = std::move(done)]() mutable {
                    if (!self)
                        return;
                    self->refreshRecognizingState();
                    self->updateRecognitionActivity();
                    // Edit saves still waiting are written before the program may end.
                    TranscriptPersistenceWriter &writer = self->transcriptPersistenceWriter();
                    writer.flushPending();
                    writer.whenIdle([done = std::move(done)] {
                        if (done)
                            done();
                    });
                });
            });
        });
    });
}

void MainViewModel::saveRunningSessionsAtAbruptEnd()
{
    // Every running live session goes to disk as it stands in memory, after the saves already
    // handed to the edit writer; one still gathering in the coordinator is replaced by this one.
    // These saves block this thread on purpose: the program ends right after, with no event loop
    // to come back to, and nothing of the runs may be left unwritten.
    const StoreThreadCheck::Allowed abruptEnd;
    for (auto it = m_liveRecognition->runs().constBegin(); it != m_liveRecognition->runs().constEnd(); ++it) {
        if (m_liveSessionSaveCoordinator)
            m_liveSessionSaveCoordinator->flush(it.key());
        const VoxlaneSession &session = it.value()->session;
        const SessionStoreStatus saved = transcriptPersistenceWriter().saveNow(
            it.key(), [&](const std::optional<VoxlaneSession> &) { return m_services.store->save(session); });
        if (!saved.ok())
            qCWarning(lcViewModelTermination) << "a running session could not be saved before quitting";
    }
    for (const VoxlaneSession &session : m_liveRecognition->unsavedStoppedSessions()) {
        const SessionStoreStatus saved = transcriptPersistenceWriter().saveNow(
            session.id, [&](const std::optional<VoxlaneSession> &) { return m_services.store->save(session); });
        if (!saved.ok())
            qCWarning(lcViewModelTermination) << "a stopped session could not be saved before quitting";
    }
    transcriptPersistenceWriter().flushPending();
}

QList<std::shared_ptr<LiveRecognitionContext>> MainViewModelWorkspace::runningLiveRuns() const
{
    QList<std::shared_ptr<LiveRecognitionContext>> running;
    for (const std::shared_ptr<LiveRecognitionContext> &context : m_model.m_liveRecognition->runs()) {
        if (context && !context->isStopping)
            running.append(context);
    }
    return running;
}

bool MainViewModelWorkspace::openInBrowser(const QUrl &url)
{
    return m_model.m_services.openURL ? m_model.m_services.openURL(url) : QDesktopServices::openUrl(url);
}

} // namespace voxlane
