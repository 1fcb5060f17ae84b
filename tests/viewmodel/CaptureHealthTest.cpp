// The capture-health watchdog of a live run, on captures of the private PipeWire and the test's
// clock: the test decides when an input delivers real audio (it hands chunks to the view model
// itself) and moves the clock over the watchdog's ticks.

#include "ViewModelTestSupport.h"
#include "LiveRunPlacement.h"

#include "EventLoopWait.h"
#include "PipeWireTestAudio.h"

#include "audio/AudioCaptureSession.h"
#include "audio/SerialQueue.h"

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

class CaptureHealthTest : public ViewModelTest
{
protected:
    void SetUp() override
    {
        if (!usesPrivatePipeWire())
            GTEST_SKIP() << "needs the private PipeWire daemon of scripts/test";
        ViewModelTest::SetUp();
        storeSignedInAccount();
    }

    struct Input {
        InputConfiguration configuration;
        std::shared_ptr<AudioCaptureSession> capture;
    };

    // A device input whose capture runs on a virtual source (it can be restarted), or, with
    // `started` false, a capture that never started (its restart fails).
    Input deviceInput(const QString &label, bool started)
    {
        Input input;
        input.configuration.id = QUuid::createUuid();
        input.configuration.kind = InputKind::device;
        input.configuration.label = label;
        // The chunks of the capture go nowhere: the test alone says when audio arrives.
        input.capture = std::make_shared<AudioCaptureSession>([](CapturedAudioChunk &&) {});
        if (started) {
            m_sources.push_back(std::make_unique<VirtualNode>(QStringLiteral("health-mic"), QStringLiteral("Audio/Source/Virtual")));
            EXPECT_NE(m_sources.back()->id(), 0u);
            const auto failure = input.capture->start(CaptureSource::device(m_sources.back()->id()), std::nullopt, nullptr,
                                                      {}, [](const AudioFormat &) { return Result<void, QString>(); });
            EXPECT_TRUE(failure) << failure.error().description().toStdString();
        }
        return input;
    }

    // An application input whose capture is not running (a silent application delivers nothing).
    Input applicationInput(const QString &label)
    {
        Input input;
        input.configuration.id = QUuid::createUuid();
        input.configuration.kind = InputKind::application;
        input.configuration.label = label;
        input.capture = std::make_shared<AudioCaptureSession>([](CapturedAudioChunk &&) {});
        return input;
    }

    // A run of a stored, shown session over the inputs, its watchdog started.
    std::shared_ptr<LiveRecognitionContext> run(MainViewModel &model, const QList<Input> &inputs)
    {
        VoxlaneSession session = makeStoredSession(QStringLiteral("定例"));
        EXPECT_TRUE(openStore()->save(session).ok());
        model.activateSession(session);
        LiveRecognitionContext context;
        context.sessionID = session.id;
        context.runID = QUuid::createUuid();
        context.startedAt = m_clock.now();
        context.session = session;
        for (const Input &input : inputs) {
            context.inputs.append(input.configuration);
            context.captures.insert(input.configuration.id, input.capture);
        }
        placeLiveRun(model, context);
        const auto shared = model.liveRecognition().run(session.id);
        model.liveRecognition().watchCaptureHealth(shared);
        return shared;
    }

