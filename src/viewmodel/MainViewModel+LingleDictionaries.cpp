// The view model's side of the Lingle cloud dictionaries: the cached account list and the
// selection of at most two accounts whose words join the user's words in recognition, the
// download of the lists on request, the access token of the settings and clearing the cache.

#include "MainViewModel.h"

#include "dictionary/LingleCredentialStore.h"
#include "dictionary/LingleDictionaryCache.h"
#include "dictionary/UserDictionaryStore.h"

#include <QDesktopServices>
#include <QLocale>

namespace voxlane {

namespace {

// Keeps the list of Lingle accounts and the IDs selected from it, and passes each change of either
// on to recognition. Cached, downloaded and cleared lists all go through
// publishLingleDictionaryAccounts, which prunes and saves the selection, signals the change and
// applies the dictionary again. A refresh first reads the stored token and then downloads with it,
// holding a flag until the result is in. Progress and failures are put in
// m_lingleDictionaryMessage, and lingleDictionaryChanged follows each change of that text.
constexpr qsizetype kMaximumSelectedLingleAccounts = 2;

} // namespace

// The word registration page of the Lingle service. Its real address is for the project owner to
// supply; until then this placeholder is opened.
const QUrl MainViewModel::lingleWordRegistrationURL(QStringLiteral("https://lingle.invalid/words/register"));

// The launch load publishes the cached list. It changes no word, so (unlike a refresh) it leaves
// the status line to the launch's own messages, such as the request to sign in.
void MainViewModel::loadLingleDictionaryCache()
{
    QPointer<MainViewModel> self(this);
    m_services.lingleDictionaryCache->cachedAccounts(this, [self](const QList<LingleDictionaryAccount> &accounts) {
        if (self)
            self->publishLingleDictionaryAccounts(accounts, false);
    });
}

void MainViewModel::applyLingleDictionaryAccounts(const QList<LingleDictionaryAccount> &accounts)
{
    publishLingleDictionaryAccounts(accounts, true);
}

void MainViewModel::publishLingleDictionaryAccounts(const QList<LingleDictionaryAccount> &accounts, bool announce)
{
    m_lingleDictionaryAccounts = accounts;
    QSet<QString> listed;
    for (const LingleDictionaryAccount &account : accounts)
        listed.insert(account.account);
    // An ID missing from the new list would still count toward the limit of two, yet toggling
    // could not remove it because unlisted IDs are ignored there. With A and C selected and a new
    // list of A and B, only A stays selected; an empty list clears the selection.
    m_selectedLingleDictionaryAccountIDs.intersect(listed);
    LingleDictionaryCache::saveSelectedAccounts(m_selectedLingleDictionaryAccountIDs);
    emit lingleDictionaryChanged();
    // The list and the pruned selection are in place before the dictionary is applied. announce is
    // false for the cache load and true after a refresh or a clear.
    applyDictionaryToRecognition(m_services.userDictionaryStore->snapshot(), announce);
}

// Walks the account list rather than the ID set, so the result has the list's order and not the
// order of selection.
QList<LingleDictionaryAccount> MainViewModel::selectedLingleDictionaryAccounts() const
{
    QList<LingleDictionaryAccount> selected;
    for (const LingleDictionaryAccount &account : m_lingleDictionaryAccounts) {
        if (m_selectedLingleDictionaryAccountIDs.contains(account.account))
            selected.append(account);
    }
    return selected;
}

QString MainViewModel::lingleSelectionSummary() const
{
    // With a count of 12 and the accounts A and B selected, the text is "Voxlane単語 12語＋リングル「A、B」";
    // with none selected it ends after "12語".
    const QString words = QStringLiteral("Voxlane単語 ") + QLocale().toString(enabledRegisteredWordCount());
    const QList<LingleDictionaryAccount> selected = selectedLingleDictionaryAccounts();
    if (selected.isEmpty())
        return words + QStringLiteral("語");
    QStringList names;
    for (const LingleDictionaryAccount &account : selected)
        names.append(account.displayName);
    return words + QStringLiteral("語＋リングル「") + names.join(QStringLiteral("、")) + QStringLiteral("」");
}

void MainViewModel::refreshLingleDictionaries()
{
    // A request made while a refresh is under way is dropped, not queued.
    if (m_isLingleDictionaryRefreshing)
        return;
    m_isLingleDictionaryRefreshing = true;
    m_lingleDictionaryMessage = QStringLiteral("リングル辞書を更新しています…");
    emit lingleDictionaryChanged();

    QPointer<MainViewModel> self(this);
    m_services.lingleCredentialStore->readToken(this, [self](const LingleTokenResult &token) {
        if (!token.ok()) {
            self->m_lingleDictionaryMessage = token.error->errorDescription();
            // Each failing end has to release the flag before the signal, or the check at the
            // start would turn away every later refresh.
            self->m_isLingleDictionaryRefreshing = false;
            emit self->lingleDictionaryChanged();
            return;
        }
        self->refreshLingleDictionariesWith(token.token);
    });
}

void MainViewModel::refreshLingleDictionariesWith(const QString &token)
{
    QPointer<MainViewModel> self(this);
    m_services.lingleDictionaryCache->refresh(
        token, this, [self](const LingleDictionaryResult<QList<LingleDictionaryAccount>> &result) {
            if (!self)
                return;
            // A failed download leaves the published accounts and the selection as they were; only
            // the message and the flag change.
            if (!result.ok()) {
                self->m_lingleDictionaryMessage = result.error->errorDescription();
                self->m_isLingleDictionaryRefreshing = false;
                emit self->lingleDictionaryChanged();
                return;
            }
            const QList<LingleDictionaryAccount> &accounts = *result.value;
            // This already emits lingleDictionaryChanged while the flag is set and the progress
            // text still stands. The emit at the end is the one that shows the finished state.
            self->applyLingleDictionaryAccounts(accounts);
            // Adds up the words of all downloaded accounts, selected or not: two accounts with 300
            // and 200 words give "2アカウント・500語を更新しました".
            qint64 words = 0;
            for (const LingleDictionaryAccount &account : accounts)
                words += account.wordCount;
            const QLocale locale;
            self->m_lingleDictionaryMessage = locale.toString(qint64(accounts.size())) + QStringLiteral("アカウント・")
                                              + locale.toString(words) + QStringLiteral("語を更新しました");
            self->setStatus(QStringLiteral("リングル辞書を更新しました"), ApplicationStatusKind::result);
            self->m_isLingleDictionaryRefreshing = false;
            emit self->lingleDictionaryChanged();
        });
}

void MainViewModel::toggleLingleDictionaryAccount(const QString &accountID)
{
    const bool listed = std::any_of(m_lingleDictionaryAccounts.begin(), m_lingleDictionaryAccounts.end(),
                                    [&](const LingleDictionaryAccount &account) { return account.account == accountID; });
    // Only an account of the published list can be toggled, so a stale ID from the window cannot
    // enter the saved selection.
    if (!listed)
        return;
    // Deselecting is tried before the limit is checked, so it still works with two accounts
    // selected. A third account is refused with a banner, and nothing is saved, signalled or
    // applied.
    if (m_selectedLingleDictionaryAccountIDs.contains(accountID)) {
        m_selectedLingleDictionaryAccountIDs.remove(accountID);
    } else if (m_selectedLingleDictionaryAccountIDs.size() >= kMaximumSelectedLingleAccounts) {
        setErrorBannerOnSelectedSession(QStringLiteral("リングル辞書は最大") + QString::number(kMaximumSelectedLingleAccounts)
                                        + QStringLiteral("アカウントまで選択できます。"));
        return;
    } else {
        m_selectedLingleDictionaryAccountIDs.insert(accountID);
    }
    LingleDictionaryCache::saveSelectedAccounts(m_selectedLingleDictionaryAccountIDs);
    emit lingleDictionaryChanged();
    applyUserDictionaryToRecognition(m_services.userDictionaryStore->snapshot());
}

void MainViewModel::saveLingleSettings(const QString &accessToken, std::function<void(std::optional<QString>)> done)
{
    // Input of nothing but white space becomes empty here and so counts as removing the token.
    const QString trimmed = accessToken.trimmed();
    QPointer<MainViewModel> self(this);
    m_services.lingleCredentialStore->saveToken(
        trimmed, this, [self, trimmed, done](const std::optional<LingleCredentialError> &error) {
            if (error) {
                if (done)
                    done(error->errorDescription());
                return;
            }
            // Saving an empty token also clears the downloaded dictionaries, but only once the
            // save has succeeded. The outcome of the clearing is shown through the message and is
            // not passed to done.
            if (trimmed.isEmpty())
                self->clearLingleDictionaryCache();
            self->setStatus(QStringLiteral("リングル設定を保存しました"), ApplicationStatusKind::result);
            if (done)
                done(std::nullopt);
        });
}

void MainViewModel::clearLingleDictionaryCache()
{
    QPointer<MainViewModel> self(this);
    m_services.lingleDictionaryCache->clear(this, [self](const std::optional<LingleDictionaryCacheError> &error) {
        if (!self)
            return;
        if (!error) {
            // Publishing an empty list also empties the saved selection and applies the dictionary
            // without Lingle accounts.
            self->applyLingleDictionaryAccounts({});
            self->m_lingleDictionaryMessage = QStringLiteral("アクセストークンと端末内キャッシュを削除しました");
            emit self->lingleDictionaryChanged();
            return;
        }
        // The cache (and its manifest) stayed as it was: show what is still cached, and why it
        // was not removed, rather than reporting a removal that did not happen.
        self->m_lingleDictionaryMessage = error->errorDescription();
        emit self->lingleDictionaryChanged();
        self->loadLingleDictionaryCache();
    });
}

// A failed read reaches done as an empty string, so the caller cannot tell it from a missing
// token. done is called without a check and must be set.
void MainViewModel::loadStoredLingleAccessToken(QObject *context, std::function<void(QString)> done) const
{
    m_services.lingleCredentialStore->readToken(context, [done](const LingleTokenResult &token) {
        done(token.ok() ? token.token : QString());
    });
}

void MainViewModel::openLingleWordRegistration()
{
    // A handler supplied with the services takes precedence; the desktop's own URL handling is
    // used only without one.
    if (m_services.openURL)
        m_services.openURL(lingleWordRegistrationURL);
    else
        QDesktopServices::openUrl(lingleWordRegistrationURL);
}

} // namespace voxlane
