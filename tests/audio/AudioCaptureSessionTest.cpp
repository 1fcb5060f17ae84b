#include "audio/AudioCaptureSession.h"

#include "audio/AudioSourceService.h"
#include "audio/EchoCancellationProcessor.h"
#include "audio/PcmConversion.h"
#include "audio/SerialQueue.h"
#include "audio/SilenceHeartbeat.h"
#include "model/InputConfiguration.h"
#include "platform/PipeWireCaptureStream.h"
#include "platform/PipeWireCore.h"

#include "PipeWireTestAudio.h"

#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

using namespace voxlane;
using namespace std::chrono_literals;
using test::waitUntil;

namespace {

// The largest backlog of its worker that an input logs as it stops (-1 until one is logged).
struct LoggedBacklog
{
    static inline std::mutex mutex;
    static inline double milliseconds = -1; // guarded by mutex
    static inline QtMessageHandler previous = nullptr;

    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        static const QRegularExpression behind(QStringLiteral("its worker was at most ([0-9.e+-]+) ms of audio behind"));
        if (const QRegularExpressionMatch match = behind.match(message); match.hasMatch()) {
            std::lock_guard lock(mutex);
            milliseconds = match.captured(1).toDouble();
        }
        if (previous)
            previous(type, context, message);
    }
};

// Level of a sine of the given peak amplitude (RMS = peak / √2) on the meter's scale.
double levelOfSine(double amplitude)
{
    const double rms = amplitude / std::sqrt(2.0);
    const double low = std::pow(10.0, -35.0 / 20), high = std::pow(10.0, -12.0 / 20);
    return std::clamp((rms - low) / (high - low), 0.0, 1.0);
}

bool allZero(const PcmBuffer &buffer)
{
    for (int c = 0; c < buffer.channelBufferCount(); ++c) {
        const std::uint8_t *bytes = buffer.channelBytes(c);
        for (std::uint32_t i = 0; i < buffer.channelByteSize(); ++i) {
            if (bytes[i] != 0)
                return false;
        }
    }
    return true;
}

// Every chunk a session delivers, with where and when it arrived.
class ChunkLog
{
public:
    struct Entry
    {
        int pcmBytes = 0;
        bool pcmIs16kMono = false;
        bool pcmAllZero = false;
        AudioFormat nativeFormat;
        std::uint32_t nativeFrames = 0;
        bool nativeAllZero = false;
        double level = 0;
        bool synthetic = false;
        std::chrono::steady_clock::time_point at;
        std::thread::id thread;
    };

