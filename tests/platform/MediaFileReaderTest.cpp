/*
 * Makes media files with the ffmpeg tool, reads them through MediaFileReader and compares the
 * audio with ffmpeg's own decoding or with known figures. A reader is opened with the sample
 * layout wanted and then read in chunks until it gives 0 frames, the normal end, or an error.
 * Failures therefore come at two points: open() refuses a file it cannot use, while data that does
 * not decode shows only when read. The later tests damage files on purpose, first in chosen places
 * and then by seeded mutations, to see that each kind of failure is reported.
 */
#include "platform/MediaFileReader.h"

#include "DamagedMedia.h"
#include "MediaTools.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace voxlane {
namespace {

// Returns whether the tool succeeded so that a test can stop with ASSERT_TRUE, which cannot be
// used in a function returning a value; the tool's error text is recorded here. The -y lets it
// overwrite an existing file without asking.
bool ffmpeg(const QStringList &arguments)
{
    const test::ToolRun run = test::runTool(QStringLiteral("ffmpeg"), QStringList{QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-y")} + arguments);
    EXPECT_TRUE(run.ok()) << run.standardError.toStdString();
    return run.ok();
}

// T has to match the sample type the reader was opened with, because read() fills the buffer as
// raw bytes. After an error the test is marked failed and the samples read so far are returned.
template<class T> std::vector<T> readAll(MediaFileReader &reader, int chunkFrames)
{
    const int channels = reader.outputFormat().channelCount;
    std::vector<T> all;
    // read() counts frames but the vector counts samples: 1,000 stereo frames need 2,000 elements.
    std::vector<T> chunk(std::size_t(chunkFrames * channels));
    for (;;) {
        const auto read = reader.read(reinterpret_cast<std::uint8_t *>(chunk.data()), chunkFrames);
        // The streamed text is evaluated only when the check fails, so error() is not called on a
        // successful read.
        EXPECT_TRUE(read) << read.error().toStdString();
        const int frames = read ? *read : 0;
        if (frames <= 0)
            break;
        EXPECT_LE(frames, chunkFrames);
        // A read may give fewer frames than asked for; only the filled part of the chunk is taken.
        all.insert(all.end(), chunk.begin(), chunk.begin() + frames * channels);
    }
    return all;
}

TEST(MediaFileReaderTest, ReadsTheAudioOfAVideoInTheLayoutAskedFor)
{
    QTemporaryDir folder;
    const QString video = folder.filePath(QStringLiteral("tone.mp4"));
    ASSERT_TRUE(ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=96x64:rate=5:duration=2"),
                        QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("sine=frequency=500:sample_rate=48000:duration=2"),
                        QStringLiteral("-ac"), QStringLiteral("2"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"), QStringLiteral("-c:a"), QStringLiteral("aac"), video}));

    // 16 kHz mono 16-bit, as the media import reads it: the length and the level of ffmpeg's own.
    const ConverterStreamFormat pcm16k{ConverterStreamFormat::Sample::Int16, 16000, 1, false};
    auto opened = MediaFileReader::open(video, pcm16k);
    ASSERT_TRUE(opened);
    const std::unique_ptr<MediaFileReader> reader = std::move(opened).value();
    EXPECT_TRUE(reader->hasVideo());
    EXPECT_EQ(reader->sourceSampleRate(), 48000);
    EXPECT_EQ(reader->sourceChannelCount(), 2);
    ASSERT_TRUE(reader->durationSeconds().has_value());
    EXPECT_NEAR(*reader->durationSeconds(), 2.0, 0.1);
    const std::vector<std::int16_t> samples = readAll<std::int16_t>(*reader, 4096);
    const std::vector<std::int16_t> reference = test::decodeWithFfmpeg(video);
    // Two seconds at 16 kHz are about 32,000 samples; the 64 allowed are 4 ms.
    EXPECT_NEAR(double(samples.size()), double(reference.size()), 64.0);
    // Equal length alone would also pass for silence or shifted audio, so the samples themselves
    // are compared.
    EXPECT_GT(test::signalToNoiseDb(reference, samples), 30.0);
    std::int16_t more[16];
    // Reading on after the end gives 0 frames again, not an error.
    const auto atEnd = reader->read(reinterpret_cast<std::uint8_t *>(more), 16);
    ASSERT_TRUE(atEnd);
    EXPECT_EQ(*atEnd, 0);

    // 44.1 kHz stereo float.
    auto floatReader = MediaFileReader::open(video, {ConverterStreamFormat::Sample::Float32, 44100, 2, false});
    ASSERT_TRUE(floatReader);
    const std::vector<float> stereo = readAll<float>(**floatReader, 1000);
    // Halved because the samples of both channels are interleaved: two seconds at 44.1 kHz are
    // 88,200 frames, and 2,048 frames of slack are about 46 ms.
    EXPECT_NEAR(double(stereo.size()) / 2, 88200.0, 2048.0);
    double peak = 0;
    for (float x : stereo)
        peak = std::max(peak, double(std::abs(x)));
    // 0.125 divided by the square root of 2 is about 0.088. A reader that scaled the floats
    // wrongly or mixed the channels again would miss it.
    EXPECT_NEAR(peak, 0.125 / std::sqrt(2.0), 0.01); // the sine spread to two channels at −3 dB
}

// Files that players play although part of them is damaged: the reader skips what does not
// decode and hands out the rest, as much as ffmpeg's own decoding of the same file.
TEST(MediaFileReaderTest, DamagedFilesGiveWhatDecodes)
{
    QTemporaryDir folder;
    auto path = [&](const char *name) { return folder.filePath(QString::fromLatin1(name)); };
    // The file's extension picks the container; WAV passes no codec options and takes ffmpeg's
    // default, 16-bit PCM.
    auto tone = [&](const QString &file, const QStringList &codec) {
        return ffmpeg(QStringList{QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                  QStringLiteral("sine=frequency=440:sample_rate=44100:duration=3"), QStringLiteral("-ac"), QStringLiteral("2")}
                      + codec + QStringList{file});
    };
    // ReadWrite keeps the existing content. With truncate the file is first cut at the given
    // offset, and empty bytes then leave it just cut; without it the bytes replace what was there
    // and the size stays. A failed ASSERT leaves only this lambda, not the test.
    auto overwrite = [](const QString &file, qint64 at, const QByteArray &bytes, bool truncate) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        if (truncate) {
            ASSERT_TRUE(f.resize(at));
        }
        ASSERT_TRUE(f.seek(at));
        ASSERT_EQ(f.write(bytes), bytes.size());
    };

    // Two stray bytes after the last whole stereo frame, counted in the data chunk's size.
    const QString stray = path("stray.wav");
    ASSERT_TRUE(tone(stray, {}));
    // A 16-bit stereo frame takes four bytes, so these two are half a frame.
    ASSERT_TRUE(test::rewriteWavData(stray, -1, QByteArray("\x01\x02", 2)));
    // Cut in the middle of a sample, the header still stating the whole length.
    const QString cutWav = path("cut.wav");
    ASSERT_TRUE(tone(cutWav, {}));
    overwrite(cutWav, QFileInfo(cutWav).size() / 2 + 1, {}, true);
    // Cut in the middle of a frame.
    const QString cutMp3 = path("cut.mp3");
    ASSERT_TRUE(tone(cutMp3, {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k")}));
    overwrite(cutMp3, QFileInfo(cutMp3).size() * 2 / 3 + 7, {}, true);
    // A burst of garbage in the middle.
    const QString damagedMp3 = path("damaged.mp3");
    ASSERT_TRUE(tone(damagedMp3, {QStringLiteral("-c:a"), QStringLiteral("libmp3lame"), QStringLiteral("-b:a"), QStringLiteral("128k")}));
    // At 128 kbit/s and 44.1 kHz an MP3 frame is about 418 bytes, so 700 bytes reach into more
    // than one. Bytes of 0xff also look like the start of a frame's sync word, which makes finding
    // the next real frame harder.
    overwrite(damagedMp3, QFileInfo(damagedMp3).size() / 2, QByteArray(700, '\xff'), false);

    const ConverterStreamFormat pcm16k{ConverterStreamFormat::Sample::Int16, 16000, 1, false};
    for (const QString &file : {stray, cutWav, cutMp3, damagedMp3}) {
        SCOPED_TRACE(file.toStdString());
        auto reader = MediaFileReader::open(file, pcm16k);
        ASSERT_TRUE(reader);
        const std::vector<std::int16_t> samples = readAll<std::int16_t>(**reader, 4096);
        const std::vector<std::int16_t> reference = test::decodeWithFfmpeg(file);
        // Guards the comparison: were the reference empty too, two decoders giving nothing would
        // agree. 16,000 samples are one of the three seconds.
        ASSERT_GT(reference.size(), 16000u);
        // 1,200 samples are 75 ms, a little under three MP3 frames, because two decoders may drop
        // or keep slightly different parts around the damage.
        EXPECT_NEAR(double(samples.size()), double(reference.size()), 1200.0);
        EXPECT_GT(test::signalToNoiseDb(reference, samples), 25.0);
    }

    // Nothing decodes: half a stereo frame of data. The read fails with the decoder's reason.
    const QString empty = path("half-frame.wav");
    ASSERT_TRUE(tone(empty, {}));
    ASSERT_TRUE(test::rewriteWavData(empty, 0, QByteArray("\x01\x02", 2)));
    auto reader = MediaFileReader::open(empty, pcm16k);
    // The header is intact, so opening succeeds and the trouble shows only in the first read.
    ASSERT_TRUE(reader);
    std::int16_t buffer[64];
    const auto first = (*reader)->read(reinterpret_cast<std::uint8_t *>(buffer), 64);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), QStringLiteral("Invalid data found when processing input"));
    // The failure has to last: a second read giving 0 frames would look like a normal end.
    EXPECT_FALSE((*reader)->read(reinterpret_cast<std::uint8_t *>(buffer), 64));
}

TEST(MediaFileReaderTest, OpeningFailuresSayWhy)
{
    QTemporaryDir folder;
    // A video with no sound: the container is fine, yet there is nothing to read, which must be
    // told apart from a file that cannot be opened.
    const QString silent = folder.filePath(QStringLiteral("silent.mp4"));
    ASSERT_TRUE(ffmpeg({QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"), QStringLiteral("testsrc=size=96x64:rate=5:duration=1"),
                        QStringLiteral("-c:v"), QStringLiteral("mpeg4"), silent}));
    const QString garbage = folder.filePath(QStringLiteral("garbage.wav"));
    {
        // The inner block closes the file, so its bytes are written out before the reader opens
        // it. They begin like a WAV but hold no usable chunks.
        QFile file(garbage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("RIFF....WAVEjunk").repeated(10));
    }
    const ConverterStreamFormat pcm16k{ConverterStreamFormat::Sample::Int16, 16000, 1, false};
    struct Case
    {
        QString path;
        MediaFileReader::OpenFailure failure;
    };
    for (const Case &c : {Case{silent, MediaFileReader::OpenFailure::NoAudioStream},
                          Case{garbage, MediaFileReader::OpenFailure::CannotOpen},
                          Case{folder.filePath(QStringLiteral("absent.mp3")), MediaFileReader::OpenFailure::CannotOpen}}) {
        const auto opened = MediaFileReader::open(c.path, pcm16k);
        ASSERT_FALSE(opened) << c.path.toStdString();
        EXPECT_EQ(opened.error().failure, c.failure) << c.path.toStdString();
        // Only the presence of a message is checked; the failure kind is what is compared exactly.
        EXPECT_FALSE(opened.error().message.isEmpty());
    }
}

} // namespace
} // namespace voxlane

namespace voxlane {
namespace {

// A seeded corpus of damaged files (300 mutations of each of four formats): whatever the damage,
// the reader either refuses the file, hands out audio, or fails with a reason; never does a file
// whose container states seconds of audio end without a frame and without a reason.
TEST(MediaFileReaderTest, NoDamagedFileEndsSilentlyWithoutAReason)
{
    QTemporaryDir folder;
    const ConverterStreamFormat pcm16k{ConverterStreamFormat::Sample::Int16, 16000, 1, false};
    // Offending files are collected instead of failing at once, so one run lists them all with
    // format and seed, enough to make the same damage again.
    QStringList silent;
    int opened = 0, decoded = 0, failed = 0;
    for (const test::DamagedMediaFormat format : {test::DamagedMediaFormat::wav, test::DamagedMediaFormat::mp3,
                                                  test::DamagedMediaFormat::m4a, test::DamagedMediaFormat::mp4}) {
        const QString extension = QString::fromLatin1(test::damagedMediaExtension(format));
        const QString undamaged = folder.filePath(QStringLiteral("undamaged.") + extension);
        ASSERT_TRUE(test::makeUndamagedMedia(format, undamaged));
        QFile file(undamaged);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        const QString damaged = folder.filePath(QStringLiteral("damaged.") + extension);
        for (unsigned seed = 0; seed < 300; ++seed) {
            ASSERT_TRUE(test::writeDamagedMedia(damaged, test::damagedMediaBytes(bytes, seed)));
            auto openedReader = MediaFileReader::open(damaged, pcm16k);
            // Refusing a damaged file is one of the allowed results, so it is not counted as a
            // failure.
            if (!openedReader)
                continue;
            const std::unique_ptr<MediaFileReader> reader = std::move(openedReader).value();
            ++opened;
            std::vector<std::int16_t> chunk(4096);
            qint64 frames = 0;
            QString error;
            // readAll() is not used here, because it marks the test failed on a read error, which
            // in this test is a proper ending.
            for (;;) {
                const auto count = reader->read(reinterpret_cast<std::uint8_t *>(chunk.data()), 4096);
                if (!count) {
                    ++failed;
                    error = count.error();
                    break;
                }
                if (*count == 0)
                    break;
                frames += *count;
            }
            // Adds 1 if anything came out. A file that gives some frames and then fails counts
            // both here and in failed.
            decoded += frames > 0;
            // A file stating 3 seconds that ends with 0 frames and no error text is listed; one
            // stating half a second, or no duration, is not. The last condition also ensures that
            // the duration read in the message is there.
            if (frames == 0 && error.isEmpty() && reader->durationSeconds().value_or(0) >= 1.0)
                silent.append(QStringLiteral("%1 seed %2 (%3 s stated)").arg(extension).arg(seed).arg(*reader->durationSeconds()));
        }
    }
    EXPECT_TRUE(silent.isEmpty()) << silent.join(QStringLiteral("\n")).toStdString();
    // More than half of the 1,200 files must give audio; otherwise a reader that refused nearly
    // everything would pass the check above.
    EXPECT_GT(decoded, 600) << "most damaged files still play";
    // The counts go into the test report for information and are not checked.
    RecordProperty("opened", opened);
    RecordProperty("failedWithAReason", failed);
}

} // namespace
} // namespace voxlane
