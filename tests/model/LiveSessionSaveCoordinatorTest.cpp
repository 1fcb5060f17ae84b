// Background saves of live sessions: coalesced per session, independent between sessions, dropped
// by flush and cancel. Writes are counted by watching the real session folders with inotify: each
// atomic replacement of "session.json" arrives there as one file moved or created under that name.

#include "SessionStoreTestSupport.h"

#include "TestClock.h"
#include "model/LiveSessionSaveCoordinator.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

using namespace voxlane;
using namespace store_test;
using namespace std::chrono_literals;

namespace {

// Counts the completed writes of "session.json" in one session folder, with the time each arrived.
class SessionFileWrites
{
public:
    explicit SessionFileWrites(const QString &folder)
    {
        QDir().mkpath(folder);
        m_fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        EXPECT_GE(m_fd, 0);
        EXPECT_GE(inotify_add_watch(m_fd, QFile::encodeName(folder).constData(), IN_MOVED_TO | IN_CREATE), 0);
        m_clock.start();
    }
    ~SessionFileWrites() { ::close(m_fd); }

    // Waits until `count` writes have arrived in all, or the time is up; returns the number seen.
    int waitFor(int count, std::chrono::milliseconds timeout = 10s)
    {
        QElapsedTimer waited;
        waited.start();
        while (int(m_times.size()) < count) {
            const qint64 left = timeout.count() - waited.elapsed();
            if (left <= 0)
                break;
            pollfd descriptor{m_fd, POLLIN, 0};
            if (::poll(&descriptor, 1, int(left)) > 0)
                drain();
        }
        drain();
        return int(m_times.size());
    }

    int count() { return waitFor(0, 0ms); }

    // Milliseconds from the watch's start to the n-th write (from 0).
    qint64 timeOf(int n) const { return m_times.at(n); }
    qint64 now() const { return m_clock.elapsed(); }

private:
    void drain()
    {
        alignas(inotify_event) char buffer[4096];
        ssize_t length;
        while ((length = ::read(m_fd, buffer, sizeof buffer)) > 0) {
            for (char *p = buffer; p < buffer + length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(p);
                if (event->len > 0 && std::strcmp(event->name, "session.json") == 0)
                    m_times.append(m_clock.elapsed());
                p += sizeof(inotify_event) + event->len;
            }
        }
    }

    int m_fd = -1;
    QElapsedTimer m_clock;
    QList<qint64> m_times;
};

QCoreApplication &coreApplication()
{
    static int argc = 1;
    static char name[] = "model_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

class LiveSessionSaveCoordinatorTest : public ::testing::Test
{
protected:
    QCoreApplication &application = coreApplication(); // before the coordinator's thread starts
    StoreFolders folders;
    // 750 ms become 150 ms: long against a burst of calls, short for the test.
    test::TestClock clock{5};
    SessionStore store{folders.root(), folders.legacyRoot(), true, clock};
    const qint64 delay = clock.wait(LiveSessionSaveCoordinator::saveDelay).count();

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
};

TEST_F(LiveSessionSaveCoordinatorTest, TenHandOversInABurstCostOneWriteOfTheLast)
{
    SessionFileWrites writes(folderOf(uuid(1)));
    VoxlaneSession session = makeTestSession(uuid(1));
    const qint64 firstHandOver = writes.now();
    for (int n = 1; n <= 10; ++n) {
        session.title = QStringLiteral("状態 %1").arg(n);
        session.transcripts.append(makeItem(uuid(100 + n), n * 1000));
        coordinator.enqueue(session);
    }
    ASSERT_EQ(writes.waitFor(1), 1);
    EXPECT_GE(writes.timeOf(0) - firstHandOver, delay);
    EXPECT_EQ(writes.waitFor(2, std::chrono::milliseconds(3 * delay)), 1);
    EXPECT_EQ(storedTitle(session.id), QStringLiteral("状態 10"));
    EXPECT_EQ(store.loadSession(session.id).value(), session);
}

TEST_F(LiveSessionSaveCoordinatorTest, SessionsWaitIndependently)
{
    SessionFileWrites first(folderOf(uuid(1)));
    SessionFileWrites second(folderOf(uuid(2)));
    coordinator.enqueue(makeTestSession(uuid(1), QStringLiteral("A"), "一"));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay / 2));
    const qint64 secondHandOver = second.now();
    coordinator.enqueue(makeTestSession(uuid(2), QStringLiteral("A"), "二"));
    // A newer state of the first session joins its running wait, not a new one.
    coordinator.enqueue(makeTestSession(uuid(1), QStringLiteral("A"), "一 改"));

