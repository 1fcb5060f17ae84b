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
        // The marker, and what the window does once the family has moved.
        const auto mark = [this, sessionID, archived, finish] {
            const auto failed = [&](const QString &description) {
                setErrorBannerOnSelectedSession(archiveFailurePrefix + description);
                finish(false);
            };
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
            finish(true);
        };

        // The visible member of the family goes to disk as it stands on screen, written by the edit
        // writer on its own thread; the marker follows once it is there.
        if (!m_activeSession || (m_activeSession->id != sessionID && parentSessionID(*m_activeSession) != sessionID)) {
            mark();
            return;
        }
        TranscriptPersistenceWriter &writer = transcriptPersistenceWriter();
        const quint64 ticket = writer.save(*m_activeSession);
        auto *watch = new QObject(this);
        connect(&writer, &TranscriptPersistenceWriter::finished, watch,
                [this, watch, ticket, sessionID, accountID, finish, mark](const TranscriptPersistenceResult &result) {
                    if (result.ticket != ticket)
                        return;
                    watch->deleteLater();
                    if (result.outcome == TranscriptPersistenceResult::Outcome::failed) {
                        setErrorBannerOnSelectedSession(archiveFailurePrefix
                                                        + (result.error ? result.error->errorDescription() : QString()));
                        finish(false);
                        return;
                    }
                    if (result.outcome == TranscriptPersistenceResult::Outcome::cancelled
                        || m_currentAccountID != accountID || !canModifySessionFamily(sessionID)) {
                        finish(false);
                        return;
                    }
                    mark();
                });
    });
}

} // namespace voxlane
