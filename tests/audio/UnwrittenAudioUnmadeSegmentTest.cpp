// A recorder killed right after a roll-over, when it had marked the next segment in its kept audio
// but not yet made that segment's file (an AAC writer opens its encoder first): the next start's
// recovery makes the segment of the kept audio alone, 0600, in its place after the one before; a
// ring of a recording of this run is left alone.

#include "audio/AudioRecordingLocation.h"
#include "audio/LinearPcmWavWriter.h"
#include "audio/RecordingRecovery.h"
#include "audio/UnwrittenAudio.h"
#include "platform/AacFileWriter.h"

#include "MediaTools.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <numbers>

using namespace voxlane;

namespace {

// Also the number of frames in one second, which is how the test uses it for the first segment's
// length and the second one's start.
constexpr int kUnmadeRate = 48000;
const QString kUnmadeRun = QStringLiteral("3D5F7A9C-1E3B-4D6F-8A2C-4E6B8D0F2A5C");
const QString kUnmadeInput = QStringLiteral("9B1D3F5A-7C9E-4B2D-8F4A-6C8E0B2D4F7A");

// Makes the frames from "from" up to but not including "to". The phase comes from the absolute
// frame number, so separate blocks join without a jump: 960 frames hold 8.8 periods of 440 Hz, and
// restarting each block at zero would break the wave.
std::vector<float> unmadeTone(std::int64_t from, std::int64_t to)
{
    std::vector<float> samples;
    for (std::int64_t frame = from; frame < to; ++frame)
        samples.push_back(float(0.3 * std::sin(2 * std::numbers::pi * 440.0 * double(frame) / kUnmadeRate)));
    return samples;
}

} // namespace