    AudioCaptureSession::Callback callback()
    {
        return [this](CapturedAudioChunk &&chunk) {
            Entry entry;
            entry.pcmBytes = int(chunk.pcm16kMono.bytes().size());
            entry.pcmIs16kMono = chunk.pcm16kMono.format() == AudioFormat::pcm16kMono();
            entry.pcmAllZero = allZero(chunk.pcm16kMono);
            entry.nativeFormat = chunk.nativePCM.format();
            entry.nativeFrames = chunk.nativePCM.frameLength();
            entry.nativeAllZero = allZero(chunk.nativePCM);
            entry.level = chunk.level;
            entry.synthetic = chunk.isSyntheticSilence;
            entry.at = std::chrono::steady_clock::now();
            entry.thread = std::this_thread::get_id();
            std::lock_guard lock(m_mutex);
            m_entries.push_back(entry);
        };
    }
    std::vector<Entry> entries() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries;
    }
    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_entries.size();
    }
    // The newest `count` real chunks, once there are that many after `from`.
    std::vector<Entry> lastReal(std::size_t count, std::size_t from = 0) const
    {
        std::lock_guard lock(m_mutex);
        std::vector<Entry> real;
        for (std::size_t i = from; i < m_entries.size(); ++i) {
            if (!m_entries[i].synthetic)
                real.push_back(m_entries[i]);
        }
        if (real.size() < count)
            return {};
        return {real.end() - std::ptrdiff_t(count), real.end()};
    }
    // True once most of the newest `count` real chunks after `from` have a level near `level`.
    // (A loaded machine can drop a cycle of the player now and then; a chunk with a gap reads
    // lower. A gain or mute not applied moves every chunk.)
    bool settledAt(double level, std::size_t count = 8, std::size_t from = 0, double tolerance = 0.03) const
    {
        const auto chunks = lastReal(count, from);
        if (chunks.empty())
            return false;
        std::size_t near = 0;
        for (const auto &chunk : chunks)
            near += std::abs(chunk.level - level) <= tolerance;
        return near * 4 >= chunks.size() * 3;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// Listens to a sink's monitor ports: what a monitor output plays there.
class SinkProbe
{
public:
    explicit SinkProbe(std::uint32_t sinkID)
        : m_stream("voxlane-test-probe", "Test probe", {48000, {"FL", "FR"}},
                   PipeWireCaptureSource::nodePorts(sinkID),
                   {[this](const float *samples, std::uint32_t frames, std::uint64_t) {
                        std::lock_guard lock(m_mutex);
                        m_samples.insert(m_samples.end(), samples, samples + frames * 2);
                        if (m_samples.size() > 96000)
                            m_samples.erase(m_samples.begin(), m_samples.end() - 96000);
                    },
                    {}})
    {
    }
    int start() { return m_stream.start(); }
    // RMS of the left channel over the newest 100 ms; -1 before there is that much.
    double recentRms()
    {
        std::lock_guard lock(m_mutex);
        if (m_samples.size() < 9600)
            return -1;
        double sum = 0;
        for (std::size_t i = m_samples.size() - 9600; i < m_samples.size(); i += 2)
            sum += double(m_samples[i]) * m_samples[i];
        return std::sqrt(sum / 4800);
    }

private:
    std::mutex m_mutex;
    std::vector<float> m_samples;
    PipeWireCaptureStream m_stream;
};

} // namespace

class AudioCaptureSessionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::usesPrivatePipeWire())
            GTEST_SKIP() << "needs the private PipeWire daemon of scripts/test";
    }

    static constexpr double kAmplitude = 0.1;

    // An application identifier of this test alone, so that tests beside it are not captured.
    static QString uniqueBinary() { return "toneapp-" + QUuid::createUuid().toString(QUuid::Id128).left(10); }

    std::optional<AudioApplication> waitForApplication(const QString &bundleID)
    {
        AudioSourceService service;
        std::optional<AudioApplication> found;
        waitUntil([&] {
            for (const auto &app : service.audioApplications().value()) {
                if (app.bundleID == bundleID)
                    found = app;
            }
            return found.has_value();
        });
        return found;
    }
};

