// A recorder on a slow disk: the segment after a cut is written, fragment by fragment, while the one
// before it is still being finished, and a kill at that moment leaves both to recovery, the first
// one whole; a sync of the file that the disk holds up does not hold up the fragments after it; a
// segment that cannot be finished still stops the recording with its error.

#include "audio/AudioTrackRecorder.h"
#include "audio/RecordingRecovery.h"
#include "platform/ThreadPriority.h"

#include "EventLoopWait.h"
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numbers>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

using namespace voxlane;

namespace {

constexpr int kRate = 48000;
const QString kRun = QStringLiteral("7A1C3E5F-2B4D-4F6A-8C0E-1D3F5A7B9C2E");
const QString kInput = QStringLiteral("3F5A7B9C-1D2E-4A6B-8C0D-2E4F6A8B0C1D");

QString relative(const QString &name) { return QStringLiteral("audio/%1/%2").arg(kRun, name); }

// Holds the finishing of a segment (or a sync) until released.
struct FinishingGate
{
    std::mutex mutex;
    std::condition_variable changed;
    bool holding = false;
    bool released = false;

    void hold()
    {
        std::unique_lock lock(mutex);
        holding = true;
        changed.notify_all();
        changed.wait(lock, [this] { return released; });
    }
    void release()
    {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
    bool isHolding()
    {
        std::lock_guard lock(mutex);
        return holding && !released;
    }
};

struct Reports
{
    std::mutex mutex;
    QList<AudioRecordingSegment> segments;
    QList<AudioRecordingError> errors;

