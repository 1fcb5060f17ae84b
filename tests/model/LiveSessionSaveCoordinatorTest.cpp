// Background saves of live sessions: coalesced per session, independent between sessions, dropped
// by flush and cancel, and written by the edit writer in turn with its other saves. Writes are
// counted by watching the real session folders with inotify: each atomic replacement of
// "session.json" arrives there as one file moved or created under that name.

#include "SessionStoreTestSupport.h"

#include "EventLoopWait.h"
#include "FileWriteCounter.h"
#include "ManualClock.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/TranscriptPersistenceWriter.h"
#include "model/TranscriptRecord.h"

#include <QThread>

using namespace voxlane;
using namespace store_test;
using namespace std::chrono_literals;
using test::FileWriteCounter;

namespace {

constexpr auto delay = LiveSessionSaveCoordinator::saveDelay;

class LiveSessionSaveCoordinatorTest : public ::testing::Test
{
protected:
    QCoreApplication &application = test::coreApplication(); // before the writer's thread starts
    StoreFolders folders;
    test::ManualClock clock;
    SessionStore store{folders.root(), folders.legacyRoot(), true, clock};
    TranscriptPersistenceWriter writer{store, clock};

    QList<std::pair<QUuid, QString>> errors;
    bool errorsOnOwnerThread = true;

    LiveSessionSaveCoordinator coordinator{writer, store,
                                           [this](const QUuid &id, const QString &message) {
                                               errors.append({id, message});
                                               errorsOnOwnerThread = errorsOnOwnerThread
                                                   && QThread::currentThread() == application.thread();
                                           },
                                           clock};

    void SetUp() override { ASSERT_STORE_OK(store.activateAccount(QStringLiteral("A"))); }

    QString folderOf(const QUuid &id) const { return folders.root() + u'/' + uuidText(id); }
    QString storedTitle(const QUuid &id) const
    {
        return readObject(folderOf(id) + "/session.json").value("title").toString();
    }
    qsizetype errorCount() const { return errors.size(); }

