#include "audio/AudioSegmentPlayer.h"
#include "audio/ImaAdpcmWav.h"
#include "audio/MediaPCMStreamingService.h"

#include "MediaTools.h"

#include "MemoryLimitedChild.h"
#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

using namespace voxlane;

namespace {

using voxlane::test::readFileBytes;

std::vector<std::int16_t> toneWithNoise(std::size_t count)
{
    std::mt19937 random(11);
    std::normal_distribution<double> noise(0.0, 0.02);
    std::vector<std::int16_t> samples(count);
    for (std::size_t i = 0; i < count; ++i) {
        const double t = double(i) / 16000;
        const double v = 0.4 * std::sin(2 * std::numbers::pi * 440 * t) + 0.15 * std::sin(2 * std::numbers::pi * 1250 * t) + noise(random);
        samples[i] = std::int16_t(std::lround(std::clamp(v, -1.0, 1.0) * 32767));
    }
    return samples;
}

QString writeFile(const QString &path, const std::vector<std::int16_t> &samples)
{
    auto writer = IMAADPCMWaveWriter::create(path);
    EXPECT_TRUE(writer);
    EXPECT_TRUE((*writer)->append(samples).ok());
    EXPECT_TRUE((*writer)->close().ok());
    return path;
}

} // namespace

TEST(ImaAdpcmWav, HeaderBytesAreExact)
{
    // Every field of the 60-byte header of an empty, closed file.
    const QByteArray expected = QByteArray::fromHex("52494646" "34000000" "57415645" "666d7420" "14000000" "1100" "0100"
                                                    "803e0000" "ae1f0000" "0001" "0400" "0200" "f901" "66616374"
                                                    "04000000" "00000000" "64617461" "00000000");
    ASSERT_EQ(expected.size(), 60);
    EXPECT_EQ(ImaAdpcm::makeClosedHeader(0, 0), expected);
    QByteArray open = expected;
    std::memset(open.data() + 4, 0, 4);
    EXPECT_EQ(ImaAdpcm::makeHeader(), open);

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.wav"));
    auto writer = IMAADPCMWaveWriter::create(path);
    ASSERT_TRUE(writer);
    EXPECT_EQ(readFileBytes(path), open); // sizes stay 0 until closed
    ASSERT_TRUE((*writer)->close().ok());
    EXPECT_EQ(readFileBytes(path), expected);

    auto reader = IMAADPCMWaveReader::open(path);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->totalSampleCount(), 0u);
    EXPECT_EQ(reader->readSamples(0, 1).error().kind, AudioRecordingError::Kind::InvalidRecording);
}

