// A live input whose worker stops handing audio on (starved on a loaded machine) while PipeWire's
// callback goes on taking it, killed with SIGKILL: the recording the next start recovers holds
// every frame the input took. The recording runs in a child process (this test binary again) as a
// live run records an input: a capture session on a virtual source of the test daemon, its chunks
// appended to the input's recorder, the capture's ring kept for that recording. Its chunk callback
// holds the worker after the first second; the test lets two more seconds wait in the ring, removes
// the source so that what the input took is final, kills the child and compares the recovered
// recording with what the input took (its own count) and the heartbeat's silence appended.

#include "audio/AudioCaptureSession.h"
#include "audio/AudioTrackRecorder.h"
#include "audio/KeptCaptureRing.h"
#include "audio/RecordingRecovery.h"
#include "audio/UnwrittenAudio.h"
#include "platform/FragmentedMp4.h"

#include "ChildTestProcess.h"
#include "PipeWireTestAudio.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

using namespace voxlane;
using namespace std::chrono_literals;

namespace {

constexpr int kHeldRate = 48000;
const char kHeldFolderVariable[] = "VOXLANE_HELD_WORKER_FOLDER";
const QString kHeldRelative = QStringLiteral("audio/6D8F0B2C-4E6A-4C8D-9F1B-3A5C7E9B1D2F/1F3A5C7E-9B1D-4F3A-8C5E-7A9C1E3B5D7F.m4a");

// What the child shares with the test.
struct HeldWorkerProgress
{
    std::atomic<std::uint32_t> sourceID;       // set by the test before the child starts
    std::atomic<int> started;                  // the capture runs
    std::atomic<int> workerHeld;               // its worker waits in the chunk callback for good
    std::atomic<std::int64_t> handedFrames;    // real audio appended to the recorder
    std::atomic<std::int64_t> syntheticFrames; // the heartbeat's silence appended
    std::atomic<std::int64_t> syntheticOffered; // appends of it begun: a kill can come inside one
    std::atomic<std::int64_t> framesTaken;     // by the input's real-time callback
    std::atomic<std::int64_t> droppedCycles;
};

AudioRecording heldRecording()
{
    AudioRecording listed;
    listed.id = QUuid::createUuid();
    listed.relativePath = kHeldRelative;
    listed.waveformRelativePath = QString(kHeldRelative).replace(QStringLiteral(".m4a"), QStringLiteral(".waveform"));
    listed.codec = QString(aacLcCodec);
    listed.sampleRate = kHeldRate;
    listed.bitRate = 192000;
    return listed;
}

} // namespace

