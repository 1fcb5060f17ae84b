/*
 * Exercises slice playback end to end: recordings are synthesised in a temporary directory, opened
 * by codec name, and played or refused. ADPCM slices are decoded into a private temporary WAV that
 * is replaced on the next play and removed on stop, while linear PCM plays straight from the
 * recording through one lasting output player. The tests that produce sound need a PipeWire daemon
 * and skip themselves without one; they wait for playback to end before comparing delivered frame
 * counts.
 */
#include "audio/AudioSegmentPlayer.h"

#include "audio/ImaAdpcmWav.h"
#include "audio/LinearPcmWavWriter.h"
#include "platform/AudioFilePlayer.h"

#include "MediaTools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <numbers>

using namespace voxlane;

namespace {

// Looks only for the socket file in the runtime directory and opens no connection; an unset or
// empty variable counts as not running.
bool pipeWireRunning()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    return !runtime.isEmpty() && QFileInfo::exists(QString::fromLocal8Bit(runtime) + QStringLiteral("/pipewire-0"));
}

// Waits (polling) until playback has ended by itself; the slices here are well under a second.
bool waitUntilStopped(const AudioFilePlayer &player, std::chrono::milliseconds limit = std::chrono::milliseconds(5000))
{
    // The steady clock keeps the limit independent of changes to the system time.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (player.isPlaying()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
        QThread::msleep(5);
    }
    return true;
}

// Writes a 440 Hz mono sine at 16000 samples per second, so 3.0 seconds gives 48000 samples. The
// writer is closed before the path is returned, so callers can open the file at once.
QString writeAdpcm(const QString &path, double seconds)
{
    std::vector<std::int16_t> samples(std::size_t(seconds * 16000));
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = std::int16_t(8000 * std::sin(2 * std::numbers::pi * 440 * double(i) / 16000));
    auto writer = IMAADPCMWaveWriter::create(path);
    EXPECT_TRUE((*writer)->append(samples).ok());
    EXPECT_TRUE((*writer)->close().ok());
    return path;
}

unsigned modeOf(const QString &path)
{
    // Zero-initialised so that a failed stat yields mode 0, which matches neither permission
    // expected below.
    struct stat info {};
    ::stat(QFile::encodeName(path).constData(), &info);
    return info.st_mode & 0777;
}

std::int64_t wavSampleCount(const QString &path)
{
    return std::int64_t(test::decodeWithSox(path).size());
}

} // namespace

TEST(AudioSegmentPlayer, PlaysAnImaAdpcmSliceFromAPrivateTemporaryWav)
{
    if (!pipeWireRunning())
        GTEST_SKIP() << "needs the PipeWire daemon that scripts/test starts";
    QTemporaryDir dir;
    const QString recording = writeAdpcm(dir.filePath(QStringLiteral("r.wav")), 3.0);

    // A file an earlier run left behind goes when the first slice is played.
    const QString folder = AudioSegmentPlayer::defaultTemporaryFolder();
    EXPECT_FALSE(folder.startsWith(QStringLiteral("/tmp/VoxlanePlayback")));
    QDir().mkpath(folder);
    const QString stale = QDir(folder).filePath(QStringLiteral("left-over.wav"));
    // The unnamed QFile closes at the end of this statement, leaving an empty file on disk for the
    // first play to clear away.
    QFile(stale).open(QIODevice::WriteOnly);

    auto player = AudioSegmentPlayer::create(recording, QStringLiteral("ima-adpcm"));
    ASSERT_TRUE(player) << player.error().description().toStdString();
    EXPECT_DOUBLE_EQ((*player)->duration(), 3.0);
    // No output player exists for ADPCM until a slice has been played.
    EXPECT_EQ((*player)->compressedPlayer(), nullptr);

    ASSERT_TRUE((*player)->play(1.0, 1.5).ok());
    EXPECT_FALSE(QFileInfo::exists(stale));
    // The temporary file starts at the slice, so its time 0 corresponds to 1.0 s in the recording.
    EXPECT_DOUBLE_EQ((*player)->sourceOffset(), 1.0);
    const QString first = (*player)->temporaryPlaybackPath();
    ASSERT_TRUE(QFileInfo::exists(first));
    EXPECT_EQ(QFileInfo(first).path(), folder);
    EXPECT_EQ(modeOf(folder), 0700);
    EXPECT_EQ(modeOf(first), 0600);
    const QJsonObject stream = test::probeAudioStream(first);
    EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("pcm_s16le"));
    // Half a second at 16000 samples per second.
    EXPECT_EQ(wavSampleCount(first), 8000);
    // The slice is the recording's audio from 1.0 s.
    const auto expected = IMAADPCMWaveReader::open(recording)->readSamples(1.0, 1.5);
    EXPECT_EQ(test::decodeWithSox(first), *expected);

    // PipeWire pulls the whole slice, and the player stops by itself at its end.
    AudioFilePlayer *output = (*player)->compressedPlayer();
    ASSERT_NE(output, nullptr);
    // The delivered count is final only once playback has ended, so the wait must come first.
    ASSERT_TRUE(waitUntilStopped(*output));
    EXPECT_EQ(output->framesDelivered(), 8000);

    // The next slice replaces the first temporary file.
    ASSERT_TRUE((*player)->play(2.0, 2.25).ok());
    EXPECT_FALSE(QFileInfo::exists(first));
    EXPECT_EQ(wavSampleCount((*player)->temporaryPlaybackPath()), 4000);
    (*player)->stop();
    EXPECT_TRUE((*player)->temporaryPlaybackPath().isEmpty());
    EXPECT_TRUE(QDir(folder).entryList(QDir::Files).isEmpty());

    // At twice the rate the slice plays in half the frames from its first sample.
    (*player)->setPlaybackRate(2.0f);
    ASSERT_TRUE((*player)->play(0.5, 1.0).ok());
    ASSERT_TRUE(waitUntilStopped(*(*player)->compressedPlayer()));
    // The 0.5 s slice holds 8000 samples; at rate 2.0 that becomes about 4000 frames, with two
    // frames of slack for resampling.
    EXPECT_NEAR(double((*player)->compressedPlayer()->framesDelivered()), 4000, 2);
}