TEST(ImaAdpcmWav, EncodesBlocksByteForByte)
{
    struct Case {
        const char *name;
        std::vector<std::int16_t> samples;
        QByteArray expectedStart; // the first bytes of the first block
    };
    std::vector<std::int16_t> rising(505, 1000), falling(505, -1000), zeros(505, 0), first(505, 0);
    rising[0] = 0;
    falling[0] = 0;
    first[0] = -2;
    const Case cases[] = {
        // First sample verbatim, step index 0, a zero byte, then codes low nibble first.
        {"silence", zeros, QByteArray::fromHex("00000000" "00000000")},
        // 0 → 1000: codes 7 (step 7: +7+3+1, predictor 11, index 8) and 7 (step 16: +16+8+4+2, predictor 41).
        {"rising", rising, QByteArray::fromHex("00000000" "77")},
        {"falling", falling, QByteArray::fromHex("00000000" "ff")},
        // A negative first sample is stored as signed 16-bit little-endian; −2 → 0: code 1 (+1), then 1 again.
        {"negative start", first, QByteArray::fromHex("feff0000" "11")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::uint8_t stepIndex = 0;
        std::uint8_t block[256];
        ImaAdpcm::encodeBlock(c.samples.data(), stepIndex, block);
        EXPECT_EQ(QByteArray(reinterpret_cast<const char *>(block), c.expectedStart.size()), c.expectedStart);
        // A block decodes to 505 samples, starting with the first sample exactly.
        std::int16_t decoded[505];
        ImaAdpcm::decodeBlock(block, decoded);
        EXPECT_EQ(decoded[0], c.samples[0]);
        EXPECT_NEAR(decoded[504], c.samples[504], 40);
    }
}

TEST(ImaAdpcmWav, PadsTheLastBlockAndCarriesTheStepIndex)
{
    QTemporaryDir dir;
    std::vector<std::int16_t> samples = toneWithNoise(506);
    const QString one = writeFile(dir.filePath(QStringLiteral("505.wav")), {samples.begin(), samples.begin() + 505});
    EXPECT_EQ(readFileBytes(one).size(), 60 + 256);

    const QString path = dir.filePath(QStringLiteral("506.wav"));
    auto writer = IMAADPCMWaveWriter::create(path);
    ASSERT_TRUE(writer);
    ASSERT_TRUE((*writer)->append(samples.data(), 300).ok());
    ASSERT_TRUE((*writer)->append(samples.data() + 300, 205).ok());
    const std::uint8_t indexAfterFirstBlock = (*writer)->stepIndex();
    ASSERT_TRUE((*writer)->append(samples.data() + 505, 1).ok());
    ASSERT_TRUE((*writer)->close().ok());
    const QByteArray bytes = readFileBytes(path);
    ASSERT_EQ(bytes.size(), 60 + 512);
    EXPECT_EQ(bytes.left(60), ImaAdpcm::makeClosedHeader(506, 512));

    // Block 1 as the encoder makes it from the 505 samples; block 2 from the 506th sample
    // followed by 504 copies of it, starting at the index block 1 ended with.
    std::uint8_t stepIndex = 0, expected[256];
    ImaAdpcm::encodeBlock(samples.data(), stepIndex, expected);
    EXPECT_EQ(bytes.mid(60, 256), QByteArray(reinterpret_cast<const char *>(expected), 256));
    EXPECT_EQ(stepIndex, indexAfterFirstBlock);
    const std::vector<std::int16_t> padded(505, samples[505]);
    ImaAdpcm::encodeBlock(padded.data(), stepIndex, expected);
    EXPECT_EQ(std::uint8_t(bytes.at(60 + 256 + 2)), indexAfterFirstBlock);
    EXPECT_EQ(bytes.mid(60 + 256, 256), QByteArray(reinterpret_cast<const char *>(expected), 256));
}

TEST(ImaAdpcmWav, ToolsReadItAndDecodeWithinTheCodecsError)
{
    QTemporaryDir dir;
    const std::vector<std::int16_t> source = toneWithNoise(16000 * 3 + 123);
    const QString path = writeFile(dir.filePath(QStringLiteral("tone.wav")), source);

    const QJsonObject stream = test::probeAudioStream(path);
    EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("adpcm_ima_wav"));
    EXPECT_EQ(stream.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("16000"));
    EXPECT_EQ(stream.value(QStringLiteral("channels")).toInt(), 1);
    // ffprobe shows no block align; its packets do: whole 256-byte blocks of 505 samples each.
    const test::ToolRun packets = test::runTool(QStringLiteral("ffprobe"),
                                                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-show_entries"),
                                                 QStringLiteral("packet=size,duration"), QStringLiteral("-of"), QStringLiteral("csv=p=0"), path});
    ASSERT_TRUE(packets.ok());
    int packetCount = 0;
    for (const QByteArray &line : packets.standardOutput.trimmed().split('\n')) {
        const QList<QByteArray> fields = line.split(',');
        ASSERT_EQ(fields.size(), 2) << line.constData();
        const int duration = fields[0].toInt(), size = fields[1].toInt();
        EXPECT_EQ(size % 256, 0) << line.constData();
        EXPECT_EQ(duration, size / 256 * 505) << line.constData();
        ++packetCount;
    }
    EXPECT_GT(packetCount, 0);

    auto reader = IMAADPCMWaveReader::open(path);
    ASSERT_TRUE(reader);
    auto ours = reader->readSamples(0, 10);
    ASSERT_TRUE(ours);
    ASSERT_EQ(ours->size(), source.size());
    EXPECT_GT(test::signalToNoiseDb(source, *ours), 25.0);

    // SoX's decoder is an independent implementation of the same (shift-and-add) algorithm: it
    // must produce exactly our samples, and then the padding of the last block.
    const std::vector<std::int16_t> sox = test::decodeWithSox(path);
    ASSERT_EQ(sox.size(), (source.size() + 504) / 505 * 505);
    EXPECT_TRUE(std::equal(ours->begin(), ours->end(), sox.begin()));
    EXPECT_GT(test::signalToNoiseDb(source, sox), 25.0);

    // FFmpeg's decoder computes each step with a multiplication, which rounds a little
    // differently; it still decodes the file within the codec's error.
    const std::vector<std::int16_t> ffmpeg = test::decodeWithFfmpeg(path);
    ASSERT_GE(ffmpeg.size(), source.size());
    EXPECT_GT(test::signalToNoiseDb(source, ffmpeg), 25.0);
    EXPECT_GT(test::signalToNoiseDb(*ours, ffmpeg), 35.0);
}

