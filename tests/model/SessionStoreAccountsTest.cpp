// Account activation with owners for ownerless documents, remembered current sessions, and the
// journalled deletion of an account's sessions.

#include "SessionStoreTestSupport.h"

#include "model/SortOrders.h"

#include <QJsonArray>

#include <algorithm>
#include <latch>
#include <thread>

using namespace voxlane;
using namespace store_test;

namespace {

// Every test gets a fresh fixture, so its folders start out unshared. The tests open the store
// themselves, because some documents must be on disk before it opens and others must appear behind
// an already active account. The path helpers repeat the store's layout: one folder per session,
// named by its id, with the document inside.
class SessionStoreAccountsTest : public ::testing::Test
{
protected:
    StoreFolders folders;

    std::unique_ptr<SessionStore> openStore()
    {
        return std::make_unique<SessionStore>(folders.root(), folders.legacyRoot());
    }
    QString folderOf(const QUuid &id) const { return folders.root() + u'/' + uuidText(id); }
    QString fileOf(const QUuid &id) const { return folderOf(id) + "/session.json"; }
    QString currentSessionsFile() const { return folders.root() + "/account-current-sessions.json"; }
    QString journalFile() const { return folders.root() + "/pending-account-deletions.json"; }

    // Writes a document as another program would: as given, without the store.
    void place(const VoxlaneSession &session) { writeBytes(fileOf(session.id), storedText(session)); }
};

TEST_F(SessionStoreAccountsTest, NoAccountMeansNothingIsVisible)
{
    const auto store = openStore();
    const VoxlaneSession session = makeTestSession(uuid(1));
    place(session);
    // An absent account and a present but null string count alike as no account. Activation still
    // succeeds in both cases; it just leaves no active account, so the placed session is neither
    // accessible nor listed.
    for (const std::optional<QString> &account : {std::optional<QString>(), std::optional<QString>(QString())}) {
        ASSERT_STORE_OK(store->activateAccount(account));
        EXPECT_FALSE(store->accountID().has_value());
        EXPECT_FALSE(store->isAccessible(session));
        EXPECT_TRUE(store->listSummaries().isEmpty());
    }
    // The same store now lists the document, so the earlier calls hid it without dropping it.
    // Clearing the account below hides it again with no reopening.
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
    EXPECT_EQ(store->accountID(), QStringLiteral("A"));
    EXPECT_EQ(store->listSummaries().size(), 1);
    store->clearAccount();
    EXPECT_TRUE(store->listSummaries().isEmpty());
}

TEST_F(SessionStoreAccountsTest, OwnerlessSessionsAreClaimedAndChildrenFollowTheirSource)
{
    const VoxlaneSession source = makeTestSession(uuid(1), std::nullopt, "元");
    const VoxlaneSession translation = childOf(source, uuid(2), VoxlaneSessionRole::translation);
    const VoxlaneSession foreignSource = makeTestSession(uuid(3), QStringLiteral("B"), "他");
    // The owner is reset so that it has to come from the source. Session 4 names session 3, which
    // belongs to B, so it must go to B although A is the account being activated.
    VoxlaneSession foreignChild = childOf(foreignSource, uuid(4), VoxlaneSessionRole::subtitle);
    foreignChild.ownerAccountID.reset();
    // Two steps from a root: session 5 follows 2, which follows 1. No owner turns up along the
    // way, so the whole chain goes to the activating account A.
    VoxlaneSession grandchild = childOf(translation, uuid(5), VoxlaneSessionRole::subtitle);
    grandchild.ownerAccountID.reset();
    VoxlaneSession orphan = childOf(makeTestSession(uuid(99)), uuid(6), VoxlaneSessionRole::translation);
    orphan.ownerAccountID = QString(); // empty counts as none
    for (const VoxlaneSession &session : {source, translation, foreignSource, foreignChild, grandchild, orphan})
        place(session);
    // A member this program does not know survives the rewrite.
    QJsonObject withExtra = readObject(fileOf(source.id));
    withExtra.insert("futureKey", QJsonArray{1, "two"});
    writeBytes(fileOf(source.id), QJsonDocument(withExtra).toJson());

    const auto store = openStore();
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));

    // Reads the owner from the file, not from the store's memory, so the checks prove that the
    // claim was written out. A missing owner reads as an empty string and fails the comparisons.
    const auto ownerOf = [&](const VoxlaneSession &session) {
        return readObject(fileOf(session.id)).value("ownerAccountID").toString();
    };
    EXPECT_EQ(ownerOf(source), "A");
    EXPECT_EQ(ownerOf(translation), "A");
    EXPECT_EQ(ownerOf(grandchild), "A");
    EXPECT_EQ(ownerOf(foreignSource), "B");
    EXPECT_EQ(ownerOf(foreignChild), "B");
    EXPECT_EQ(ownerOf(orphan), "A"); // its source is not in the store
    EXPECT_EQ(readObject(fileOf(source.id)).value("futureKey"), (QJsonArray{1, "two"}));
    // Rewritten in the stored form: pretty, keys sorted.
    EXPECT_EQ(readBytes(fileOf(source.id)),
              writeStoredJson(readObject(fileOf(source.id)), StoredJsonStyle::PrettySorted).value());
    // A document that had its owner is not touched.
    EXPECT_EQ(readBytes(fileOf(foreignSource.id)), storedText(foreignSource));

    // Sessions 1, 2, 5 and 6 are now A's. Sessions 3 and 4 are B's and stay out of the list.
    EXPECT_EQ(store->listSummaries().size(), 4);
}

