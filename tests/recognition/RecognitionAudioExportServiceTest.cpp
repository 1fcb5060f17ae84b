/*
 * Checks how a recording becomes the audio parts for recognition: first trimming and gain on bare
 * 16-bit samples, then the WAV writer of one part, then the whole export over a session folder.
 * The export fixture writes real PCM files below a temporary session, describes them as segments
 * and hands both to a service whose working folder lies in the same temporary directory. The
 * ffmpeg path given to that service decides the outcome: a path that does not exist leaves WAV
 * parts, a working one gives FLAC. Sample values follow their position, so a value read back tells
 * where in the source it came from.
 */
#include "recognition/RecognitionAudioExportService.h"

#include "EventLoopWait.h"
#include "MediaTools.h"
#include "TestFiles.h"

#include "model/SessionStore.h"
#include "model/StoredJson.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>

namespace voxlane {
namespace {

// Packs the values low byte first whatever the host's byte order, as WAV PCM stores them: 1
// becomes the bytes 01 00.
QByteArray samples(std::initializer_list<qint16> values)
{
    QByteArray bytes;
    for (const qint16 value : values) {
        char le[2];
        qToLittleEndian(value, le);
        bytes.append(le, 2);
    }
    return bytes;
}

// The inverse of samples(). The test `i + 1 < size` leaves out a trailing single byte instead of
// reading past the end.
QList<qint16> decode(const QByteArray &bytes)
{
    QList<qint16> out;
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2)
        out.append(qFromLittleEndian<qint16>(bytes.constData() + i));
    return out;
}

TEST(RecognitionAudioTrimTest, GainRoundsClipsAndFallsBack)
{
    const QByteArray piece = samples({20000, -20000, 3, -3, 100});
    // 20000 * 2 = 40000 exceeds 16 bits and has to stop at 32767; a plain cast would wrap to
    // -25536. The negative side reaches one further, to -32768.
    EXPECT_EQ(decode(RecognitionAudioExportService::trimAndScale(piece, 0, 0, 1000, 2)), (QList<qint16>{32767, -32768, 6, -6, 200}));
    // 3 * 0.5 = 1.5 becomes 2 and -1.5 becomes -2; cutting off the fraction would give 1 and -1.
    EXPECT_EQ(decode(RecognitionAudioExportService::trimAndScale(piece, 0, 0, 1000, 0.5)), (QList<qint16>{10000, -10000, 2, -2, 50}));
    // The gain itself is capped, not just the samples: uncapped, 100 would become 1000 at gain 10
    // but 400 at gain 4, both well inside 16 bits.
    EXPECT_EQ(decode(RecognitionAudioExportService::trimAndScale(piece, 0, 0, 1000, 10)),
              decode(RecognitionAudioExportService::trimAndScale(piece, 0, 0, 1000, 4)));
    // A negative gain counts as zero, so it silences instead of inverting the wave, and the length
    // stays at five samples.
    EXPECT_EQ(decode(RecognitionAudioExportService::trimAndScale(piece, 0, 0, 1000, -1)), (QList<qint16>{0, 0, 0, 0, 0}));
    // NaN and infinity leave the bytes as they were, unlike a finite gain that is too large, which
    // is capped.
    EXPECT_EQ(RecognitionAudioExportService::trimAndScale(piece, 0, 0, 1000, std::nan("")), piece);
    EXPECT_EQ(RecognitionAudioExportService::trimAndScale(piece, 0, 0, 1000, INFINITY), piece);
}

TEST(RecognitionAudioTrimTest, TrimsToTheRangeAtSixteenSamplesPerMillisecond)
{
    // 160 samples, each carrying its own index, make 10 ms at 16 samples per millisecond.
    QByteArray piece;
    for (int i = 0; i < 16 * 10; ++i)
        piece.append(samples({qint16(i)}));
    // The piece covers 1000 … 1010 ms on the timeline.
    QList<qint16> kept = decode(RecognitionAudioExportService::trimAndScale(piece, 1000, 1002, 1004, 1));
    // Two milliseconds are 32 samples. The first is (1002 - 1000) * 16 = 32; the end is exclusive,
    // so the last is (1004 - 1000) * 16 - 1 = 63.
    ASSERT_EQ(kept.size(), 32);
    EXPECT_EQ(kept.first(), 32);
    EXPECT_EQ(kept.last(), 63);
    // A range wider than the piece is held to the piece on both sides.
    EXPECT_EQ(RecognitionAudioExportService::trimAndScale(piece, 1000, 0, 5000, 1), piece);
    // A range that ends before the piece, one that starts just where it ends, and one without
    // length all give no bytes.
    EXPECT_TRUE(RecognitionAudioExportService::trimAndScale(piece, 1000, 0, 999, 1).isEmpty());
    EXPECT_TRUE(RecognitionAudioExportService::trimAndScale(piece, 1000, 1010, 2000, 1).isEmpty());
    EXPECT_TRUE(RecognitionAudioExportService::trimAndScale(piece, 1000, 1005, 1005, 1).isEmpty());
}

// The part's file: sizes filled in when finished, the owner's alone, gone when left unfinished.
TEST(RecognitionAudioSegmentWriterTest, HeaderStatesTheSizesAndAnUnfinishedPartRemovesItself)
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("0001.wav"));
    {
        auto created = RecognitionAudioSegmentWriter::create(path);
        ASSERT_TRUE(created.ok());
        // A reference into `created`, so the writer dies with this block; what its destructor does
        // shows only after the closing brace.
        auto &writer = created.value();
        ASSERT_TRUE(writer.append(samples({1, 2, 3})).ok());
        ASSERT_TRUE(writer.append({}).ok());
        ASSERT_TRUE(writer.finish().ok());
        ASSERT_TRUE(writer.append(samples({4})).ok()); // closed: nothing more
    }
    const QByteArray file = test::readFileBytes(path);
    // 44 header bytes and three samples of two bytes. Neither the empty append nor the one after
    // finish() added anything.
    ASSERT_EQ(file.size(), 50);
    EXPECT_EQ(file.left(44), LinearPcmWavWriter::makeHeader(16000, 1, 6));
    // Offset 40 holds the size of the sample data, here 6. Offset 4 holds the RIFF size, which
    // leaves out the first 8 bytes, here 42.
    EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 40), quint32(file.size() - 44));
    EXPECT_EQ(qFromLittleEndian<quint32>(file.constData() + 4), quint32(file.size() - 8));
    const QJsonObject probed = test::probeAudioStream(path);
    EXPECT_EQ(probed.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("16000"));
    EXPECT_EQ(probed.value(QStringLiteral("channels")).toInt(), 1);
    EXPECT_FALSE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther));

    // This writer goes out of scope without finish(), so its destructor has to delete the file; a
    // half-written part must not be taken for a complete one.
    const QString abandoned = folder.filePath(QStringLiteral("0002.wav"));
    {
        auto created = RecognitionAudioSegmentWriter::create(abandoned);
        ASSERT_TRUE(created.ok());
        ASSERT_TRUE(created.value().append(samples({1})).ok());
    }
    EXPECT_FALSE(QFile::exists(abandoned));
}