    // Hand-overs start their waits at once: checks that `count` waits run.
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
        LiveSessionSaveCoordinator shortLived(writer, store, nullptr, clock);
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
    test::runEventsFor(50ms); // for a second report
    ASSERT_EQ(errors.size(), 1);
    EXPECT_EQ(errors[0].first, uuid(1));
    EXPECT_EQ(errors[0].second, QStringLiteral("このアカウントではセッションにアクセスできません。"));
    EXPECT_TRUE(errorsOnOwnerThread);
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

// The coordinator's saves are the writer's: a state let go replaces an edit save of the session
// still waiting in the writer (the live state was made from it), and lands after the saves handed
// to the writer before it, whoever handed them over.
TEST_F(LiveSessionSaveCoordinatorTest, SavesGoThroughTheWriterInOrder)
{
    FileWriteCounter writes(folderOf(uuid(1)));
    writer.scheduleEditSave(makeTestSession(uuid(1), QStringLiteral("A"), "編集"));
    std::optional<Result<void, QString>> saved;
    QObject owner;
    coordinator.saveNow(makeTestSession(uuid(1), QStringLiteral("A"), "録音中"), &owner,
                        [&](const Result<void, QString> &outcome) { saved = outcome; });
    ASSERT_TRUE(test::waitUntil([&] { return saved.has_value(); }));
    EXPECT_TRUE(saved->ok());
    EXPECT_EQ(storedTitle(uuid(1)), QStringLiteral("録音中"));
    // The edit's wait runs out: nothing of the older document is written any more.
    clock.advance(TranscriptPersistenceWriter::maximumEditSaveDelay);
    bool idle = false;
    writer.whenIdle([&] { idle = true; });
    ASSERT_TRUE(test::waitUntil([&] { return idle; }));
    EXPECT_EQ(writes.count(), 1);
    EXPECT_EQ(storedTitle(uuid(1)), QStringLiteral("録音中"));

    // A waiting state let go after a save handed to the writer lands after it (or replaces it
    // unwritten).
    coordinator.enqueue(makeTestSession(uuid(1), QStringLiteral("A"), "最新"));
    writer.save(makeTestSession(uuid(1), QStringLiteral("A"), "先に渡した"));
    clock.advance(delay);
    ASSERT_TRUE(test::waitUntil([&] { return storedTitle(uuid(1)) == QStringLiteral("最新"); }));
    idle = false;
    writer.whenIdle([&] { idle = true; });
    ASSERT_TRUE(test::waitUntil([&] { return idle; }));
    EXPECT_EQ(storedTitle(uuid(1)), QStringLiteral("最新"));
}

// A live run's results are saved as what they add: the first save writes the document, each
// later one appends its new utterances beside it (bytes independent of the session's size), and a
// store opened afterwards (a restart after a crash) reads them all. A change of anything else, a
// record grown past a quarter of the document or five minutes since the document was written
// bring a whole save, which folds the record into the document.
TEST_F(LiveSessionSaveCoordinatorTest, LiveResultsAreAppendedBesideTheDocumentAndFoldedNowAndThen)
{
    const QString record = folderOf(uuid(1)) + u'/' + QLatin1StringView(transcriptrecord::fileName);
    FileWriteCounter writes(folderOf(uuid(1)));
    QObject owner;
    VoxlaneSession current = makeTestSession(uuid(1));
    for (int n = 0; n < 2000; ++n)
        current.transcripts.append(makeItem(uuid(10000 + n), n * 1000));
    const auto latest = [&]() -> std::optional<VoxlaneSession> { return current; };
    int next = 20000;
    // One live result: `count` utterances and a later updatedAt, then the end of its wait.
    const auto result = [&](int count) {
        for (int n = 0; n < count; ++n, ++next)
            current.transcripts.append(makeItem(uuid(next), next * 1000));
        current.updatedAt = current.updatedAt.addSecs(1);
        coordinator.enqueue(uuid(1), &owner, latest);
        awaitWaits(1);
        clock.advance(delay);
        bool idle = false;
        writer.whenIdle([&] { idle = true; });
        ASSERT_TRUE(test::waitUntil([&] { return idle && clock.activeTimers() == 0; }));
    };
    const auto restarted = [&] {
        SessionStore other(folders.root(), folders.legacyRoot());
        EXPECT_STORE_OK(other.activateAccount(QStringLiteral("A")));
        return other.loadSession(uuid(1)).value();
    };

    result(1);
    ASSERT_EQ(writes.waitFor(1), 1);
    EXPECT_FALSE(QFileInfo::exists(record));
    qint64 recordSize = 0;
    for (int n = 0; n < 5; ++n) {
        result(1);
        const qint64 grown = QFileInfo(record).size() - recordSize;
        EXPECT_GT(grown, 0);
        EXPECT_LT(grown, 2048) << "an append writes what it adds, not the session's 2,000 utterances";
        recordSize += grown;
    }
    EXPECT_EQ(writes.count(), 1) << "the document is not written again";
    EXPECT_EQ(restarted(), current);
    EXPECT_EQ(store.loadSession(uuid(1)).value(), current);

    // Anything else changed: written whole, the record folded.
    current.title = QStringLiteral("改名");
    result(1);
    ASSERT_EQ(writes.waitFor(2), 2);
    EXPECT_FALSE(QFileInfo::exists(record));
    EXPECT_EQ(decodeSession(readBytes(folderOf(uuid(1)) + "/session.json")).value(), current);

    // More than a quarter of the document appended since it was written: folded.
    result(300);
    result(300);
    ASSERT_EQ(writes.waitFor(3), 3);
    EXPECT_FALSE(QFileInfo::exists(record));
    // Five minutes after the document was written: folded.
    result(1);
    EXPECT_TRUE(QFileInfo::exists(record));
    clock.advance(LiveSessionSaveCoordinator::foldInterval);
    result(1);
    ASSERT_EQ(writes.waitFor(4), 4);
    EXPECT_FALSE(QFileInfo::exists(record));
    EXPECT_EQ(restarted(), current);
    EXPECT_TRUE(errors.isEmpty());
}

// A store that cannot append (another store wrote the document meanwhile) has the state read anew
// and written whole: nothing is lost.
TEST_F(LiveSessionSaveCoordinatorTest, AnAppendTheStoreRefusesIsWrittenWhole)
{
    FileWriteCounter writes(folderOf(uuid(1)));
    QObject owner;
    VoxlaneSession current = makeTestSession(uuid(1));
    current.transcripts.append(makeItem(uuid(100), 0));
    const auto latest = [&]() -> std::optional<VoxlaneSession> { return current; };
    coordinator.enqueue(uuid(1), &owner, latest);
    awaitWaits(1);
    clock.advance(delay);
    ASSERT_EQ(writes.waitFor(1), 1);

    SessionStore other(folders.root(), folders.legacyRoot());
    ASSERT_STORE_OK(other.activateAccount(QStringLiteral("A")));
    ASSERT_STORE_OK(other.save(current));
    ASSERT_EQ(writes.waitFor(2), 2);
    current.transcripts.append(makeItem(uuid(101), 1000));
    current.updatedAt = current.updatedAt.addSecs(1);
    coordinator.enqueue(uuid(1), &owner, latest);
    awaitWaits(1);
    clock.advance(delay);
    ASSERT_TRUE(test::waitUntil([&] { return writes.count() == 3; })); // the refusal is answered here
    EXPECT_EQ(decodeSession(readBytes(folderOf(uuid(1)) + "/session.json")).value(), current);
    EXPECT_TRUE(errors.isEmpty());
}

} // namespace