TEST_F(SessionStoreAccountsTest, SourcesNamingEachOtherBlockTheActivation)
{
    // Both documents are ownerless and each names the other as its source, so following sources
    // goes 1, 2, 1 and reaches neither an owner nor a root.
    VoxlaneSession first = makeTestSession(uuid(1), std::nullopt);
    VoxlaneSession second = makeTestSession(uuid(2), std::nullopt);
    first.sessionRole = second.sessionRole = VoxlaneSessionRole::subtitle;
    first.subtitleMetadata = SubtitleSessionMetadata{second.id, second.id};
    second.subtitleMetadata = SubtitleSessionMetadata{first.id, first.id};
    // B is activated while the store is still empty. Placing the pair first would make this
    // activation meet the same loop, and there would be no previous account whose loss could be
    // checked.
    const auto store = openStore();
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("B")));
    place(first);
    place(second);

    const SessionStoreStatus activated = store->activateAccount(QStringLiteral("A"));
    ASSERT_FALSE(activated.ok());
    EXPECT_EQ(activated.error().kind(), SessionStoreError::Kind::accountAccessDenied);
    EXPECT_FALSE(store->accountID().has_value()); // the previous account is gone too
    // The failed activation wrote no owner into the document: its bytes are those that were
    // placed.
    EXPECT_EQ(readBytes(fileOf(first.id)), storedText(first));
}

// One damaged document never blocks the store: activation skips it and leaves it as it is.
TEST_F(SessionStoreAccountsTest, DocumentsThatCannotBeReadAreSkipped)
{
    const VoxlaneSession ownerless = makeTestSession(uuid(1), std::nullopt);
    place(ownerless);
    // Five ways to be unreadable: an object without members, an array, text that is not JSON, an
    // id that is no UUID and an id that is a number. They go into the folders of sessions 10 to
    // 14.
    const QByteArray damaged[] = {"{}", "[1,2]", "not json", R"({"id":"nope","title":"x"})", R"({"id":7})"};
    for (quint32 i = 0; i < std::size(damaged); ++i)
        writeBytes(fileOf(uuid(10 + i)), damaged[i]);
    // A plain file lies where session folders are expected. It must not stop the scan of the root.
    writeBytes(folders.root() + "/stray-file", "x");
    QDir().mkpath(folderOf(uuid(20)) + "/session.json"); // a folder where the document should be

    const auto store = openStore();
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
    EXPECT_EQ(store->accountID(), QStringLiteral("A"));
    EXPECT_EQ(readObject(fileOf(ownerless.id)).value("ownerAccountID").toString(), "A");
    // Byte equality shows that skipping a document also means not rewriting, repairing or removing
    // it.
    for (quint32 i = 0; i < std::size(damaged); ++i)
        EXPECT_EQ(readBytes(fileOf(uuid(10 + i))), damaged[i]);
    EXPECT_EQ(store->listSummaries().size(), 1);
}

