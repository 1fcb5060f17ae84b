// An application's audio captured while every core of the machine is busy, beside an independent
// recorder of the same sink (pw-record, the witness). Every frame of the file played tells its
// place, so that each frame a recording lacks shows exactly, and which of them the other kept.
// The capture drops nothing from its own ring, and every frame it lacks is one it counted (and
// logged) as missed: a cycle of the graph it was not run for. Runs alone (its load would distort
// the tests beside it). VOXLANE_CAPTURE_LOAD_SECONDS (default 30), VOXLANE_CAPTURE_LOAD_RUNS
// (default 1) and VOXLANE_CAPTURE_LOAD_PROCESSES (default two busy loops per core) make longer
// runs by hand; each run prints its figures: the frames each recording lacks, those the capture
// lacks that the witness kept, and the most audio that waited for the capture's worker.

#include "audio/AudioCaptureSession.h"
#include "audio/AudioSourceService.h"

#include "PipeWireTestAudio.h"
#include "SinkRecording.h"
#include "TestFiles.h"

#include <QByteArrayView>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

using namespace voxlane;

namespace {

constexpr int kLoadRate = 48000;

int fromEnvironment(const char *name, int fallback)
{
    const char *value = std::getenv(name);
    const int parsed = value ? std::atoi(value) : 0;
    return parsed > 0 ? parsed : fallback;
}

// The signal: every frame tells its place in the file, the left channel its place within a
// period of the ramp, the right channel which period, so that a recording shows exactly which
// frames it lacks and which of those another recording kept. Steps of 4 survive a conversion
// that dithers; silence (a player late for a cycle of the graph, the second after the ramp) is 0,
// below every sample of the ramp.
constexpr int kRampPeriod = 7500; // 156 ms; 7,500 periods are twenty minutes
constexpr int kRampBase = 1024;
constexpr int kRampStep = 4;
std::int16_t rampLeft(std::int64_t frame)
{
    return std::int16_t(kRampBase + kRampStep * int(frame % kRampPeriod));
}
std::int16_t rampRight(std::int64_t frame)
{
    return std::int16_t(kRampBase + kRampStep * int((frame / kRampPeriod) % kRampPeriod));
}

// A 48 kHz stereo 16-bit WAV: `seconds` of the ramp, then a second of silence.
QByteArray rampWav(int seconds)
{
    const int frames = seconds * kLoadRate;
    QByteArray samples((frames + kLoadRate) * 4, '\0');
    auto *out = reinterpret_cast<std::int16_t *>(samples.data());
    for (int i = 0; i < frames; ++i) {
        out[2 * i] = rampLeft(i);
        out[2 * i + 1] = rampRight(i);
    }
    QByteArray wav;
    const auto u32 = [&wav](quint32 v) { wav.append(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [&wav](quint16 v) { wav.append(reinterpret_cast<const char *>(&v), 2); };
    wav.append("RIFF");
    u32(quint32(36 + samples.size()));
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(2);
    u32(kLoadRate);
    u32(kLoadRate * 4);
    u16(4);
    u16(16);
    wav.append("data");
    u32(quint32(samples.size()));
    return wav + samples;
}

// The place in the file of a frame of the ramp; -1 for silence or anything else.
std::int64_t placeOf(std::int16_t left, std::int16_t right)
{
    const auto indexOf = [](std::int16_t sample) {
        if (sample < kRampBase / 2)
            return -1; // silence
        const int index = int(std::lround(double(int(sample) - kRampBase) / kRampStep));
        return index < kRampPeriod ? index : -1;
    };
    const int low = indexOf(left);
    const int high = indexOf(right);
    return low < 0 || high < 0 ? -1 : std::int64_t(high) * kRampPeriod + low;
}

// The frames of the file a recording (interleaved stereo) holds, by their place; silence and
// anything that is not the ramp left out.
struct RampReading
{
    std::vector<bool> kept; // by place in the file
    std::int64_t first = -1, last = -1; // the first and last place kept
    std::int64_t frames = 0;

    bool holds(std::int64_t place) const { return place >= 0 && place < std::int64_t(kept.size()) && kept[std::size_t(place)]; }
    // The places between the first and the last kept that are missing.
    std::int64_t lacking() const { return first < 0 ? 0 : last - first + 1 - frames; }
};
RampReading readRamp(const std::vector<std::int16_t> &stereo, int seconds)
{
    RampReading reading;
    reading.kept.assign(std::size_t(seconds) * kLoadRate, false);
    for (std::size_t i = 0; i + 1 < stereo.size(); i += 2) {
        const std::int64_t place = placeOf(stereo[i], stereo[i + 1]);
        if (place < 0 || place >= std::int64_t(reading.kept.size()) || reading.kept[std::size_t(place)])
            continue;
        reading.kept[std::size_t(place)] = true;
        ++reading.frames;
        reading.first = reading.first < 0 ? place : std::min(reading.first, place);
        reading.last = std::max(reading.last, place);
    }
    return reading;
}

// Busy loops in child processes that end with the test: by default two on every core (as other
// builds keep a machine busy).
class LoadGenerator
{
public:
    explicit LoadGenerator(int processes)
    {
        for (int i = 0; i < processes; ++i) {
            const pid_t child = ::fork();
            if (child == 0) {
                ::prctl(PR_SET_PDEATHSIG, SIGKILL);
                volatile std::uint64_t spin = 0;
                for (;;)
                    spin = spin + 1;
            }
            if (child > 0)
                m_children.push_back(child);
        }
    }
    ~LoadGenerator()
    {
        for (const pid_t child : m_children)
            ::kill(child, SIGKILL);
        for (const pid_t child : m_children)
            ::waitpid(child, nullptr, 0);
    }
    std::size_t size() const { return m_children.size(); }

private:
    std::vector<pid_t> m_children;
};

// The capture's own account of what it lost, as it logs it: the totals of its last report (made
// when the input stops), frames dropped from its ring and frames of graph cycles it was not run for.
struct LossLog
{
    static inline std::mutex mutex;
    static inline std::uint64_t dropped = 0; // guarded by mutex
    static inline std::uint64_t missed = 0;  // guarded by mutex
    static inline double latestWakeMs = 0;   // guarded by mutex
    static inline double backlogMs = -1;     // guarded by mutex: -1 until the input reports it
    static inline QtMessageHandler previous = nullptr;

    static void record(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        static const QRegularExpression totals(
            QStringLiteral("in all (\\d+) dropped .*, (\\d+) not run for .* up to ([0-9.e+-]+) ms after a cycle"));
        static const QRegularExpression behind(QStringLiteral("its worker was at most ([0-9.e+-]+) ms of audio behind"));
        if (context.category && QByteArrayView(context.category) == "jp.fernhill-studios.voxlane.capture") {
            if (const QRegularExpressionMatch match = totals.match(message); match.hasMatch()) {
                std::lock_guard lock(mutex);
                dropped = match.captured(1).toULongLong();
                missed = match.captured(2).toULongLong();
                latestWakeMs = match.captured(3).toDouble();
            }
            if (const QRegularExpressionMatch match = behind.match(message); match.hasMatch()) {
                std::lock_guard lock(mutex);
                backlogMs = match.captured(1).toDouble();
            }
        }
        if (previous)
            previous(type, context, message);
    }
    static void reset()
    {
        std::lock_guard lock(mutex);
        dropped = missed = 0;
        latestWakeMs = 0;
        backlogMs = -1;
    }
};

struct RunFigures
{
    double secondsCaptured = 0;
    std::uint64_t framesDropped = 0;
    std::uint64_t framesMissed = 0;
    double latestWakeMs = 0; // how late the capture's data thread woke for a cycle it missed, at most
    double backlogMs = -1; // the most audio that waited for the capture's worker (not kept for a kill)
    std::int64_t captureLacking = 0; // frames of the ramp the capture lacks between its first and last
    std::int64_t witnessLacking = 0;  // the same for the witness
    std::int64_t lackingWitnessKept = 0; // frames the capture lacks that the witness kept
    bool witnessHeardFile = false;
    bool heardTheEnd = false; // the capture holds the file's last second
};

} // namespace

class CaptureUnderLoad : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!test::usesPrivatePipeWire())
            GTEST_SKIP() << "needs the private PipeWire daemon of scripts/test";
        LossLog::previous = qInstallMessageHandler(LossLog::record);
    }
    void TearDown() override
    {
        if (LossLog::previous)
            qInstallMessageHandler(LossLog::previous);
        LossLog::previous = nullptr;
    }

    std::optional<AudioApplication> waitForApplication(const QString &bundleID)
    {
        AudioSourceService service;
        std::optional<AudioApplication> found;
        test::waitUntil([&] {
            for (const auto &app : service.audioApplications().value()) {
                if (app.bundleID == bundleID)
                    found = app;
            }
            return found.has_value();
        });
        return found;
    }

    RunFigures runOnce(int seconds)
    {
        RunFigures figures;
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("ramp.wav"));
        EXPECT_TRUE(test::writeFileBytes(file, rampWav(seconds)));

        test::SinkRecording witness;
        EXPECT_TRUE(witness.ok());
        const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
        LoadGenerator load(fromEnvironment("VOXLANE_CAPTURE_LOAD_PROCESSES", 2 * cores + 1) - 1);

        const QString binary = "loadapp-" + QUuid::createUuid().toString(QUuid::Id128).left(10);
        test::TonePlayer player;
        EXPECT_TRUE(player.start(file, witness.sinkName(), "application.name=LoadApp application.process.binary=" + binary));
        const auto app = waitForApplication(binary);
        EXPECT_TRUE(app);
        if (!app)
            return figures;
        // The program's side: what the application's capture delivers, as a live run hands it to
        // its recorder and recognition (both channels, interleaved).
        std::mutex mutex;
        std::vector<std::int16_t> captured; // guarded by mutex
        std::int64_t lastPlace = -1;        // guarded by mutex: of the last frame captured
        std::int64_t furthestPlace = -1;    // guarded by mutex: the furthest into the file captured
        captured.reserve(std::size_t(seconds + 10) * kLoadRate * 2);
        AudioCaptureSession session([&](CapturedAudioChunk &&chunk) {
            if (chunk.isSyntheticSilence)
                return;
            const PcmBuffer &pcm = chunk.nativePCM;
            const float *samples = pcm.channel<float>(0);
            std::lock_guard lock(mutex);
            for (std::size_t i = 0; i < std::size_t(pcm.frameLength()) * 2; ++i)
                captured.push_back(std::int16_t(std::lround(samples[i] * 32768.0f)));
            if (pcm.frameLength() > 0)
                lastPlace = placeOf(captured[captured.size() - 2], captured.back());
            furthestPlace = std::max(furthestPlace, lastPlace);
        });
        LossLog::reset();
        const auto started = session.start(CaptureSource::application(app->processObjectIDs, app->name), std::nullopt,
                                           nullptr, {}, nullptr);
        EXPECT_TRUE(started) << started.error().description().toStdString();
        if (!started)
            return figures;
        // Until the file has played: the player is gone, the capture holds the ramp's last frame, or
        // it holds half of the second of silence after the ramp's last second (silence earlier is a
        // player the load stalled, and the file goes on after it).
        EXPECT_TRUE(test::waitUntil([&] {
            std::lock_guard lock(mutex);
            const auto ramp = std::find_if(captured.begin(), captured.end(), [](std::int16_t s) { return s >= kRampBase / 2; });
            const auto tail = captured.end() - std::min<std::ptrdiff_t>(std::ptrdiff_t(captured.size()), kLoadRate);
            return !player.running() || lastPlace == std::int64_t(seconds) * kLoadRate - 1
                || (ramp < tail && furthestPlace >= std::int64_t(seconds - 1) * kLoadRate
                    && std::all_of(tail, captured.end(), [](std::int16_t s) { return s == 0; }));
        }, std::chrono::seconds(seconds + 60)));
        session.stop(); // the input logs what it has not logged yet as it stops
        player.stop();
        const std::vector<std::int16_t> kept = witness.stop(2);

        std::lock_guard lock(mutex);
        const RampReading ours = readRamp(captured, seconds);
        const RampReading theirs = readRamp(kept, seconds);
        figures.secondsCaptured = double(ours.frames) / kLoadRate;
        {
            std::lock_guard logged(LossLog::mutex);
            figures.framesDropped = LossLog::dropped;
            figures.framesMissed = LossLog::missed;
            figures.latestWakeMs = LossLog::latestWakeMs;
            figures.backlogMs = LossLog::backlogMs;
        }
        figures.heardTheEnd = ours.last >= std::int64_t(seconds - 1) * kLoadRate;
        figures.captureLacking = ours.lacking();
        figures.witnessLacking = theirs.lacking();
        for (std::int64_t place = ours.first; place >= 0 && place <= ours.last; ++place) {
            if (!ours.holds(place) && theirs.holds(place))
                ++figures.lackingWitnessKept;
        }
        // The witness is a measure, not what is tested: a pw-record starved by the load can lose
        // its file's end (then its figures are left out).
        figures.witnessHeardFile = theirs.first >= 0 && theirs.first < kLoadRate && theirs.last >= std::int64_t(seconds - 1) * kLoadRate;
        return figures;
    }
};