TEST(ImaAdpcmWav, ReadsOnlyTheBlocksOfASpan)
{
    QTemporaryDir dir;
    const std::vector<std::int16_t> source = toneWithNoise(505 * 4 + 10); // 2,030 samples
    const QString path = writeFile(dir.filePath(QStringLiteral("span.wav")), source);
    auto reader = IMAADPCMWaveReader::open(path);
    ASSERT_TRUE(reader);
    const std::vector<std::int16_t> all = *reader->readSamples(0, 1);
    ASSERT_EQ(all.size(), source.size());

    struct Case {
        double start, end;
        std::size_t from, to; // expected sample range
    };
    const Case cases[] = {
        {1020 / 16000.0, 1100 / 16000.0, 1020, 1100}, // inside block 2
        {-1.0, 10 / 16000.0, 0, 10},                   // starts before 0
        {2000 / 16000.0, 5.0, 2000, 2030},             // ends past the recording
        {0.05, 0.05, 800, 801},                        // end not after start: one sample
        {0.05, 0.01, 800, 801},
        {2029 / 16000.0, 1.0, 2029, 2030},             // the last sample
        {1000.4 / 16000.0, 1000.6 / 16000.0, 1000, 1001},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.start << "…" << c.end);
        auto span = reader->readSamples(c.start, c.end);
        ASSERT_TRUE(span);
        EXPECT_EQ(*span, std::vector<std::int16_t>(all.begin() + std::ptrdiff_t(c.from), all.begin() + std::ptrdiff_t(c.to)));
    }
    for (double start : {2030 / 16000.0, 1.0}) // at or past the end
        EXPECT_EQ(reader->readSamples(start, start + 1).error().kind, AudioRecordingError::Kind::InvalidRecording);

    // A span inside block 2 never touches the others: spoil blocks 0, 1 and 3 and read it again.
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        for (int block : {0, 1, 3}) {
            file.seek(60 + block * 256);
            file.write(QByteArray(256, '\x5a'));
        }
    }
    EXPECT_EQ(*reader->readSamples(1020 / 16000.0, 1100 / 16000.0),
              std::vector<std::int16_t>(all.begin() + 1020, all.begin() + 1100));
}