TEST(RecognitionAudioSegmentWriterTest, OddByteCountsAreRefused)
{
    QTemporaryDir folder;
    auto created = RecognitionAudioSegmentWriter::create(folder.filePath(QStringLiteral("a.wav")));
    ASSERT_TRUE(created.ok());
    auto &writer = created.value();
    // append() returns the length added in milliseconds: 64 bytes are 32 samples, and 32 / 16 = 2.
    EXPECT_EQ(writer.append(QByteArray(64, 0)).value(), 2);
    // Three bytes are one and a half samples. Taking them would shift every later sample by one
    // byte.
    const auto odd = writer.append(QByteArray(3, 0));
    EXPECT_EQ(odd.error().description(),
              QStringLiteral("ACP非同期APIから不正な応答を受信しました: 認識用PCMのsample境界が不正です。"));
}

// A session folder with PCM recordings, exported into a private working folder.
class RecognitionAudioExportTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test uses a store that was
        // not built.
        ASSERT_TRUE(folder.isValid());
        test::coreApplication();
        store.emplace(folder.filePath(QStringLiteral("SessionsV4")), folder.filePath(QStringLiteral("SessionsV3")), false);
    }

    QString sessionFolder() const { return store->rootDirectory() + u'/' + formatStoredUuid(sessionID); }

    // A segment of `milliseconds` whose n-th sample carries `base + n % 1000`.
    AudioRecordingSegment segment(qint64 index, qint64 startMilliseconds, qint64 milliseconds, qint16 base = 0)
    {
        // The index names the file too, so the segments of one test need different indexes.
        const QString relative = QStringLiteral("audio/segment-%1.wav").arg(index);
        QDir().mkpath(sessionFolder() + QStringLiteral("/audio"));
        auto created = LinearPcmWavWriter::create(sessionFolder() + u'/' + relative, AudioFormat::pcm16kMono());
        EXPECT_TRUE(created.ok());
        LinearPcmWavWriter &writer = *created.value();
        QByteArray pcm;
        // Values repeat every 1000 samples, which keeps them within 16 bits for the bases used
        // here.
        for (qint64 n = 0; n < milliseconds * 16; ++n)
            pcm.append(samples({qint16(base + n % 1000)}));
        EXPECT_TRUE(writer.write(pcm).ok());
        EXPECT_TRUE(writer.finish().ok());
        // The duration is stated by hand and not read from the file, so a test can make the two
        // disagree.
        AudioRecordingSegment s;
        s.index = index;
        s.relativePath = relative;
        s.startMilliseconds = startMilliseconds;
        s.durationMilliseconds = milliseconds;
        s.codec = QStringLiteral("linear-pcm");
        return s;
    }

    AudioRecording recording(QList<AudioRecordingSegment> segments, qint64 durationMilliseconds)
    {
        AudioRecording r;
        r.id = QUuid::createUuid();
        // Has to be read before `segments` is moved from below. Without segments the path stays
        // empty and the test sets it.
        r.relativePath = segments.isEmpty() ? QString() : segments.first().relativePath;
        r.durationMilliseconds = durationMilliseconds;
        r.segments = std::move(segments);
        r.sampleRate = 16000;
        return r;
    }

    // The default path leads nowhere, so parts stay WAV even on a machine that has ffmpeg. Each
    // call builds a new service over the same working folder, so calls share only what is on disk.
    RecognitionAudioExportService service(std::optional<QString> ffmpeg = QStringLiteral("/nonexistent/ffmpeg")) const
    {
        return RecognitionAudioExportService(AsyncRecognitionWorkFolder(folder.filePath(QStringLiteral("work"))),
                                             FFmpegFlacTranscoder(ffmpeg));
    }
    // Has to start from the same root as service(), since the tests look here for what the service
    // wrote or removed.
    QString jobFolder() const { return AsyncRecognitionWorkFolder(folder.filePath(QStringLiteral("work"))).jobFolder(jobID); }

    // Declared before `store`, so it is destroyed after it and the directory outlives the store.
    QTemporaryDir folder;
    std::optional<SessionStore> store;
    // Each test gets a new fixture and so new ids, while several exports within one test share a
    // single job folder.
    const QUuid sessionID = QUuid::createUuid();
    const QUuid jobID = QUuid::createUuid();
};