// The activation hands the account's rows out while it reads the store: together they are the
// list, ownerless documents (claimed at the end) and other accounts' sessions left out.
TEST_F(SessionStoreAccountsTest, TheActivationHandsOutTheAccountsRowsAsItReads)
{
    // The dates rise by one second per session, from 09:00:01 to 09:00:40, so prepending builds
    // the list newest first, with session 40 at the front. Distinct dates leave no ties in the
    // order.
    QList<SessionSummary> expected;
    for (quint32 i = 1; i <= 40; ++i) {
        const VoxlaneSession session = makeTestSession(uuid(i), QStringLiteral("A"), QStringLiteral("会議"),
                                                       date("2025-03-14T09:00:00Z").addSecs(i));
        place(session);
        expected.prepend(makeSessionSummary(session));
    }
    place(makeTestSession(uuid(100), QStringLiteral("B")));
    const VoxlaneSession ownerless = makeTestSession(uuid(101), std::nullopt);
    place(ownerless);

    const auto store = openStore();
    QList<SessionSummary> handedOut;
    // The callback must not be given an empty batch. The rows are read right after the call
    // returns, so all batches have to be delivered by then.
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A"), [&](const QList<SessionSummary> &batch) {
        EXPECT_FALSE(batch.isEmpty());
        handedOut.append(batch);
    }));
    // The batches carry no promised order across the whole store, so the rows are sorted with the
    // list's own order before they are compared.
    std::stable_sort(handedOut.begin(), handedOut.end(), sessionSummaryNewestFirstOrder);
    EXPECT_EQ(handedOut, expected);
    // The complete list also holds the document claimed at the end.
    QList<SessionSummary> listed = store->listSummaries();
    // 41 is A's 40 sessions plus the claimed session 101; B's session 100 is missing. Taking 101
    // out by its id leaves the other rows in their listed order, wherever it stood.
    ASSERT_EQ(listed.size(), 41);
    listed.removeIf([](const SessionSummary &summary) { return summary.id == uuid(101); });
    EXPECT_EQ(listed, expected);
}

// A sign-in for one account while the launch activates another: both reach the store at once.
// The ownerless documents go to one of them, all together, and each is listed for its owner only.
TEST_F(SessionStoreAccountsTest, TwoActivationsAtOnceGiveTheOwnerlessSessionsToOneAccount)
{
    // Many documents make each activation last longer, so the two are more likely to overlap. The
    // trials repeat because the interleaving differs from run to run.
    constexpr quint32 kSessions = 300;
    for (int trial = 0; trial < 5; ++trial) {
        SCOPED_TRACE(trial);
        // Each trial needs new folders: after one trial every document has an owner and there
        // would be nothing left to compete for.
        StoreFolders trialFolders;
        const QString root = trialFolders.root();
        const auto fileOfSession = [&](quint32 n) { return root + u'/' + uuidText(uuid(n)) + "/session.json"; };
        for (quint32 n = 1; n <= kSessions; ++n)
            writeBytes(fileOfSession(n), storedText(makeTestSession(uuid(n), std::nullopt)));

        SessionStore store(root, trialFolders.legacyRoot());
        // Each thread counts the latch down and waits, so neither calls the store before both are
        // running.
        std::latch start(2);
        const auto activate = [&](const QString &account) {
            start.arrive_and_wait();
            EXPECT_TRUE(store.activateAccount(account).ok());
        };
        std::thread first(activate, QStringLiteral("A"));
        std::thread second(activate, QStringLiteral("B"));
        // Both threads must have ended before the files are read, and before the store and the
        // latch they use go out of scope.
        first.join();
        second.join();

        // Either account may win. Session 1 tells which one did, and the other 299 documents must
        // agree; a mixture would mean that both activations had claimed documents.
        const QString owner = readObject(fileOfSession(1)).value("ownerAccountID").toString();
        ASSERT_TRUE(owner == "A" || owner == "B") << owner.toStdString();
        for (quint32 n = 1; n <= kSessions; ++n)
            ASSERT_EQ(readObject(fileOfSession(n)).value("ownerAccountID").toString(), owner) << n;
        QMap<QString, QSet<QUuid>> listed;
        // The list covers the active account alone, so the accounts are activated one after the
        // other. By now every document has an owner, so these activations have nothing to claim.
        for (const QString account : {"A", "B"}) {
            ASSERT_STORE_OK(store.activateAccount(account));
            for (const SessionSummary &summary : store.listSummaries())
                listed[account].insert(summary.id);
        }
        EXPECT_EQ(listed.value(owner).size(), kSessions);
        EXPECT_TRUE(listed.value(owner == "A" ? "B" : "A").isEmpty());
    }
}