// The child's part, run by the test below with the folder to record in; skipped otherwise.
TEST(CaptureKillWithWorkerHeldChild, RecordsAnInputWhoseWorkerStops)
{
    const QString folder = qEnvironmentVariable(kHeldFolderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "run by CaptureKillWithWorkerHeld with a folder to record in";
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    auto *progress = test::mapSharedRecord<HeldWorkerProgress>(folder + QStringLiteral("/progress"));
    ASSERT_NE(progress, nullptr);

    // As a live run: the recorder made in the capture format, its kept path given to the capture,
    // every chunk appended with its mark.
    std::shared_ptr<AudioTrackRecorder> recorder;
    auto session = std::make_unique<AudioCaptureSession>([&](CapturedAudioChunk &&chunk) {
        const std::int64_t frames = chunk.nativePCM.frameLength();
        if (chunk.isSyntheticSilence)
            progress->syntheticOffered += frames;
        recorder->append(chunk.nativePCM, chunk.level, chunk.captureMark);
        if (chunk.isSyntheticSilence) {
            progress->syntheticFrames += frames;
            return;
        }
        if ((progress->handedFrames += frames) >= kHeldRate) { // the worker, starved from here on
            progress->workerHeld = 1;
            for (;;)
                std::this_thread::sleep_for(1h);
        }
    });
    const auto prepare = [&](const AudioFormat &captureFormat) -> Result<void, QString> {
        AudioTrackRecorder::Options options;
        options.recordingID = QUuid::createUuid();
        options.compressedBase = AudioRecordingLocation::inFolder(folder, kHeldRelative);
        options.fallbackBase = AudioRecordingLocation::inFolder(folder, QString(kHeldRelative).replace(QStringLiteral(".m4a"), QStringLiteral(".wav")));
        options.waveformBase = AudioRecordingLocation::inFolder(folder, heldRecording().waveformRelativePath.value());
        options.nativeFormat = captureFormat;
        options.waveformBlockMilliseconds = 100;
        auto created = AudioTrackRecorder::create(std::move(options));
        if (!created)
            return created.error().description();
        recorder = std::shared_ptr<AudioTrackRecorder>(std::move(*created));
        session->keepWaitingAudioFor(recorder->keptAudioPath());
        return {};
    };
    const auto started = session->start(CaptureSource::device(progress->sourceID.load()), std::nullopt, nullptr, {}, prepare);
    ASSERT_TRUE(started) << started.error().description().toStdString();
    progress->started = 1;
    for (;;) {
        const NativeDeviceInput::Stats stats = session->inputStats();
        progress->droppedCycles = std::int64_t(stats.droppedCycles);
        progress->framesTaken = std::int64_t(stats.framesReceived);
        std::this_thread::sleep_for(2ms);
    }
}

TEST(CaptureKillWithWorkerHeld, EveryFrameTheInputTookIsInTheRecoveredRecording)
{
    if (!test::usesPrivatePipeWire())
        GTEST_SKIP() << "needs the private PipeWire daemon of scripts/test";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(dir.filePath(kHeldRelative)).path()));
    auto source = std::make_unique<test::VirtualNode>(QStringLiteral("held-worker-mic"), QStringLiteral("Audio/Source/Virtual"),
                                                      QStringLiteral("FL FR"));
    ASSERT_NE(source->id(), 0u);
    auto *progress = test::mapSharedRecord<HeldWorkerProgress>(dir.filePath(QStringLiteral("progress")));
    ASSERT_NE(progress, nullptr);
    progress->sourceID = source->id();
    const pid_t child = test::spawnTestChild("CaptureKillWithWorkerHeldChild.*", kHeldFolderVariable, dir.path());
    ASSERT_NE(child, 0);
    const auto killChild = [child] {
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        return WIFSIGNALED(status);
    };

    // Two seconds wait in the capture's ring behind the held worker: four times what a kill may lose.
    const bool waited = test::waitUntil(
        [&] { return progress->workerHeld.load() && progress->framesTaken.load() >= progress->handedFrames.load() + 2 * kHeldRate; },
        30s);
    if (!waited) {
        killChild();
        FAIL() << "the child's input did not run behind its held worker (started " << progress->started.load() << ")";
    }
    const QString recordingPath = dir.filePath(kHeldRelative);
    struct stat kept {};
    const bool ringKept = ::stat(QFile::encodeName(KeptCaptureRing::pathFor(recordingPath)).constData(), &kept) == 0;

    // No more audio: what the input took is final once its count stays put.
    source.reset();
    std::int64_t lastCount = -1;
    auto lastChange = std::chrono::steady_clock::now();
    const bool settled = test::waitUntil(
        [&] {
            const std::int64_t count = progress->framesTaken.load();
            if (count != lastCount) {
                lastCount = count;
                lastChange = std::chrono::steady_clock::now();
            }
            return std::chrono::steady_clock::now() - lastChange >= 300ms;
        },
        30s);
    // The heartbeat's silence goes on: what was appended is read with the child stopped.
    ::kill(child, SIGSTOP);
    int stopped = 0;
    ::waitpid(child, &stopped, WUNTRACED);
    const std::int64_t taken = progress->framesTaken.load();
    const std::int64_t synthetic = progress->syntheticFrames.load();
    const std::int64_t syntheticOffered = progress->syntheticOffered.load();
    const std::int64_t handed = progress->handedFrames.load();
    ASSERT_TRUE(killChild());
    ASSERT_TRUE(settled) << "the input went on taking audio after its source was removed";
    ASSERT_TRUE(ringKept) << "no file keeps the audio waiting for the capture's worker";
    EXPECT_EQ(kept.st_mode & 07777, 0600u);
    EXPECT_EQ(progress->droppedCycles.load(), 0);

    VoxlaneSession session;
    session.recordings = {heldRecording()};
    const QList<AudioRecording> recovered =
        RecordingRecovery::recoverSession(dir.path(), session, QDateTime::currentDateTimeUtc().addSecs(60));
    ASSERT_EQ(recovered.size(), 1);
    // The frames each file states after its edit list (a decoder hands on the last AAC frame's
    // padding as well).
    std::int64_t held = 0;
    for (const AudioRecordingSegment &segment : recovered[0].segments) {
        const std::optional<FragmentedMp4::AudioLength> length = FragmentedMp4::audioLength(dir.filePath(segment.relativePath));
        ASSERT_TRUE(length) << segment.relativePath.toStdString();
        EXPECT_EQ(length->sampleRate, kHeldRate);
        held += length->frames;
    }
    std::printf("worker held: the input took %lld frames (%.3f s), its worker handed on %lld before it was held, the "
                "heartbeat %lld frames of silence; lost by a kill without the capture's ring kept: %lld frames (%.3f s); "
                "recovered %lld frames: lost %lld\n",
                qlonglong(taken), double(taken) / kHeldRate, qlonglong(handed), qlonglong(synthetic),
                qlonglong(taken - handed), double(taken - handed) / kHeldRate, qlonglong(held),
                qlonglong(std::max<std::int64_t>(0, taken + synthetic - held)));
    std::fflush(stdout);
    // Every frame the input took, and the silence the heartbeat appended (a kill can come while a
    // piece of it is being appended: the recorder may have it or not).
    EXPECT_GE(held, taken + synthetic) << "frames recovered of the " << taken << " the input took and " << synthetic
                                       << " of silence appended";
    EXPECT_LE(held, taken + syntheticOffered) << "the recovered recording holds more than the input took and the silence";
    EXPECT_FALSE(QFileInfo::exists(KeptCaptureRing::pathFor(recordingPath))) << "the capture's ring outlived its recovery";
    EXPECT_FALSE(QFileInfo::exists(UnwrittenAudio::pathFor(recordingPath)));
    ::munmap(progress, sizeof(HeldWorkerProgress));
}

