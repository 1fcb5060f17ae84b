// Live recognition as an object of its own: its runs and starts, a start that cannot make its
// recording folder, a run's results and events, and its capture-health watchdog and stop, driven
// through its public interface on the test's clock, with a recording workspace in place of the view
// model, a store in a temporary folder and no backend.

#include "EventLoopWait.h"
#include "ManualClock.h"
#include "TestRoomWorkspaces.h"
#include "TestUsageAccount.h"

#include "audio/AudioCaptureSession.h"
#include "audio/SerialQueue.h"
#include "backend/BackendBaseURL.h"
#include "backend/CreditCompletionJournal.h"
#include "backend/CreditService.h"
#include "backend/TranslationService.h"
#include "dictionary/LingleCredentialStore.h"
#include "dictionary/LingleDictionaryCache.h"
#include "dictionary/UserDictionaryStore.h"
#include "dictionary/UserDictionarySyncService.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionStore.h"
#include "model/StoredJson.h"
#include "model/TranscriptPersistenceWriter.h"
#include "viewmodel/LiveRecognition.h"
#include "viewmodel/LiveWorkspace.h"
#include "viewmodel/Translation.h"
#include "viewmodel/TranslationWorkspace.h"
#include "viewmodel/UsageAccount.h"
#include "viewmodel/UsageBalance.h"
#include "viewmodel/UsageSettlement.h"
#include "viewmodel/WordDictionaries.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace voxlane::test {
namespace live_room_test {

using namespace std::chrono_literals;

// Records what the room asks of the window; nothing is shown.
class RecordingWorkspace final : public LiveWorkspace
{
public:
    RecordingWorkspace(SessionStore &store, const Clock &clock)
        : writer(store, clock), saves(writer, store, [](const QUuid &, const QString &) {}, clock)
    {
    }

    const std::optional<VoxlaneSession> &shownSession() const override { return shown; }
    const QHash<QUuid, QList<double>> &shownLevels() const override { return levels; }
    QString recognitionStatusText() const override { return recognitionText; }
    void showRecognitionStatusText(const QString &text) override { recognitionText = text; }
    void showStartingRun(const VoxlaneSession &session, const QHash<QUuid, QList<double>> &,
                         const QString &text) override
    {
        shown = session;
        recognitionText = text;
    }
    void showRun(const VoxlaneSession &session, const QString &text) override
    {
        shown = session;
        recognitionText = text;
    }
    void showRunSession(const VoxlaneSession &session) override { shown = session; }
    ShownTranscript appendRunResults(const QUuid &, QList<TranscriptItem> &runTranscript,
                                     const QList<TranscriptItem> &items) override
    {
        runTranscript.append(items);
        return {};
    }
    void showRunResults(const VoxlaneSession &session, const QList<TranscriptItem> &items,
                        const ShownTranscript &) override
    {
        listed.append(session.id);
        shownResults.append(items);
    }
    void showInterimText(const QUuid &, const QHash<QUuid, QString> &texts) override { interim = texts; }
    void runInputsChanged() override { ++inputChanges; }
    void showInputLevels(const QUuid &sessionID, const QUuid &inputID, const QList<double> &shownLevels) override
    {
        levels.insert(inputID, shownLevels);
        levelSessionIDs.insert(sessionID);
    }
    void showStoppedRun(const VoxlaneSession &session, const QHash<QUuid, QList<double>> &) override
    {
        stopped.append(session);
    }
    void showRolledBackRun(const VoxlaneSession &) override {}
    void showStatus(const QString &text, ApplicationStatusKind kind) override
    {
        status = text;
        statusKind = kind;
    }
    void showErrorBanner(const QString &message, const std::optional<QUuid> &sessionID) override
    {
        banners.append({message, sessionID});
    }
    void showErrorBannerOnSelectedSession(const QString &message) override { banners.append({message, std::nullopt}); }
    void removeErrorBanner(const QUuid &, const QString &) override {}
    void removeSelectedErrorBanner() override {}
    void showSavedSession(const VoxlaneSession &session) override { listed.append(session.id); }
    void reloadSessionList() override {}
    void captionOutputChanged() override {}
    const QList<AudioDevice> &inputDevices() const override { return devices; }
    const QList<AudioDevice> &outputDevices() const override { return devices; }
    const QList<AudioApplication> &applications() const override { return noApplications; }
    TranscriptPersistenceWriter &storeOwner() override { return writer; }
    LiveSessionSaveCoordinator &liveSaves() override { return saves; }
    TaskHandle startTask(const QUuid &sessionID) const override { return startTasks.value(sessionID); }
    void keepStartTask(const QUuid &sessionID, const TaskHandle &task) override { startTasks.insert(sessionID, task); }
    void dropStartTask(const QUuid &sessionID, const TaskHandle &task) override
    {
        if (startTasks.value(sessionID) == task)
            startTasks.remove(sessionID);
    }
    bool hasActiveRecognition() const override { return false; }

