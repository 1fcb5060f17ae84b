// The account at launch: the keychain's account shown without the backend (the token refresh
// then completes the restore, Account.cpp), and the account deletions an earlier run left
// unfinished.

#include "Account.h"
#include "AccountWorkspace.h"

#include "backend/AccountKeychainStore.h"
#include "dictionary/UserDictionaryStore.h"
#include "model/SessionStore.h"

#include <QPointer>

namespace voxlane {

void Account::restoreStoredAccount()
{
    // The keychain may ask the user to unlock it: its answer comes back later, and the sessions of
    // its account are shown then. The launch's token refresh waits for it.
    m_isReadingStoredAccount = true;
    const quint64 generation = m_authenticationGeneration;
    QPointer<Account> self(this);
    const auto apply = [self, generation](const std::optional<AccountUser> &user) {
        // Nothing to apply once another sign-in or a sign-out came first.
        if (self->m_authenticationGeneration != generation || self->m_currentAccountID)
            return;
        self->m_accountEmail = user ? std::optional<QString>(user->email) : std::nullopt;
        self->m_isAuthenticated = user.has_value();
        emit self->authenticationChanged();
        if (user)
            self->m_workspace.openStoredAccount(user->id);
    };
    m_services.keychain.loadStoredRefreshToken(
        this, [self, apply](const AuthenticationResult<std::optional<QString>> &token) {
            if (!token.ok() || !token.value())
                return self->finishStoredAccountRestore();
            self->m_services.keychain.loadStoredUser(
                self, [self, apply](const AuthenticationResult<std::optional<AccountUser>> &user) {
                    if (user.ok())
                        apply(user.value());
                    self->finishStoredAccountRestore();
                });
        });
}

void Account::finishResumedAccountDeletions(const SessionStoreResult<QMap<QString, QSet<QUuid>>> &resumed)
{
    if (!resumed.ok()) {
        m_workspace.showErrorBanner(QStringLiteral("アカウントのローカルデータ削除を再試行できません: ")
                                    + resumed.error().errorDescription());
        return;
    }
    continueResumedAccountDeletions(resumed.value());
}

void Account::continueResumedAccountDeletions(QMap<QString, QSet<QUuid>> remaining)
{
    const auto fail = [this](const QString &description) {
        m_workspace.showErrorBanner(QStringLiteral("アカウントのローカルデータ削除を再試行できません: ") + description);
    };
    // Accounts in the map's (sorted) order, each one's journal entry removed before the next. As
    // in a deletion: the word dictionary lets go of the account's file and the view settings go
    // here; the dictionary file, then the journal's entry, on the account chain.
    if (remaining.isEmpty())
        return;
    const QString accountID = remaining.firstKey();
    const QSet<QUuid> sessions = remaining.take(accountID);
    m_services.dictionary.leaveAccount(accountID);
    m_workspace.forgetSessionViewSettings(sessions);
    SessionStore *store = &m_services.store;
    const QString dictionaryFile = m_services.dictionary.accountFilePath(accountID);
    runOnAccountChain([this, store, accountID, dictionaryFile, fail, remaining = std::move(remaining)] {
        std::optional<QString> failure;
        if (const auto removed = UserDictionaryStore::removeAccountFile(dictionaryFile); !removed)
            failure = removed.error().errorDescription();
        else if (const SessionStoreStatus finished = store->removePendingAccountDeletion(accountID); !finished.ok())
            failure = finished.error().errorDescription();
        QMetaObject::invokeMethod(
            this,
            [this, failure, fail, remaining] {
                if (failure)
                    return fail(*failure);
                continueResumedAccountDeletions(remaining);
            },
            Qt::QueuedConnection);
    });
}

} // namespace voxlane
