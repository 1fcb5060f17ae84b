// Deleting sessions: one from the sidebar, or an archived source with its children.
//
// The store's part (the file read to check the session, its children looked up, its folder
// removed) runs on the edit writer's thread, in turn with the session's other writes; what the
// window shows follows in a completion.

#include "MainViewModel.h"

#include "LatestRequest.h"

#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"

#include <QPointer>

#include <algorithm>
#include <memory>

namespace voxlane {

namespace {

const QString deletionFailurePrefix = QStringLiteral("セッションを削除できません: ");
const QString childrenFirstMessage =
    QStringLiteral("子セッションがあるため元のセッションを削除できません。先に子セッションを削除してください。");

} // namespace

bool MainViewModel::deleteSession(const QUuid &sessionID, std::function<void(bool deleted)> done)
{
    return startSessionDeletion(sessionID, [done = std::move(done)](const SessionChangeResult &deleted) {
               if (done)
                   done(deleted.ok());
           }).ok();
}

SessionChangeResult MainViewModel::startSessionDeletion(const QUuid &sessionID,
                                                        std::function<void(const SessionChangeResult &)> done)
{
    if (!canModifySessions() || isSessionBusy(sessionID))
        return SessionChangeFailure{};
    // A source whose children the sidebar lists is refused at once; the store checks again.
    const auto isChild = [&sessionID](const SessionSummary &summary) {
        return summary.sourceSessionID() == sessionID;
    };
    if (std::any_of(m_sessionSummaries.cbegin(), m_sessionSummaries.cend(), isChild)
        || std::any_of(m_archivedSessions.cbegin(), m_archivedSessions.cend(), isChild)) {
        setErrorBannerOnSelectedSession(childrenFirstMessage);
        return SessionChangeFailure{childrenFirstMessage};
    }
    m_deletingSessionIDs.insert(sessionID);
    // The shown session leaves the screen now; another one is shown once it is gone from disk.
    const bool wasShown = m_activeSession && m_activeSession->id == sessionID;
    if (wasShown) {
        m_playback->stopPlayback();
        setActiveSession(std::nullopt);
        setSelectedSessionID(std::nullopt);
    } else if (m_openingSessionID == sessionID) {
        LatestRequest::next(m_selectSessionRequest);
        endSessionOpening();
    }
    QPointer<MainViewModel> self(this);
    auto remove = [self, sessionID, wasShown, accountID = m_account->currentAccountID(), done = std::move(done)]() mutable {
        if (self)
            self->removeSessionFiles(sessionID, accountID, wasShown, std::move(done));
    };
    // A background save still waiting for this session would only fail (or bring it back): it is
    // dropped first, without waiting here for a save in progress.
    if (m_liveSessionSaveCoordinator)
        m_liveSessionSaveCoordinator->flushLater(sessionID, this, std::move(remove));
    else
        remove();
    return {};
}

void MainViewModel::removeSessionFiles(const QUuid &sessionID, const std::optional<QString> &accountID, bool wasShown,
                                       std::function<void(const SessionChangeResult &)> done)
{
    SessionStore *store = m_services.store.get();
    auto refused = std::make_shared<bool>(false);
    QPointer<MainViewModel> self(this);
    transcriptPersistenceWriter().saveLater(
        sessionID,
        [store, sessionID, refused](const std::optional<VoxlaneSession> &waiting) -> SessionStoreStatus {
            // An edit save still waiting is taken: it would only bring the session back.
            auto loaded = store->loadSession(sessionID);
            if (!loaded.ok())
                return loaded.error();
            if (loaded.value().sessionRole == VoxlaneSessionRole::source && !store->childSessions(sessionID).isEmpty()) {
                *refused = true;
                return waiting ? store->save(*waiting) : storeSuccess(); // the taken edit still goes out
            }
            return store->deleteSession(sessionID);
        },
        [self, sessionID, accountID, wasShown, refused, done = std::move(done)](const SessionStoreStatus &status) {
            if (!self)
                return;
            const std::optional<QString> failure =
                *refused      ? std::optional(childrenFirstMessage)
                : status.ok() ? std::nullopt
                              : std::optional(deletionFailurePrefix + status.error().errorDescription());
            self->showSessionDeletion(sessionID, accountID, wasShown, failure);
            if (done)
                done(failure ? SessionChangeResult(SessionChangeFailure{*failure}) : SessionChangeResult());
        });
}

void MainViewModel::showSessionDeletion(const QUuid &sessionID, const std::optional<QString> &accountID, bool wasShown,
                                        const std::optional<QString> &failure)
{
    m_deletingSessionIDs.remove(sessionID);
    // Signed out or in to another account meanwhile: nothing of it is shown any more.
    if (m_account->currentAccountID() != accountID)
        return;
    const bool isScreenFree = !m_activeSession && !m_openingSessionID;
    if (failure) {
        if (!wasShown) {
            setErrorBannerOnSelectedSession(*failure);
            return;
        }
        // Taken off the screen for its deletion: it comes back with the reason, unless another
        // session has been chosen meanwhile.
        setErrorBanner(*failure, sessionID);
        if (isScreenFree)
            selectSession(sessionID);
        return;
    }
    m_playback->forgetRememberedPositions({sessionID});
    // Its row goes at once; the list is read again off this thread for the rest.
    const auto isDeleted = [&sessionID](const SessionSummary &summary) { return summary.id == sessionID; };
    m_sessionSummaries.removeIf(isDeleted);
    m_archivedSessions.removeIf(isDeleted);
    emit sessionSummariesChanged();
    reloadSessionSummaries();
    m_captionOutput->announceChange();
    setStatus(QStringLiteral("セッションを削除しました"), ApplicationStatusKind::result);
    if (wasShown && isScreenFree) {
        // Another session is read and shown off this thread; the status line stays about the deletion.
        QPointer<MainViewModel> self(this);
        loadSessions([self] {
            if (self)
                self->setStatus(QStringLiteral("セッションを削除しました"), ApplicationStatusKind::result);
        });
    }
}

void MainViewModel::deleteSessions(const QUuid &sourceSessionID, std::function<void(const SessionChangeResult &)> done)
{
    const auto finish = [done = std::move(done)](const SessionChangeResult &deleted) {
        if (done)
            done(deleted);
    };
    if (!canModifySessionFamily(sourceSessionID))
        return finish(SessionChangeFailure{});
    // The family is read on the edit writer's thread, after the writes handed over before it.
    SessionStore *store = m_services.store.get();
    auto family = std::make_shared<QList<QUuid>>();
    QPointer<MainViewModel> self(this);
    transcriptPersistenceWriter().saveLater(
        sourceSessionID,
        [store, sourceSessionID, family](const std::optional<VoxlaneSession> &waiting) -> SessionStoreStatus {
            if (waiting) {
                if (const SessionStoreStatus saved = store->save(*waiting); !saved.ok())
                    return saved;
            }
            auto read = store->archivedSessionFamilyIDs(sourceSessionID);
            if (!read.ok())
                return read.error();
            *family = std::move(read).value();
            return storeSuccess();
        },
        [self, family, accountID = m_account->currentAccountID(), finish](const SessionStoreStatus &read) {
            if (!self || self->m_account->currentAccountID() != accountID)
                return finish(SessionChangeFailure{});
            if (!read.ok()) {
                self->setErrorBannerOnSelectedSession(read.error().errorDescription());
                return finish(SessionChangeFailure{read.error().errorDescription()});
            }
            // A member that began a recognition meanwhile (or a sign-in restore) refuses it, with
            // nothing to say.
            for (const QUuid &memberID : std::as_const(*family)) {
                if (!self->canModifySessions() || self->isSessionBusy(memberID))
                    return finish(SessionChangeFailure{});
            }
            self->deleteFamilyMembers(*family, finish);
        });
}

void MainViewModel::deleteFamilyMembers(QList<QUuid> members, std::function<void(const SessionChangeResult &)> done)
{
    if (members.isEmpty())
        return done({});
    // One at a time, in the family's order (children first): each goes once the one before it has.
    // A member's failure ends it with the member's own error.
    const auto stopped = [this, done](const SessionChangeFailure &member) {
        const QString message =
            QStringLiteral("削除を途中で停止しました。削除済みの子セッションは戻せません。残っているセッションは一覧から再度削除できます。")
            + QLatin1Char('\n') + member.message;
        setErrorBannerOnSelectedSession(message);
        done(SessionChangeFailure{message});
    };
    const QUuid memberID = members.takeFirst();
    QPointer<MainViewModel> self(this);
    const SessionChangeResult started = startSessionDeletion(
        memberID, [self, members, done, stopped, accountID = m_account->currentAccountID()](const SessionChangeResult &deleted) {
            if (!self)
                return;
            if (self->m_account->currentAccountID() != accountID)
                return done(SessionChangeFailure{});
            if (!deleted.ok())
                return stopped(deleted.error());
            self->deleteFamilyMembers(members, done);
        });
    if (!started.ok())
        stopped(started.error());
}

} // namespace voxlane