TEST_F(RecognitionAudioExportTest, TwoSegmentsCutToTheRangeBecomeTwoWavParts)
{
    // The later segment is listed first, to show that the parts come out in timeline order. Its
    // base of 100 tells its samples from those of segment 0.
    const AudioRecording r = recording({segment(1, 60000, 60000, 100), segment(0, 0, 60000)}, 120000);
    QList<qint64> progress;
    const auto result = service().prepareRecognitionAudio(sessionID, *store, jobID, r, 30000, 90000, 1,
                                                          [&](qint64 ms) { progress.append(ms); });
    ASSERT_TRUE(result.ok())
        << result.error().description().toStdString();
    const auto &parts = result.value();
    ASSERT_EQ(parts.size(), 2);
    const QString job = jobID.toString(QUuid::WithoutBraces).toUpper();
    // The range from 30 s to 90 s takes the second half of segment 0 and the first half of segment
    // 1. The content id is the job id in capitals with the segment's number, counted from 1.
    EXPECT_EQ(parts[0], (PreparedRecognitionAudio{jobFolder() + QStringLiteral("/0001.wav"), QStringLiteral("audio/wav"), 30000, 30000, job + QStringLiteral("-1")}));
    EXPECT_EQ(parts[1], (PreparedRecognitionAudio{jobFolder() + QStringLiteral("/0002.wav"), QStringLiteral("audio/wav"), 60000, 30000, job + QStringLiteral("-2")}));
    const QByteArray first = test::readFileBytes(parts[0].url);
    // 30 s * 16000 samples * 2 bytes = 960000, after the 44 header bytes.
    ASSERT_EQ(first.size(), 44 + 960000);
    // The first part starts 30 s into segment 0: sample 480000, carrying 480000 % 1000 = 0; one
    // millisecond later 16.
    EXPECT_EQ(qFromLittleEndian<qint16>(first.constData() + 44 + 32), 16);
    const QByteArray second = test::readFileBytes(parts[1].url);
    // The second sample of segment 1, which is taken from its start: 100 + 1.
    EXPECT_EQ(qFromLittleEndian<qint16>(second.constData() + 44 + 2), 101);
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Progress runs over the whole recording of 120 s, although the range ends at 90 s.
    EXPECT_EQ(progress.last(), 120000);
    // The folder is private: ours alone.
    EXPECT_FALSE(QFile::permissions(jobFolder()) & (QFileDevice::ReadOther | QFileDevice::ExeOther | QFileDevice::ReadGroup));
}

