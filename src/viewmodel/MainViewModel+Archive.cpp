// Moving a source session and its children into the archive and back.

#include "MainViewModel.h"

#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"

#include <QPointer>

#include <algorithm>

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
    changeArchive(sessionID, archived, [done = std::move(done)](const SessionChangeResult &changed) {
        if (done)
            done(changed.ok());
    });
}

void MainViewModel::changeArchive(const QUuid &sessionID, bool archived,
                                  std::function<void(const SessionChangeResult &)> done)
{
    const auto finish = [done = std::move(done)](const SessionChangeResult &changed) {
        if (done)
            done(changed);
    };
    // Overtaken or refused with nothing to say.
    const auto dropped = [finish] { finish(SessionChangeFailure{}); };
    // A failure of its own: its banner, and the same text to the caller.
    const auto fail = [this, finish](const QString &message) {
        setErrorBannerOnSelectedSession(message);
        finish(SessionChangeFailure{message});
    };
    if (!canModifySessionFamily(sessionID)) {
        fail(QStringLiteral("認識・翻訳などの処理中はアーカイブを変更できません。親セッションから操作してください。"));
        return;
    }
    const std::optional<QString> accountID = m_account->currentAccountID();

    // The marker is written only once every edit save handed over so far, and every one handed
    // over while waiting, has reached the disk.
    TranscriptPersistenceWriter &writer = transcriptPersistenceWriter();
    writer.flushPending();
    writer.whenIdle([this, sessionID, archived, accountID, finish, dropped, fail] {
        if (m_account->currentAccountID() != accountID || !canModifySessionFamily(sessionID)) {
            dropped();
            return;
        }
        // The marker (the store reads the session's file to check it) is written on the edit
        // writer's thread, in turn with its writes; the window follows once it is on disk and the
        // list has been read again.
        const auto mark = [this, sessionID, archived, accountID, finish, dropped, fail] {
            SessionStore *store = m_services.store.get();
            QPointer<MainViewModel> self(this);
            transcriptPersistenceWriter().saveLater(
                sessionID,
                [store, sessionID, archived](const std::optional<VoxlaneSession> &waiting) -> SessionStoreStatus {
                    if (waiting) {
                        if (const SessionStoreStatus saved = store->save(*waiting); !saved.ok())
                            return saved;
                    }
                    return store->setArchived(sessionID, archived);
                },
                [self, sessionID, accountID, finish, dropped, fail](const SessionStoreStatus &marked) {
                    if (!self)
                        return;
                    if (self->m_account->currentAccountID() != accountID) {
                        dropped();
                        return;
                    }
                    if (!marked.ok()) {
                        fail(archiveFailurePrefix + marked.error().errorDescription());
                        return;
                    }
                    self->reloadSessionSummaries([self, sessionID, accountID, finish] {
                        if (self)
                            self->showArchivedFamily(sessionID, accountID, finish);
                    });
                });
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
                [this, watch, ticket, sessionID, accountID, dropped, fail, mark](const TranscriptPersistenceResult &result) {
                    if (result.ticket != ticket)
                        return;
                    watch->deleteLater();
                    if (!result.outcome) {
                        fail(archiveFailurePrefix + result.outcome.error().errorDescription());
                        return;
                    }
                    if (*result.outcome == TranscriptPersistenceResult::Outcome::cancelled
                        || m_account->currentAccountID() != accountID || !canModifySessionFamily(sessionID)) {
                        dropped();
                        return;
                    }
                    mark();
                });
    });
}

void MainViewModel::showArchivedFamily(const QUuid &sessionID, const std::optional<QString> &accountID,
                                       const std::function<void(const SessionChangeResult &)> &finish)
{
    if (m_account->currentAccountID() != accountID) {
        finish(SessionChangeFailure{});
        return;
    }
    const auto isArchived = [this](const QUuid &id) {
        return std::any_of(m_archivedSessions.cbegin(), m_archivedSessions.cend(),
                           [&](const SessionSummary &summary) { return summary.id == id; });
    };
    if (!m_activeSession || !isArchived(m_activeSession->id)) {
        finish({});
        return;
    }
    const QUuid previousID = m_activeSession->id;
    m_playback->stopPlayback();
    setActiveSession(std::nullopt);
    setSelectedSessionID(std::nullopt);
    // Another session is read and shown off this thread.
    QPointer<MainViewModel> self(this);
    loadSessions([self, sessionID, previousID, finish] {
        if (!self)
            return;
        if (self->m_activeSession) {
            finish({});
            return;
        }
        self->undoArchiveOfShownSession(sessionID, previousID, finish);
    });
}

void MainViewModel::undoArchiveOfShownSession(const QUuid &sessionID, const QUuid &previousID,
                                              const std::function<void(const SessionChangeResult &)> &finish)
{
    // Nothing else could be opened: the archive is undone and the session shown again.
    const auto failed = [this, finish](const QString &description) {
        const QString message = archiveFailurePrefix + description;
        setErrorBannerOnSelectedSession(message);
        finish(SessionChangeFailure{message});
    };
    SessionStore *store = m_services.store.get();
    QPointer<MainViewModel> self(this);
    transcriptPersistenceWriter().saveLater(
        sessionID,
        [store, sessionID](const std::optional<VoxlaneSession> &waiting) -> SessionStoreStatus {
            if (waiting) {
                if (const SessionStoreStatus saved = store->save(*waiting); !saved.ok())
                    return saved;
            }
            return store->setArchived(sessionID, false);
        },
        [self, previousID, failed](const SessionStoreStatus &unmarked) {
            if (!self)
                return;
            if (!unmarked.ok())
                return failed(unmarked.error().errorDescription());
            self->reloadSessionSummaries([self, previousID, failed] {
                if (!self)
                    return;
                self->selectSession(previousID, [self, failed] {
                    if (self)
                        failed(QStringLiteral("切り替え先を開けなかったため、アーカイブを取り消しました。"));
                });
            });
        });
}

} // namespace voxlane
