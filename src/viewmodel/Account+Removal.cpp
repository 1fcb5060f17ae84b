// Ending the signed-in state: sign-out keeps every local file of the account; account deletion
// deletes the account on the backend, then its sessions, dictionary file, pending settlements and
// keychain items on this machine.

#include "Account.h"
#include "AccountWorkspace.h"

#include "AccessTokenRefresher.h"

#include "backend/AccountKeychainStore.h"
#include "backend/AuthenticationService.h"
#include "backend/BackendBaseURL.h"
#include "backend/CreditCompletionJournal.h"
#include "backend/CreditService.h"
#include "dictionary/UserDictionaryStore.h"
#include "model/SessionStore.h"

#include <QPointer>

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

void Account::logout()
{
    if (m_workspace.hasActiveRecognition() || m_form.isRequestRunning)
        return;
    if (m_workspace.isImportingOrTranslating()) {
        m_workspace.showErrorBanner(QStringLiteral("取り込み・翻訳が終わってからログアウトしてください。"));
        return;
    }
    // The sign-in's keychain items go first; the account is left only once they are gone.
    const quint64 generation = m_authenticationGeneration;
    QPointer<Account> self(this);
    const auto leave = [self, generation] {
        self->m_services.keychain.deleteKeychainItems(
            {AccountKeychainStore::kRefreshTokenItem, AccountKeychainStore::kAccountUserItem}, self,
            [self, generation](const AuthenticationResult<std::monostate> &deleted) {
                if (self->m_authenticationGeneration != generation)
                    return; // signed out meanwhile
                if (!deleted.ok())
                    return self->m_workspace.showErrorBanner(deleted.errorDescription());
                self->finishLogout();
            });
    };
    // The shown session goes to disk first, on the edit writer's thread in turn with its writes,
    // so that an edit save still waiting cannot write an older document afterwards.
    m_workspace.saveShownSession([self, generation, leave](const SessionStoreStatus &saved) {
        if (!self || self->m_authenticationGeneration != generation)
            return;
        if (!saved.ok())
            return self->m_workspace.showErrorBanner(saved.error().errorDescription());
        leave();
    });
}

void Account::finishLogout()
{
    ++m_authenticationGeneration;
    if (m_tokenRefresher)
        m_tokenRefresher->abandon(); // what it brings back belongs to the sign-in that ended
    m_workspace.cancelLaunchAccountActivation(); // a sign-out while the launch still reads the store
    m_workspace.resetForAccountChange();
    clearStoreAccountLater();
    forgetSignIn();
    m_form.passwordInput.clear();
    m_form.passwordConfirmation.clear();
    m_form.emailInput.clear();
    emit accountFormChanged();
    m_workspace.releaseAccountData(AccountDeparture::signedOut, std::nullopt);
    notifyAccountStateChanged();
    m_workspace.showStatus(QStringLiteral("ログアウトしました"), ApplicationStatusKind::result);
}

void Account::deleteAccount(std::function<void(AccountFlowResult<std::monostate>)> done)
{
    if (m_workspace.hasActiveRecognition())
        return done(AccountFlowError{ViewModelError::recognitionInProgress()});
    if (m_form.isRequestRunning)
        return; // a deletion or another account request runs; its own outcome is what counts
    if (m_workspace.isImportingOrTranslating() || m_workspace.isCheckoutStarting())
        return done(AccountFlowError{ViewModelError::accountDeletionBusy()});
    startAccountRequest();
    if (!m_currentAccountID) {
        finishAccountRequest();
        return done(AccountFlowError{ViewModelError::authenticationUnavailable()});
    }
    const QString accountID = *m_currentAccountID;
    // Settlements still being sent finish first (with the account's token, while it exists).
    QPointer<Account> self(this);
    m_workspace.whenSettlementsFinish([self, accountID, done] {
        if (self)
            self->continueAccountDeletion(accountID, done);
    });
}

void Account::continueAccountDeletion(const QString &accountID,
                                      std::function<void(AccountFlowResult<std::monostate>)> done)
{
    QPointer<Account> self(this);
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
        self->m_services.authentication.deleteAccount(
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

void Account::wipeDeletedAccount(const QString &accountID,
                                 std::function<void(AccountFlowResult<std::monostate>)> done)
{
    // First part: nothing of the account is shown or written any more.
    ++m_authenticationGeneration;
    if (m_tokenRefresher)
        m_tokenRefresher->abandon(); // what it brings back belongs to the sign-in that ended
    QPointer<Account> self(this);
    // The edit writer finishes a write in progress before the sessions go.
    m_workspace.closeDeletedAccount([self, accountID, done] {
        if (self)
            self->removeDeletedAccountFiles(accountID, done);
    });
}

void Account::removeDeletedAccountFiles(const QString &accountID,
                                        std::function<void(AccountFlowResult<std::monostate>)> done)
{
    QPointer<Account> self(this);
    const auto fail = [self, done](const QString &description) {
        if (!self)
            return;
        self->finishAccountRequest();
        done(AccountFlowError::message(description));
    };
    // The files go off this thread, on the account chain (after any activation of the store still
    // under way): the settlements, every session folder (seconds on a large store); then, back
    // here, the word dictionary lets go of the account's file and the remembered view settings go;
    // then on the chain again the dictionary file and, only once it is gone, the journal's entry
    // (until then the next launch finishes the deletion). A forced sign-out during the deletion
    // left the store without the account: it is activated for the deletion.
    const bool activates = !m_currentAccountID;
    SessionStore *store = &m_services.store;
    CreditCompletionJournal *journal = &m_services.credit.completionJournal();
    const QString server = backendServerText(m_services.credit.baseURL());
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
                m_services.dictionary.leaveAccount(accountID);
                m_workspace.forgetSessionViewSettings(deleted);
                const QString dictionaryFile = m_services.dictionary.accountFilePath(accountID);
                runOnAccountChain([this, store, accountID, dictionaryFile, fail, done] {
                    std::optional<QString> failure;
                    if (const auto removed = UserDictionaryStore::removeAccountFile(dictionaryFile); !removed)
                        failure = removed.error().errorDescription();
                    else if (const SessionStoreStatus finished = store->removePendingAccountDeletion(accountID); !finished.ok())
                        failure = finished.error().errorDescription();
                    QMetaObject::invokeMethod(
                        this,
                        [this, failure, fail, done] {
                            if (failure)
                                return fail(*failure);
                            QPointer<Account> self(this);
                            m_services.keychain.clearStoredCredentials(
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

void Account::finishAccountDeletion(std::function<void(AccountFlowResult<std::monostate>)> done)
{
    // Second part: back to the state without account.
    m_workspace.resetForAccountChange();
    clearStoreAccountLater();
    forgetSignIn();
    m_form.emailInput.clear();
    m_form.passwordInput.clear();
    m_form.passwordConfirmation.clear();
    m_form.verificationCode.clear();
    m_form.isVerificationEmailSent = false;
    m_workspace.releaseAccountData(AccountDeparture::deleted, std::nullopt);
    notifyAccountStateChanged();
    m_workspace.showStatus(QStringLiteral("アカウントを削除しました。ログインまたは新規作成してください。"),
                           ApplicationStatusKind::result);
    finishAccountRequest();
    done(std::monostate());
}

void Account::forgetSignIn()
{
    m_accessToken.reset();
    m_accessTokenExpiresAt.reset();
    m_accountEmail.reset();
    m_isAuthenticated = false;
    m_isAuthenticationOffline = false;
}

} // namespace voxlane