    TranscriptPersistenceWriter writer;
    LiveSessionSaveCoordinator saves;
    std::optional<VoxlaneSession> shown;
    QString status;
    std::optional<ApplicationStatusKind> statusKind;
    QList<std::pair<QString, std::optional<QUuid>>> banners;
    QString recognitionText;
    QHash<QUuid, QList<double>> levels;
    QSet<QUuid> levelSessionIDs;
    QList<VoxlaneSession> stopped;
    QList<QUuid> listed;
    QList<TranscriptItem> shownResults;
    QHash<QUuid, QString> interim;
    int inputChanges = 0;
    QHash<QUuid, TaskHandle> startTasks;
    QList<AudioDevice> devices;
    QList<AudioApplication> noApplications;
};

// What translation asks of the window in these tests: the shown session of the runs' window and
// the runs of the room under test. Both are made after translation and reached only once the test
// runs; the sidebar's list is empty and the rest is not shown.
class TranslationRunWindow final : public TranslationWorkspace
{
public:
    TranslationRunWindow(RecordingWorkspace &window, const LiveRecognition &runs) : m_window(window), m_runs(runs) {}

    TranscriptPersistenceWriter &storeOwner() override { return m_window.writer; }
    LiveSessionSaveCoordinator &liveSaves() override { return m_window.saves; }
    bool isRestoringAccount() const override { return false; }
    const std::optional<VoxlaneSession> &shownSession() const override { return m_window.shown; }
    void showChangedSession(const VoxlaneSession &session) override { m_window.shown = session; }
    void openSession(const VoxlaneSession &session) override { m_window.shown = session; }
    std::shared_ptr<LiveRecognitionContext> liveRun(const QUuid &sessionID) const override
    {
        return m_runs.run(sessionID);
    }
    bool isRecognizingSession(const QUuid &sessionID) const override { return m_runs.isSessionLive(sessionID); }
    const QList<SessionSummary> &listedSessions() const override { return m_listed; }
    void reloadSessionList() override {}
    void showSessionRow(const VoxlaneSession &) override {}
    void showStoredList(const QList<SessionSummary> &) override {}
    void captionOutputChanged() override {}
    void refreshBalance() override {}
    void showStatus(const QString &, ApplicationStatusKind) override {}
    void showErrorBanner(const QString &message) override { m_window.banners.append({message, std::nullopt}); }

private:
    RecordingWorkspace &m_window;
    const LiveRecognition &m_runs;
    QList<SessionSummary> m_listed;
};

class LiveRecognitionRoomTest : public ::testing::Test
{
protected:
    LiveRecognitionRoomTest() { EXPECT_TRUE(folder.isValid()); }

    static InputConfiguration input(const QString &label)
    {
        InputConfiguration configuration;
        configuration.id = QUuid::createUuid();
        configuration.kind = InputKind::device;
        configuration.label = label;
        return configuration;
    }

    std::shared_ptr<LiveRecognitionContext> makeRun(const QString &title, const QList<InputConfiguration> &inputs)
    {
        auto context = std::make_shared<LiveRecognitionContext>();
        context->sessionID = QUuid::createUuid();
        context->runID = QUuid::createUuid();
        context->startedAt = clock.now();
        context->session.id = context->sessionID;
        context->session.title = title;
        context->session.createdAt = clock.now();
        context->session.updatedAt = clock.now();
        context->session.state = VoxlaneSessionState::recognizing;
        RecognitionRun run;
        run.id = context->runID;
        run.mode = RecognitionRunMode::realtime;
        run.state = RecognitionRunState::running;
        run.startedAt = clock.now();
        context->session.recognitionRuns.append(run);
        context->inputs = inputs;
        return context;
    }

    // One watchdog tick, and the restarts it posted to the captures' control queues.
    void tick(const std::shared_ptr<LiveRecognitionContext> &context)
    {
        clock.advance(2s);
        for (int i = 0; i < 3; ++i) {
            for (const auto &capture : std::as_const(context->captures))
                capture->controlQueue().drain();
            processPendingEvents();
        }
    }