TEST_F(AudioCaptureSessionTest, CapturesADeviceAtTheToneLevelWithGainAndMute)
{
    test::VirtualNode source("session-mic", "Audio/Source/Virtual");
    ASSERT_NE(source.id(), 0u);
    test::ToneFile tone(440, 30, 48000, 1, kAmplitude);
    test::TonePlayer player;
    ASSERT_TRUE(player.startInto(tone.path(), source.name()));

    ChunkLog log;
    AudioCaptureSession session(log.callback());
    std::vector<AudioFormat> prepared;
    const auto error = session.start(CaptureSource::device(source.id()), std::nullopt, nullptr, {},
                                     [&](const AudioFormat &format) -> Result<void, QString> {
                                         prepared.push_back(format);
                                         return {};
                                     });
    ASSERT_TRUE(error) << error.error().description().toStdString();
    const AudioFormat expectedFormat{SampleFormat::Float32, 48000, 1, true};
    EXPECT_EQ(prepared, std::vector<AudioFormat>{expectedFormat});
    EXPECT_TRUE(session.healthState().expectedToBeRunning);

    ASSERT_TRUE(waitUntil([&] { return log.settledAt(levelOfSine(kAmplitude)); }));
    // One chunk per device buffer: 16 kHz output for a 48 kHz buffer. The resampler keeps its
    // filter delay (about 1 ms) from the device's first buffer; the others match within its
    // wobble, and together nothing is lost. On a slow start the silence heartbeat fills in before
    // that first buffer, so it need not be the first chunk.
    const auto chunks = log.entries();
    double pcmFrames = 0, nativeFrames = 0;
    bool sawRealChunk = false;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_TRUE(chunks[i].pcmIs16kMono);
        EXPECT_EQ(chunks[i].nativeFormat, expectedFormat);
        if (!chunks[i].synthetic) {
            if (sawRealChunk) {
                EXPECT_NEAR(chunks[i].pcmBytes / 2.0, chunks[i].nativeFrames / 3.0, 2.0) << "chunk " << i;
            }
            sawRealChunk = true;
        }
        pcmFrames += chunks[i].pcmBytes / 2.0;
        nativeFrames += chunks[i].nativeFrames;
    }
    EXPECT_NEAR(pcmFrames, nativeFrames / 3.0, 32);

    // +6 dB doubles the amplitude.
    std::size_t mark = log.size();
    session.setRecognitionGainDecibels(6);
    EXPECT_TRUE(waitUntil([&] { return log.settledAt(levelOfSine(kAmplitude * std::pow(10.0, 6.0 / 20)), 8, mark); }));

    // Muted: same sizes, all zeros, level 0.
    session.setInputMuted(true);
    mark = log.size();
    ASSERT_TRUE(waitUntil([&] { return !log.lastReal(8, mark).empty(); }));
    for (const auto &chunk : log.lastReal(6, mark)) {
        EXPECT_TRUE(chunk.pcmAllZero);
        EXPECT_TRUE(chunk.nativeAllZero);
        EXPECT_EQ(chunk.level, 0);
        EXPECT_GT(chunk.pcmBytes, 0);
    }
    session.setInputMuted(false);
    session.setRecognitionGainDecibels(-5); // stored as 0 dB
    mark = log.size();
    EXPECT_TRUE(waitUntil([&] { return log.settledAt(levelOfSine(kAmplitude), 8, mark); }));

    const auto stats = session.inputStats();
    EXPECT_GT(stats.cycles, 0u);
    EXPECT_EQ(stats.droppedCycles, 0u);
    EXPECT_EQ(session.healthState().consecutiveConversionFailures, 0);

    session.stop();
    EXPECT_FALSE(session.healthState().expectedToBeRunning);
    EXPECT_FALSE(session.captureFormat());
    const std::size_t afterStop = log.size();
    std::this_thread::sleep_for(250ms);
    EXPECT_EQ(log.size(), afterStop); // no heartbeat, no input
}