// Runs both file formats against both launch times. The files and the session are built the same
// way each time; the launch time alone tells recovery whether the kept audio was left by a kill or
// belongs to a recording still running.
TEST(UnwrittenAudioUnmadeSegment, ASegmentMarkedButNeverMadeIsMadeOfTheKeptAudio)
{
    for (const char *suffix : {"wav", "m4a"}) {
        for (const bool ofThisRun : {false, true}) {
            SCOPED_TRACE(testing::Message() << suffix << (ofThisRun ? ", a recording of this run" : ", left by a kill"));
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const QString relative = QStringLiteral("audio/%1/%2.%3").arg(kUnmadeRun, kUnmadeInput, QLatin1StringView(suffix));
            const QString first = dir.filePath(relative);
            ASSERT_TRUE(QDir().mkpath(QFileInfo(first).path()));
            // The first second, finished and listed.
            const std::vector<float> firstSecond = unmadeTone(0, kUnmadeRate);
            // One pointer per channel to raw bytes. The pointers do not own the samples, so the
            // vector has to outlive the write.
            const std::uint8_t *planes[1] = {reinterpret_cast<const std::uint8_t *>(firstSecond.data())};
            if (QLatin1StringView(suffix) == QLatin1StringView("wav")) {
                auto writer = LinearPcmWavWriter::create(first, AudioFormat::float32(kUnmadeRate, 1));
                ASSERT_TRUE(writer);
                ASSERT_TRUE((*writer)->write(planes, kUnmadeRate).ok());
                ASSERT_TRUE((*writer)->finish().ok());
            } else {
                auto writer = AacFileWriter::open(first, {ConverterStreamFormat::Sample::Float32, kUnmadeRate, 1, false}, 128000);
                ASSERT_TRUE(writer);
                ASSERT_TRUE((*writer)->write(planes, kUnmadeRate));
                ASSERT_TRUE((*writer)->finish());
            }
            // The second segment marked from frame 48,000, its audio (0.6 s) kept, no file made.
            {
                // The inner scope destroys the ring object before recovery runs, as the end of the
                // process would. Its file has to outlast the object, since recovery works from
                // that file.
                const std::unique_ptr<UnwrittenAudio> ring = UnwrittenAudio::create(first, AudioFormat::float32(kUnmadeRate, 1), 8.0);
                ASSERT_TRUE(ring);
                // Segment 2 is the one whose file name ends in -0002; the first segment's file
                // carries no number.
                ring->markSegment(2, kUnmadeRate);
                // Keeps 76800 frames, or 1.6 s, in 80 blocks of 20 ms. The first 48000 repeat what
                // the finished file already holds, so recovery has to start at the mark and not at
                // the beginning of the ring. The remaining 28800 frames are the 0.6 s of the
                // unmade segment.
                for (std::int64_t at = 0; at < kUnmadeRate * 16 / 10; at += 960) {
                    const std::vector<float> block = unmadeTone(at, at + 960);
                    const std::uint8_t *blockPlanes[1] = {reinterpret_cast<const std::uint8_t *>(block.data())};
                    ring->keep(at, blockPlanes, 1, block.size() * sizeof(float), 960);
                }
            }

            // The session knows the first second only: one segment, and a total that agrees with
            // it. Nothing here hints at a second segment, so recovery can learn of it from the
            // ring alone.
            AudioRecording listed;
            listed.id = QUuid::createUuid();
            listed.relativePath = relative;
            listed.waveformRelativePath = QStringLiteral("audio/%1/%2.waveform").arg(kUnmadeRun, kUnmadeInput);
            listed.codec = QLatin1StringView(suffix) == QLatin1StringView("wav") ? QString(linearPcmCodec) : QString(aacLcCodec);
            listed.sampleRate = kUnmadeRate;
            AudioRecordingSegment firstSegment;
            firstSegment.index = 0;
            firstSegment.relativePath = relative;
            firstSegment.waveformRelativePath = QStringLiteral("audio/%1/%2.waveform").arg(kUnmadeRun, kUnmadeInput);
            firstSegment.durationMilliseconds = 1000;
            firstSegment.codec = listed.codec;
            listed.segments = {firstSegment};
            listed.durationMilliseconds = 1000;
            VoxlaneSession session;
            session.recordings = {listed};
            // A launch after the kill, or one before this run's recording began.
            const QDateTime launch = ofThisRun ? QDateTime::currentDateTimeUtc().addSecs(-60) : QDateTime::currentDateTimeUtc().addSecs(60);
            // The files were written moments ago, so a launch set 60 s ahead makes them older than
            // this start, and one set 60 s back makes them newer.
            const QList<AudioRecording> recovered = RecordingRecovery::recoverSession(dir.path(), session, launch);

            const QString second = dir.filePath(QStringLiteral("audio/%1/%2-0002.%3").arg(kUnmadeRun, kUnmadeInput, QLatin1StringView(suffix)));
            // For a running recording neither the finished nor the partial file may appear, and
            // the ring has to stay because its recorder still needs it. The test then removes the
            // ring itself.
            if (ofThisRun) {
                EXPECT_FALSE(QFileInfo::exists(second));
                EXPECT_FALSE(QFileInfo::exists(AudioRecordingLocation::inFolder(dir.path(), relative).segment(2).partialPath));
                EXPECT_TRUE(QFileInfo::exists(UnwrittenAudio::pathFor(first))) << "the ring of a running recording was removed";
                UnwrittenAudio::removeLeft(first);
                continue;
            }
            ASSERT_EQ(recovered.size(), 1);
            ASSERT_EQ(recovered[0].segments.size(), 2);
            EXPECT_EQ(recovered[0].segments[1].relativePath, QStringLiteral("audio/%1/%2-0002.%3").arg(kUnmadeRun, kUnmadeInput, QLatin1StringView(suffix)));
            // 28800 frames at 48 kHz are exactly 600 ms; taking the whole ring would give 1600.
            EXPECT_EQ(recovered[0].segments[1].durationMilliseconds, 600);
            const std::int64_t decoded = std::int64_t(test::decodeWithFfmpeg(second, kUnmadeRate, 1).size());
            EXPECT_GE(decoded, kUnmadeRate * 6 / 10);
            // The limit leaves room for the unused rest of a last AAC frame of 1024 samples, so up
            // to 29823 frames pass. WAV is held to the same bounds.
            EXPECT_LT(decoded, kUnmadeRate * 6 / 10 + 1024);
            struct stat status {};
            ASSERT_EQ(::stat(QFile::encodeName(second).constData(), &status), 0);
            // The mask drops the file type bits and keeps the permissions along with the set-ID
            // and sticky bits, so 0600 means that the owner alone may read and write.
            EXPECT_EQ(status.st_mode & 07777, 0600u);
            // Once its audio is in a segment file the ring has to go, or a later start would find
            // the same audio again.
            EXPECT_FALSE(QFileInfo::exists(UnwrittenAudio::pathFor(first)));
            UnwrittenAudio::removeLeft(first);
        }
    }
}