    // Real audio of the input arrives now.
    void audio(MainViewModel &model, const LiveRecognitionContext &context, const Input &input)
    {
        model.liveRecognition().handleCaptureChunk(QByteArray(3'200, '\0'), input.configuration, context.sessionID,
                                                   false);
    }

    // One watchdog tick, and whatever restart it started.
    void tick(const std::shared_ptr<LiveRecognitionContext> &context)
    {
        m_clock.advance(2s);
        // A restart runs on the capture's control queue and reports back to the main thread.
        for (int i = 0; i < 3; ++i) {
            for (const auto &capture : std::as_const(context->captures))
                capture->controlQueue().drain();
            processPendingEvents();
        }
    }

    std::vector<std::unique_ptr<VirtualNode>> m_sources;
};

TEST_F(CaptureHealthTest, AStalledDeviceIsRestartedOnceAndStopsTheRunWhenItStallsAgain)
{
    MainViewModel &model = launchAndRestore();
    const Input microphone = deviceInput(QStringLiteral("マイク"), true);
    const Input application = applicationInput(QStringLiteral("会議アプリ"));
    const auto context = run(model, {microphone, application});
    const QUuid id = microphone.configuration.id;

    // Without any audio it counts from the run's start: fine at 2 s, stalled at 4 s.
    tick(context);
    EXPECT_FALSE(context->captureRecoveryAllowances.value(id).attempted);
    tick(context);
    ASSERT_TRUE(context->captureRecoveryAllowances.value(id).attempted) << "restarted";
    EXPECT_EQ(context->lastCaptureChunkAt.value(id), m_clock.now()) << "a fresh 4 s";
    EXPECT_FALSE(context->isStopping);
    EXPECT_TRUE(microphone.capture->healthState().expectedToBeRunning) << "the restart succeeded";

    // Audio comes back for a while: nothing happens; the silent application is never a stall.
    for (int i = 0; i < 4; ++i) {
        audio(model, *context, microphone);
        tick(context);
    }
    EXPECT_FALSE(context->isStopping);

    // It stalls again (4 s after its last audio) before it has earned the restart back: the run
    // stops, with no second restart.
    tick(context);
    EXPECT_TRUE(context->isStopping);
    ASSERT_TRUE(waitUntil([&] { return !model.liveRecognition().run(context->sessionID); }));
    ASSERT_TRUE(waitUntil([&] { return model.statusLine().text() == QStringLiteral("音声入力が停止しました"); }));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::action);
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("入力元を確認して、もう一度音声認識を開始してください"));
    const auto banner = model.sessionBanners().all().value(context->sessionID);
    EXPECT_EQ(banner.message, QStringLiteral("「定例」: 「マイク」から音声を受信できなくなったため停止しました。"
                                             "それまでの認識結果と録音は保存されています。"));
    EXPECT_EQ(banner.kind, SessionBanner::Kind::error);
    EXPECT_TRUE(context->captureHealthTask == nullptr);
}

TEST_F(CaptureHealthTest, ASilentApplicationRunsOn)
{
    MainViewModel &model = launchAndRestore();
    const Input application = applicationInput(QStringLiteral("会議アプリ"));
    const auto context = run(model, {application});
    for (int i = 0; i < 10; ++i)
        tick(context);
    EXPECT_FALSE(context->isStopping);
    EXPECT_FALSE(context->captureRecoveryAllowances.value(application.configuration.id).attempted);
    EXPECT_TRUE(context->captureHealthTask && !context->captureHealthTask->isFinished());

    // A stop ends the watchdog without another tick.
    model.liveRecognition().stop(context->sessionID);
    EXPECT_TRUE(context->captureHealthTask == nullptr);
    ASSERT_TRUE(waitUntil([&] { return !model.liveRecognition().run(context->sessionID); }));
}

TEST_F(CaptureHealthTest, AFailedRestartStopsTheRunAndNamesOnlyTheInputsStopped)
{
    MainViewModel &model = launchAndRestore();
    // Both stall in the same tick: the first is restarted (and fails), the second has used its
    // restart already.
    const Input broken = deviceInput(QStringLiteral("壊れたマイク"), false);
    const Input spent = deviceInput(QStringLiteral("ゲスト"), true);
    const Input healthy = deviceInput(QStringLiteral("司会"), true);
    const auto context = run(model, {broken, spent, healthy});
    context->captureRecoveryAllowances[spent.configuration.id].noteRecoveryAttempt();
    tick(context);
    audio(model, *context, healthy);
    tick(context);
    ASSERT_TRUE(waitUntil([&] { return !model.liveRecognition().run(context->sessionID); }));
    ASSERT_TRUE(waitUntil([&] { return model.statusLine().text() == QStringLiteral("音声入力が停止しました"); }));
    const QString message = model.sessionBanners().all().value(context->sessionID).message;
    const QString prefix = QStringLiteral("「定例」: ");
    ASSERT_TRUE(message.startsWith(prefix)) << message.toStdString();
    // The captures map has no fixed order: either input may come first.
    const QString names = message.mid(prefix.size(), message.indexOf(QStringLiteral("から音声")) - prefix.size());
    EXPECT_TRUE(names == QStringLiteral("「壊れたマイク」、「ゲスト」") || names == QStringLiteral("「ゲスト」、「壊れたマイク」"))
        << names.toStdString();
    const QString restartError = AudioCaptureError::of(AudioCaptureError::Kind::InputDeviceMismatch).description();
    EXPECT_TRUE(message.endsWith(QStringLiteral("それまでの認識結果と録音は保存されています。（") + restartError
                                 + QStringLiteral("）")))
        << message.toStdString();
    EXPECT_FALSE(message.contains(QStringLiteral("司会")));
}

} // namespace
} // namespace voxlane::test