    QList<AudioRecordingSegment> segmentsNow()
    {
        std::lock_guard lock(mutex);
        return segments;
    }
    QList<AudioRecordingError> errorsNow()
    {
        std::lock_guard lock(mutex);
        return errors;
    }
};

// A live recording of one input with segments of one second; `hook` runs before each segment's
// files are finished.
AudioTrackRecorder::Options optionsFor(const QTemporaryDir &dir, Reports &reports,
                                       std::function<void(const AudioRecordingLocation &)> hook)
{
    AudioTrackRecorder::Options options;
    options.recordingID = QUuid::createUuid();
    options.compressedBase = AudioRecordingLocation::inFolder(dir.path(), relative(kInput + QStringLiteral(".m4a")));
    options.fallbackBase = AudioRecordingLocation::inFolder(dir.path(), relative(kInput + QStringLiteral(".wav")));
    options.waveformBase = AudioRecordingLocation::inFolder(dir.path(), relative(kInput + QStringLiteral(".waveform")));
    options.nativeFormat = AudioFormat::float32(kRate, 1);
    options.segmentationPolicy = {1000, 1000, 1500};
    options.waveformBlockMilliseconds = 100;
    options.segmentFinalizedHandler = [&reports](const AudioRecordingSegment &segment) {
        std::lock_guard lock(reports.mutex);
        reports.segments.append(segment);
    };
    options.writeErrorHandler = [&reports](const AudioRecordingError &error) {
        std::lock_guard lock(reports.mutex);
        reports.errors.append(error);
    };
    options.segmentFinishingHook = std::move(hook);
    QDir().mkpath(QFileInfo(options.compressedBase.finalPath).path());
    return options;
}

// `milliseconds` of a tone in the 10 ms buffers of a capture device.
void appendTone(AudioTrackRecorder &recorder, int milliseconds, std::int64_t &phase)
{
    const AudioFormat format = AudioFormat::float32(kRate, 1);
    for (int block = 0; block < milliseconds / 10; ++block) {
        PcmBuffer buffer = PcmBuffer::make(format, kRate / 100);
        buffer.setFrameLength(kRate / 100);
        for (int i = 0; i < kRate / 100; ++i, ++phase)
            buffer.channel<float>(0)[i] = float(0.3 * std::sin(2 * std::numbers::pi * 330.0 * double(phase) / kRate));
        recorder.append(buffer, 0.5);
    }
}

QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

// What recovery makes of the recording if the program were killed now: a copy of the folder as it
// is, recovered.
QList<AudioRecording> recoveredAfterAKill(const QTemporaryDir &dir)
{
    QTemporaryDir killed;
    for (const QString &file : filesBelow(dir.path()))
        test::writeFileBytes(killed.filePath(file), test::readFileBytes(dir.filePath(file)));
    AudioRecording listed;
    listed.id = QUuid::createUuid();
    listed.relativePath = relative(kInput + QStringLiteral(".m4a"));
    listed.waveformRelativePath = relative(kInput + QStringLiteral(".waveform"));
    listed.codec = QString(aacLcCodec);
    listed.sampleRate = kRate;
    listed.bitRate = 128000;
    VoxlaneSession session;
    session.recordings = {listed};
    return RecordingRecovery::recoverSession(killed.path(), session, QDateTime::currentDateTimeUtc().addSecs(60));
}

// The nice level of each of this process's threads of that name.
std::vector<int> niceLevelsOfThreads(const QByteArray &name)
{
    std::vector<int> levels;
    for (const QString &thread : QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (test::readFileBytes(QStringLiteral("/proc/self/task/%1/comm").arg(thread)).trimmed() != name)
            continue;
        errno = 0;
        const int level = ::getpriority(PRIO_PROCESS, id_t(thread.toInt()));
        if (errno == 0)
            levels.push_back(level);
    }
    return levels;
}

} // namespace

// The thread that takes a capture's audio runs raised, so that the audio does not wait in its
// queue beside busy processes; the threads it starts at a roll-over (the segment's finisher, the
// file's syncs) do not take that from it.
TEST(AudioTrackRecorderRollOver, OnlyTheThreadThatTakesTheCapturesAudioRunsRaised)
{
    bool permitted = false;
    std::thread([&] { permitted = raiseCurrentThreadPriority(); }).join();
    if (!permitted)
        GTEST_SKIP() << "this process may not raise a thread's priority";
    errno = 0;
    const int ordinary = ::getpriority(PRIO_PROCESS, id_t(::getpid()));
    ASSERT_EQ(errno, 0);
    QTemporaryDir dir;
    Reports reports;
    auto recorder = AudioTrackRecorder::create(optionsFor(dir, reports, {}));
    ASSERT_TRUE(recorder) << recorder.error().description().toStdString();
    std::int64_t phase = 0;
    appendTone(**recorder, 1500, phase);
    ASSERT_TRUE(test::waitUntil([&] { return !reports.segmentsNow().isEmpty(); }));
    EXPECT_EQ(niceLevelsOfThreads("audio-recording"), std::vector<int>{raisedThreadNiceLevel});
    EXPECT_EQ(niceLevelsOfThreads("segment-finish"), std::vector<int>{ordinary});
    EXPECT_EQ(niceLevelsOfThreads("file-sync"), std::vector<int>{ordinary});
    ASSERT_TRUE((*recorder)->finish());
}

TEST(AudioTrackRecorderRollOver, TheNextSegmentReachesTheDiskWhileTheOneBeforeIsFinished)
{
    QTemporaryDir dir;
    Reports reports;
    FinishingGate gate;
    const QString first = kInput + QStringLiteral(".m4a");
    auto recorder = AudioTrackRecorder::create(optionsFor(dir, reports, [&](const AudioRecordingLocation &audio) {
        if (audio.relativePath == relative(first))
            gate.hold();
    }));
    ASSERT_TRUE(recorder) << recorder.error().description().toStdString();
    struct ReleaseFirst // before the recorder goes, which waits for its threads
    {
        FinishingGate &gate;
        ~ReleaseFirst() { gate.release(); }
    } releaseFirst{gate};
    ASSERT_EQ((*recorder)->codec(), QStringLiteral("aac-lc"));

    // The cut at one second, then three quarters of a second of the next segment.
    std::int64_t phase = 0;
    appendTone(**recorder, 1750, phase);
    ASSERT_TRUE(test::waitUntil([&] { return gate.isHolding(); }));
    // While the first segment's finishing is held up, every block handed in reaches the second
    // segment's file.
    EXPECT_TRUE(test::waitUntil([&] { return (*recorder)->queuedFrameCount() == 0; }, std::chrono::seconds(5)));

    // A kill now: the folder as it is, no segment listed yet. Recovery makes both segments of it:
    // the first whole (its file was closed at the cut, not when its finishing came), the second
    // with the fragments written meanwhile (a quarter second may wait in the encoder).
    EXPECT_TRUE(reports.segmentsNow().isEmpty());
    const QList<AudioRecording> recovered = recoveredAfterAKill(dir);
    ASSERT_EQ(recovered.size(), 1);
    ASSERT_EQ(recovered[0].segments.size(), 2);
    EXPECT_EQ(recovered[0].segments[1].relativePath, relative(kInput + QStringLiteral("-0002.m4a")));
    EXPECT_GE(recovered[0].segments[0].durationMilliseconds, 980);
    EXPECT_GE(recovered[0].segments[1].durationMilliseconds, 400);

    // Let go: both segments are handed over in order under their final names.
    gate.release();
    appendTone(**recorder, 250, phase);
    auto result = (*recorder)->finish();
    ASSERT_TRUE(result) << result.error().description().toStdString();
    ASSERT_EQ(result->segments.size(), 2);
    EXPECT_EQ(result->segments, reports.segmentsNow());
    EXPECT_EQ(result->segments[0].index, 0);
    EXPECT_EQ(result->segments[0].durationMilliseconds, 1000);
    EXPECT_EQ(result->segments[1].index, 1);
    EXPECT_EQ(result->segments[1].startMilliseconds, 1000);
    EXPECT_EQ(result->segments[1].durationMilliseconds, 1000);
    EXPECT_EQ(result->durationMilliseconds, 2000);
    EXPECT_EQ(filesBelow(dir.path()), (QStringList{relative(kInput + QStringLiteral("-0002.m4a")),
                                                   relative(kInput + QStringLiteral("-0002.waveform")), relative(first),
                                                   relative(kInput + QStringLiteral(".waveform"))}));
    EXPECT_TRUE(reports.errorsNow().isEmpty());
}

TEST(AudioTrackRecorderRollOver, ASegmentThatCannotBeFinishedStopsTheRecording)
{
    QTemporaryDir dir;
    Reports reports;
    const QString first = kInput + QStringLiteral(".m4a");
    // The first segment's final name is taken by a folder: its rename fails.
    auto recorder = AudioTrackRecorder::create(optionsFor(dir, reports, [&](const AudioRecordingLocation &audio) {
        if (audio.relativePath == relative(first))
            QDir().mkpath(audio.finalPath + QStringLiteral("/taken"));
    }));
    ASSERT_TRUE(recorder);
    std::int64_t phase = 0;
    appendTone(**recorder, 1500, phase);
    // Reported while the recording is open, through the recording's error handler.
    ASSERT_TRUE(test::waitUntil([&] { return !reports.errorsNow().isEmpty(); }));
    appendTone(**recorder, 500, phase); // dropped
    auto result = (*recorder)->finish();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, AudioRecordingError::Kind::WriteFailed);
    ASSERT_EQ(reports.errorsNow().size(), 1);
    EXPECT_EQ(reports.errorsNow()[0].kind, AudioRecordingError::Kind::WriteFailed);
    // Nothing is handed over: the segment after the lost one could not be listed in order, and
    // its files are gone with the first one's.
    EXPECT_TRUE(reports.segmentsNow().isEmpty());
    EXPECT_EQ(filesBelow(dir.path()), QStringList{});
}