// On a loaded machine the worker behind an input can run late while the input keeps taking audio;
// the worker then hands that audio on. The heartbeat must not fill the same time with silence as
// well, or recording and recognition run ahead of the clock by what it filled.
TEST_F(AudioCaptureSessionTest, AWorkerRunningLateGetsNoSilenceForTheAudioItHasYetToHandOn)
{
    test::VirtualNode source("late-worker-mic", "Audio/Source/Virtual"); // runs on the daemon's timer
    ASSERT_NE(source.id(), 0u);
    LoggedBacklog::previous = qInstallMessageHandler(LoggedBacklog::record);
    const auto restoreHandler = qScopeGuard([] { qInstallMessageHandler(LoggedBacklog::previous); });

    struct Timeline
    {
        std::mutex mutex;
        const std::chrono::steady_clock::time_point began = std::chrono::steady_clock::now();
        std::optional<std::chrono::steady_clock::time_point> baseline; // a real chunk after one second
        std::chrono::steady_clock::time_point last;
        double deliveredSeconds = 0; // after the baseline, real and synthetic
        double syntheticSeconds = 0;
        bool held = false;
    } timeline;
    std::atomic<bool> released{false};
    AudioCaptureSession session([&](CapturedAudioChunk &&chunk) {
        const auto now = std::chrono::steady_clock::now();
        const double seconds = chunk.pcm16kMono.frameLength() / 16000.0;
        bool hold = false;
        {
            std::lock_guard lock(timeline.mutex);
            if (!timeline.baseline) {
                if (!chunk.isSyntheticSilence && now - timeline.began >= 1s)
                    timeline.baseline = timeline.last = now;
                return;
            }
            timeline.deliveredSeconds += seconds;
            timeline.syntheticSeconds += chunk.isSyntheticSilence ? seconds : 0;
            timeline.last = now;
            hold = !chunk.isSyntheticSilence && !timeline.held;
            timeline.held = timeline.held || hold;
        }
        if (hold) { // the worker, starved for a second
            std::this_thread::sleep_for(1s);
            released = true;
        }
    });
    const auto started = session.start(CaptureSource::device(source.id()), std::nullopt, nullptr, {}, nullptr);
    ASSERT_TRUE(started) << started.error().description().toStdString();

    // Long enough after the hold for the worker to hand on what waited and run at pace again.
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard lock(timeline.mutex);
            return released && timeline.baseline && timeline.last - *timeline.baseline >= 3s;
        },
        30s));
    double delivered = 0, synthetic = 0, wall = 0;
    {
        std::lock_guard lock(timeline.mutex);
        delivered = timeline.deliveredSeconds;
        synthetic = timeline.syntheticSeconds;
        wall = std::chrono::duration<double>(timeline.last - *timeline.baseline).count();
    }
    const auto stats = session.inputStats();
    session.stop();

    // Silence is filled only for time the input took nothing in (a daemon too busy to run it),
    // so what was delivered does not run ahead of the clock by the heartbeat's gap or more.
    EXPECT_LT(delivered - wall, SilenceHeartbeat::kGapSeconds)
        << "delivered " << delivered << " s (" << synthetic << " s of it silence) over " << wall << " s";
    EXPECT_EQ(stats.droppedCycles, 0u);
    // The audio that waited for the worker (what a kill would lose, as it is not yet the recorder's)
    // is measured and logged: the second the worker was held, and not much more.
    std::lock_guard lock(LoggedBacklog::mutex);
    EXPECT_GE(LoggedBacklog::milliseconds, 900.0);
    EXPECT_LT(LoggedBacklog::milliseconds, 5000.0);
}

TEST_F(AudioCaptureSessionTest, CapturesAnApplicationAndFillsSilenceWhenItStops)
{
    const QString binary = uniqueBinary();
    test::ToneFile tone(440, 30, 48000, 2, kAmplitude);
    test::TonePlayer player;
    ASSERT_TRUE(player.start(tone.path(), "test-sink", "application.name=ToneApp application.process.binary=" + binary));
    const auto app = waitForApplication(binary);
    ASSERT_TRUE(app);
    EXPECT_EQ(app->name, "ToneApp");

    ChunkLog log;
    AudioCaptureSession session(log.callback());
    const auto error = session.start(CaptureSource::application(app->processObjectIDs, app->name), std::nullopt,
                                     nullptr, {}, nullptr);
    ASSERT_TRUE(error) << error.error().description().toStdString();
    EXPECT_EQ(session.captureFormat(), (AudioFormat{SampleFormat::Float32, 48000, 2, true}));
    ASSERT_TRUE(waitUntil([&] { return log.settledAt(levelOfSine(kAmplitude)); }));
    EXPECT_TRUE(log.lastReal(1)[0].pcmIs16kMono);

    // The application stops: after 180 ms without audio the heartbeat fills the gap, then
    // delivers one 100 ms chunk (3,200 bytes) per tick.
    player.stop();
    // The fill after the last real chunk (a slow start may have been filled too, before the
    // application's first audio arrived). The first tick's fill is a burst of chunks; from the
    // next tick on, one per tick.
    std::vector<ChunkLog::Entry> entries;
    std::size_t firstSynthetic = 0, firstTick = 0;
    const auto readFill = [&] {
        entries = log.entries();
        firstSynthetic = entries.size();
        while (firstSynthetic > 0 && entries[firstSynthetic - 1].synthetic)
            --firstSynthetic;
        firstTick = firstSynthetic + 1;
        while (firstTick < entries.size() && entries[firstTick].at - entries[firstTick - 1].at < 50ms)
            ++firstTick;
        return firstSynthetic > 0 && firstTick + 4 < entries.size(); // five ticks after the burst
    };
    ASSERT_TRUE(waitUntil(readFill));
    const auto &lastReal = entries[firstSynthetic - 1];
    EXPECT_GE(entries[firstSynthetic].at - lastReal.at, 170ms);
    std::vector<std::chrono::nanoseconds> intervals;
    for (std::size_t i = firstTick; i < entries.size(); ++i) {
        EXPECT_TRUE(entries[i].synthetic);
        EXPECT_EQ(entries[i].pcmBytes, 3200);
        EXPECT_TRUE(entries[i].pcmAllZero);
        EXPECT_TRUE(entries[i].nativeAllZero);
        EXPECT_EQ(entries[i].nativeFrames, 4800u);
        EXPECT_EQ(entries[i].level, 0);
        if (i > firstTick)
            intervals.push_back(entries[i].at - entries[i - 1].at);
    }
    // Every 100 ms: the silence delivered keeps pace with the clock (a tick the busy machine
    // delays is made up by the next one).
    std::sort(intervals.begin(), intervals.end());
    const auto median = intervals[intervals.size() / 2];
    EXPECT_GT(median, 80ms);
    EXPECT_LT(median, 120ms);
    const double delivered = 0.1 * double(entries.size() - firstTick - 1);
    const double elapsed = std::chrono::duration<double>(entries.back().at - entries[firstTick].at).count();
    EXPECT_NEAR(delivered, elapsed, 0.1);
    EXPECT_TRUE(session.healthState().expectedToBeRunning);
    session.stop();
}

