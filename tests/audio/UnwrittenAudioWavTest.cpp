// A live recording that fell back to linear PCM (its AAC file could not be opened) keeps what its
// recorder was handed in the same ring as an AAC one: the audio waiting in the recorder's queue and
// in its WAV writer's file buffer. After a kill, the next start's recovery adds the ring's audio to
// the end of the segment's data: every frame in its place, sample for sample, whatever the kill
// left on disk (a header alone, none, a frame cut short, a recovery cut off itself), and nothing
// from a ring it does not fit.

#include "audio/LinearPcmWavWriter.h"
#include "audio/RecordingRecovery.h"
#include "audio/UnwrittenAudio.h"

#include "MediaTools.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <functional>
#include <numbers>

using namespace voxlane;

namespace {

constexpr int kWavRate = 48000;
const QString kWavRun = QStringLiteral("2C4E6A8B-1D3F-4B5A-9C7E-0F2A4B6C8D1E");
const QString kWavInput = QStringLiteral("7A9C1E3B-5D7F-4A2C-8E0B-3D5F7A9C1E4B");

// As the recorder makes its files.
constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

QString wavRelative(const QString &suffix) { return QStringLiteral("audio/%1/%2%3.wav").arg(kWavRun, kWavInput, suffix); }

// Left and right differ, so that channels swapped show.
float wavToneAt(std::int64_t frame, int channel)
{
    return float((channel == 0 ? 0.3 : -0.2) * std::sin(2 * std::numbers::pi * 440.0 * double(frame) / kWavRate));
}

// Frames [from, to) of the tone in planes, as a capture hands them in.
struct WavPlanes
{
    std::vector<float> left, right;
    const std::uint8_t *pointers[2];
};
WavPlanes wavToneBlock(std::int64_t from, std::int64_t to)
{
    WavPlanes planes;
    for (std::int64_t frame = from; frame < to; ++frame) {
        planes.left.push_back(wavToneAt(frame, 0));
        planes.right.push_back(wavToneAt(frame, 1));
    }
    planes.pointers[0] = reinterpret_cast<const std::uint8_t *>(planes.left.data());
    planes.pointers[1] = reinterpret_cast<const std::uint8_t *>(planes.right.data());
    return planes;
}

// A WAV file as the recorder writes it, holding frames [from, to) of the tone; finished, or left as
// a kill leaves it (sizes 0).
void writeToneWav(const QString &path, std::int64_t from, std::int64_t to, bool finished)
{
    auto writer = LinearPcmWavWriter::create(path, AudioFormat::float32(kWavRate, 2));
    ASSERT_TRUE(writer);
    for (std::int64_t at = from; at < to; at += 4096) {
        const std::int64_t end = std::min<std::int64_t>(to, at + 4096);
        const WavPlanes block = wavToneBlock(at, end);
        ASSERT_TRUE((*writer)->write(block.pointers, std::uint32_t(end - at)).ok());
    }
    if (finished)
        ASSERT_TRUE((*writer)->finish().ok());
    else
        (*writer)->abandon();
}

} // namespace