TEST_F(RecognitionAudioExportTest, SegmentsOutsideTheRangeKeepTheirNumbersAndGainApplies)
{
    AudioRecording r = recording({segment(0, 0, 1000), segment(1, 1000, 1000, 1000), segment(2, 2000, 1000, 2000)}, 3000);
    r.timelineOffsetMilliseconds = 500; // the segments lie at 500, 1500 and 2500 on the timeline
    // Segment 0 covers 500 to 1500 and ends just where the range begins, so it gives no part. An
    // empty progress function is allowed.
    const auto result = service().prepareRecognitionAudio(sessionID, *store, jobID, r, 1500, 10000, 2, {});
    const auto &parts = result.value();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_TRUE(parts[0].contentID.endsWith(QStringLiteral("-2")));
    EXPECT_TRUE(parts[1].contentID.endsWith(QStringLiteral("-3")));
    EXPECT_EQ(parts[0].timelineOffsetMilliseconds, 1500);
    // Sample 1 of segment 1 is 1000 + 1, doubled by the gain to 2002.
    EXPECT_EQ(qFromLittleEndian<qint16>(test::readFileBytes(parts[0].url).constData() + 44 + 2), 2002);

    // Without segments the whole recording is part 1.
    AudioRecording whole = recording({}, 1000);
    // segment() is called only to write a file; its path is then used as that of an undivided
    // recording.
    whole.relativePath = segment(7, 0, 1000).relativePath;
    // The first export's job folder is still there, so an export has to cope with one that exists
    // already.
    const auto single = service().prepareRecognitionAudio(sessionID, *store, jobID, whole, 0, 400, 1, {});
    const auto &one = single.value();
    ASSERT_EQ(one.size(), 1);
    EXPECT_TRUE(one[0].contentID.endsWith(QStringLiteral("-1")));
    EXPECT_EQ(one[0].durationMilliseconds, 400);

    // A range beside every segment: no part, no error.
    EXPECT_TRUE((
                    service().prepareRecognitionAudio(sessionID, *store, jobID, r, 9000, 10000, 1, {})).value().isEmpty());
}

