// Ending the signed-in state: sign-out keeps every local file of the account; account deletion
// deletes the account on the backend, then its sessions, dictionary file, pending settlements and
// keychain items on this machine.

#include "MainViewModel.h"
#include "UsageSettlement.h"

#include "AccessTokenRefresher.h"

#include "backend/AccountKeychainStore.h"
#include "backend/AuthenticationService.h"
#include "backend/BackendBaseURL.h"
#include "backend/CreditCompletionJournal.h"
#include "backend/CreditService.h"
#include "dictionary/UserDictionaryStore.h"
#include "dictionary/UserDictionarySyncService.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"

namespace voxlane {

namespace {

bool isAlreadyDeleted(const AccountFlowError *error)
{
    // Only a missing user means the account is gone; a revoked token says nothing about it.
    const AuthenticationError *authentication = error ? error->authenticationError() : nullptr;
    return authentication && authentication->kind == AuthenticationError::Kind::Server
        && authentication->code == QStringLiteral("USER_NOT_FOUND");
}

} // namespace

void MainViewModel::logout()
{
    if (!m_liveRecognitionContexts.isEmpty() || !m_pendingLiveRecognitionSessionIDs.isEmpty()
        || !m_recognizingSessionIDs.isEmpty() || m_accountForm.isRequestRunning)
        return;
    if (m_mediaImportProgress || !m_translation->translatingSessionIDs().isEmpty()) {
        setErrorBanner(QStringLiteral("取り込み・翻訳が終わってからログアウトしてください。"), m_selectedSessionID);
        return;
    }
    // The sign-in's keychain items go first; the account is left only once they are gone.
    const quint64 generation = m_authenticationGeneration;
    QPointer<MainViewModel> self(this);
    const auto leave = [self, generation] {
        self->m_services.accountKeychain->deleteKeychainItems(
            {AccountKeychainStore::kRefreshTokenItem, AccountKeychainStore::kAccountUserItem}, self,
            [self, generation](const AuthenticationResult<std::monostate> &deleted) {
                if (self->m_authenticationGeneration != generation)
                    return; // signed out meanwhile
                if (!deleted.ok())
                    return self->setErrorBanner(deleted.errorDescription(), self->m_selectedSessionID);
                self->finishLogout();
            });
    };
    if (!m_activeSession) {
        leave();
        return;
    }
    // The shown session goes to disk first, on the edit writer's thread in turn with its writes,
    // so that an edit save still waiting cannot write an older document afterwards.
    const VoxlaneSession session = *m_activeSession;
    SessionStore *store = m_services.store.get();
    transcriptPersistenceWriter().saveLater(
        session.id, [store, session](const std::optional<VoxlaneSession> &) { return store->save(session); },
        [self, generation, leave](const SessionStoreStatus &saved) {
            if (!self || self->m_authenticationGeneration != generation)
                return;
            if (!saved.ok())
                return self->setErrorBanner(saved.error().errorDescription(), self->m_selectedSessionID);
            leave();
        });
}

void MainViewModel::finishLogout()
{
    ++m_authenticationGeneration;
    if (m_tokenRefresher)
        m_tokenRefresher->abandon(); // what it brings back belongs to the sign-in that ended
    cancelBackgroundAccountActivation(); // a sign-out while the launch still reads the store
    resetWorkspaceForAccountChange();
    clearStoreAccountLater();
    m_accessToken.reset();
    m_accessTokenExpiresAt.reset();
    m_accountEmail.reset();
    m_isAuthenticated = false;
    m_isAuthenticationOffline = false;
    m_accountForm.passwordInput.clear();
    m_accountForm.passwordConfirmation.clear();
    m_accountForm.emailInput.clear();
    emit accountFormChanged();
    m_usageBalance->clearCreditState();
    notifyAccountStateChanged();

    m_wordDictionaries->cancelUserDictionarySync();
    m_wordDictionaries->applyUserDictionaryToRecognition(m_services.userDictionaryStore->reload());
    m_wordDictionaries->setUserDictionarySyncStatus(UserDictionarySyncStatus::localOnly());
    setStatus(QStringLiteral("ログアウトしました"), ApplicationStatusKind::result);
}

void MainViewModel::deleteAccount(std::function<void(AccountFlowResult<std::monostate>)> done)
{
    if (hasActiveRecognition())
        return done(AccountFlowError{ViewModelError::recognitionInProgress()});
    if (m_accountForm.isRequestRunning)
        return; // a deletion or another account request runs; its own outcome is what counts
    if (m_mediaImportProgress || !m_translation->translatingSessionIDs().isEmpty() || m_usageBalance->isCheckoutStarting())
        return done(AccountFlowError{ViewModelError::accountDeletionBusy()});
    startAccountRequest();
    if (!m_currentAccountID) {
        finishAccountRequest();
        return done(AccountFlowError{ViewModelError::authenticationUnavailable()});
    }
    const QString accountID = *m_currentAccountID;
    // Settlements still being sent finish first (with the account's token, while it exists).
    QPointer<MainViewModel> self(this);
    m_usageSettlement->whenSettlementsFinish([self, accountID, done] {
        if (self)
            self->continueAccountDeletion(accountID, done);
    });
}

void MainViewModel::continueAccountDeletion(const QString &accountID,
                                            std::function<void(AccountFlowResult<std::monostate>)> done)
{
    QPointer<MainViewModel> self(this);
    const auto fail = [self, done](const AccountFlowResult<std::monostate> &failure) {
        if (!self)
            return;
        self->finishAccountRequest();
        done(failure);
    };
    validAccessToken([self, accountID, done, fail](AccountFlowResult<QString> token) {
        if (!self)
            return;
        if (!token.ok()) {
            // The refresh itself said the account does not exist: it is gone already.
            if (isAlreadyDeleted(token.error().clientError()))
                return self->wipeDeletedAccount(accountID, done);
            return fail(token.failure<std::monostate>());
        }
        self->m_services.authenticationService->deleteAccount(
            token.value(), [self, accountID, done, fail](AuthenticationResult<std::monostate> deleted) {
                if (!self)
                    return;
                if (deleted.ok())
                    return self->wipeDeletedAccount(accountID, done);
                const AccountFlowResult<std::monostate> failure = accountFlowFailure<std::monostate>(deleted);
                if (isAlreadyDeleted(failure.error().clientError()))
                    return self->wipeDeletedAccount(accountID, done);
                fail(failure);
            });
    });
}

void MainViewModel::wipeDeletedAccount(const QString &accountID,
                                       std::function<void(AccountFlowResult<std::monostate>)> done)
{
    // First part: nothing of the account is shown or written any more.
    ++m_authenticationGeneration;
    if (m_tokenRefresher)
        m_tokenRefresher->abandon(); // what it brings back belongs to the sign-in that ended
    stopPlayback();
    tearDownMediaPlayback();
    tearDownLiveTimelinePlayback();
    resetTranscriptEditing();
    m_wordDictionaries->cancelUserDictionarySync();
    setActiveSession(std::nullopt);
    setSelectedSessionID(std::nullopt);
    setTranscripts({});
    ++m_mcpContentRevision;
    m_sessionSummaries.clear();
    m_archivedSessions.clear();
    emit sessionSummariesChanged();

    QPointer<MainViewModel> self(this);
    // The edit writer finishes a write in progress before the sessions go.
    transcriptPersistenceWriter().whenIdle([self, accountID, done] {
        if (!self)
            return;
        self->liveSessionSaveCoordinator().cancel();
        self->removeDeletedAccountFiles(accountID, done);
    });
}

void MainViewModel::removeDeletedAccountFiles(const QString &accountID,
                                             std::function<void(AccountFlowResult<std::monostate>)> done)
{
    QPointer<MainViewModel> self(this);
    const auto fail = [self, done](const QString &description) {
        if (!self)
            return;
        self->finishAccountRequest();
        done(AccountFlowError::message(description));
    };
    // The files go off this thread, on the account chain (after any activation of the store still
    // under way): the settlements, every session folder (seconds on a large store), then, back
    // here, the dictionary file and the remembered view settings, then the journal's entry on the
    // chain again. A forced sign-out during the deletion left the store without the account: it
    // is activated for the deletion.
    const bool activates = !m_currentAccountID;
    SessionStore *store = m_services.store.get();
    CreditCompletionJournal *journal = &m_services.creditService->completionJournal();
    const QString server = backendServerText(m_services.creditService->baseURL());
    runOnAccountChain([this, store, journal, server, accountID, activates, fail, done] {
        std::optional<QString> failure;
        SessionStoreResult<QSet<QUuid>> deletedSessions = QSet<QUuid>();
        if (activates) {
            if (const SessionStoreStatus switched = store->activateAccount(accountID); !switched.ok())
                failure = switched.error().errorDescription();
        }
        if (!failure) {
            if (const auto removed = journal->removeAll(server, accountID); !removed.ok())
                failure = removed.errorDescription();
        }
        if (!failure) {
            deletedSessions = store->deleteLocalSessions(accountID);
            if (!deletedSessions.ok())
                failure = deletedSessions.error().errorDescription();
        }
        QMetaObject::invokeMethod(
            this,
            [this, store, accountID, failure, deleted = failure ? QSet<QUuid>() : deletedSessions.value(), fail,
             done] {
                if (failure)
                    return fail(*failure);
                if (const auto removed = m_services.userDictionaryStore->deleteAccountFile(accountID); !removed)
                    return fail(removed.error().errorDescription());
                pruneSessionViewPreferences(deleted);
                runOnAccountChain([this, store, accountID, fail, done] {
                    const SessionStoreStatus removed = store->removePendingAccountDeletion(accountID);
                    QMetaObject::invokeMethod(
                        this,
                        [this, removed, fail, done] {
                            if (!removed.ok())
                                return fail(removed.error().errorDescription());
                            QPointer<MainViewModel> self(this);
                            m_services.accountKeychain->clearStoredCredentials(
                                this, [self, done](const AuthenticationResult<std::monostate> &cleared) {
                                    if (!cleared.ok()) {
                                        self->finishAccountRequest();
                                        return done(AccountFlowError::message(cleared.errorDescription()));
                                    }
                                    self->finishAccountDeletion(done);
                                });
                        },
                        Qt::QueuedConnection);
                });
            },
            Qt::QueuedConnection);
    });
}

void MainViewModel::finishAccountDeletion(std::function<void(AccountFlowResult<std::monostate>)> done)
{
    {
        MainViewModel *self = this;
        // Second part: back to the state without account.
        self->resetWorkspaceForAccountChange();
        self->clearStoreAccountLater();
        self->m_accessToken.reset();
        self->m_accessTokenExpiresAt.reset();
        self->m_accountEmail.reset();
        self->m_isAuthenticated = false;
        self->m_isAuthenticationOffline = false;
        AccountFormState &form = self->m_accountForm;
        form.emailInput.clear();
        form.passwordInput.clear();
        form.passwordConfirmation.clear();
        form.verificationCode.clear();
        form.isVerificationEmailSent = false;
        self->m_wordDictionaries->applyUserDictionaryToRecognition(self->m_services.userDictionaryStore->reload());
        // The installation's identifier as stored now: the next account's pushes carry it.
        self->m_wordDictionaries->reloadDeviceID();
        self->m_wordDictionaries->setUserDictionarySyncStatus(UserDictionarySyncStatus::localOnly());
        self->m_playback->m_positionPersistedAt.clear();
        self->m_usageBalance->clearCreditState();
        self->notifyAccountStateChanged();
        self->setStatus(QStringLiteral("アカウントを削除しました。ログインまたは新規作成してください。"),
                        ApplicationStatusKind::result);
        self->finishAccountRequest();
        done(std::monostate());
    }
}

} // namespace voxlane