TEST_F(AudioCaptureSessionTest, ReportsASampleRateChangeAndRefusesToRestartOnIt)
{
    test::VirtualNode source("rate-mic", "Audio/Source/Virtual");
    ASSERT_NE(source.id(), 0u);
    test::ToneFile tone(440, 30, 48000, 1, kAmplitude);
    test::TonePlayer player;
    ASSERT_TRUE(player.startInto(tone.path(), source.name()));

    ChunkLog log;
    AudioCaptureSession session(log.callback());
    ASSERT_TRUE(session.start(CaptureSource::device(source.id()), std::nullopt, nullptr, {}, nullptr));
    ASSERT_TRUE(waitUntil([&] { return log.settledAt(levelOfSine(kAmplitude)); }));
    EXPECT_FALSE(session.healthState().configurationChangedAfterAudioStarted);

    // Another client makes the source's group run at 44.1 kHz.
    QTemporaryDir dir;
    QProcess recorder;
    recorder.start("pw-record", {"--target", source.name(), "-P", "{ node.force-rate=44100 }", dir.filePath("r.wav")});
    ASSERT_TRUE(recorder.waitForStarted());
    ASSERT_TRUE(waitUntil([&] { return session.healthState().configurationChangedAfterAudioStarted; }));
    // The input no longer hands on audio; the heartbeat keeps the timeline.
    const std::size_t mark = log.size();
    ASSERT_TRUE(waitUntil([&] {
        const auto entries = log.entries();
        return entries.size() > mark + 2 && entries.back().synthetic;
    }));
    EXPECT_TRUE(session.healthState().expectedToBeRunning);

    const auto restart = session.restartDeviceInput();
    ASSERT_FALSE(restart);
    EXPECT_EQ(restart.error().kind, AudioCaptureError::Kind::FormatChanged);
    const auto health = session.healthState();
    EXPECT_FALSE(health.expectedToBeRunning);
    EXPECT_FALSE(health.configurationChangedAfterAudioStarted);
    session.stop();
    recorder.terminate();
    recorder.waitForFinished();
}

