// What the application shell asks of the view model: the settings tab shown, application
// activation, how many sessions recognise, and stopping everything before the program ends.

#include "MainViewModel.h"

#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionStore.h"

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
    if (!hasActiveRecognition() && m_recognizingSessionIDs.isEmpty())
        refreshAudioSources(false, false);
    refreshBalanceAfterCheckout();
}

int MainViewModel::recognizingSessionCount() const
{
    QSet<QUuid> sessions = m_recognizingSessionIDs;
    sessions.unite(m_pendingLiveRecognitionSessionIDs);
    for (auto it = m_liveRecognitionContexts.constBegin(); it != m_liveRecognitionContexts.constEnd(); ++it)
        sessions.insert(it.key());
    return int(sessions.size());
}

void MainViewModel::stopAllRecognitionForTermination(std::function<void()> done)
{
    // Starts that have not produced a run yet are dropped.
    m_pendingLiveRecognitionSessionIDs.clear();

    // Every running live session goes to disk as it stands in memory; a save still waiting in the
    // background saver is replaced by this one.
    const QHash<QUuid, std::shared_ptr<LiveRecognitionContext>> contexts = std::exchange(m_liveRecognitionContexts, {});
    for (auto it = contexts.constBegin(); it != contexts.constEnd(); ++it) {
        if (m_liveSessionSaveCoordinator)
            m_liveSessionSaveCoordinator->flush(it.key());
        const VoxlaneSession &session = it.value()->session;
        const SessionStoreStatus saved = transcriptPersistenceWriter().saveNow(
            it.key(), [&](const std::optional<VoxlaneSession> &) { return m_services.store->save(session); });
        if (!saved.ok())
            qCWarning(lcViewModelTermination) << "a running session could not be saved before quitting";
    }
    m_recognizingSessionIDs.clear();
    refreshRecognizingState();
    updateRecognitionActivity();

    // Edit saves still waiting are written before the program may end.
    TranscriptPersistenceWriter &writer = transcriptPersistenceWriter();
    writer.flushPending();
    writer.whenIdle([done = std::move(done)] {
        if (done)
            done();
    });
}

} // namespace voxlane
