// A live recording killed with SIGKILL right after a roll-over, while every core of the machine is
// busy: what the kill leaves, recovered as the next start recovers it and decoded by ffmpeg, holds
// all but the last half second of the time the capture ran. The recording runs in a child process
// (this test binary again) that plays the capture's part: 48 kHz stereo in blocks of 2,048 frames,
// handed to the recorder from a thread of its own at the pace of the clock (every block owed handed
// in at once when the thread wakes late), as an input's worker hands them on. The test watches the
// recording's folder, kills the child the moment a segment's successor file appears, and compares
// what the files hold with the time that passed since the child's first block began and with what
// the child handed in (a tone, so that audio repeated or out of its place shows). Busy loops on
// every core make the load (two per core by default, in this test's own process group, as other
// builds keep a machine busy). VOXLANE_KILL_LOAD_ROUNDS (default 3: after the first, second and
// third roll-over) and VOXLANE_KILL_LOAD_PROCESSES change them for a run;
// VOXLANE_KILL_LOAD_LINEAR_PCM=1 makes the recording fall back to linear PCM (a folder where its
// AAC file would go). Runs alone.
//
// Beside it, without load, the case the load makes likely, made certain: the recorder's thread held
// (in its segment handler) while seconds of audio wait in its queue when the kill comes. What the
// recorder had been handed and not written was kept where the kill left it, and the recovery adds
// it: every frame handed in is in the recovered files, in its place. The same for a recording that
// falls back to linear PCM because its AAC file cannot be opened.

#include "audio/AudioTrackRecorder.h"
#include "audio/RecordingRecovery.h"
#include "audio/UnwrittenAudio.h"
#include "platform/ThreadPriority.h"

#include "ChildTestProcess.h"
#include "FolderEvents.h"
#include "MediaTools.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUuid>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <thread>
#include <vector>

using namespace voxlane;

