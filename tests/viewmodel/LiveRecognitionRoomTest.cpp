// Live recognition as an object of its own: its runs and starts, and a run's capture-health
// watchdog and stop, driven through its public interface on the test's clock, with a recording
// workspace in place of the view model, a store in a temporary folder and no backend.

#include "EventLoopWait.h"
#include "ManualClock.h"

#include "audio/AudioCaptureSession.h"
#include "audio/SerialQueue.h"
#include "backend/BackendBaseURL.h"
#include "backend/CreditCompletionJournal.h"
#include "backend/CreditService.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"
#include "viewmodel/LiveRecognition.h"
#include "viewmodel/LiveWorkspace.h"
#include "viewmodel/UsageAccount.h"
#include "viewmodel/UsageBalance.h"
#include "viewmodel/UsageSettlement.h"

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
    void showRecognitionStatusText(const QString &text) override { recognitionText = text; }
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
    void showSavedSession(const VoxlaneSession &session) override { listed.append(session.id); }
    void captionOutputChanged() override {}
    LiveSessionSaveCoordinator &liveSaves() override { return saves; }
    TaskHandle startTask(const QUuid &) const override { return nullptr; }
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
};

// Signed out: the runs of this test hold no reservation, so nothing is settled with the backend.
class SignedOut final : public UsageAccount
{
public:
    bool isAuthenticated() const override { return false; }
    std::optional<QString> currentAccountID() const override { return std::nullopt; }
    std::optional<QString> heldAccessToken() const override { return std::nullopt; }
    void validAccessToken(std::function<void(AccountFlowResult<QString>)>) override {}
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
    UsageBalance balance{credit, clock, UsageBalance::Environment{}};
    SignedOut account;
    UsageSettlement usage{credit, clock, account, balance};
    RecordingWorkspace workspace{store, clock};
    LiveRecognition room{LiveRecognition::Services{store, clock, usage, balance}, workspace};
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

} // namespace live_room_test
} // namespace voxlane::test