TEST(AudioSegmentPlayer, RefusesWhatIsNotAPlayableSlice)
{
    QTemporaryDir dir;
    const QString recording = writeAdpcm(dir.filePath(QStringLiteral("r.wav")), 1.0);
    auto player = AudioSegmentPlayer::create(recording, QStringLiteral("ima-adpcm"));
    ASSERT_TRUE(player);
    // The recording is exactly 1.0 s long, so a slice starting there contains no samples. No
    // daemon check is needed in this test because no play call is expected to succeed.
    const AudioStatus past = (*player)->play(1.0, 2.0);
    ASSERT_FALSE(past.ok());
    EXPECT_EQ(past.error().kind, AudioRecordingError::Kind::InvalidRecording);
    EXPECT_TRUE((*player)->temporaryPlaybackPath().isEmpty());

    QFile text(dir.filePath(QStringLiteral("text.wav")));
    text.open(QIODevice::WriteOnly);
    text.write("this is not audio at all, but it is long enough to have sixty bytes in it");
    text.close();
    auto invalid = AudioSegmentPlayer::create(text.fileName(), QStringLiteral("ima-adpcm"));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().description(), QStringLiteral("保存された音声ファイルを読み込めませんでした。"));
    // The same text is refused under another codec name too, so the failure is not specific to the
    // ADPCM reader.
    EXPECT_FALSE(AudioSegmentPlayer::create(text.fileName(), QStringLiteral("aac-lc")));
}

TEST(AudioSegmentPlayer, PlaysOtherCodecsDirectlyFromTheStart)
{
    if (!pipeWireRunning())
        GTEST_SKIP() << "needs the PipeWire daemon that scripts/test starts";
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("r.wav"));
    {
        auto writer = LinearPcmWavWriter::create(path, AudioFormat{SampleFormat::Int16, 48000, 2, true});
        // 48000 frames for 2 seconds in 2 channels makes 192000 samples, all at a constant level.
        std::vector<std::int16_t> samples(48000 * 2 * 2, 1000);
        const auto *bytes = reinterpret_cast<const std::uint8_t *>(samples.data());
        // One buffer pointer covers both channels, and the length is in frames, not samples: 96000
        // for the two seconds.
        EXPECT_TRUE((*writer)->write(&bytes, 48000 * 2).ok());
        EXPECT_TRUE((*writer)->finish().ok());
    }
    auto player = AudioSegmentPlayer::create(path, QStringLiteral("linear-pcm"));
    ASSERT_TRUE(player) << player.error().description().toStdString();
    EXPECT_NEAR((*player)->duration(), 2.0, 0.001);
    AudioFilePlayer *direct = (*player)->compressedPlayer();
    ASSERT_NE(direct, nullptr);
    (*player)->setPlaybackRate(1.5f);
    ASSERT_TRUE((*player)->play(1.8, 1.9).ok());
    // The whole recording is the source here, so player times are already recording times and need
    // no offset.
    EXPECT_EQ((*player)->sourceOffset(), 0.0);
    EXPECT_EQ((*player)->compressedPlayer(), direct); // the same player serves every slice
    EXPECT_EQ(direct->rate(), 1.5f);
    // Playback may already have advanced by the time this runs, so only a lower bound holds.
    EXPECT_GE(direct->currentTime(), 1.8);
    // The end is the caller's: here the file ends first, 0.2 s of audio at 1.5× later.
    ASSERT_TRUE(waitUntilStopped(*direct));
    // From 1.8 s to the file's end at 2.0 s is 9600 source frames, or 6400 delivered at 1.5×;
    // stopping at the requested 1.9 s would give about half that.
    EXPECT_NEAR(double(direct->framesDelivered()), 0.2 * 48000 / 1.5, 4);
    (*player)->stop();
    EXPECT_TRUE((*player)->temporaryPlaybackPath().isEmpty());
}
