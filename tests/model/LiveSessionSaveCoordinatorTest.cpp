// Background saves of live sessions: coalesced per session, independent between sessions, dropped
// by flush and cancel. Writes are counted by watching the real session folders with inotify: each
// atomic replacement of "session.json" arrives there as one file moved or created under that name.

#include "SessionStoreTestSupport.h"

#include "EventLoopWait.h"
#include "FileWriteCounter.h"
#include "ManualClock.h"
#include "model/LiveSessionSaveCoordinator.h"

#include <condition_variable>
#include <future>
#include <mutex>

using namespace voxlane;
using namespace store_test;
using namespace std::chrono_literals;
using test::FileWriteCounter;

namespace {

constexpr auto delay = LiveSessionSaveCoordinator::saveDelay;

class LiveSessionSaveCoordinatorTest : public ::testing::Test
{
protected:
    QCoreApplication &application = test::coreApplication(); // before the coordinator's thread starts
    StoreFolders folders;
    test::ManualClock clock;
    SessionStore store{folders.root(), folders.legacyRoot(), true, clock};

    std::mutex errorsMutex; // guards errors
    QList<std::pair<QUuid, QString>> errors;
    QString errorThreadName;
    std::function<void()> onError; // runs inside the handler, on the coordinator's thread

    LiveSessionSaveCoordinator coordinator{store,
                                           [this](const QUuid &id, const QString &message) {
                                               {
                                                   std::lock_guard lock(errorsMutex);
                                                   errors.append({id, message});
                                                   errorThreadName = QThread::currentThread()->objectName();
                                               }
                                               if (onError)
                                                   onError();
                                           },
                                           clock};

    void SetUp() override { ASSERT_STORE_OK(store.activateAccount(QStringLiteral("A"))); }

    QString folderOf(const QUuid &id) const { return folders.root() + u'/' + uuidText(id); }
    QString storedTitle(const QUuid &id) const
    {
        return readObject(folderOf(id) + "/session.json").value("title").toString();
    }
    qsizetype errorCount()
    {
        std::lock_guard lock(errorsMutex);
        return errors.size();
    }