    ASSERT_EQ(first.waitFor(1), 1);
    ASSERT_EQ(second.waitFor(1), 1);
    EXPECT_GE(second.timeOf(0) - secondHandOver, delay);
    // The first session did not wait for the second: it was written before it.
    EXPECT_LT(first.timeOf(0), second.timeOf(0));
    EXPECT_EQ(storedTitle(uuid(1)), QStringLiteral("一 改"));
    EXPECT_EQ(storedTitle(uuid(2)), QStringLiteral("二"));
    EXPECT_EQ(first.waitFor(2, std::chrono::milliseconds(2 * delay)), 1);
}

TEST_F(LiveSessionSaveCoordinatorTest, FlushDropsTheWaitingStateAndALaterHandOverWaitsAnew)
{
    SessionFileWrites writes(folderOf(uuid(1)));
    coordinator.enqueue(makeTestSession(uuid(1), QStringLiteral("A"), "捨てる"));
    std::this_thread::sleep_for(std::chrono::milliseconds(delay * 2 / 3));
    coordinator.flush(uuid(1));
    EXPECT_EQ(writes.waitFor(1, std::chrono::milliseconds(2 * delay)), 0);

    const qint64 handOver = writes.now();
    coordinator.enqueue(makeTestSession(uuid(1), QStringLiteral("A"), "残す"));
    ASSERT_EQ(writes.waitFor(1), 1);
    EXPECT_GE(writes.timeOf(0) - handOver, delay);
    EXPECT_EQ(storedTitle(uuid(1)), QStringLiteral("残す"));
}

TEST_F(LiveSessionSaveCoordinatorTest, CancelAndDestructionSaveNothing)
{
    std::vector<std::unique_ptr<SessionFileWrites>> writes;
    for (quint32 n = 1; n <= 3; ++n) {
        writes.push_back(std::make_unique<SessionFileWrites>(folderOf(uuid(n))));
        coordinator.enqueue(makeTestSession(uuid(n)));
    }
    coordinator.cancel();

    // A coordinator that goes away drops what waits in it.
    SessionFileWrites fourth(folderOf(uuid(4)));
    {
        LiveSessionSaveCoordinator shortLived(store, nullptr, clock);
        shortLived.enqueue(makeTestSession(uuid(4)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * delay));
    for (const auto &folder : writes)
        EXPECT_EQ(folder->count(), 0);
    EXPECT_EQ(fourth.count(), 0);

    // Cancel does not end the coordinator: later hand-overs are saved.
    coordinator.enqueue(makeTestSession(uuid(1)));
    EXPECT_EQ(writes[0]->waitFor(1), 1);
}

TEST_F(LiveSessionSaveCoordinatorTest, AFailedSaveIsReportedOnceAndDropped)
{
    SessionFileWrites writes(folderOf(uuid(1)));
    coordinator.enqueue(makeTestSession(uuid(1), QStringLiteral("B"))); // another account's
    for (int i = 0; i < 500 && errorCount() == 0; ++i)
        std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(std::chrono::milliseconds(2 * delay));
    {
        std::lock_guard lock(errorsMutex);
        ASSERT_EQ(errors.size(), 1);
        EXPECT_EQ(errors[0].first, uuid(1));
        EXPECT_EQ(errors[0].second, QStringLiteral("このアカウントではセッションにアクセスできません。"));
        EXPECT_EQ(errorThreadName, QStringLiteral("live-session-saves"));
    }
    EXPECT_EQ(writes.count(), 0);

    // The worker has gone: the next hand-over starts a new one.
    coordinator.enqueue(makeTestSession(uuid(1), QStringLiteral("A"), "次"));
    ASSERT_EQ(writes.waitFor(1), 1);
    EXPECT_EQ(storedTitle(uuid(1)), QStringLiteral("次"));
    EXPECT_EQ(errorCount(), 1);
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

    SessionFileWrites writes(folderOf(uuid(1)));
    coordinator.enqueue(makeTestSession(uuid(1), QStringLiteral("B"), "失敗")); // fails, then blocks
    {
        std::unique_lock lock(gateMutex);
        ASSERT_TRUE(gate.wait_for(lock, 10s, [&] { return inSave; }));
    }
    coordinator.enqueue(makeTestSession(uuid(1), QStringLiteral("A"), "保存中に届いた"));
    auto flushOther = std::async(std::launch::async, [&] { coordinator.flush(uuid(2)); });
    EXPECT_EQ(flushOther.wait_for(std::chrono::milliseconds(delay)), std::future_status::timeout);

    const qint64 release = writes.now();
    {
        std::lock_guard lock(gateMutex);
        released = true;
    }
    gate.notify_all();
    EXPECT_EQ(flushOther.wait_for(10s), std::future_status::ready);

    ASSERT_EQ(writes.waitFor(1), 1);
    EXPECT_GE(writes.timeOf(0) - release, delay);
    EXPECT_EQ(storedTitle(uuid(1)), QStringLiteral("保存中に届いた"));
    EXPECT_EQ(errorCount(), 1);
}

} // namespace