TEST(ImaAdpcmWav, RefusesDamagedFiles)
{
    QTemporaryDir dir;
    const std::vector<std::int16_t> source = toneWithNoise(2000);
    const QString good = writeFile(dir.filePath(QStringLiteral("good.wav")), source);
    const QByteArray bytes = readFileBytes(good);

    auto variant = [&](const QString &name, QByteArray content) {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return path;
    };
    auto patched = [&](int offset, QByteArray with) {
        QByteArray copy = bytes;
        copy.replace(offset, with.size(), with);
        return copy;
    };
    struct Case {
        const char *name;
        QByteArray content;
    };
    const Case badHeaders[] = {
        {"short", bytes.left(59)},
        {"not RIFF", patched(0, "RIFX")},
        {"not WAVE", patched(8, "AVI ")},
        {"no data tag", patched(52, "list")},
        {"PCM format tag", patched(20, QByteArray::fromHex("0100"))},
        {"stereo", patched(22, QByteArray::fromHex("0200"))},
        {"44.1 kHz", patched(24, QByteArray::fromHex("44ac0000"))},
        {"block align 512", patched(32, QByteArray::fromHex("0002"))},
        {"1017 samples per block", patched(38, QByteArray::fromHex("f903"))},
    };
    for (const Case &c : badHeaders) {
        auto reader = IMAADPCMWaveReader::open(variant(QString::fromLatin1(c.name), c.content));
        ASSERT_FALSE(reader) << c.name;
        EXPECT_EQ(reader.error().kind, AudioRecordingError::Kind::InvalidRecording) << c.name;
        EXPECT_EQ(reader.error().description(), QStringLiteral("保存された音声ファイルを読み込めませんでした。"));
    }
    // The fields the reader does not look at may differ.
    EXPECT_TRUE(IMAADPCMWaveReader::open(variant(QStringLiteral("bits"), patched(34, QByteArray::fromHex("0800")))));

    // Cut inside its last block: a span that needs it fails, an earlier one reads.
    auto cut = IMAADPCMWaveReader::open(variant(QStringLiteral("cut.wav"), bytes.left(60 + 3 * 256 + 100)));
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->readSamples(1600 / 16000.0, 1700 / 16000.0).error().kind, AudioRecordingError::Kind::InvalidRecording);
    EXPECT_TRUE(cut->readSamples(0, 0.01));

    auto missing = IMAADPCMWaveReader::open(dir.filePath(QStringLiteral("missing.wav")));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind, AudioRecordingError::Kind::FileSystem);

    // A writer that is abandoned leaves sizes of 0: readable, but every span fails.
    const QString abandoned = dir.filePath(QStringLiteral("abandoned.wav"));
    {
        auto writer = IMAADPCMWaveWriter::create(abandoned);
        ASSERT_TRUE((*writer)->append(source).ok());
        (*writer)->abandon();
        EXPECT_TRUE((*writer)->append(source).ok()); // a closed writer ignores samples
    }
    auto unfinished = IMAADPCMWaveReader::open(abandoned);
    ASSERT_TRUE(unfinished);
    EXPECT_EQ(unfinished->totalSampleCount(), 0u);
    EXPECT_FALSE(unfinished->readSamples(0, 1));

    // A writer cannot be made where no file can be.
    auto nowhere = IMAADPCMWaveWriter::create(good + QStringLiteral("/inside-a-file.wav"));
    ASSERT_FALSE(nowhere);
    EXPECT_EQ(nowhere.error().kind, AudioRecordingError::Kind::FileSystem);
}