// An input stopped as a run stops: its worker hands on what waited, and the ring's file goes.
TEST(CaptureKillWithWorkerHeld, AStoppedInputLeavesNoRing)
{
    if (!test::usesPrivatePipeWire())
        GTEST_SKIP() << "needs the private PipeWire daemon of scripts/test";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    test::VirtualNode source(QStringLiteral("stopped-kept-mic"), QStringLiteral("Audio/Source/Virtual"), QStringLiteral("FL FR"));
    ASSERT_NE(source.id(), 0u);
    const QString recordingPath = dir.filePath(QStringLiteral("audio/run/input.m4a"));
    std::atomic<std::int64_t> marked{0};
    AudioCaptureSession session([&](CapturedAudioChunk &&chunk) {
        if (chunk.captureMark != 0)
            marked = std::int64_t(KeptCaptureRing::framesOf(chunk.captureMark));
    });
    const auto started = session.start(CaptureSource::device(source.id()), std::nullopt, nullptr, {},
                                       [&](const AudioFormat &) -> Result<void, QString> {
                                           session.keepWaitingAudioFor(recordingPath);
                                           return {};
                                       });
    ASSERT_TRUE(started) << started.error().description().toStdString();
    ASSERT_TRUE(test::waitUntil([&] { return marked.load() >= kHeldRate / 2; }));
    EXPECT_TRUE(QFileInfo::exists(KeptCaptureRing::pathFor(recordingPath)));
    session.stop();
    EXPECT_FALSE(QFileInfo::exists(KeptCaptureRing::pathFor(recordingPath)));
}
