/*
 * Runs MediaPCMStreamingService on audio files made on the spot and checks which PCM pieces reach
 * the handler, at which positions, and how the stream ends. Each test writes a file into the
 * fixture's temporary folder, passes it through stream(), which records the handler's calls, and
 * compares the record by layout() and joined(). Positions are milliseconds; the PCM is 16 kHz mono
 * with two bytes a sample, so a full 5,000 ms piece is 80,000 samples or 160,000 bytes.
 */
#include "MediaImportServiceFixtures.h"

#include "audio/ImaAdpcmWav.h"
#include "audio/MediaPCMStreamingService.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <stop_token>

namespace voxlane {
namespace {

struct Piece
{
    std::int64_t position = 0;
    QByteArray bytes;
};

struct Streamed
{
    MediaImportStatus status;
    std::vector<Piece> pieces;
};

// The call numbers count from 1, and the piece is stored before they are compared, so the default
// 0 matches no call and the stream runs to its end.
Streamed stream(const QString &path, int stopAtCall = 0, std::stop_source *cancel = nullptr, int cancelAtCall = 0)
{
    Streamed result;
    result.status = MediaPCMStreamingService().streamPCM(
        path, 5000,
        [&](QByteArrayView pcm, std::int64_t position) {
            // The view is copied into a QByteArray of its own, so the record does not depend on
            // how long the service keeps its buffer.
            result.pieces.push_back({position, pcm.toByteArray()});
            // Cancelling leaves the return value alone: the handler still asks for more, so only
            // the token can end the stream here.
            if (cancel && int(result.pieces.size()) == cancelAtCall)
                cancel->request_stop();
            return int(result.pieces.size()) != stopAtCall;
        },
        cancel ? cancel->get_token() : std::stop_token());
    return result;
}

std::vector<std::pair<std::int64_t, qsizetype>> layout(const Streamed &streamed)
{
    std::vector<std::pair<std::int64_t, qsizetype>> out;
    for (const Piece &piece : streamed.pieces)
        out.emplace_back(piece.position, piece.bytes.size());
    return out;
}

QByteArray joined(const Streamed &streamed)
{
    QByteArray all;
    for (const Piece &piece : streamed.pieces)
        all += piece.bytes;
    return all;
}

class MediaPCMStreamingServiceTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return folder.filePath(name); }

    // An IMA-ADPCM recording of our own, and what it decodes to.
    std::vector<std::int16_t> writeRecording(const QString &file, int samples)
    {
        // IMA-ADPCM is lossy, so the tone itself is no reference. The file is closed, opened again
        // and decoded, and those samples are what the stream has to deliver.
        auto writer = IMAADPCMWaveWriter::create(file);
        EXPECT_TRUE(writer.ok());
        const std::vector<std::int16_t> tone = test::sineSamples(samples, 250, 0.4);
        EXPECT_TRUE((*writer)->append(tone).ok());
        EXPECT_TRUE((*writer)->close().ok());
        auto reader = IMAADPCMWaveReader::open(file);
        EXPECT_TRUE(reader.ok());
        // An empty recording has nothing to read back; the file still exists for the caller to
        // stream.
        if (samples == 0)
            return {};
        return reader->readSamples(0, double(samples) / 16000).value();
    }

    QTemporaryDir folder;
};

TEST_F(MediaPCMStreamingServiceTest, RecordingsAreCutIntoFiveSecondPieces)
{
    using Layout = std::vector<std::pair<std::int64_t, qsizetype>>;
    struct Case
    {
        int samples;
        Layout expected;
    };
    // 12 s gives two full pieces and 2 s more, 32,000 samples or 64,000 bytes. 10 s ends exactly
    // on a cut and must not add an empty third piece; an empty recording succeeds without calling
    // the handler.
    for (const Case &c : {Case{12 * 16000, {{0, 160000}, {5000, 160000}, {10000, 64000}}},
                          Case{10 * 16000, {{0, 160000}, {5000, 160000}}},
                          Case{0, {}}}) {
        SCOPED_TRACE(c.samples);
        const QString file = path(QStringLiteral("rec-%1.wav").arg(c.samples));
        const std::vector<std::int16_t> decoded = writeRecording(file, c.samples);
        const Streamed streamed = stream(file);
        EXPECT_TRUE(streamed.status.ok());
        EXPECT_EQ(layout(streamed), c.expected);
        EXPECT_EQ(joined(streamed), QByteArray(reinterpret_cast<const char *>(decoded.data()), qsizetype(decoded.size() * 2)));
    }
}