TEST(AudioTrackRecorderRollOver, ASyncTheDiskHoldsUpDoesNotHoldBackTheNextFragments)
{
    QTemporaryDir dir;
    Reports reports;
    FinishingGate gate;
    std::atomic<int> syncs = 0;
    AudioTrackRecorder::Options options = optionsFor(dir, reports, {});
    options.segmentationPolicy = {60'000, 60'000, 1500};
    // The first sync of the file (its header) goes through; the one asked for after its first half
    // second of audio is held up, as a disk under load holds it.
    options.fileSyncHook = [&] {
        if (syncs.fetch_add(1) == 1)
            gate.hold();
    };
    auto recorder = AudioTrackRecorder::create(std::move(options));
    ASSERT_TRUE(recorder) << recorder.error().description().toStdString();
    struct ReleaseFirst
    {
        FinishingGate &gate;
        ~ReleaseFirst() { gate.release(); }
    } releaseFirst{gate};
    ASSERT_EQ((*recorder)->codec(), QStringLiteral("aac-lc"));

    std::int64_t phase = 0;
    appendTone(**recorder, 2000, phase);
    ASSERT_TRUE(test::waitUntil([&] { return gate.isHolding(); }));
    // Every block handed in is written while the sync waits, and a kill now keeps all but the
    // last fragment's worth.
    EXPECT_TRUE(test::waitUntil([&] { return (*recorder)->queuedFrameCount() == 0; }, std::chrono::seconds(5)));
    const QList<AudioRecording> recovered = recoveredAfterAKill(dir);
    ASSERT_EQ(recovered.size(), 1);
    ASSERT_EQ(recovered[0].segments.size(), 1);
    EXPECT_GE(recovered[0].segments[0].durationMilliseconds, 1500);

    gate.release();
    auto result = (*recorder)->finish();
    ASSERT_TRUE(result) << result.error().description().toStdString();
    EXPECT_EQ(result->durationMilliseconds, 2000);
    EXPECT_TRUE(reports.errorsNow().isEmpty());
}

TEST(AudioTrackRecorderRollOver, AKillOnceTheWriterHasCaughtUpLosesOnlyWhatTheEncoderHolds)
{
    QTemporaryDir dir;
    Reports reports;
    auto recorder = AudioTrackRecorder::create(optionsFor(dir, reports, {}));
    ASSERT_TRUE(recorder) << recorder.error().description().toStdString();
    // The encoder holds back the frame it is filling and the last two it was given (their packets
    // come out with the next ones): less than three frames of 1,024, 64 ms at 48 kHz. Nothing else
    // of what was handed in waits in memory once the writer has caught up, however little it is.
    constexpr std::int64_t encoderHeldMilliseconds = (3 * 1024 * 1000 + kRate - 1) / kRate;
    std::int64_t phase = 0;
    int handed = 0;
    for (const int milliseconds : {90, 160, 220}) {
        SCOPED_TRACE(handed + milliseconds);
        appendTone(**recorder, milliseconds, phase);
        handed += milliseconds;
        ASSERT_TRUE(test::waitUntil([&] { return (*recorder)->queuedFrameCount() == 0; }, std::chrono::seconds(5)));
        const QList<AudioRecording> recovered = recoveredAfterAKill(dir);
        std::int64_t kept = 0;
        for (const AudioRecording &recording : recovered)
            for (const AudioRecordingSegment &segment : recording.segments)
                kept += segment.durationMilliseconds;
        EXPECT_GE(kept, handed - encoderHeldMilliseconds);
        EXPECT_LE(kept, handed);
    }
    ASSERT_TRUE((*recorder)->finish());
}