TEST_F(SessionStoreAccountsTest, RememberedCurrentSessionPerAccount)
{
    const auto store = openStore();
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
    const VoxlaneSession mine = makeTestSession(uuid(0xa1));
    ASSERT_STORE_OK(store->save(mine));
    // B's session is written straight to disk because A is the active account here.
    place(makeTestSession(uuid(0xb1), QStringLiteral("B")));

    EXPECT_FALSE(store->currentSessionID("A").has_value());
    ASSERT_STORE_OK(store->setCurrentSessionID(mine.id, "A"));
    // The file is compact JSON that maps the account to the session id in upper case: 0xa1 becomes
    // 000000A1 in the first group.
    EXPECT_EQ(readBytes(currentSessionsFile()), QByteArray(R"({"A":"000000A1-0000-4000-8000-000000000000"})"));
    EXPECT_EQ(store->currentSessionID("A"), mine.id);

    // Three refusals: a session that belongs to B, an account that is not active, and an id
    // without a document. The last is a file system error, not a denial.
    EXPECT_EQ(store->setCurrentSessionID(uuid(0xb1), "A").error().kind(), SessionStoreError::Kind::accountAccessDenied);
    EXPECT_EQ(store->setCurrentSessionID(mine.id, "B").error().kind(), SessionStoreError::Kind::accountAccessDenied);
    EXPECT_EQ(store->setCurrentSessionID(uuid(0xc1), "A").error().kind(), SessionStoreError::Kind::fileSystem);
    EXPECT_FALSE(store->currentSessionID("B").has_value());

    // Account B's entry is kept beside A's; keys in a fixed order.
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("B")));
    ASSERT_STORE_OK(store->setCurrentSessionID(uuid(0xb1), "B"));
    EXPECT_EQ(readBytes(currentSessionsFile()),
              QByteArray(R"({"A":"000000A1-0000-4000-8000-000000000000","B":"000000B1-0000-4000-8000-000000000000"})"));
    EXPECT_FALSE(store->currentSessionID("A").has_value()); // not the active account

    // A damaged file counts as empty and is replaced by the next write.
    writeBytes(currentSessionsFile(), "{\"B\":\"not a uuid\"}");
    // A value that is no UUID reads as nothing remembered, not as an error.
    EXPECT_FALSE(store->currentSessionID("B").has_value());
    ASSERT_STORE_OK(store->setCurrentSessionID(uuid(0xb1), "B"));
    EXPECT_EQ(readBytes(currentSessionsFile()), QByteArray(R"({"B":"000000B1-0000-4000-8000-000000000000"})"));
}

TEST_F(SessionStoreAccountsTest, InitialSession)
{
    const auto summary = [](quint32 n, const QString &title, VoxlaneSessionRole role = VoxlaneSessionRole::source,
                            VoxlaneSessionType type = VoxlaneSessionType::live) {
        SessionSummary s;
        s.id = uuid(n);
        s.title = title;
        s.sessionRole = role;
        s.sessionType = type;
        return s;
    };
    // Session 2 has the wrong role and session 3 the wrong type, although both carry the default
    // title. Sessions 4 and 5 match in full, so the order decides between them.
    const QList<SessionSummary> summaries{summary(1, "会議"), summary(2, "デフォルト", VoxlaneSessionRole::translation),
                                          summary(3, "デフォルト", VoxlaneSessionRole::source, VoxlaneSessionType::media),
                                          summary(4, "デフォルト"), summary(5, "デフォルト")};
    // A remembered id that is in the list wins, even for the media session 3. One that is not,
    // such as 9, falls back to the first row, and an empty list gives nothing.
    EXPECT_EQ(SessionStore::initialSessionID(summaries, uuid(3)), uuid(3));
    EXPECT_EQ(SessionStore::initialSessionID(summaries, uuid(9)), uuid(1));
    EXPECT_EQ(SessionStore::initialSessionID({}, uuid(9)), std::nullopt);
    // With nothing remembered, the first live source session with the default title is chosen: 4,
    // ahead of 5. The first three rows hold no such session, and here there is no fallback to the
    // first row.
    EXPECT_EQ(SessionStore::initialSessionID(summaries, std::nullopt), uuid(4));
    EXPECT_EQ(SessionStore::initialSessionID(summaries.mid(0, 3), std::nullopt), std::nullopt);
}

