/*
 * Drives the dictionary part of the view model from a saved access token to the selected accounts,
 * and checks the messages, the recognition revision and the stored selection on the way. The cases
 * set the accounts on offer before they launch, then save a token, refresh and wait for the
 * running flag to drop, because a refresh ends only while the event loop turns. Selections are
 * compared both in the view model and in the cache's static storage, which outlives a single
 * launch. The remaining cases cover a clear that succeeds, a clear that fails and the page opened
 * in the browser.
 */
#include "DictionaryViewModelTest.h"

namespace voxlane::test {
namespace {

using LingleDictionaryFlowTest = DictionaryViewModelTest;

// Goes round the view model, so a check on it shows what the next launch will find.
QSet<QString> persistedSelection()
{
    return LingleDictionaryCache::selectedAccounts();
}

TEST_F(LingleDictionaryFlowTest, RefreshPublishesTheAccountsWithGroupedCounts)
{
    // Given as B, then A, while the list is expected to begin with A. The counts add up to 35 +
    // 1200 = 1235, large enough to need the grouping comma in the message.
    setLingleAccounts({{QStringLiteral("acc-b"), QStringLiteral("B"), 35}, {QStringLiteral("acc-a"), QStringLiteral("A"), 1200}});
    MainViewModel &model = launchDictionary();
    QString statusWhenSaved;
    ASSERT_TRUE(saveLingleSettings(model, QStringLiteral("  tk\n"), &statusWhenSaved));
    EXPECT_EQ(statusWhenSaved, QStringLiteral("リングル設定を保存しました"));
    // The blanks and the line break around the token are gone once it is stored.
    EXPECT_EQ(storedLingleAccessToken(model), QStringLiteral("tk"));

    model.wordDictionaries().refreshLingleDictionaries();
    // Checked before the event loop runs again, so the call itself must set the flag and the
    // message.
    EXPECT_TRUE(model.wordDictionaries().isLingleDictionaryRefreshing());
    EXPECT_EQ(model.wordDictionaries().lingleDictionaryMessage(), QStringLiteral("リングル辞書を更新しています…"));
    model.wordDictionaries().refreshLingleDictionaries(); // a second request while one runs does nothing
    ASSERT_TRUE(waitUntil([&] { return !model.wordDictionaries().isLingleDictionaryRefreshing(); }));
    EXPECT_EQ(model.wordDictionaries().lingleDictionaryMessage(), QStringLiteral("2アカウント・1,235語を更新しました"));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("リングル辞書を更新しました"));
    ASSERT_EQ(model.wordDictionaries().lingleDictionaryAccounts().size(), 2);
    EXPECT_EQ(model.wordDictionaries().lingleDictionaryAccounts()[0].displayName, QStringLiteral("A"));