TEST_F(AudioCaptureSessionTest, FailsToStartWithTheRightErrorAndStaysStopped)
{
    PipeWireGraph graph;
    ASSERT_EQ(PipeWireCore::shared().snapshot(graph), 0);
    const PipeWireNode *sink = graph.nodeNamed("test-sink");
    ASSERT_NE(sink, nullptr);
    using Kind = AudioCaptureError::Kind;
    struct Case
    {
        const char *what;
        CaptureSource source;
        AudioCaptureError expected;
    };
    const Case cases[] = {
        {"device 0", CaptureSource::device(0), AudioCaptureError::of(Kind::InputDeviceMismatch)},
        {"missing device", CaptureSource::device(999999), AudioCaptureError::coreAudio("入力形式の取得", -2)},
        {"an output device", CaptureSource::device(sink->id), AudioCaptureError::of(Kind::InvalidFormat)},
        {"no processes", CaptureSource::application({}, "Nothing"), AudioCaptureError::of(Kind::ApplicationUnavailable)},
        {"gone processes", CaptureSource::application({999999}, "Gone"), AudioCaptureError::coreAudio("アプリ音声キャプチャの作成", -2)},
    };
    for (const Case &c : cases) {
        ChunkLog log;
        AudioCaptureSession session(log.callback());
        bool prepared = false;
        const auto started = session.start(c.source, std::nullopt, nullptr, {}, [&](const AudioFormat &) {
            prepared = true;
            return Result<void, QString>();
        });
        ASSERT_FALSE(started) << c.what;
        const AudioCaptureStartError &error = started.error();
        ASSERT_TRUE(error.captureError) << c.what;
        EXPECT_EQ(*error.captureError, c.expected) << c.what << ": " << error.description().toStdString();
        EXPECT_FALSE(prepared) << c.what;
        EXPECT_FALSE(session.healthState().expectedToBeRunning) << c.what;
        EXPECT_FALSE(session.captureFormat()) << c.what;
    }

    // A failing prepare fails the start with its own text, and nothing runs afterwards.
    test::VirtualNode source("prepare-mic", "Audio/Source/Virtual");
    ChunkLog log;
    AudioCaptureSession session(log.callback());
    const auto started = session.start(CaptureSource::device(source.id()), std::nullopt, nullptr, {},
                                       [](const AudioFormat &) { return Result<void, QString>(QStringLiteral("録音を開始できません")); });
    ASSERT_FALSE(started);
    EXPECT_FALSE(started.error().captureError);
    EXPECT_EQ(started.error().description(), "録音を開始できません");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(log.size(), 0u);
    EXPECT_FALSE(session.healthState().expectedToBeRunning);
}

TEST_F(AudioCaptureSessionTest, RestartsAnApplicationCaptureWithANewTap)
{
    const QString binary = uniqueBinary();
    const QString appName = "Restart " + binary;
    test::ToneFile tone(440, 30, 48000, 2, kAmplitude);
    test::TonePlayer player;
    ASSERT_TRUE(player.start(tone.path(), "test-sink", "application.process.binary=" + binary));
    const auto app = waitForApplication(binary);
    ASSERT_TRUE(app);

    auto tapNodeNames = [&] {
        PipeWireGraph graph;
        PipeWireCore::shared().snapshot(graph);
        std::vector<std::string> names;
        for (const auto &[id, node] : graph.nodes) {
            if (node.prop("node.description") == ("Voxlane - " + appName).toStdString())
                names.push_back(node.prop("node.name"));
        }
        return names;
    };

    ChunkLog log;
    AudioCaptureSession session(log.callback());
    ASSERT_TRUE(session.start(CaptureSource::application(app->processObjectIDs, appName), 5 /* ignored */, nullptr, {}, nullptr));
    const auto before = tapNodeNames();
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(before[0].rfind("com.voxlane.tap.", 0), 0u);
    ASSERT_TRUE(waitUntil([&] { return log.settledAt(levelOfSine(kAmplitude)); }));

    std::promise<Result<void, AudioCaptureError>> restarted;
    session.controlQueue().post([&] { restarted.set_value(session.restartDeviceInput()); });
    const auto restart = restarted.get_future().get();
    ASSERT_TRUE(restart) << restart.error().description().toStdString();
    const auto after = tapNodeNames();
    ASSERT_EQ(after.size(), 1u);
    EXPECT_NE(after[0], before[0]);
    const std::size_t mark = log.size();
    EXPECT_TRUE(waitUntil([&] { return log.settledAt(levelOfSine(kAmplitude), 8, mark); }));
    EXPECT_TRUE(session.healthState().expectedToBeRunning);
    session.stop();
    EXPECT_TRUE(tapNodeNames().empty());
}