TEST_F(SessionStoreAccountsTest, DeletingAnAccountsSessionsIsJournalledFirst)
{
    const VoxlaneSession first = makeTestSession(uuid(1));
    const VoxlaneSession second = makeTestSession(uuid(2));
    const VoxlaneSession theirs = makeTestSession(uuid(3), QStringLiteral("B"));
    place(first);
    place(second);
    place(theirs);
    // A copy of the first in the previous layout, under a folder name in lower case.
    writeBytes(folders.legacyRoot() + u'/' + uuidText(first.id).toLower() + "/session.json", storedText(first));

    const auto store = openStore();
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
    ASSERT_STORE_OK(store->setCurrentSessionID(first.id, "A"));
    // B is not the active account, so the request is denied and B's document survives.
    EXPECT_EQ(store->deleteLocalSessions("B").error().kind(), SessionStoreError::Kind::accountAccessDenied);

    const SessionStoreResult<QSet<QUuid>> deleted = store->deleteLocalSessions("A");
    ASSERT_STORE_OK(deleted);
    EXPECT_EQ(deleted.value(), (QSet<QUuid>{first.id, second.id}));
    EXPECT_FALSE(QFileInfo::exists(folderOf(first.id)));
    EXPECT_FALSE(QFileInfo::exists(folderOf(second.id)));
    EXPECT_TRUE(QFileInfo::exists(fileOf(theirs.id)));
    // The copy in the previous layout has to go too. Opening a store copies sessions from there,
    // so one left behind could bring a deleted session back.
    EXPECT_TRUE(QDir(folders.legacyRoot()).isEmpty());
    EXPECT_EQ(readBytes(currentSessionsFile()), QByteArray("{}"));
    // The entry outlives the deletion itself and lists the deleted ids in a fixed order. It stays
    // until the caller asks for its removal.
    EXPECT_EQ(readBytes(journalFile()),
              QByteArray(R"({"A":["00000001-0000-4000-8000-000000000000","00000002-0000-4000-8000-000000000000"]})"));
    // A is still the active account, yet a late save of a deleted session is refused. Otherwise a
    // session still held in memory could recreate its folder.
    for (const VoxlaneSession &session : {first, second}) {
        EXPECT_EQ(store->save(session).error().kind(), SessionStoreError::Kind::accountAccessDenied);
        EXPECT_FALSE(store->loadSession(session.id).ok());
    }
    EXPECT_FALSE(QFileInfo::exists(folderOf(first.id)));

    // Once the caller has removed the account's other data, the journal entry goes.
    ASSERT_STORE_OK(store->removePendingAccountDeletion("A"));
    EXPECT_EQ(readBytes(journalFile()), QByteArray("{}"));
}

TEST_F(SessionStoreAccountsTest, AnInterruptedAccountDeletionIsFinishedAtTheNextStart)
{
    const VoxlaneSession listed = makeTestSession(uuid(1), QStringLiteral("B"));
    const VoxlaneSession unlisted = makeTestSession(uuid(2), QStringLiteral("B"));
    const VoxlaneSession other = makeTestSession(uuid(3), QStringLiteral("C"));
    place(listed);
    place(unlisted);
    place(other);
    // The journal and the disk disagree on purpose: session 9 is listed but has no document, and
    // session 2 is B's but is not listed.
    writeBytes(journalFile(), R"({"B":["00000001-0000-4000-8000-000000000000","00000009-0000-4000-8000-000000000000"]})");

    const auto store = openStore();
    // No account is activated first; resuming takes the accounts from the journal.
    const SessionStoreResult<QMap<QString, QSet<QUuid>>> resumed = store->resumePendingAccountDeletions();
    ASSERT_STORE_OK(resumed);
    // The journal as it was read; every session of B is gone, C's stays.
    EXPECT_EQ(resumed.value(), (QMap<QString, QSet<QUuid>>{{"B", {uuid(1), uuid(9)}}}));
    EXPECT_FALSE(QFileInfo::exists(folderOf(listed.id)));
    EXPECT_FALSE(QFileInfo::exists(folderOf(unlisted.id)));
    EXPECT_TRUE(QFileInfo::exists(fileOf(other.id)));
    // The rewritten journal holds 1 and 9 as before plus 2, which was found on disk. The returned
    // map keeps the two ids that were read.
    EXPECT_EQ(readObject(journalFile()).value("B").toArray().size(), 3);

    // Without a journal nothing happens; a damaged one fails every operation that needs it.
    QFile::remove(journalFile());
    ASSERT_STORE_OK(store->resumePendingAccountDeletions());
    EXPECT_TRUE(store->resumePendingAccountDeletions().value().isEmpty());
    // Broken JSON, a value that is not an array, and an array entry that is no UUID. Unlike the
    // file of current sessions, a damaged journal is an error and is left unchanged, so the record
    // of unfinished deletions is not overwritten.
    for (const QByteArray &damaged : {QByteArray("{"), QByteArray(R"({"B":"x"})"), QByteArray(R"({"B":["x"]})")}) {
        writeBytes(journalFile(), damaged);
        EXPECT_EQ(store->resumePendingAccountDeletions().error().kind(), SessionStoreError::Kind::decoding);
        EXPECT_FALSE(store->removePendingAccountDeletion("B").ok());
        EXPECT_EQ(readBytes(journalFile()), damaged);
    }
    EXPECT_TRUE(QFileInfo::exists(fileOf(other.id)));
}

} // namespace
