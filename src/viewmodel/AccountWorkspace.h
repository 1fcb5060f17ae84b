#pragma once

#include "ViewModelTypes.h"

#include "model/SessionStoreError.h"

#include <QSet>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace voxlane {

class TranscriptPersistenceWriter;
struct SessionListing;

// How the account's data leaves the other rooms (the dictionary, the balance, the view settings).
enum class AccountDeparture { signedOut, signedOutByForce, deleted };

// What the account needs of the window it signs into: the store's owner, the workspace it empties
// and fills on a change of account, the account's data held by the other rooms, and the launch's
// opening of the store. MainViewModelWorkspace implements it over the view model's state. Main
// thread only.
class AccountWorkspace
{
public:
    // ---- the store's owner: every job on the store the account hands over runs there ----------
    virtual TranscriptPersistenceWriter &storeOwner() = 0;

    // ---- the workspace -------------------------------------------------------------------------
    // Before every change of account: banners, playback, the import, the shown session and lists,
    // inputs and undo history of the previous account go. Saves still waiting on the store's
    // owner are made due and written there before the change of the store's account that follows
    // (a job handed over after this call), unreported.
    virtual void resetForAccountChange() = 0;
    virtual bool isShowingSession() const = 0;
    // Reads the account's list (none: on the store's owner) and shows its remembered session;
    // `opened` once that is done or overtaken.
    virtual void showAccountSessions(const std::optional<SessionListing> &listing, std::function<void()> opened) = 0;
    // The shown session written before the sign-out (success at once when none is shown).
    virtual void saveShownSession(std::function<void(const SessionStoreStatus &)> saved) = 0;
    // The deletion's first part: nothing of the account is shown or written any more; `closed`
    // once the edit writer has finished the write it is in.
    virtual void closeDeletedAccount(std::function<void()> closed) = 0;
    // The view settings of the sessions (remembered positions, strips, speeds) go.
    virtual void forgetSessionViewSettings(const QSet<QUuid> &sessionIDs) = 0;
    virtual void showStatus(const QString &text, ApplicationStatusKind kind) = 0;
    // An error banner on the selected session.
    virtual void showErrorBanner(const QString &message) = 0;

    // ---- what keeps the account in place -------------------------------------------------------
    // A recognition starting or running in any session.
    virtual bool hasActiveRecognition() const = 0;
    // An import, a translation, or (for a deletion) a checkout page being opened.
    virtual bool isImportingOrTranslating() const = 0;
    virtual bool isCheckoutStarting() const = 0;
    // A forced sign-out: running recognitions are stopped, and what they hold handed to the store's
    // owner, due at once (written before the change of the store's account that follows).
    virtual void stopRecognitionsForAccountReset() = 0;
    // Settlements still being sent finish first (with the account's token).
    virtual void whenSettlementsFinish(std::function<void()> done) = 0;

    // ---- the account's data in the other rooms -------------------------------------------------
    // Signed in: the account's word dictionary, balance and translation languages; the failure to
    // show, or none.
    virtual std::optional<QString> takeSignedInAccountData(const QString &accountID) = 0;
    // The account left: the dictionary back to the local one, the balance dropped (the forced
    // sign-out's with `balanceError` on its error line), after a deletion the playback positions too.
    virtual void releaseAccountData(AccountDeparture departure, const std::optional<QString> &balanceError) = 0;
    // The account stays signed in from the keychain without the backend.
    virtual void showAccountOffline(const QString &balanceError) = 0;

    // ---- the launch ----------------------------------------------------------------------------
    // The account the launch activates on the store's owner (its outcome arrives there), or none.
    virtual std::optional<QString> launchAccountID() const = 0;
    // Drops that activation (a sign-in or sign-out came first).
    virtual void cancelLaunchAccountActivation() = 0;
    // The keychain's account at launch: activated and shown (nothing for none).
    virtual void openStoredAccount(const QString &accountID) = 0;
    // The keychain has answered at launch (with an account or none).
    virtual void storedAccountRead() = 0;
    // Once the launch's account is settled: what waited for it.
    virtual void settleLaunchStoreOpening() = 0;

protected:
    ~AccountWorkspace() = default;
};

} // namespace voxlane
