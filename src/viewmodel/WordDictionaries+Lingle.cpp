// The Lingle cloud dictionaries: the cached account list and the
// selection of at most two accounts whose words join the user's words in recognition, the
// download of the lists on request, the access token of the settings and clearing the cache.

#include "WordDictionaries.h"

#include "dictionary/LingleCredentialStore.h"
#include "dictionary/LingleDictionaryCache.h"
#include "dictionary/UserDictionaryStore.h"

#include <QLocale>

namespace voxlane {

namespace {

// Used for both the check and the message in toggleLingleDictionaryAccount, so the two cannot
// drift apart.
constexpr qsizetype kMaximumSelectedLingleAccounts = 2;

} // namespace

// The word registration page of the Lingle service. Its real address is for the project owner to
// supply; until then this placeholder is opened.
const QUrl WordDictionaries::lingleWordRegistrationURL(QStringLiteral("https://lingle.invalid/words/register"));

// The launch load publishes the cached list. It changes no word, so (unlike a refresh) it leaves
// the status line to the launch's own messages, such as the request to sign in.
void WordDictionaries::loadLingleDictionaryCache()
{
    QPointer<WordDictionaries> self(this);
    m_services.lingleCache.cachedAccounts(this, [self](const QList<LingleDictionaryAccount> &accounts) {
        if (self)
            self->publishLingleDictionaryAccounts(accounts, false);
    });
}

// The announcing route, taken after a download and after the cache is cleared.
void WordDictionaries::applyLingleDictionaryAccounts(const QList<LingleDictionaryAccount> &accounts)
{
    publishLingleDictionaryAccounts(accounts, true);
}

// Replaces the account list and brings everything that depends on it into line: selection, stored
// selection, views and recognition. The order matters, because applying the dictionary reads the
// selection, which must already be reduced to listed accounts.
void WordDictionaries::publishLingleDictionaryAccounts(const QList<LingleDictionaryAccount> &accounts, bool announce)
{
    m_lingleAccounts = accounts;
    QSet<QString> listed;
    for (const LingleDictionaryAccount &account : accounts)
        listed.insert(account.account);
    // Drops selected accounts that are no longer listed: with A and B selected and a new list of B
    // and C, only B stays selected. An empty list empties the selection, and the next line stores
    // that too.
    m_selectedLingleAccountIDs.intersect(listed);
    LingleDictionaryCache::saveSelectedAccounts(m_selectedLingleAccountIDs);
    emit lingleDictionaryChanged();
    // The user's own words may be unchanged, but the Lingle words may not be, so the dictionary is
    // applied again under a new revision.
    applyDictionaryToRecognition(m_services.store.snapshot(), announce);
}

// The result follows the order of the account list, not that of the selection, which is an
// unordered set.
QList<LingleDictionaryAccount> WordDictionaries::selectedLingleDictionaryAccounts() const
{
    QList<LingleDictionaryAccount> selected;
    for (const LingleDictionaryAccount &account : m_lingleAccounts) {
        if (m_selectedLingleAccountIDs.contains(account.account))
            selected.append(account);
    }
    return selected;
}

// Gives, for 12 enabled words, "Voxlane単語 12語", and with accounts A and B selected "Voxlane単語
// 12語＋リングル「A、B」". The number is written in the default locale's format.
QString WordDictionaries::lingleSelectionSummary() const
{
    const QString words = QStringLiteral("Voxlane単語 ") + QLocale().toString(enabledRegisteredWordCount());
    const QList<LingleDictionaryAccount> selected = selectedLingleDictionaryAccounts();
    if (selected.isEmpty())
        return words + QStringLiteral("語");
    QStringList names;
    for (const LingleDictionaryAccount &account : selected)
        names.append(account.displayName);
    return words + QStringLiteral("語＋リングル「") + names.join(QStringLiteral("、")) + QStringLiteral("」");
}

// Runs in two steps, reading the stored token and then downloading with it. The flag set here lets
// one refresh run at a time, so every way out of either step has to clear it, or later requests
// would be ignored.
void WordDictionaries::refreshLingleDictionaries()
{
    if (m_isLingleRefreshing)
        return;
    m_isLingleRefreshing = true;
    m_lingleMessage = QStringLiteral("リングル辞書を更新しています…");
    emit lingleDictionaryChanged();

    QPointer<WordDictionaries> self(this);
    m_services.lingleCredentials.readToken(this, [self](const LingleTokenResult &token) {
        if (!token.ok()) {
            self->m_lingleMessage = token.error().errorDescription();
            // No download follows without a token, so the refresh ends here and the flag is
            // released.
            self->m_isLingleRefreshing = false;
            emit self->lingleDictionaryChanged();
            return;
        }
        self->refreshLingleDictionariesWith(token.value());
    });
}

// Second step of refreshLingleDictionaries, which has already set the flag; this one clears it on
// failure as well as on success.
void WordDictionaries::refreshLingleDictionariesWith(const QString &token)
{
    QPointer<WordDictionaries> self(this);
    m_services.lingleCache.refresh(
        token, this, [self](const LingleDictionaryResult<QList<LingleDictionaryAccount>> &result) {
            if (!self)
                return;
            // A failed download changes only the message; the account list and the selection stay
            // as they were.
            if (!result.ok()) {
                self->m_lingleMessage = result.error().errorDescription();
                self->m_isLingleRefreshing = false;
                emit self->lingleDictionaryChanged();
                return;
            }
            const QList<LingleDictionaryAccount> &accounts = result.value();
            self->applyLingleDictionaryAccounts(accounts);
            // Sums the words of all downloaded accounts, not just the selected ones: two accounts
            // with 300 and 200 words give "2アカウント・500語を更新しました".
            qint64 words = 0;
            for (const LingleDictionaryAccount &account : accounts)
                words += account.wordCount;
            const QLocale locale;
            self->m_lingleMessage = locale.toString(qint64(accounts.size())) + QStringLiteral("アカウント・")
                                              + locale.toString(words) + QStringLiteral("語を更新しました");
            // Comes after the apply above, which posts a status of its own, so that this is the
            // last one posted in this callback.
            self->m_workspace.showStatus(QStringLiteral("リングル辞書を更新しました"), ApplicationStatusKind::result);
            // Cleared before the signal, so views that read the state in response see the refresh
            // as ended.
            self->m_isLingleRefreshing = false;
            emit self->lingleDictionaryChanged();
        });
}

// Selects or deselects one account, then stores the selection and applies it to recognition. An
// unknown ID or an attempt beyond the limit returns early and changes nothing.
void WordDictionaries::toggleLingleDictionaryAccount(const QString &accountID)
{
    const bool listed = std::any_of(m_lingleAccounts.begin(), m_lingleAccounts.end(),
                                    [&](const LingleDictionaryAccount &account) { return account.account == accountID; });
    if (!listed)
        return;
    // Deselecting is tested before the limit, so it still works when the selection is full. With A
    // and B selected, toggling C only shows the banner; toggling A leaves B, and then C fits.
    if (m_selectedLingleAccountIDs.contains(accountID)) {
        m_selectedLingleAccountIDs.remove(accountID);
    } else if (m_selectedLingleAccountIDs.size() >= kMaximumSelectedLingleAccounts) {
        m_workspace.showErrorBanner(QStringLiteral("リングル辞書は最大")
                                    + QString::number(kMaximumSelectedLingleAccounts)
                                    + QStringLiteral("アカウントまで選択できます。"));
        return;
    } else {
        m_selectedLingleAccountIDs.insert(accountID);
    }
    LingleDictionaryCache::saveSelectedAccounts(m_selectedLingleAccountIDs);
    emit lingleDictionaryChanged();
    // The words themselves are the same, but the selection feeds the vocabulary, so this raises
    // the revision and reaches the running recognitions.
    applyUserDictionaryToRecognition(m_services.store.snapshot());
}

// Saves the token without surrounding spaces. The callback may be empty; if set, it reports
// whether the token was saved, not how the clearing of the cache went.
void WordDictionaries::saveLingleSettings(const QString &accessToken, std::function<void(const Result<void, QString> &)> done)
{
    const QString trimmed = accessToken.trimmed();
    QPointer<WordDictionaries> self(this);
    m_services.lingleCredentials.saveToken(
        trimmed, this, [self, trimmed, done](const Result<void, LingleCredentialError> &saved) {
            if (!saved) {
                if (done)
                    done(saved.error().errorDescription());
                return;
            }
            // A blank entry, even one of spaces only, means the access is being removed, so the
            // downloaded dictionaries go as well.
            if (trimmed.isEmpty())
                self->clearLingleDictionaryCache();
            self->m_workspace.showStatus(QStringLiteral("リングル設定を保存しました"), ApplicationStatusKind::result);
            if (done)
                done(Result<void, QString>());
        });
}

void WordDictionaries::clearLingleDictionaryCache()
{
    QPointer<WordDictionaries> self(this);
    m_services.lingleCache.clear(this, [self](const Result<void, LingleDictionaryCacheError> &cleared) {
        if (!self)
            return;
        if (cleared) {
            // Publishing an empty list also empties and stores the selection, and applies the
            // dictionary again with no Lingle account selected.
            self->applyLingleDictionaryAccounts({});
            self->m_lingleMessage = QStringLiteral("アクセストークンと端末内キャッシュを削除しました");
            emit self->lingleDictionaryChanged();
            return;
        }
        // The cache (and its manifest) stayed as it was: show what is still cached, and why it
        // was not removed, rather than reporting a removal that did not happen.
        self->m_lingleMessage = cleared.error().errorDescription();
        emit self->lingleDictionaryChanged();
        // Reloading sets no message of its own, so the error text above stays visible beside the
        // accounts that are still cached.
        self->loadLingleDictionaryCache();
    });
}

void WordDictionaries::loadStoredLingleAccessToken(QObject *context, std::function<void(QString)> done) const
{
    m_services.lingleCredentials.readToken(context, [done](const LingleTokenResult &token) {
        // A read failure becomes an empty string, so the caller cannot tell it from an empty
        // token.
        done(token.ok() ? token.value() : QString());
    });
}

void WordDictionaries::openLingleWordRegistration()
{
    m_workspace.openInBrowser(lingleWordRegistrationURL);
}

} // namespace voxlane