TEST_F(MediaPCMStreamingServiceTest, MediaFilesAreDecodedAndCutTheSameWay)
{
    // 7 s of 16 kHz mono: the samples come through unchanged.
    const std::vector<std::int16_t> samples = test::sineSamples(7 * 16000, 330, 0.3);
    const QString wav = path(QStringLiteral("seven.wav"));
    ASSERT_TRUE(test::writePcm16Wav(wav, samples));
    const Streamed streamed = stream(wav);
    EXPECT_TRUE(streamed.status.ok());
    EXPECT_EQ(layout(streamed), (std::vector<std::pair<std::int64_t, qsizetype>>{{0, 160000}, {5000, 64000}}));
    EXPECT_EQ(joined(streamed), QByteArray(reinterpret_cast<const char *>(samples.data()), qsizetype(samples.size() * 2)));

    // An AAC recording (not IMA-ADPCM) goes the media way without an error; 44.1 kHz stereo is
    // converted to 16 kHz mono.
    const QString m4a = path(QStringLiteral("tone.m4a"));
    ASSERT_TRUE(test::makeToneAudio(m4a, 6.0, 44100, 2));
    const Streamed aac = stream(m4a);
    EXPECT_TRUE(aac.status.ok()) << aac.status.error().description().toStdString();
    // An assertion rather than an expectation, because the lines below index both pieces.
    ASSERT_EQ(aac.pieces.size(), 2u);
    EXPECT_EQ(aac.pieces[0].bytes.size(), 160000);
    EXPECT_EQ(aac.pieces[1].position, 5000);
    // 6 s leaves 1 s after the cut, about 16,000 samples. The codec and the resampling may change
    // the length a little, so 4,096 bytes (128 ms) either way are allowed.
    EXPECT_NEAR(double(aac.pieces[1].bytes.size()), 32000.0, 4096.0);
    // An odd size would mean that a two-byte sample was split.
    EXPECT_EQ(aac.pieces[1].bytes.size() % 2, 0);
}

TEST_F(MediaPCMStreamingServiceTest, FailuresAndStopsEndTheStream)
{
    const QString silentVideo = path(QStringLiteral("silent.mp4"));
    ASSERT_TRUE(test::makeSilentVideo(silentVideo, 1.0));
    const Streamed noAudio = stream(silentVideo);
    EXPECT_EQ(noAudio.status.error(), MediaImportError::noAudioTrack());
    EXPECT_TRUE(noAudio.pieces.empty());

    // A handler that refuses its second piece gets exactly two calls, from either road.
    const QString recording = path(QStringLiteral("rec.wav"));
    // 16 s would make four pieces, so ending after one or two shows that the stream was cut short.
    writeRecording(recording, 16 * 16000);
    const QString media = path(QStringLiteral("media.flac"));
    ASSERT_TRUE(test::makeToneAudio(media, 16.0, 16000, 1));
    for (const QString &file : {recording, media}) {
        SCOPED_TRACE(file.toStdString());
        const Streamed stopped = stream(file, 2);
        EXPECT_EQ(stopped.status.error(), MediaImportError::stopped());
        EXPECT_EQ(stopped.pieces.size(), 2u);

        // A stop request cannot be taken back, so each file needs a stop_source of its own.
        std::stop_source cancel;
        // The token is triggered inside the first call, and a single stored piece shows that it is
        // honoured before a second one is handed over. The error is cancelled(), distinct from the
        // stopped() of a refusing handler.
        const Streamed cancelled = stream(file, 0, &cancel, 1);
        EXPECT_EQ(cancelled.status.error(), MediaImportError::cancelled());
        EXPECT_EQ(cancelled.pieces.size(), 1u);
    }
}

} // namespace
} // namespace voxlane