    // Hand-overs reach the worker with a queued call: waits until it has started `count` waits.
    void awaitWaits(int count) { ASSERT_TRUE(test::waitUntil([&] { return clock.activeTimers() == count; })); }
};

TEST_F(LiveSessionSaveCoordinatorTest, TenHandOversInABurstCostOneWriteOfTheLast)
{
    FileWriteCounter writes(folderOf(uuid(1)));
    VoxlaneSession session = makeTestSession(uuid(1));
    for (int n = 1; n <= 10; ++n) {
        session.title = QStringLiteral("状態 %1").arg(n);
        session.transcripts.append(makeItem(uuid(100 + n), n * 1000));
        coordinator.enqueue(session);
    }
    awaitWaits(1);
    clock.advance(delay - 1ms);
    EXPECT_EQ(writes.count(), 0);
    clock.advance(1ms);
    ASSERT_EQ(writes.waitFor(1), 1);
    EXPECT_EQ(storedTitle(session.id), QStringLiteral("状態 10"));
    EXPECT_EQ(store.loadSession(session.id).value(), session);
    EXPECT_EQ(clock.activeTimers(), 0) << "nothing is left to write";
}

TEST_F(LiveSessionSaveCoordinatorTest, SessionsWaitIndependently)
{
    FileWriteCounter first(folderOf(uuid(1)));
    FileWriteCounter second(folderOf(uuid(2)));
    coordinator.enqueue(makeTestSession(uuid(1), QStringLiteral("A"), "一"));
    awaitWaits(1);
    clock.advance(delay / 2);
    coordinator.enqueue(makeTestSession(uuid(2), QStringLiteral("A"), "二"));
    // A newer state of the first session joins its running wait, not a new one.
    coordinator.enqueue(makeTestSession(uuid(1), QStringLiteral("A"), "一 改"));
    awaitWaits(2);

    // The first session does not wait for the second.
    clock.advance(delay - delay / 2);
    ASSERT_EQ(first.waitFor(1), 1);
    EXPECT_EQ(storedTitle(uuid(1)), QStringLiteral("一 改"));
    EXPECT_EQ(second.count(), 0);
    clock.advance(delay / 2 - 1ms);
    EXPECT_EQ(second.count(), 0);
    clock.advance(1ms);
    ASSERT_EQ(second.waitFor(1), 1);
    EXPECT_EQ(storedTitle(uuid(2)), QStringLiteral("二"));
    EXPECT_EQ(first.count(), 1);
    EXPECT_EQ(clock.activeTimers(), 0);
}

TEST_F(LiveSessionSaveCoordinatorTest, FlushDropsTheWaitingStateAndALaterHandOverWaitsAnew)
{
    FileWriteCounter writes(folderOf(uuid(1)));
    coordinator.enqueue(makeTestSession(uuid(1), QStringLiteral("A"), "捨てる"));
    awaitWaits(1);
    clock.advance(delay * 2 / 3);
    coordinator.flush(uuid(1));
    EXPECT_EQ(clock.activeTimers(), 0);
    clock.advance(2 * delay);

    coordinator.enqueue(makeTestSession(uuid(1), QStringLiteral("A"), "残す"));
    awaitWaits(1);
    clock.advance(delay - 1ms);
    EXPECT_EQ(writes.count(), 0);
    clock.advance(1ms);
    ASSERT_EQ(writes.waitFor(1), 1);
    EXPECT_EQ(storedTitle(uuid(1)), QStringLiteral("残す"));
}

TEST_F(LiveSessionSaveCoordinatorTest, CancelAndDestructionSaveNothing)
{
    std::vector<std::unique_ptr<FileWriteCounter>> writes;
    for (quint32 n = 1; n <= 3; ++n) {
        writes.push_back(std::make_unique<FileWriteCounter>(folderOf(uuid(n))));
        coordinator.enqueue(makeTestSession(uuid(n)));
    }
    coordinator.cancel();
    EXPECT_EQ(clock.activeTimers(), 0);

    // A coordinator that goes away drops what waits in it.
    FileWriteCounter fourth(folderOf(uuid(4)));
    {
        LiveSessionSaveCoordinator shortLived(store, nullptr, clock);
        shortLived.enqueue(makeTestSession(uuid(4)));
    }
    EXPECT_EQ(clock.activeTimers(), 0);
    clock.advance(2 * delay);
    for (const auto &folder : writes)
        EXPECT_EQ(folder->count(), 0);
    EXPECT_EQ(fourth.count(), 0);

    // Cancel does not end the coordinator: later hand-overs are saved.
    coordinator.enqueue(makeTestSession(uuid(1)));
    awaitWaits(1);
    clock.advance(delay);
    EXPECT_EQ(writes[0]->waitFor(1), 1);
}

TEST_F(LiveSessionSaveCoordinatorTest, AFailedSaveIsReportedOnceAndDropped)
{
    FileWriteCounter writes(folderOf(uuid(1)));
    coordinator.enqueue(makeTestSession(uuid(1), QStringLiteral("B"))); // another account's
    awaitWaits(1);
    clock.advance(delay);
    ASSERT_TRUE(test::waitUntil([&] { return errorCount() == 1; }));
    awaitWaits(0);
    clock.advance(2 * delay);
    {
        std::lock_guard lock(errorsMutex);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0].first, uuid(1));
        EXPECT_EQ(errors[0].second, QStringLiteral("このアカウントではセッションにアクセスできません。"));
        EXPECT_EQ(errorThreadName, QStringLiteral("live-saves"));
    }
    EXPECT_EQ(writes.count(), 0);

    // The worker has gone: the next hand-over starts a new one.
    coordinator.enqueue(makeTestSession(uuid(1), QStringLiteral("A"), "次"));
    awaitWaits(1);
    clock.advance(delay);
    ASSERT_EQ(writes.waitFor(1), 1);
    EXPECT_EQ(storedTitle(uuid(1)), QStringLiteral("次"));
    EXPECT_EQ(errorCount(), 1);
}