TEST_F(CaptureUnderLoad, AnApplicationCapturedBesideBusyCoresCountsEveryFrameItLacks)
{
    const int seconds = fromEnvironment("VOXLANE_CAPTURE_LOAD_SECONDS", 30);
    const int runs = fromEnvironment("VOXLANE_CAPTURE_LOAD_RUNS", 1);
    for (int run = 0; run < runs; ++run) {
        SCOPED_TRACE(testing::Message() << "run " << run + 1 << " of " << runs);
        const RunFigures figures = runOnce(seconds);
        std::cout << "capture under load, run " << run + 1 << ": " << figures.secondsCaptured << " s captured, "
                  << figures.framesDropped << " frames dropped, " << figures.framesMissed << " frames counted missed (its "
                  << "data thread woke up to " << figures.latestWakeMs << " ms after a cycle it missed began); "
                  << "frames lacking: capture " << figures.captureLacking << ", witness "
                  << (figures.witnessHeardFile ? std::to_string(figures.witnessLacking) : std::string("(did not hear the file)"))
                  << ", lacked by the capture and kept by the witness " << figures.lackingWitnessKept
                  << "; its worker at most " << figures.backlogMs << " ms behind" << std::endl;
        // The capture begins once the application is found, seconds into the file on a loaded
        // machine; from there it holds the file to its last second.
        EXPECT_GT(figures.secondsCaptured, seconds / 2.0);
        EXPECT_TRUE(figures.heardTheEnd);
        EXPECT_EQ(figures.framesDropped, 0u);
        EXPECT_LE(figures.captureLacking, std::int64_t(figures.framesDropped + figures.framesMissed));
        // What waits for the worker is not yet the recorder's (whose waiting audio is kept for a
        // kill), so a kill loses it: the input measures and logs it.
        EXPECT_GE(figures.backlogMs, 0.0);
    }
}