TEST_F(RecognitionAudioExportTest, FailuresAndStopsLeaveNoWorkingFolder)
{
    // The segment claims 5 s, its file holds 1 s: the range 2000 … 3000 finds no sample.
    AudioRecordingSegment shortFile = segment(0, 0, 1000);
    shortFile.durationMilliseconds = 5000;
    const AudioRecording r = recording({shortFile}, 5000);
    const auto empty = service().prepareRecognitionAudio(sessionID, *store, jobID, r, 2000, 3000, 1, {});
    EXPECT_EQ(empty.error().description(),
              QStringLiteral("ACP非同期APIから不正な応答を受信しました: 認識用音声が空です。"));
    EXPECT_FALSE(QFileInfo::exists(jobFolder()));

    // The file is written but the path then leads elsewhere, so the export fails on opening and
    // not on the segment's times.
    AudioRecordingSegment missing = segment(1, 0, 1000);
    missing.relativePath = QStringLiteral("audio/missing.wav");
    EXPECT_TRUE(!(
        service().prepareRecognitionAudio(sessionID, *store, jobID, recording({missing}, 1000), 0, 1000, 1, {})).ok());
    EXPECT_FALSE(QFileInfo::exists(jobFolder()));

    // The stop is requested from within a progress report, when work has already begun, so the
    // token has to be looked at again during the export and not just at its start.
    std::stop_source stop;
    const auto stopped = service().prepareRecognitionAudio(
        sessionID, *store, jobID, recording({segment(2, 0, 20000)}, 20000), 0, 20000, 1,
        [&](qint64) { stop.request_stop(); }, stop.get_token());
    // A stop is told apart from a failure by its error, yet it clears the working folder just the
    // same.
    EXPECT_TRUE(stopped.error().isCancellation());
    EXPECT_FALSE(QFileInfo::exists(jobFolder()));
}

TEST_F(RecognitionAudioExportTest, WithFfmpegEveryPartIsFlacAndNoWavStays)
{
    const std::optional<QString> ffmpeg = ffmpegExecutablePath();
    if (!ffmpeg)
        GTEST_SKIP() << "no ffmpeg on this machine";
    const auto result = service(ffmpeg).prepareRecognitionAudio(
        sessionID, *store, jobID, recording({segment(0, 0, 2000), segment(1, 2000, 2000)}, 4000), 0, 4000, 1, {});
    const auto &parts = result.value();
    ASSERT_EQ(parts.size(), 2);
    for (const PreparedRecognitionAudio &part : parts) {
        EXPECT_EQ(part.mimeType, QStringLiteral("audio/flac"));
        EXPECT_TRUE(part.url.endsWith(QStringLiteral(".flac")));
        const QJsonObject probed = test::probeAudioStream(part.url);
        EXPECT_EQ(probed.value(QStringLiteral("codec_name")).toString(), QStringLiteral("flac"));
        EXPECT_EQ(probed.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("16000"));
    }
    // Lists every file in the folder, so a WAV left over from the conversion would show up here.
    EXPECT_EQ(QDir(jobFolder()).entryList(QDir::Files, QDir::Name),
              (QStringList{QStringLiteral("0001.flac"), QStringLiteral("0002.flac")}));
    // 2 s * 16000 = 32000 samples: the conversion neither drops nor pads any.
    EXPECT_EQ(test::decodeWithFfmpeg(parts[0].url).size(), std::size_t(32000));
}

} // namespace
} // namespace voxlane
