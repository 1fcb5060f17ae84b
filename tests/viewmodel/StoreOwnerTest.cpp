// The session store has one owner: whatever the window asks of it (the launch's activation and
// list, the sessions opened, a live session's strips, edits, a rename, the lists read again)
// reaches it on one thread, in turn; only the launch's maintenance of the store's folders runs
// beside it.

#include "ViewModelTestSupport.h"

#include "model/StoreThreadCheck.h"
#include "model/StoredJson.h"

#include <future>
#include <mutex>
#include <set>
#include <string>

namespace voxlane::test {
namespace {

class StoreOwnerTest : public ViewModelTest
{
protected:
    // A stored live session with one utterance and, when asked, one run whose recording has a
    // waveform file (read for the strips once the session is shown).
    VoxlaneSession storeSession(const QString &title, bool withRecording)
    {
        m_clock.shiftDate(std::chrono::seconds(1));
        VoxlaneSession session = makeStoredSession(title);
        session.transcripts.append(utterance(1, title + QStringLiteral("の発話"), 0, 800, session.createdAt));
        if (withRecording) {
            RecognitionRun run;
            run.id = QUuid::createUuid();
            run.mode = RecognitionRunMode::realtime;
            run.state = RecognitionRunState::completed;
            run.startedAt = session.createdAt;
            session.recognitionRuns.append(run);
            AudioRecording recording;
            recording.id = QUuid::createUuid();
            recording.recognitionRunID = run.id;
            recording.recognitionStartedAt = run.startedAt;
            recording.relativePath = QStringLiteral("audio/a.m4a");
            recording.waveformRelativePath = QStringLiteral("audio/a.waveform");
            recording.durationMilliseconds = 1000;
            recording.codec = QStringLiteral("aac-lc");
            session.recordings.append(recording);
            const QString folder = sessionsFolder() + QLatin1Char('/') + formatStoredUuid(session.id) + QStringLiteral("/audio");
            QDir().mkpath(folder);
            QFile file(folder + QStringLiteral("/a.waveform"));
            EXPECT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(10, char(200)));
            recording.waveformSampleCount = 10;
            session.recordings.last() = recording;
        }
        EXPECT_TRUE(openStore()->save(session).ok());
        return session;
    }
};

TEST_F(StoreOwnerTest, EverythingTheWindowAsksOfTheStoreRunsOnItsOneOwner)
{
    storeSignedInAccount();
    const VoxlaneSession first = storeSession(QStringLiteral("一つ目"), false);
    const VoxlaneSession recorded = storeSession(QStringLiteral("録音あり"), true);

    // The launch as the program makes it: the store opened and maintained in the background.
    MainViewModelServices services = makeServices();
    services.store = std::make_unique<SessionStore>(sessionsFolder(), dataFolder() + QStringLiteral("/SessionsV3"), true,
                                                    clock(), SessionStoreMaintenance::deferred);
    SessionStore *store = services.store.get();
    StoreThreadCheck::recordCallingThreads(store);
    MainViewModel &model = construct(std::move(services));
    ASSERT_TRUE(waitUntil([&] {
        return !model.account().isRestoringAuthentication() && model.activeSession() && !model.isOpeningSession()
            && !model.isOpeningStoreAtLaunch();
    }, std::chrono::seconds(60)));

    // Sessions opened, the strips of one read, an edit saved, a rename, the list read again.
    selectSessionAndWait(model, first.id);
    selectSessionAndWait(model, recorded.id);
    ASSERT_TRUE(waitUntil([&] { return !model.sessionWaveforms().timingWaveforms().isEmpty(); }));
    model.editTranscriptText({{recorded.transcripts[0].id, QStringLiteral("直した発話")}});
    settle(model);
    model.renameSession(recorded.id, QStringLiteral("改名"));
    ASSERT_TRUE(waitUntil([&] { return model.statusLine().text() == QStringLiteral("セッション名を変更しました"); }));
    ASSERT_TRUE(waitUntil([&] {
        return std::any_of(model.sessionSummaries().cbegin(), model.sessionSummaries().cend(),
                           [](const SessionSummary &row) { return row.title == QStringLiteral("改名"); });
    }));
    settle(model);

    std::set<std::string> threads;
    for (const QString &name : StoreThreadCheck::callingThreads(store))
        threads.insert(name.toStdString());
    threads.erase("store-opening"); // the folders' maintenance, one at a time under the store's lock
    EXPECT_EQ(threads, std::set<std::string>{"edit-saves"});

    // And what they did is on disk.
    const auto stored = openStore()->loadSession(recorded.id);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value().title, QStringLiteral("改名"));
    EXPECT_EQ(stored.value().transcripts[0].displayText(), QStringLiteral("直した発話"));
}

// Clicks faster than the owner can read (it is busy with another job): only the last pick is read
// from disk and shown, the earlier ones give up their turn instead of each reading a whole document.
TEST_F(StoreOwnerTest, PicksMadeWhileTheOwnerIsBusyReadOnlyTheLastOne)
{
    storeSignedInAccount();
    const VoxlaneSession first = storeSession(QStringLiteral("一つ目"), false);
    const VoxlaneSession second = storeSession(QStringLiteral("二つ目"), false);
    const VoxlaneSession third = storeSession(QStringLiteral("三つ目"), false);

    struct Reads {
        std::mutex lock;
        QList<QUuid> ids;
    };
    auto reads = std::make_shared<Reads>();
    MainViewModelServices services = makeServices();
    services.store->setSessionReadObserver([reads](const QUuid &id) {
        std::lock_guard lock(reads->lock);
        reads->ids.append(id);
    });
    MainViewModel &model = launch(std::move(services));
    ASSERT_TRUE(waitUntil([&] { return model.canModifySessions() && model.activeSession() && !model.isOpeningSession(); }));
    settle(model);

    // The owner is held by a job of its own until the three clicks were made.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> busy{false};
    model.transcriptPersistenceWriter().saveLater(
        QUuid::createUuid(),
        [&busy, released](const std::optional<VoxlaneSession> &) {
            busy = true;
            released.wait();
            return storeSuccess();
        },
        {});
    ASSERT_TRUE(waitUntil([&] { return busy.load(); }));
    {
        std::lock_guard lock(reads->lock);
        reads->ids.clear();
    }
    model.selectSession(first.id);
    model.selectSession(second.id);
    model.selectSession(third.id);
    release.set_value();
    ASSERT_TRUE(waitUntil([&] { return !model.isOpeningSession() && model.transcriptPersistenceWriter().isIdle(); }));

    ASSERT_TRUE(model.activeSession().has_value());
    EXPECT_EQ(model.activeSession()->id, third.id);
    EXPECT_EQ(openStore()->currentSessionID(QStringLiteral("user-demo")), third.id);
    std::lock_guard lock(reads->lock);
    EXPECT_EQ(reads->ids, QList<QUuid>{third.id});
}

} // namespace
} // namespace voxlane::test