    QCoreApplication &application = coreApplication(); // first: everything below posts to its loop
    ManualClock clock;
    QTemporaryDir folder;
    SessionStore store{folder.path() + QStringLiteral("/sessions"), std::nullopt, false, clock};
    QNetworkAccessManager network;
    CreditCompletionJournal journal{folder.path() + QStringLiteral("/completions.json"), clock};
    CreditService credit{apiBaseURL(), network, journal, clock};
    // Signed out: the runs of this test hold no reservation, so nothing is settled with the backend.
    TestUsageAccount account{std::nullopt};
    TestUsageBalanceWorkspace balanceWindow;
    UsageBalance balance{credit, clock, account, balanceWindow};
    UsageSettlement usage{credit, clock, account, balance};
    UserDictionaryStore userDictionary{clock, folder.path() + QStringLiteral("/words.json")};
    UserDictionarySyncService dictionarySync{apiBaseURL(), [](auto) {}, &network, clock};
    LingleDictionaryCache lingleCache{folder.path() + QStringLiteral("/lingle"), apiBaseURL(), clock};
    LingleCredentialStore lingleCredentials;
    TestWordDictionariesWorkspace dictionaryWindow;
    WordDictionaries dictionaries{
        WordDictionaries::Services{userDictionary, dictionarySync, lingleCache, lingleCredentials, clock, account},
        dictionaryWindow};
    TranslationService translationService{apiBaseURL(), network, [] { return QString(); }, clock};
    // Signed out (the account above): a run's new utterances are offered for real-time translation
    // and none is asked for.
    TranslationRunWindow translationWindow{workspace, room};
    Translation translation{Translation::Services{store, translationService, clock, account,
                                                  folder.path() + QStringLiteral("/languages.json")},
                            translationWindow};
    RecordingWorkspace workspace{store, clock};
    LiveRecognition room{LiveRecognition::Services{store, clock, usage, balance, account, dictionaries, userDictionary,
                                                   translation},
                         workspace};
};

TEST_F(LiveRecognitionRoomTest, RunsAndStartsAreKeptOncePerSessionAndEveryChangeIsSignalled)
{
    int changes = 0;
    QObject::connect(&room, &LiveRecognition::runsChanged, [&] { ++changes; });
    const auto first = makeRun(QStringLiteral("定例"), {input(QStringLiteral("マイク"))});

    room.markStarting(first->sessionID);
    EXPECT_TRUE(room.isStarting(first->sessionID));
    EXPECT_TRUE(room.isSessionLive(first->sessionID));
    EXPECT_TRUE(room.registerRun(first));
    room.endStarting(first->sessionID);
    room.endStarting(first->sessionID); // nothing left to end: no signal
    EXPECT_EQ(changes, 3);
    EXPECT_TRUE(room.isSessionLive(first->sessionID)) << "the run, without its start";

    // A second run of the session is refused; the first stays the current one.
    const auto second = makeRun(QStringLiteral("定例"), first->inputs);
    second->sessionID = first->sessionID;
    EXPECT_FALSE(room.registerRun(second));
    EXPECT_TRUE(room.isCurrentRun(first));
    EXPECT_FALSE(room.isCurrentRun(second));
    room.forgetRun(second); // not the session's run: nothing happens
    EXPECT_EQ(room.run(first->sessionID), first);
    EXPECT_EQ(changes, 3);

    // The strip's per-input state: capturing inputs, and those whose recognition failed.
    const QUuid inputID = first->inputs.constFirst().id;
    first->captures.insert(inputID, std::make_shared<AudioCaptureSession>([](CapturedAudioChunk &&) {}));
    first->failedRecognitionInputs.insert(inputID);
    EXPECT_EQ(room.inputStatus(first->sessionID), std::make_pair(QSet<QUuid>{inputID}, QSet<QUuid>{inputID}));
    EXPECT_EQ(room.inputStatus(QUuid::createUuid()), std::make_pair(QSet<QUuid>{}, QSet<QUuid>{}));

    room.forgetRun(first);
    EXPECT_FALSE(room.hasRuns());
    EXPECT_FALSE(room.isSessionLive(first->sessionID));
    EXPECT_EQ(changes, 4);
}

TEST_F(LiveRecognitionRoomTest, AStalledInputWhoseRestartFailsStopsTheRunWhichIsSavedAndNamesTheInput)
{
    // The microphone's capture never started, so its restart fails; the second input keeps
    // delivering audio.
    const InputConfiguration microphone = input(QStringLiteral("マイク"));
    const InputConfiguration headset = input(QStringLiteral("ヘッドセット"));
    const auto context = makeRun(QStringLiteral("定例"), {microphone, headset});
    for (const InputConfiguration &each : context->inputs)
        context->captures.insert(each.id, std::make_shared<AudioCaptureSession>([](CapturedAudioChunk &&) {}));
    ASSERT_TRUE(room.registerRun(context));
    room.watchCaptureHealth(context);
    const TaskHandle watchdog = context->captureHealthTask;
    ASSERT_TRUE(watchdog);

    // Real audio of the headset: its bookkeeping, and its levels handed to the window.
    const auto headsetAudio = [&] {
        room.handleCaptureChunk(QByteArray(3'200, '\x10'), headset, context->sessionID, false);
    };
    headsetAudio();
    EXPECT_EQ(context->lastCaptureChunkAt.value(headset.id), clock.now());
    EXPECT_EQ(workspace.levels.value(headset.id), context->waveforms.value(headset.id));
    EXPECT_FALSE(context->waveforms.value(headset.id).isEmpty());
    EXPECT_EQ(workspace.levelSessionIDs, QSet<QUuid>{context->sessionID});
    // Silence that stands in for an input is drawn but is no audio to the watchdog.
    const QDateTime heard = clock.now();
    clock.advance(1s);
    room.handleCaptureChunk(QByteArray(3'200, '\0'), headset, context->sessionID, true);
    EXPECT_EQ(context->lastCaptureChunkAt.value(headset.id), heard);

    tick(context); // the tick at 2 s: the microphone has been silent since the start, not yet a stall
    EXPECT_FALSE(context->isStopping);
    headsetAudio();
    tick(context); // at 4 s it has: it is restarted, which fails, and the run stops
    EXPECT_TRUE(context->isStopping);
    ASSERT_TRUE(context->finishTask);
    EXPECT_TRUE(context->captureRecoveryAllowances.value(microphone.id).attempted);
    EXPECT_FALSE(context->captureRecoveryAllowances.value(headset.id).attempted);
    EXPECT_TRUE(workspace.banners.isEmpty()) << "the reason waits for the stop's end";

    // The stop ends with the session saved as a completed run, and the run forgotten.
    ASSERT_TRUE(waitUntil([&] { return context->finishTask->isFinished(); }));
    EXPECT_FALSE(room.hasRuns());
    ASSERT_EQ(workspace.stopped.size(), 1);
    EXPECT_EQ(workspace.stopped.constFirst().state, VoxlaneSessionState::ready);
    EXPECT_EQ(workspace.listed, QList<QUuid>{context->sessionID}) << "saved";
    const auto stored = store.loadSession(context->sessionID);
    ASSERT_TRUE(stored.ok());
    ASSERT_EQ(stored.value().recognitionRuns.size(), 1);
    EXPECT_EQ(stored.value().recognitionRuns.constFirst().state, RecognitionRunState::completed);
    EXPECT_FALSE(room.hasUnsavedStoppedSessions());

    // Then the reason: only the microphone, with the restart's error.
    ASSERT_EQ(workspace.banners.size(), 1);
    const auto &[message, sessionID] = workspace.banners.constFirst();
    EXPECT_EQ(sessionID, context->sessionID);
    EXPECT_TRUE(message.startsWith(QStringLiteral("「定例」: 「マイク」から音声を受信できなくなったため停止しました。")))
        << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("ヘッドセット")));
    EXPECT_TRUE(message.endsWith(QStringLiteral("）"))) << "the restart's error: " << message.toStdString();
    EXPECT_EQ(workspace.status, QStringLiteral("音声入力が停止しました"));
    EXPECT_EQ(workspace.statusKind, ApplicationStatusKind::action);
    EXPECT_EQ(workspace.recognitionText, QStringLiteral("入力元を確認して、もう一度音声認識を開始してください"));
    EXPECT_TRUE(watchdog->isFinished()) << "the watchdog ends with the run's stop";
}

TEST_F(LiveRecognitionRoomTest, AStartWhoseRecordingFolderCannotBeMadeSaysWhyAndLeavesNothingRunning)
{
    // The session is on disk, and where its recordings go ("audio") is a file: the run's folder
    // cannot be made below it.
    VoxlaneSession session;
    session.id = QUuid::createUuid();
    session.title = QStringLiteral("定例");
    session.createdAt = clock.now();
    session.updatedAt = clock.now();
    session.inputs = {input(QStringLiteral("マイク"))};
    session.inputs[0].sourceID = QStringLiteral("mic");
    ASSERT_TRUE(store.save(session).ok());
    const QString audio = store.rootDirectory() + u'/' + formatStoredUuid(session.id) + QStringLiteral("/audio");
    QFile blocker(audio);
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    int changes = 0;
    QObject::connect(&room, &LiveRecognition::runsChanged, [&] { ++changes; });

    room.start(LiveStartRequest{session, session.inputs, session.inputs, {}, {}});
    EXPECT_TRUE(room.isStarting(session.id));
    EXPECT_EQ(workspace.status, QStringLiteral("音声認識を準備しています"));
    const TaskHandle task = workspace.startTask(session.id);
    ASSERT_TRUE(task) << "the window keeps the start's task";

    ASSERT_TRUE(waitUntil([&] { return task->isFinished(); }));
    // Nothing runs, starts or is kept of the start.
    EXPECT_FALSE(room.isSessionLive(session.id));
    EXPECT_FALSE(room.hasRuns());
    EXPECT_TRUE(workspace.startTasks.isEmpty());
    EXPECT_GE(changes, 3) << "starting, the run, its end";
    // Why, in the user's words.
    ASSERT_EQ(workspace.banners.size(), 1);
    EXPECT_TRUE(workspace.banners.constFirst().first.startsWith(QStringLiteral("録音フォルダを作成できませんでした: ")))
        << workspace.banners.constFirst().first.toStdString();
    EXPECT_EQ(workspace.status, QStringLiteral("音声認識を開始できませんでした"));
    EXPECT_EQ(workspace.statusKind, ApplicationStatusKind::action);
    EXPECT_EQ(workspace.recognitionText, QStringLiteral("入力設定を確認して再度開始してください"));
    // The run recorded at the start is rolled back on disk, and no folder of it appeared.
    const auto stored = store.loadSession(session.id);
    ASSERT_TRUE(stored.ok());
    EXPECT_TRUE(stored.value().recognitionRuns.isEmpty());
    EXPECT_TRUE(stored.value().recordings.isEmpty());
    EXPECT_TRUE(QFileInfo(audio).isFile());
}

TEST_F(LiveRecognitionRoomTest, ResultsOfTheCurrentRunBecomeItsUtterancesUntilItsInputIsInterrupted)
{
    const InputConfiguration microphone = input(QStringLiteral("マイク"));
    const auto context = makeRun(QStringLiteral("定例"), {microphone});
    context->recordingIDsByInput.insert(microphone.id, QUuid::createUuid());
    ASSERT_TRUE(room.registerRun(context));
    ACPRecognitionHandlers handlers = room.makeRecognitionHandlers(context->sessionID, context->runID, microphone);
    ACPRecognitionHandlers stale = room.makeRecognitionHandlers(context->sessionID, QUuid::createUuid(), microphone);
    ACPRecognition recognition;
    recognition.text = QStringLiteral("Good morning.");
    recognition.startMilliseconds = 400;
    recognition.endMilliseconds = 1'200;

    stale.result(recognition, RecognitionLanguage::english);
    stale.interim(QStringLiteral("古い"));
    handlers.interim(QStringLiteral("Good"));
    handlers.result(recognition, RecognitionLanguage::english);
    processPendingEvents();
    ASSERT_EQ(context->session.transcripts.size(), 1) << "the other run's result is dropped";
    const TranscriptItem &item = context->session.transcripts.constFirst();
    EXPECT_EQ(item.text, QStringLiteral("Good morning."));
    EXPECT_EQ(item.recordingID, context->recordingIDsByInput.value(microphone.id));
    EXPECT_EQ(item.recognitionRunID, context->runID);
    EXPECT_EQ(workspace.shownResults, context->session.transcripts);
    EXPECT_EQ(workspace.listed, QList<QUuid>{context->sessionID});
    EXPECT_EQ(workspace.interim, (QHash<QUuid, QString>{{microphone.id, QStringLiteral("Good")}}));

    // The connection breaks: the input is failed for the rest of the run, its interim text goes,
    // and what its client still says is not heard.
    handlers.connectionFailed(QStringLiteral("切断"));
    processPendingEvents();
    EXPECT_TRUE(context->failedRecognitionInputs.contains(microphone.id));
    EXPECT_EQ(workspace.inputChanges, 1);
    EXPECT_TRUE(context->interimText.isEmpty());
    ASSERT_EQ(workspace.banners.size(), 1);
    EXPECT_TRUE(workspace.banners.constFirst().first.startsWith(QStringLiteral("音声認識の接続が中断しました（切断）")));
    handlers.interim(QStringLiteral("まだ"));
    handlers.error(QStringLiteral("遅いエラー"));
    handlers.connectionFailed(QStringLiteral("二度目"));
    processPendingEvents();
    EXPECT_TRUE(context->interimText.isEmpty());
    EXPECT_EQ(workspace.banners.size(), 1);
    EXPECT_EQ(workspace.inputChanges, 1);
}

} // namespace live_room_test
} // namespace voxlane::test
