// Moving a source session and its children into the archive and back.

#include "MainViewModel.h"

#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"

namespace voxlane {

namespace {

const QString archiveFailurePrefix = QStringLiteral("アーカイブを変更できません: ");

std::optional<QUuid> parentSessionID(const VoxlaneSession &session)
{
    if (session.subtitleMetadata)
        return session.subtitleMetadata->sourceSessionID;
    if (session.translationMetadata)
        return session.translationMetadata->sourceSessionID;
    return std::nullopt;
}

} // namespace

void MainViewModel::setSessionArchived(const QUuid &sessionID, bool archived, std::function<void(bool)> done)
{
    const auto finish = [done = std::move(done)](bool changed) {
        if (done)
            done(changed);
    };
    if (!canModifySessionFamily(sessionID)) {
        setErrorBannerOnSelectedSession(
            QStringLiteral("認識・翻訳などの処理中はアーカイブを変更できません。親セッションから操作してください。"));
        finish(false);
        return;
    }
    const std::optional<QString> accountID = m_currentAccountID;

    // The marker is written only once every edit save handed over so far, and every one handed
    // over while waiting, has reached the disk.
    TranscriptPersistenceWriter &writer = transcriptPersistenceWriter();
    writer.flushPending();
    writer.whenIdle([this, sessionID, archived, accountID, finish] {
        if (m_currentAccountID != accountID || !canModifySessionFamily(sessionID)) {
            finish(false);
            return;
        }
        const auto failed = [&](const QString &description) {
            setErrorBannerOnSelectedSession(archiveFailurePrefix + description);
            finish(false);
        };

        // The visible member of the family goes to disk as it stands on screen.
        if (m_activeSession && (m_activeSession->id == sessionID || parentSessionID(*m_activeSession) == sessionID)) {
            const VoxlaneSession visible = *m_activeSession;
            const auto saved = transcriptPersistenceWriter().saveNow(
                visible.id, [&](const std::optional<VoxlaneSession> &) -> SessionStoreStatus {
                    const auto stored = m_services.store->loadSession(visible.id);
                    if (!stored.ok())
                        return stored.error();
                    if (stored.value() == visible)
                        return storeSuccess();
                    return m_services.store->save(visible);
                });
            if (!saved.ok())
                return failed(saved.error().errorDescription());
        }

        const auto marked = m_services.store->setArchived(sessionID, archived);
        if (!marked.ok())
            return failed(marked.error().errorDescription());
        reloadSessionSummaries();

        const auto isArchived = [this](const QUuid &id) {
            return std::any_of(m_archivedSessions.cbegin(), m_archivedSessions.cend(),
                               [&](const SessionSummary &summary) { return summary.id == id; });
        };
        if (m_activeSession && isArchived(m_activeSession->id)) {
            const QUuid previousID = m_activeSession->id;
            stopPlayback(false, true);
            setActiveSession(std::nullopt);
            setSelectedSessionID(std::nullopt);
            loadSessions();
            if (!m_activeSession) {
                // Nothing else could be opened: the archive is undone and the session shown again.
                const auto unmarked = m_services.store->setArchived(sessionID, false);
                if (!unmarked.ok())
                    return failed(unmarked.error().errorDescription());
                reloadSessionSummaries();
                const auto previous = m_services.store->loadSession(previousID);
                if (!previous.ok())
                    return failed(previous.error().errorDescription());
                activateSession(previous.value());
                return failed(QStringLiteral("切り替え先を開けなかったため、アーカイブを取り消しました。"));
            }
        }
        publishMCPSnapshot();
        finish(true);
    });
}

} // namespace voxlane