TEST(UnwrittenAudioWav, TheRecoveryAddsTheRingsAudioAfterTheSegmentsData)
{
    struct Case
    {
        const char *name;
        std::int64_t segment;          // the segment the ring is marked for (1-based)
        std::function<void(const QString &partial)> leave; // what the kill left of it
        std::int64_t ringFrom, ringTo; // the frames the ring holds
        std::int64_t recoveredFrames;  // the recording's frames afterwards
        AudioFormat ringFormat = AudioFormat::float32(kWavRate, 2);
    };
    constexpr std::int64_t second = kWavRate;
    const Case cases[] = {
        {"a second on disk, the rest in the ring", 1, [](const QString &p) { writeToneWav(p, 0, second, false); }, 0, 2 * second, 2 * second},
        {"a frame cut short", 1,
         [](const QString &p) {
             writeToneWav(p, 0, second, false);
             QFile file(p);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("\x01\x02\x03");
         },
         0, 2 * second, 2 * second},
        {"the header never reached the disk (second segment)", 2,
         [](const QString &p) { QFile file(p); ASSERT_TRUE(file.open(QIODevice::WriteOnly, kOwnerOnly)); }, 0, 2 * second, 2 * second},
        {"half a header (second segment)", 2,
         [](const QString &p) {
             QFile file(p);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly, kOwnerOnly));
             file.write(LinearPcmWavWriter::makeHeader(kWavRate, 2, 0).left(20));
         },
         0, 2 * second, 2 * second},
        {"a recovery cut off after adding the audio, before the sizes", 1,
         [](const QString &p) { writeToneWav(p, 0, 2 * second, false); }, 0, 2 * second, 2 * second},
        {"the ring holds nothing after the data", 1, [](const QString &p) { writeToneWav(p, 0, second, false); }, 0, second, second},
        {"a gap between the data and the ring", 1,
         [](const QString &p) { writeToneWav(p, 0, second, false); }, second + 4096, 2 * second, second},
        // (Reaching past the data's frames at either format.)
        {"a ring at another format", 1, [](const QString &p) { writeToneWav(p, 0, second, false); }, 0, 4 * second, second,
         AudioFormat::float32(16000, 1)},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        ASSERT_TRUE(QDir().mkpath(dir.filePath(QStringLiteral("audio/") + kWavRun)));
        const QString recordingPath = dir.filePath(wavRelative({}));
        // A second segment follows a finished first one.
        if (entry.segment == 2)
            writeToneWav(recordingPath, 0, second, true);
        const QString partial = dir.filePath(entry.segment == 2 ? wavRelative(QStringLiteral("-0002.partial"))
                                                                  : wavRelative(QStringLiteral(".partial")));
        entry.leave(partial);
        {
            const std::unique_ptr<UnwrittenAudio> ring = UnwrittenAudio::create(recordingPath, entry.ringFormat, 8.0);
            ASSERT_TRUE(ring);
            ring->markSegment(entry.segment, entry.segment == 2 ? second : 0);
            for (std::int64_t at = entry.ringFrom; at < entry.ringTo; at += 1000) {
                const std::int64_t end = std::min(entry.ringTo, at + 1000);
                const WavPlanes block = wavToneBlock(at, end);
                ring->keep(at, block.pointers, entry.ringFormat.channelCount, std::size_t(end - at) * sizeof(float), end - at);
            }
        }

        AudioRecording listed;
        listed.id = QUuid::createUuid();
        listed.relativePath = wavRelative({});
        listed.waveformRelativePath = QStringLiteral("audio/%1/%2.waveform").arg(kWavRun, kWavInput);
        listed.codec = QString(linearPcmCodec);
        listed.sampleRate = kWavRate;
        listed.bitRate = kWavRate * 2 * 16;
        VoxlaneSession session;
        session.recordings = {listed};
        const QList<AudioRecording> recovered =
            RecordingRecovery::recoverSession(dir.path(), session, QDateTime::currentDateTimeUtc().addSecs(60));
        ASSERT_EQ(recovered.size(), 1);

        // Sample for sample the tone, as the recorder's writer would have written it.
        std::vector<std::int16_t> held;
        std::int64_t listedMilliseconds = 0;
        for (const AudioRecordingSegment &segment : recovered[0].segments) {
            const std::vector<std::int16_t> decoded = test::decodeWithFfmpeg(dir.filePath(segment.relativePath), kWavRate, 2);
            held.insert(held.end(), decoded.begin(), decoded.end());
            listedMilliseconds += segment.durationMilliseconds;
        }
        EXPECT_EQ(std::int64_t(held.size()) / 2, entry.recoveredFrames);
        EXPECT_EQ(listedMilliseconds, entry.recoveredFrames * 1000 / kWavRate);
        std::int64_t wrong = 0;
        for (std::size_t i = 0; i < held.size(); ++i) {
            float sample = wavToneAt(std::int64_t(i / 2), int(i % 2));
            if (held[i] != LinearPcmWavWriter::toPcm16(reinterpret_cast<const std::uint8_t *>(&sample), SampleFormat::Float32))
                ++wrong;
        }
        EXPECT_EQ(wrong, 0) << "samples not the tone handed in";

        // Finished under its own name, the user's alone, its ring gone.
        QDirIterator files(dir.path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            const QString path = files.next();
            EXPECT_FALSE(path.contains(QStringLiteral(".partial."))) << path.toStdString();
            struct stat status {};
            ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
            EXPECT_EQ(status.st_mode & 07777, 0600u) << path.toStdString();
        }
        EXPECT_FALSE(QFileInfo::exists(UnwrittenAudio::pathFor(recordingPath)));
        UnwrittenAudio::removeLeft(recordingPath);
    }
}