TEST_F(AudioCaptureSessionTest, MonitorsADeviceInputUnlessTheOutputIsMuted)
{
    test::VirtualNode source("monitor-mic", "Audio/Source/Virtual");
    test::VirtualNode sink("monitor-sink", "Audio/Sink", "FL FR");
    ASSERT_NE(source.id(), 0u);
    ASSERT_NE(sink.id(), 0u);
    test::ToneFile tone(440, 30, 48000, 1, kAmplitude);
    test::TonePlayer player;
    ASSERT_TRUE(player.startInto(tone.path(), source.name()));
    SinkProbe probe(sink.id());
    ASSERT_EQ(probe.start(), 0);

    ChunkLog log;
    AudioCaptureSession session(log.callback());
    ASSERT_TRUE(session.start(CaptureSource::device(source.id()), sink.id(), nullptr, {}, nullptr));
    const double toneRms = kAmplitude / std::sqrt(2.0);
    ASSERT_TRUE(waitUntil([&] { return std::abs(probe.recentRms() - toneRms) < 0.02; }));

    // Input mute silences the chunks; the monitor still plays the input.
    session.setInputMuted(true);
    std::size_t mark = log.size();
    ASSERT_TRUE(waitUntil([&] { return !log.lastReal(5, mark).empty(); }));
    for (const auto &chunk : log.lastReal(5, mark))
        EXPECT_TRUE(chunk.pcmAllZero);
    EXPECT_NEAR(probe.recentRms(), toneRms, 0.02);

    // Output mute silences the monitor; chunks are untouched by it.
    session.setInputMuted(false);
    session.setOutputMuted(true);
    EXPECT_TRUE(waitUntil([&] { return probe.recentRms() >= 0 && probe.recentRms() < 0.001; }));
    mark = log.size();
    EXPECT_TRUE(waitUntil([&] { return log.settledAt(levelOfSine(kAmplitude), 8, mark); }));

    // Rebuilt on request; a missing device fails and the session runs on.
    session.setOutputMuted(false);
    EXPECT_TRUE(session.configureMonitorOutput(sink.id()));
    EXPECT_TRUE(waitUntil([&] { return std::abs(probe.recentRms() - toneRms) < 0.02; }));
    const auto missing = session.configureMonitorOutput(999999);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), AudioCaptureError::coreAudio("モニター出力の開始", -2));
    EXPECT_TRUE(session.healthState().expectedToBeRunning);
    EXPECT_TRUE(waitUntil([&] { return probe.recentRms() >= 0 && probe.recentRms() < 0.001; }));
    session.stop();
}

TEST_F(AudioCaptureSessionTest, NeverMonitorsAnApplication)
{
    const QString binary = uniqueBinary();
    test::VirtualNode sink("app-monitor-sink", "Audio/Sink", "FL FR");
    test::ToneFile tone(440, 30, 48000, 2, kAmplitude);
    test::TonePlayer player;
    ASSERT_TRUE(player.start(tone.path(), "test-sink", "application.name=ToneApp application.process.binary=" + binary));
    const auto app = waitForApplication(binary);
    ASSERT_TRUE(app);
    SinkProbe probe(sink.id());
    ASSERT_EQ(probe.start(), 0);

    ChunkLog log;
    AudioCaptureSession session(log.callback());
    ASSERT_TRUE(session.start(CaptureSource::application(app->processObjectIDs, app->name), sink.id(), nullptr, {}, nullptr));
    EXPECT_TRUE(session.configureMonitorOutput(sink.id()));
    ASSERT_TRUE(waitUntil([&] { return log.settledAt(levelOfSine(kAmplitude)); }));
    // The probe's sink is driven by nothing of ours: it hears nothing (or never even runs).
    std::this_thread::sleep_for(200ms);
    EXPECT_LT(probe.recentRms(), 0.001);
    session.stop();
}