// A state handed over as a way to read it is read once, on the owner's thread, when the wait
// ends: the latest state then is saved, not the one at the hand-over. None read saves nothing, and
// a flush before the end of the wait reads nothing.
TEST_F(LiveSessionSaveCoordinatorTest, AStateToReadIsReadWhenTheWaitEnds)
{
    FileWriteCounter writes(folderOf(uuid(1)));
    QObject owner;
    VoxlaneSession current = makeTestSession(uuid(1), QStringLiteral("A"), "渡した時");
    std::optional<VoxlaneSession> read;
    int reads = 0;
    QThread *readThread = nullptr;
    const auto latest = [&]() -> std::optional<VoxlaneSession> {
        ++reads;
        readThread = QThread::currentThread();
        return read;
    };
    for (int n = 0; n < 3; ++n)
        coordinator.enqueue(uuid(1), &owner, latest);
    awaitWaits(1);
    current.title = QStringLiteral("待ち終わりの時");
    read = current;
    clock.advance(delay - 1ms);
    test::runEventsFor(50ms); // for a read that the wait's end would start on the saving thread
    EXPECT_EQ(reads, 0);
    clock.advance(1ms);
    ASSERT_TRUE(test::waitUntil([&] { return writes.count() == 1; }));
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(readThread, QThread::currentThread());
    EXPECT_EQ(storedTitle(uuid(1)), QStringLiteral("待ち終わりの時"));

    // Nothing to save.
    read.reset();
    coordinator.enqueue(uuid(1), &owner, latest);
    awaitWaits(1);
    clock.advance(delay);
    ASSERT_TRUE(test::waitUntil([&] { return reads == 2; }));
    // Flushed while waiting: not read at all.
    read = current;
    coordinator.enqueue(uuid(1), &owner, latest);
    awaitWaits(1);
    coordinator.flush(uuid(1));
    clock.advance(delay);
    test::runEventsFor(100ms); // for a read or a write of the flushed wait
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(writes.count(), 1);

    // A session handed over replaces a waiting read, and the other way round.
    coordinator.enqueue(uuid(1), &owner, latest);
    coordinator.enqueue(makeTestSession(uuid(1), QStringLiteral("A"), "渡した"));
    awaitWaits(1);
    clock.advance(delay);
    ASSERT_EQ(writes.waitFor(2), 2);
    EXPECT_EQ(storedTitle(uuid(1)), QStringLiteral("渡した"));
    test::runEventsFor(50ms); // for a read of the replaced state
    EXPECT_EQ(reads, 2);
}

// While a worker saves, the coordinator admits nothing else: a hand-over waits for the end of the
// save and then starts a fresh wait, and a flush returns only after the save. The save is held
// open by an error handler that blocks.
TEST_F(LiveSessionSaveCoordinatorTest, AHandOverDuringASaveWaitsForItAndStartsANewWait)
{
    std::mutex gateMutex;
    std::condition_variable gate;
    bool inSave = false, released = false;
    onError = [&] {
        std::unique_lock lock(gateMutex);
        inSave = true;
        gate.notify_all();
        gate.wait(lock, [&] { return released; });
    };

    FileWriteCounter writes(folderOf(uuid(1)));
    coordinator.enqueue(makeTestSession(uuid(1), QStringLiteral("B"), "失敗")); // fails, then blocks
    awaitWaits(1);
    clock.advance(delay);
    {
        std::unique_lock lock(gateMutex);
        ASSERT_TRUE(gate.wait_for(lock, 10s, [&] { return inSave; }));
    }
    coordinator.enqueue(makeTestSession(uuid(1), QStringLiteral("A"), "保存中に届いた"));
    auto flushOther = std::async(std::launch::async, [&] { coordinator.flush(uuid(2)); });
    // Not a time-out: a while of real time in which the flush must stay blocked.
    EXPECT_EQ(flushOther.wait_for(150ms), std::future_status::timeout);

    {
        std::lock_guard lock(gateMutex);
        released = true;
    }
    gate.notify_all();
    EXPECT_EQ(flushOther.wait_for(10s), std::future_status::ready);

    awaitWaits(1); // the hand-over that came during the save waits anew
    clock.advance(delay - 1ms);
    EXPECT_EQ(writes.count(), 0);
    clock.advance(1ms);
    ASSERT_EQ(writes.waitFor(1), 1);
    EXPECT_EQ(storedTitle(uuid(1)), QStringLiteral("保存中に届いた"));
    EXPECT_EQ(errorCount(), 1);
}

} // namespace
