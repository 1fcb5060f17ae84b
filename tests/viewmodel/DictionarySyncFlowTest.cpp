#include "DictionaryViewModelTest.h"

namespace voxlane::test {
namespace {

using DictionarySyncFlowTest = DictionaryViewModelTest;

TEST_F(DictionarySyncFlowTest, SignedOutRequestsStayLocal)
{
    MainViewModel &model = launchDictionary();
    ASSERT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
    ASSERT_TRUE(model.wordDictionaries().addUserDictionaryWord(QStringLiteral("東京"), QStringLiteral("とうきょう")));
    model.wordDictionaries().syncUserDictionary();
    EXPECT_EQ(model.wordDictionaries().userDictionarySyncStatus(), UserDictionarySyncStatus::localOnly());
    EXPECT_FALSE(model.wordDictionaries().isUserDictionarySyncRunning());
    EXPECT_TRUE(dictionaryRequests().isEmpty());
}

// The sign-in starts a run: 250 queued words go out as 100, 100 and 50, each batch after the
// previous acknowledgement, then the changes after revision 0 are fetched.
TEST_F(DictionarySyncFlowTest, QueuedChangesArePushedInBatchesThenChangesFetched)
{
    queueAccountWords(250);
    MainViewModel &model = launchSignedIn();
    ASSERT_TRUE(waitUntil([&] { return isSynced(model); }));
    EXPECT_FALSE(model.wordDictionaries().isUserDictionarySyncRunning());

    const QList<QJsonArray> batches = pushedBatches();
    ASSERT_EQ(batches.size(), 3);
    EXPECT_EQ(batches[0].size(), 100);
    EXPECT_EQ(batches[1].size(), 100);
    EXPECT_EQ(batches[2].size(), 50);
    EXPECT_EQ(batches[0][0][QStringLiteral("sequence")].toInt(), 1);
    EXPECT_EQ(batches[2][49][QStringLiteral("sequence")].toInt(), 250);
    EXPECT_EQ(dictionaryRequests(), (QStringList{"sync", "sync", "sync", "changes?0"}));

    const UserDictionaryStore::Document stored = accountDocument();
    EXPECT_TRUE(stored.pendingMutations.isEmpty());
    EXPECT_EQ(stored.serverRevision, 250);
    EXPECT_EQ(model.wordDictionaries().registeredWords().size(), 250);
}

// A word added while the fetch is under way is pushed by the same run after the merge, and a
// second fetch follows before the run reports synced.
TEST_F(DictionarySyncFlowTest, AWordAddedDuringTheFetchIsPushedByTheSameRun)
{
    // The fetches' answers wait at the stand-in until the word has been added.
    backend().script({{"method", "GET"}, {"path", "/dictionary/changes"}, {"hold", "changes"},
                      {"json", QJsonObject{{"revision", 0}, {"changes", QJsonArray{}}}}});
    MainViewModel &model = launchSignedIn();
    ASSERT_TRUE(waitUntil([&] { return !backend().requests(QStringLiteral("/dictionary/changes")).isEmpty(); }));
    ASSERT_TRUE(model.wordDictionaries().isUserDictionarySyncRunning());
    ASSERT_TRUE(model.wordDictionaries().addUserDictionaryWord(QStringLiteral("渋谷"), QStringLiteral("しぶや")));
    EXPECT_TRUE(std::holds_alternative<UserDictionarySyncStatus::Syncing>(model.wordDictionaries().userDictionarySyncStatus().value))
        << "the running run carries the new word; no second run starts";
    backend().release(QStringLiteral("changes"));

    ASSERT_TRUE(waitUntil([&] { return isSynced(model); })) << model.wordDictionaries().userDictionarySyncStatus().label().toStdString();
    EXPECT_EQ(dictionaryRequests(), (QStringList{"changes?0", "sync", "changes?0"}));
    ASSERT_EQ(pushedBatches().size(), 1);
    EXPECT_EQ(pushedBatches()[0][0][QStringLiteral("written")].toString(), QStringLiteral("渋谷"));
    EXPECT_TRUE(accountDocument().pendingMutations.isEmpty());
}

// The second of three batches fails: the first stays acknowledged, the rest stays queued, and
// the status carries the server's message.
TEST_F(DictionarySyncFlowTest, AFailedBatchKeepsTheRestQueued)
{
    queueAccountWords(250);
    backend().script({{"method", "POST"}, {"path", "/dictionary/sync"},
                      {"json", QJsonObject{{"revision", 100}, {"acceptedThroughSequence", 100}}}});
    backend().script({{"method", "POST"}, {"path", "/dictionary/sync"}, {"status", 503},
                      {"json", QJsonObject{{"error", QJsonObject{{"code", "UNAVAILABLE"}, {"message", "只今混み合っています。"}}}}}});
    MainViewModel &model = launchSignedIn();
    ASSERT_TRUE(waitUntil([&] {
        return std::holds_alternative<UserDictionarySyncStatus::Failed>(model.wordDictionaries().userDictionarySyncStatus().value);
    }));
    EXPECT_EQ(model.wordDictionaries().userDictionarySyncStatus(),
              (UserDictionarySyncStatus{UserDictionarySyncStatus::Failed{QStringLiteral("只今混み合っています。")}}));
    EXPECT_EQ(pushedBatches().size(), 2);
    const UserDictionaryStore::Document stored = accountDocument();
    ASSERT_EQ(stored.pendingMutations.size(), 150);
    EXPECT_EQ(stored.pendingMutations.first().sequence, 101);
    EXPECT_FALSE(model.wordDictionaries().isUserDictionarySyncRunning());

    // Nothing is retried by itself; the next request pushes the rest.
    model.wordDictionaries().syncUserDictionary();
    ASSERT_TRUE(waitUntil([&] { return isSynced(model); }));
    EXPECT_EQ(pushedBatches().size(), 4);
    EXPECT_TRUE(accountDocument().pendingMutations.isEmpty());
}

// An acknowledgement that removes nothing ends the run with a failure instead of pushing the same
// batch forever.
TEST_F(DictionarySyncFlowTest, AnAcknowledgementThatRemovesNothingStopsTheRun)
{
    queueAccountWords(3);
    backend().script({{"method", "POST"}, {"path", "/dictionary/sync"}, {"times", 5},
                      {"json", QJsonObject{{"revision", 0}, {"acceptedThroughSequence", 0}}}});
    MainViewModel &model = launchSignedIn();
    ASSERT_TRUE(waitUntil([&] {
        return std::holds_alternative<UserDictionarySyncStatus::Failed>(model.wordDictionaries().userDictionarySyncStatus().value);
    }));
    EXPECT_EQ(pushedBatches().size(), 1);
    EXPECT_EQ(accountDocument().pendingMutations.size(), 3);
}

// Signing out while a push is outstanding: the answer is dropped without acknowledgement and the
// status stays as the sign-out set it.
TEST_F(DictionarySyncFlowTest, SignOutDuringAPushDropsItsAnswer)
{
    queueAccountWords(5);
    // The push's answer goes out only once the sign-out is done.
    backend().script({{"method", "POST"}, {"path", "/dictionary/sync"}, {"hold", "push"},
                      {"json", QJsonObject{{"revision", 5}, {"acceptedThroughSequence", 5}}}});
    MainViewModel &model = launchSignedIn();
    const auto pushes = [&] { return backend().requests(QStringLiteral("/dictionary/sync")); };
    ASSERT_TRUE(waitUntil([&] { return !pushes().isEmpty(); }));
    model.account().logout();
    ASSERT_TRUE(waitUntil([&] { return !model.account().isAuthenticated(); }));
    EXPECT_EQ(model.wordDictionaries().userDictionarySyncStatus(), UserDictionarySyncStatus::localOnly());
    EXPECT_FALSE(model.wordDictionaries().isUserDictionarySyncRunning());
    backend().release(QStringLiteral("push"));
    ASSERT_TRUE(waitUntil([&] { return pushes().first()[QStringLiteral("finished")].toBool(); }));
    runEventsFor(std::chrono::milliseconds(200)); // for the sent answer to reach a client still listening
    EXPECT_EQ(model.wordDictionaries().userDictionarySyncStatus(), UserDictionarySyncStatus::localOnly());
    EXPECT_EQ(accountDocument().pendingMutations.size(), 5) << "the dropped answer acknowledged nothing";
}

// The installation's identifier is read again once an account is deleted: the next account's
// pushes carry the identifier stored then, not the one read at launch.
TEST_F(DictionarySyncFlowTest, AfterAnAccountDeletionPushesCarryTheIdentifierStoredThen)
{
    MainViewModel &model = launchSignedIn();
    ASSERT_TRUE(waitUntil([&] { return isSynced(model); }));
    ASSERT_TRUE(model.wordDictionaries().addUserDictionaryWord(QStringLiteral("東京"), QStringLiteral("とうきょう")));
    ASSERT_TRUE(waitUntil([&] { return isSynced(model) && pushedBatches().size() == 1; }));
    const auto pushedDevice = [&](qsizetype index) {
        return QJsonDocument::fromJson(backend().requests(QStringLiteral("/dictionary/sync"))[index][QStringLiteral("body")]
                                           .toString()
                                           .toUtf8())
            .object()[QStringLiteral("deviceID")]
            .toString();
    };
    const QString launchDevice = pushedDevice(0);
    const QString replaced = QStringLiteral("0F3A6C2E-9B1D-4E57-8A20-5C6D7E8F9012");
    ASSERT_NE(launchDevice, replaced);
    QSettings().setValue(QStringLiteral("dictionary.sync.deviceID"), replaced.toLower());

    const auto deleted =
        awaitResult<AccountFlowResult<std::monostate>>([&](auto done) { model.account().deleteAccount(done); });
    ASSERT_TRUE(deleted.ok()) << deleted.errorDescription().toStdString();
    // Signing in again (the backend knows the account anew) and adding a word pushes it.
    backend().reset();
    ASSERT_TRUE(signInThroughAccountSheet(model));
    ASSERT_TRUE(waitUntil([&] { return !model.wordDictionaries().isUserDictionarySyncRunning(); }));
    ASSERT_TRUE(model.wordDictionaries().addUserDictionaryWord(QStringLiteral("渋谷"), QStringLiteral("しぶや")));
    ASSERT_TRUE(waitUntil([&] { return isSynced(model) && pushedBatches().size() == 1; }));
    EXPECT_EQ(pushedBatches()[0][0][QStringLiteral("written")].toString(), QStringLiteral("渋谷"));
    EXPECT_EQ(pushedDevice(0), replaced);
}

} // namespace
} // namespace voxlane::test