namespace {

constexpr int kKillRate = 48000;
constexpr int kKillBlockFrames = 2048;
constexpr int kKillSegmentMilliseconds = 1000;
const char kKillFolderVariable[] = "VOXLANE_KILL_LOAD_FOLDER";
const char kWaitingFolderVariable[] = "VOXLANE_KILL_WAITING_FOLDER";
const QString kKillRun = QStringLiteral("5B7D9F1A-3C5E-4A7B-9D1F-2A4C6E8B0D3F");
const QString kKillInput = QStringLiteral("8E0A2C4D-6F8B-4D1E-A3C5-7E9B1D3F5A7C");

QString killRelative(const QString &name) { return QStringLiteral("audio/%1/%2").arg(kKillRun, name); }

// What the child shares with the test: when it handed in its first block (steady clock, which
// every process shares) and the frames handed in since.
struct SharedProgress
{
    std::atomic<std::int64_t> firstBlockNanoseconds;
    std::atomic<std::int64_t> handedFrames;  // appends returned
    std::atomic<std::int64_t> offeredFrames; // appends begun: a kill can come inside one
    std::atomic<int> writerHeld; // the recorder's thread waits in its segment handler
    std::atomic<int> allHanded;  // the child has handed in all it will
};

SharedProgress *mapProgress(const QString &path)
{
    return test::mapSharedRecord<SharedProgress>(path);
}

std::int64_t steadyNanoseconds()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Busy loops in child processes that end with the test.
class BusyCores
{
public:
    explicit BusyCores(int processes)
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
    ~BusyCores()
    {
        for (const pid_t child : m_children)
            ::kill(child, SIGKILL);
        for (const pid_t child : m_children)
            ::waitpid(child, nullptr, 0);
    }

private:
    std::vector<pid_t> m_children;
};

pid_t spawnChild(const QByteArray &filter, const char *variable, const QString &folder)
{
    return test::spawnTestChild(filter, variable, folder);
}

// The recorder of the child tests: 48 kHz stereo, 1-s segments, in `folder`.
AudioTrackRecorder::Options childRecorderOptions(const QString &folder)
{
    AudioTrackRecorder::Options options;
    options.recordingID = QUuid::createUuid();
    options.compressedBase = AudioRecordingLocation::inFolder(folder, killRelative(kKillInput + QStringLiteral(".m4a")));
    options.fallbackBase = AudioRecordingLocation::inFolder(folder, killRelative(kKillInput + QStringLiteral(".wav")));
    options.waveformBase = AudioRecordingLocation::inFolder(folder, killRelative(kKillInput + QStringLiteral(".waveform")));
    options.nativeFormat = AudioFormat::float32(kKillRate, 2);
    options.segmentationPolicy = {kKillSegmentMilliseconds, kKillSegmentMilliseconds, 1500};
    options.waveformBlockMilliseconds = 100;
    return options;
}

// The recording as the next start recovers it: one recording of the child's input, written as AAC
// or, when its AAC file could not be opened, as linear PCM.
QList<AudioRecording> recoverChildRecording(const QString &folder, bool linearPcm = false)
{
    AudioRecording listed;
    listed.id = QUuid::createUuid();
    listed.relativePath = killRelative(kKillInput + (linearPcm ? QStringLiteral(".wav") : QStringLiteral(".m4a")));
    listed.waveformRelativePath = killRelative(kKillInput + QStringLiteral(".waveform"));
    listed.codec = linearPcm ? QString(linearPcmCodec) : QString(aacLcCodec);
    listed.sampleRate = kKillRate;
    listed.bitRate = linearPcm ? kKillRate * 2 * 16 : 192000;
    VoxlaneSession session;
    session.recordings = {listed};
    return RecordingRecovery::recoverSession(folder, session, QDateTime::currentDateTimeUtc().addSecs(60));
}

float toneAt(std::int64_t frame) { return float(0.3 * std::sin(2 * std::numbers::pi * 1000.0 * double(frame) / kKillRate)); }

// The recovered segments of the recording decoded one after another: the left channel.
std::vector<float> decodeRecovered(const QTemporaryDir &dir, const AudioRecording &recording)
{
    std::vector<float> held;
    for (const AudioRecordingSegment &part : recording.segments) {
        const std::vector<std::int16_t> decoded = test::decodeWithFfmpeg(dir.filePath(part.relativePath), kKillRate, 2);
        for (std::size_t i = 0; i + 1 < decoded.size(); i += 2)
            held.push_back(float(decoded[i]) / 32768.0f);
    }
    return held;
}

// How far the decoded audio strays from the tone that was handed in, in its worst tenth of a
// second (RMS), and where that tenth begins (s): audio repeated, left out or out of its place
// shifts the tone's phase from there on.
struct ToneError
{
    double error = 0;
    double at = 0;
};
ToneError worstToneError(const std::vector<float> &held)
{
    ToneError worst;
    constexpr std::int64_t kWindow = kKillRate / 10;
    for (std::int64_t start = 0; start + kWindow <= std::int64_t(held.size()); start += kWindow) {
        double error = 0;
        for (std::int64_t i = start; i < start + kWindow; ++i)
            error += std::pow(double(held[std::size_t(i)]) - toneAt(i), 2);
        error = std::sqrt(error / kWindow);
        if (error > worst.error)
            worst = {error, double(start) / kKillRate};
    }
    return worst;
}

int settingOr(const char *name, int fallback)
{
    bool ok = false;
    const int value = qEnvironmentVariableIntValue(name, &ok);
    return ok && value > 0 ? value : fallback;
}

} // namespace