TEST_F(AudioCaptureSessionTest, DeliversTheEchoCancellersLastFramesWhenStopping)
{
    test::VirtualNode source("aec-mic", "Audio/Source/Virtual");
    test::ToneFile tone(440, 30, 48000, 1, kAmplitude);
    test::TonePlayer player;
    ASSERT_TRUE(player.startInto(tone.path(), source.name()));

    WebRTCEchoCancellationProcessor::Options options;
    options.outputLatencyOverrideMilliseconds = 20;
    std::shared_ptr<WebRTCEchoCancellationProcessor> canceller(WebRTCEchoCancellationProcessor::create(options));
    ASSERT_TRUE(canceller);

    ChunkLog log;
    AudioCaptureSession session(log.callback());
    ASSERT_TRUE(session.start(CaptureSource::device(source.id()), std::nullopt, canceller, {}, nullptr));
    EXPECT_EQ(session.captureFormat(), WebRTCEchoCancellationProcessor::outputFormat());
    // Without far-end audio the canceller passes the tone through, 150 ms late.
    ASSERT_TRUE(waitUntil([&] { return log.settledAt(levelOfSine(kAmplitude), 8, 0, 0.05); }));
    EXPECT_EQ(log.lastReal(1)[0].nativeFormat, WebRTCEchoCancellationProcessor::outputFormat());

    const std::size_t before = log.size();
    session.stop();
    const auto entries = log.entries();
    ASSERT_GT(entries.size(), before);
    EXPECT_EQ(entries.back().thread, std::this_thread::get_id()); // delivered by stop itself
    EXPECT_FALSE(entries.back().synthetic);
    EXPECT_GE(entries.back().nativeFrames, 7200u); // the held-back 150 ms, in whole 10 ms frames
}

TEST(CaptureInputTarget, FindsTheConfiguredSourceAndMonitorAmongTheListedOnes)
{
    const std::vector<AudioDevice> inputs{{7, "mic-a", "Mic A", true}, {9, "mic-b", "Mic B", false}};
    const std::vector<AudioDevice> outputs{{20, "speakers", "Speakers", true}};
    const std::vector<AudioApplication> apps{{"org.example.player", "Player", {31, 35}}};

    InputConfiguration device;
    device.kind = InputKind::device;
    device.sourceID = "mic-b";
    device.outputDeviceUID = "speakers";
    const auto deviceTarget = captureInputTarget(device, inputs, outputs, apps);
    ASSERT_TRUE(deviceTarget);
    EXPECT_EQ(deviceTarget->source, CaptureSource::device(9));
    EXPECT_EQ(deviceTarget->monitorOutputDeviceID, std::optional<std::uint32_t>(20));

    device.outputDeviceUID = "unplugged-headphones"; // not listed: no monitor, still captured
    EXPECT_EQ(captureInputTarget(device, inputs, outputs, apps)->monitorOutputDeviceID, std::nullopt);
    device.sourceID = "unplugged-mic";
    EXPECT_FALSE(captureInputTarget(device, inputs, outputs, apps));
    device.sourceID.reset();
    EXPECT_FALSE(captureInputTarget(device, inputs, outputs, apps));

    InputConfiguration app;
    app.kind = InputKind::application;
    app.sourceID = "org.example.player";
    const auto appTarget = captureInputTarget(app, inputs, outputs, apps);
    ASSERT_TRUE(appTarget);
    EXPECT_EQ(appTarget->source, CaptureSource::application({31, 35}, "Player"));
    app.sourceID = "mic-a"; // a device uid is no application
    EXPECT_FALSE(captureInputTarget(app, inputs, outputs, apps));
}