TEST(ImaAdpcmWav, AHeaderClaimingMoreThanTheFileHoldsIsRefusedUnderAMemoryLimit)
{
    QTemporaryDir dir;
    const QString good = writeFile(dir.filePath(QStringLiteral("good.wav")), toneWithNoise(2000));
    // 500 bytes whose header claims 4,294,966,495 samples (about 2 GiB of blocks, 8 GiB decoded).
    QByteArray hostile = readFileBytes(good).left(500);
    const std::uint32_t claimed = 4294966495u;
    for (int i = 0; i < 4; ++i)
        hostile[48 + i] = char(claimed >> (8 * i));
    const QString path = dir.filePath(QStringLiteral("hostile.wav"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(hostile);
    }

    // In a child that may not map more than 256 MiB beyond what the test holds: a clear error,
    // neither an allocation of gigabytes nor an abort.
    const int outcome = voxlane::test::runWithMemoryLimit(256u << 20, [&] {
        auto reader = IMAADPCMWaveReader::open(path);
        if (!reader)
            return reader.error().kind == AudioRecordingError::Kind::InvalidRecording ? 0 : 1;
        auto samples = reader->readSamples(0, reader->durationSeconds());
        if (samples)
            return 2;
        return samples.error().kind == AudioRecordingError::Kind::InvalidRecording ? 0 : 3;
    });
    EXPECT_EQ(outcome, 0) << "1-3: no clear error; 125: an exception; 134: aborted";

    // A claim the blocks in the file can hold still opens.
    auto reader = IMAADPCMWaveReader::open(good);
    ASSERT_TRUE(reader);
    EXPECT_EQ(reader->totalSampleCount(), 2000u);
}

// A sparse file of 2.18 GB whose header claims 4,294,966,495 samples, as many as its blocks hold:
// it opens, and every way of reading it (a span, the whole recording streamed in pieces, a span
// played) stays within a bounded amount of memory: an error for what cannot be held, pieces for
// what can.
TEST(ImaAdpcmWav, ALongRecordingIsReadInBoundedPiecesUnderAMemoryLimit)
{
    QTemporaryDir dir;
    const QString good = writeFile(dir.filePath(QStringLiteral("good.wav")), toneWithNoise(2000));
    const std::uint32_t claimed = 4294966495u;
    QByteArray header = readFileBytes(good).left(ImaAdpcm::kHeaderBytes);
    for (int i = 0; i < 4; ++i)
        header[48 + i] = char(claimed >> (8 * i));
    const QString path = dir.filePath(QStringLiteral("sparse.wav"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(header);
        const qint64 blocks = (qint64(claimed) + ImaAdpcm::kSamplesPerBlock - 1) / ImaAdpcm::kSamplesPerBlock;
        ASSERT_TRUE(file.resize(ImaAdpcm::kHeaderBytes + blocks * ImaAdpcm::kBlockBytes)); // holes: no disk taken
    }
    const QString temporary = dir.filePath(QStringLiteral("playback"));

    const int outcome = voxlane::test::runWithMemoryLimit(256u << 20, [&] {
        auto reader = IMAADPCMWaveReader::open(path);
        if (!reader || reader->totalSampleCount() != claimed)
            return 1;
        // The whole of it at once: refused, not allocated.
        auto whole = reader->readSamples(0, reader->durationSeconds());
        if (whole || whole.error().kind != AudioRecordingError::Kind::InvalidRecording)
            return 2;
        // An hour of it: held (115 MB), read a bounded number of blocks at a time.
        {
            auto hour = reader->readSamples(3600, 7200);
            if (!hour || hour->size() != 16000u * 3600)
                return 3;
        }
        // Streamed for recognition: one piece at a time, as long as the handler wants.
        int pieces = 0;
        const MediaImportStatus streamed = MediaPCMStreamingService().streamPCM(path, 60'000, [&](QByteArrayView bytes, std::int64_t) {
            return bytes.size() == 60 * 16000 * 2 && ++pieces < 5;
        });
        if (streamed.ok() || streamed.error().kind != MediaImportError::Kind::Stopped || pieces != 5)
            return 4;
        // Played from its start to its end: more than a WAV file holds, refused before anything is
        // read or written.
        AudioSegmentPlayer::Options options;
        options.temporaryFolder = temporary;
        auto player = AudioSegmentPlayer::create(path, QStringLiteral("ima-adpcm"), options);
        if (!player)
            return 5;
        const AudioStatus played = (*player)->play(0, reader->durationSeconds());
        if (played.ok() || played.error().kind != AudioRecordingError::Kind::InvalidRecording)
            return 6;
        return 0;
    });
    EXPECT_EQ(outcome, 0) << "1-6: the step that failed; 125: an exception; 134: aborted";
    EXPECT_TRUE(QDir(temporary).entryList(QDir::Files).isEmpty());
}