    // A failing download keeps the cache and shows the error text.
    ASSERT_TRUE(saveLingleSettings(model, QStringLiteral("unknown")));
    model.wordDictionaries().refreshLingleDictionaries();
    ASSERT_TRUE(waitUntil([&] { return !model.wordDictionaries().isLingleDictionaryRefreshing(); }));
    // Only the status code is looked for; the wording around it stays free.
    EXPECT_TRUE(model.wordDictionaries().lingleDictionaryMessage()->contains(QStringLiteral("401"))) << model.wordDictionaries().lingleDictionaryMessage()->toStdString();
    EXPECT_EQ(model.wordDictionaries().lingleDictionaryAccounts().size(), 2);
}

TEST_F(LingleDictionaryFlowTest, SelectionIsLimitedToTwoAccountsAndSummarised)
{
    setLingleAccounts({{QStringLiteral("acc-a"), QStringLiteral("A"), 1},
                       {QStringLiteral("acc-b"), QStringLiteral("B"), 1},
                       {QStringLiteral("acc-c"), QStringLiteral("C"), 1}});
    MainViewModel &model = launchDictionary();
    // The accounts must be listed before they are toggled: an unlisted one is ignored, as the end
    // of this case shows.
    refreshLingle(model);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(model.wordDictionaries().addUserDictionaryWord(QStringLiteral("語%1").arg(i), QStringLiteral("ご")));
    ASSERT_TRUE(model.wordDictionaries().setUserDictionaryWordEnabled(model.wordDictionaries().registeredWords()[0].id, false));
    // Only enabled words count: three added, one switched off, two left.
    EXPECT_EQ(model.wordDictionaries().lingleSelectionSummary(), QStringLiteral("Voxlane単語 2語"));

    // Taken after the word edits, so that only the toggles below count towards the difference.
    const qint64 revision = model.wordDictionaries().recognitionDictionaryRevision();
    model.wordDictionaries().toggleLingleDictionaryAccount(QStringLiteral("acc-b"));
    model.wordDictionaries().toggleLingleDictionaryAccount(QStringLiteral("acc-a"));
    EXPECT_EQ(model.wordDictionaries().recognitionDictionaryRevision(), revision + 2);
    // B was chosen before A, yet the summary names A first: the order of the toggles does not
    // show.
    EXPECT_EQ(model.wordDictionaries().lingleSelectionSummary(), QStringLiteral("Voxlane単語 2語＋リングル「A、B」"));
    // A third account is refused as a whole: the selection and the revision stay as they were, and
    // a banner gives the limit.
    model.wordDictionaries().toggleLingleDictionaryAccount(QStringLiteral("acc-c"));
    EXPECT_EQ(model.wordDictionaries().selectedLingleDictionaryAccountIDs(), (QSet<QString>{"acc-a", "acc-b"}));
    EXPECT_EQ(model.wordDictionaries().recognitionDictionaryRevision(), revision + 2);
    ASSERT_TRUE(model.currentSessionBanner().has_value());
    EXPECT_EQ(model.currentSessionBanner()->message, QStringLiteral("リングル辞書は最大2アカウントまで選択できます。"));

    // Toggling a selected account takes it out and frees one of the two places, so acc-c is
    // accepted now: {a, b} becomes {b}, then {b, c}.
    model.wordDictionaries().toggleLingleDictionaryAccount(QStringLiteral("acc-a"));
    model.wordDictionaries().toggleLingleDictionaryAccount(QStringLiteral("acc-c"));
    EXPECT_EQ(persistedSelection(), (QSet<QString>{"acc-b", "acc-c"}));
    // An account that is not listed changes nothing.
    model.wordDictionaries().toggleLingleDictionaryAccount(QStringLiteral("acc-x"));
    EXPECT_EQ(persistedSelection(), (QSet<QString>{"acc-b", "acc-c"}));
}

TEST_F(LingleDictionaryFlowTest, LaunchPrunesTheSelectionToTheCachedAccounts)
{
    // The first launch exists only to fill the cache that the second one reads; its reference ends
    // with the block.
    setLingleAccounts({{QStringLiteral("acc-a"), QStringLiteral("A"), 1}});
    {
        MainViewModel &model = launchDictionary();
        refreshLingle(model);
    }
    // Written past the view model: acc-gone stands for a choice whose account is not in the cache.
    LingleDictionaryCache::saveSelectedAccounts({QStringLiteral("acc-a"), QStringLiteral("acc-gone")});
    MainViewModel &model = launchDictionary();
    ASSERT_TRUE(waitUntil([&] { return !model.wordDictionaries().lingleDictionaryAccounts().isEmpty(); }));
    EXPECT_EQ(model.wordDictionaries().selectedLingleDictionaryAccountIDs(), QSet<QString>{QStringLiteral("acc-a")});
    // The pruned selection is also written back, not just corrected in memory.
    EXPECT_EQ(persistedSelection(), QSet<QString>{QStringLiteral("acc-a")});
}

TEST_F(LingleDictionaryFlowTest, SavingABlankTokenRemovesTokenAndCache)
{
    setLingleAccounts({{QStringLiteral("acc-a"), QStringLiteral("A"), 4}});
    MainViewModel &model = launchDictionary();
    refreshLingle(model);
    model.wordDictionaries().toggleLingleDictionaryAccount(QStringLiteral("acc-a"));
    // Makes sure the folder is there first, so that its absence at the end proves a removal.
    ASSERT_TRUE(QFileInfo::exists(lingleFolder()));

    QString statusWhenSaved;
    // Nothing is left of this token after trimming, which makes the save a request to clear.
    ASSERT_TRUE(saveLingleSettings(model, QStringLiteral(" \n "), &statusWhenSaved));
    EXPECT_EQ(statusWhenSaved, QStringLiteral("リングル設定を保存しました"));
    EXPECT_EQ(storedLingleAccessToken(model), QString());
    ASSERT_TRUE(waitUntil([&] { return model.wordDictionaries().lingleDictionaryAccounts().isEmpty(); }));
    EXPECT_EQ(model.wordDictionaries().lingleDictionaryMessage(), QStringLiteral("アクセストークンと端末内キャッシュを削除しました"));
    EXPECT_TRUE(model.wordDictionaries().selectedLingleDictionaryAccountIDs().isEmpty());
    EXPECT_TRUE(persistedSelection().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(lingleFolder()));
}

// A cache that cannot be removed is reported, never shown as removed.
TEST_F(LingleDictionaryFlowTest, AFailedClearIsReported)
{
    // The services are built by hand here because the cache has to be replaced before the launch
    // takes them.
    MainViewModelServices services = makeDictionaryServices();
    // Nobody, not even the superuser, can delete the entries of /proc.
    services.lingleDictionaryCache = std::make_unique<LingleDictionaryCache>(QStringLiteral("/proc/self/fdinfo"),
                                                                             QUrl(), m_clock);
    MainViewModel &model = launch(std::move(services));
    ASSERT_TRUE(saveLingleSettings(model, QStringLiteral("  ")));
    ASSERT_TRUE(waitUntil([&] { return model.wordDictionaries().lingleDictionaryMessage().has_value(); }));
    // Only the start is compared, which leaves room for a cause after it.
    EXPECT_TRUE(model.wordDictionaries().lingleDictionaryMessage()->startsWith(QStringLiteral("リングル辞書の端末内キャッシュを削除できませんでした")))
        << model.wordDictionaries().lingleDictionaryMessage()->toStdString();
}

TEST_F(LingleDictionaryFlowTest, WordRegistrationPageOpensInTheBrowser)
{
    MainViewModel &model = launchDictionary();
    model.wordDictionaries().openLingleWordRegistration();
    // Exactly one address may be opened for one request.
    ASSERT_EQ(m_openedURLs.size(), 1);
    EXPECT_EQ(m_openedURLs[0].scheme(), QStringLiteral("https"));
}

} // namespace
} // namespace voxlane::test