// The child's part, run by the test below with the folder to record in; skipped otherwise.
TEST(RecordingKillUnderLoadChild, RecordsAtTheCapturesPaceUntilKilled)
{
    const QString folder = qEnvironmentVariable(kKillFolderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "run by RecordingKillUnderLoad with a folder to record in";
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    SharedProgress *progress = mapProgress(folder + QStringLiteral("/progress"));
    ASSERT_NE(progress, nullptr);

    const AudioFormat format = AudioFormat::float32(kKillRate, 2);
    auto recorder = AudioTrackRecorder::create(childRecorderOptions(folder));
    ASSERT_TRUE(recorder) << recorder.error().description().toStdString();

    // The capture's worker: raised as an input's worker raises itself.
    std::thread capture([&] {
        raiseCurrentThreadPriority();
        PcmBuffer buffer = PcmBuffer::make(format, kKillBlockFrames);
        buffer.setFrameLength(kKillBlockFrames);
        const auto start = std::chrono::steady_clock::now();
        const auto blockTime = std::chrono::nanoseconds(std::int64_t(kKillBlockFrames) * 1'000'000'000 / kKillRate);
        std::int64_t handed = 0;
        for (std::int64_t block = 0; block < 30 * kKillRate / kKillBlockFrames; ++block) {
            std::this_thread::sleep_until(start + blockTime * block);
            for (int i = 0; i < kKillBlockFrames; ++i)
                buffer.channel<float>(0)[i] = buffer.channel<float>(1)[i] = toneAt(handed + i);
            progress->offeredFrames.store(handed + kKillBlockFrames);
            (*recorder)->append(buffer, 0.5);
            handed += kKillBlockFrames;
            if (block == 0)
                progress->firstBlockNanoseconds.store(steadyNanoseconds());
            progress->handedFrames.store(handed);
        }
    });
    capture.join(); // killed long before
    (*recorder)->finish();
}

TEST(RecordingKillUnderLoad, AKillRightAfterARollOverLosesAtMostHalfASecond)
{
    const int rounds = settingOr("VOXLANE_KILL_LOAD_ROUNDS", 3);
    const bool linearPcm = settingOr("VOXLANE_KILL_LOAD_LINEAR_PCM", 0) == 1;
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    BusyCores load(settingOr("VOXLANE_KILL_LOAD_PROCESSES", 2 * cores));
    constexpr double kBoundSeconds = 0.5;
    double worstLoss = 0;
    for (int round = 0; round < rounds; ++round) {
        SCOPED_TRACE(round);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString audioFolder = QFileInfo(dir.filePath(killRelative(QString()))).path();
        ASSERT_TRUE(QDir().mkpath(audioFolder));
        SharedProgress *progress = mapProgress(dir.filePath(QStringLiteral("progress")));
        ASSERT_NE(progress, nullptr);
        test::FolderEvents events;
        events.watch(audioFolder, IN_CREATE);

        // The child, killed as the (round % 3 + 2)-th segment's file appears: the first, second or
        // third roll-over.
        if (linearPcm) {
            ASSERT_TRUE(QDir().mkpath(AudioRecordingLocation::inFolder(dir.path(), killRelative(kKillInput + QStringLiteral(".m4a"))).partialPath));
        }
        const pid_t child = spawnChild("RecordingKillUnderLoadChild.*", kKillFolderVariable, dir.path());
        ASSERT_NE(child, 0);

        const int segment = round % 3 + 2;
        const QString successor = kKillInput + QStringLiteral("-%1.partial.%2").arg(segment, 4, 10, QLatin1Char('0')).arg(linearPcm ? "wav" : "m4a");
        const bool rolledOver = events.waitFor([&](std::uint32_t mask, const QString &name) { return (mask & IN_CREATE) && name == successor; },
                                               std::chrono::seconds(60));
        const std::int64_t killedAt = steadyNanoseconds();
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(rolledOver) << "no roll-over to segment " << segment;
        ASSERT_TRUE(WIFSIGNALED(status));

        // What the next start makes of it, decoded.
        const QList<AudioRecording> recovered = recoverChildRecording(dir.path(), linearPcm);
        ASSERT_EQ(recovered.size(), 1);
        const std::vector<float> decoded = decodeRecovered(dir, recovered[0]);
        const std::int64_t heldFrames = std::int64_t(decoded.size());

        // The first block's audio began a block before it was handed in. The kill can come while a
        // block is being handed in (the recorder has it, its append has not returned): the
        // recording holds no more than the blocks begun, and every block whose append returned
        // (the recorder keeps what it is handed where a kill leaves it).
        const double ran = double(killedAt - progress->firstBlockNanoseconds.load()) / 1e9 + double(kKillBlockFrames) / kKillRate;
        const std::int64_t handedFrames = progress->handedFrames.load();
        const std::int64_t offeredFrames = progress->offeredFrames.load();
        const double held = double(heldFrames) / kKillRate;
        const double loss = ran - held;
        const ToneError tone = worstToneError(decoded);
        worstLoss = std::max(worstLoss, loss);
        std::printf("kill %d after roll-over %d: ran %.3f s, handed in %.3f s (%lld frames; %lld begun), holds %.3f s "
                    "(%lld frames) in %lld segments, tone error %.4f: lost %.3f s\n",
                    round, segment - 1, ran, double(handedFrames) / kKillRate, qlonglong(handedFrames),
                    qlonglong(offeredFrames), held, qlonglong(heldFrames), qlonglong(recovered[0].segments.size()),
                    tone.error, loss);
        std::fflush(stdout);
        EXPECT_GE(recovered[0].segments.size(), segment - 1);
        EXPECT_LE(heldFrames, offeredFrames) << "the recovered recording holds more than was handed in";
        EXPECT_GE(heldFrames, handedFrames) << "audio handed in is missing from the recovered recording";
        EXPECT_LT(tone.error, 0.03) << "the recovered audio is not the tone handed in at " << tone.at << " s";
        EXPECT_LE(loss, kBoundSeconds);
        ::munmap(progress, sizeof(SharedProgress));
    }
    std::printf("KILL UNDER LOAD: %d kills, largest loss %.3f s\n", rounds, worstLoss);
}

// The child's part of the test below: 1.5 s of a tone handed in at once, then, once the recorder's
// thread waits in the handler of the first finished segment (as a thread starved by the load
// waits), 3 s more, which wait in its queue until the kill.
TEST(RecordingKillWithAudioWaitingChild, HandsInAudioWhileTheWriterIsHeld)
{
    const QString folder = qEnvironmentVariable(kWaitingFolderVariable);
    if (folder.isEmpty())
        GTEST_SKIP() << "run by RecordingKillWithAudioWaiting with a folder to record in";
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    SharedProgress *progress = mapProgress(folder + QStringLiteral("/progress"));
    ASSERT_NE(progress, nullptr);
    AudioTrackRecorder::Options options = childRecorderOptions(folder);
    options.segmentFinalizedHandler = [progress](const AudioRecordingSegment &) {
        progress->writerHeld.store(1);
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(1));
    };
    auto recorder = AudioTrackRecorder::create(std::move(options));
    ASSERT_TRUE(recorder) << recorder.error().description().toStdString();

    const AudioFormat format = AudioFormat::float32(kKillRate, 2);
    PcmBuffer buffer = PcmBuffer::make(format, kKillBlockFrames);
    buffer.setFrameLength(kKillBlockFrames);
    std::int64_t handed = 0;
    const auto handIn = [&](double seconds) {
        for (const std::int64_t end = handed + std::int64_t(seconds * kKillRate); handed < end; handed += kKillBlockFrames) {
            for (int i = 0; i < kKillBlockFrames; ++i)
                buffer.channel<float>(0)[i] = buffer.channel<float>(1)[i] = toneAt(handed + i);
            (*recorder)->append(buffer, 0.5);
        }
        progress->handedFrames.store(handed);
    };
    handIn(1.5);
    while (progress->writerHeld.load() == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    handIn(3.0);
    progress->allHanded.store(1);
    for (;;)
        std::this_thread::sleep_for(std::chrono::hours(1));
}

// The recording's codec: AAC, or linear PCM when the AAC file cannot be opened (a folder stands
// where it would go), whose file writer holds audio of its own in memory too.
struct WaitingCase
{
    const char *name;
    bool linearPcm;
};
void PrintTo(const WaitingCase &c, std::ostream *out) { *out << c.name; }

class RecordingKillWithAudioWaiting : public testing::TestWithParam<WaitingCase>
{
};

TEST_P(RecordingKillWithAudioWaiting, EveryFrameHandedInIsInTheRecoveredRecording)
{
    const bool linearPcm = GetParam().linearPcm;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(dir.filePath(killRelative(QString()))).path()));
    if (linearPcm) {
        ASSERT_TRUE(QDir().mkpath(AudioRecordingLocation::inFolder(dir.path(), killRelative(kKillInput + QStringLiteral(".m4a"))).partialPath));
    }
    SharedProgress *progress = mapProgress(dir.filePath(QStringLiteral("progress")));
    ASSERT_NE(progress, nullptr);
    const pid_t child = spawnChild("RecordingKillWithAudioWaitingChild.*", kWaitingFolderVariable, dir.path());
    ASSERT_NE(child, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (progress->allHanded.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const bool handedAll = progress->allHanded.load() != 0;

    // Where the kill leaves the waiting audio: the user's alone.
    const QString recordingPath = dir.filePath(killRelative(kKillInput + (linearPcm ? QStringLiteral(".wav") : QStringLiteral(".m4a"))));
    struct stat kept {};
    const bool keptExists = ::stat(QFile::encodeName(UnwrittenAudio::pathFor(recordingPath)).constData(), &kept) == 0;
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(handedAll) << "the child did not hand its audio in";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_TRUE(keptExists) << "no file keeps the audio the recorder had not written";
    if (keptExists) {
        EXPECT_EQ(kept.st_mode & 07777, 0600u);
    }

    const QList<AudioRecording> recovered = recoverChildRecording(dir.path(), linearPcm);
    ASSERT_EQ(recovered.size(), 1);
    for (const AudioRecordingSegment &segment : recovered[0].segments)
        EXPECT_EQ(QFileInfo(segment.relativePath).suffix(), linearPcm ? QStringLiteral("wav") : QStringLiteral("m4a"));
    const std::vector<float> held = decodeRecovered(dir, recovered[0]);
    const std::int64_t handed = progress->handedFrames.load();
    EXPECT_EQ(std::int64_t(held.size()), handed) << "frames recovered of the " << handed << " handed in";
    EXPECT_GE(recovered[0].segments.size(), 2);
    // The stored lengths agree with what the files hold.
    std::int64_t listedMilliseconds = 0;
    for (const AudioRecordingSegment &segment : recovered[0].segments)
        listedMilliseconds += segment.durationMilliseconds;
    EXPECT_NEAR(double(listedMilliseconds), double(handed) * 1000 / kKillRate, 2.0 * double(recovered[0].segments.size()));

    // Each frame in its place: the tone, within the codec's error, in every tenth of a second.
    const ToneError tone = worstToneError(held);
    EXPECT_LT(tone.error, 0.03) << "the recovered audio is not the tone handed in at " << tone.at << " s";

    for (const QString &name : QDir(QFileInfo(recordingPath).path()).entryList(QDir::Files)) {
        EXPECT_FALSE(name.contains(QStringLiteral(".partial."))) << name.toStdString();
        struct stat file {};
        ASSERT_EQ(::stat(QFile::encodeName(QFileInfo(recordingPath).dir().filePath(name)).constData(), &file), 0);
        EXPECT_EQ(file.st_mode & 07777, 0600u) << name.toStdString();
    }
    EXPECT_FALSE(QFile::exists(UnwrittenAudio::pathFor(recordingPath))) << "the kept audio outlived its recovery";
    ::munmap(progress, sizeof(SharedProgress));
}

INSTANTIATE_TEST_SUITE_P(Codecs, RecordingKillWithAudioWaiting,
                         testing::Values(WaitingCase{"Aac", false}, WaitingCase{"LinearPcmWhenAacCannotBeOpened", true}),
                         [](const testing::TestParamInfo<WaitingCase> &info) { return std::string(info.param.name); });
