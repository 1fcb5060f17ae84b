// The check that a watched thread never calls the session store: it ends the program on such a
// call, and lets every other thread, every other store and the named exemptions through.

#include "SessionStoreTestSupport.h"

#include "model/StoreThreadCheck.h"

#include <QThread>

#include <functional>
#include <thread>

using namespace voxlane;
using namespace store_test;

namespace {

class StoreThreadCheckTest : public ::testing::Test
{
protected:
    StoreFolders folders;
    SessionStore store{folders.root(), folders.legacyRoot()};
    const VoxlaneSession session = makeTestSession(uuid(1));

    void SetUp() override
    {
        ASSERT_TRUE(store.activateAccount(QStringLiteral("A")).ok());
        ASSERT_TRUE(store.save(session).ok());
    }
    void TearDown() override { StoreThreadCheck::unwatch(&store); }
};

TEST_F(StoreThreadCheckTest, EveryCallThatReadsTheDiskEndsTheProgramOnTheWatchedThread)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    const struct {
        const char *name;
        std::function<void(SessionStore &, const QUuid &)> call;
    } cases[] = {
        {"a read", [](SessionStore &s, const QUuid &id) { (void)s.loadSession(id); }},
        {"a save", [](SessionStore &s, const QUuid &id) { (void)s.save(makeTestSession(id)); }},
        {"a listing", [](SessionStore &s, const QUuid &) { (void)s.listSessions(); }},
        {"an audio path", [](SessionStore &s, const QUuid &id) { (void)s.audioFileURL(id, QStringLiteral("a.m4a")); }},
        {"an activation", [](SessionStore &s, const QUuid &) { (void)s.activateAccount(QStringLiteral("B")); }},
        // A file status per session, without the store's lock.
        {"the archive markers of a list",
         [](SessionStore &s, const QUuid &id) {
             SessionSummary listed;
             listed.id = id;
             (void)s.archivedSessionIDs(QList<SessionSummary>{listed});
         }},
    };
    for (const auto &c : cases) {
        EXPECT_DEATH(
            {
                StoreThreadCheck::watch(&store, QThread::currentThread());
                c.call(store, session.id);
            },
            "SessionStore called from the main thread")
            << c.name;
    }
}

TEST_F(StoreThreadCheckTest, OtherThreadsOtherStoresExemptionsAndCallsThatNeverWaitGoThrough)
{
    StoreThreadCheck::watch(&store, QThread::currentThread());

    // Another thread reads the watched store.
    bool readElsewhere = false;
    std::thread([&] { readElsewhere = store.loadSession(session.id).ok(); }).join();
    EXPECT_TRUE(readElsewhere);

    // This thread reads another store of the same folder, and the watched one inside an exemption.
    SessionStore other(folders.root(), folders.legacyRoot());
    ASSERT_TRUE(other.activateAccount(QStringLiteral("A")).ok());
    EXPECT_TRUE(other.loadSession(session.id).ok());
    {
        const StoreThreadCheck::Allowed exemption;
        EXPECT_TRUE(store.loadSession(session.id).ok());
    }

    // The answers kept in memory never wait for a file operation.
    EXPECT_EQ(store.accountID(), QStringLiteral("A"));
    EXPECT_TRUE(store.isAccessible(session));
    EXPECT_FALSE(store.isDeleted(session.id));

    // Unwatched, the store answers this thread again.
    StoreThreadCheck::unwatch(&store);
    EXPECT_TRUE(store.loadSession(session.id).ok());
}

} // namespace
