/*
 * Runs whole media imports against a real session store in a temporary folder and checks the
 * outcome, the files left on disk and the progress reports. The fixture's import() drives one
 * import, collects its progress and can request a stop from inside the progress callback; the
 * tests then compare the result with the source and with what ffmpeg and ffprobe read from the
 * files. The failure tests share one rule: an import that fails or is cancelled leaves no file in
 * the session folder. The last test calls the level formula directly, without a store.
 */
#include "DamagedMedia.h"
#include "MediaImportServiceFixtures.h"
#include "TestFiles.h"

#include "audio/MediaImportService.h"
#include "audio/WaveformFile.h"
#include "model/SessionStore.h"
#include "model/StoredJson.h"

#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <stop_token>

namespace voxlane {
namespace {

using test::filesBelow;

// GoogleTest builds a new fixture object for each test, so folder, store and random IDs are not
// shared between tests. A test that needs another empty store replaces `store` with emplace; the
// session ID stays the same.
class MediaImportServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        // With false the store accepts an import for a session that was never saved in it, which
        // most tests here rely on. The account-scoped test passes true and gets a refusal.
        store.emplace(folder.filePath(QStringLiteral("SessionsV4")), folder.filePath(QStringLiteral("SessionsV3")), false);
    }

    QString media(const QString &name) const { return folder.filePath(name); }
    // Follows the current store: after a store.emplace with new paths it names a folder that no
    // earlier import has written to.
    QString sessionFolder() const { return store->rootDirectory() + u'/' + formatStoredUuid(sessionID); }

    struct Run
    {
        Result<MediaImportResult, MediaImportError> outcome;
        std::vector<double> progress;
    };

    // cancelAfterReports matters only together with `stop`. Its default of -1 never equals a
    // count, so such a run goes on to its own end.
    Run import(const QString &path, std::stop_source *stop = nullptr, int cancelAfterReports = -1)
    {
        // The error is only a starting value; what importMedia returns replaces it.
        Run run{MediaImportError::cannotRead(), {}};
        std::mutex mutex;
        auto progress = [&](double fraction) {
            // The lock keeps the list intact even if reports come from a thread other than the
            // test's.
            std::lock_guard lock(mutex);
            run.progress.push_back(fraction);
            // The count is taken after the push and compared for equality, so the stop is
            // requested once: with 40, during the 40th report.
            if (stop && int(run.progress.size()) == cancelAfterReports)
                stop->request_stop();
        };
        run.outcome = MediaImportService().importMedia(path, *store, sessionID, inputID, startedAt, progress,
                                                       stop ? stop->get_token() : std::stop_token());
        return run;
    }

    // Declared before `store` and therefore destroyed after it: the store is gone before its
    // folder is deleted.
    QTemporaryDir folder;
    std::optional<SessionStore> store;
    const QUuid sessionID = QUuid::createUuid();
    const QUuid inputID = QUuid::createUuid();
    const QDateTime startedAt = QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC);
};

// The levels the import must produce for a file: ffmpeg's own 16 kHz mono decoding, cut into
// 1,600-byte blocks (and a tail), each through the level formula.
std::vector<double> referenceLevels(const QString &path)
{
    const std::vector<std::int16_t> samples = test::decodeWithFfmpeg(path);
    std::vector<double> levels;
    // 800 samples of two bytes are 1,600 bytes, or 50 ms at 16 kHz. The last block takes what is
    // left, so 801 samples give blocks of 800 and 1.
    for (std::size_t i = 0; i < samples.size(); i += 800) {
        const std::size_t n = std::min<std::size_t>(800, samples.size() - i);
        levels.push_back(MediaImportService::waveformLevel(
            QByteArrayView(reinterpret_cast<const char *>(samples.data() + i), qsizetype(n * 2))));
    }
    return levels;
}

TEST_F(MediaImportServiceTest, ToneVideoBecomesOneAacRecordingWithItsWaveform)
{
    const QString video = media(QStringLiteral("Meeting tone.mp4"));
    ASSERT_TRUE(test::makeToneVideo(video, 3.0));

    const Run run = import(video);
    // The streamed text is evaluated only when the assertion fails, so error() is read only from
    // an outcome that holds one. Failure tests that stream value() rely on the same rule the other
    // way round.
    ASSERT_TRUE(run.outcome.ok())
        << run.outcome.error().description().toStdString();
    const MediaImportResult &result = run.outcome.value();

    // The source.
    EXPECT_EQ(result.source.kind, ExternalMediaKind::video);
    EXPECT_EQ(result.source.displayName, QStringLiteral("Meeting tone.mp4"));
    EXPECT_EQ(result.source.originalAbsolutePath, QFileInfo(video).absoluteFilePath());
    EXPECT_EQ(result.source.fileSize, QFileInfo(video).size());
    EXPECT_TRUE(result.source.modifiedAt.has_value());
    EXPECT_FALSE(result.source.bookmarkDataBase64.has_value());
    EXPECT_FALSE(result.source.windowsFutureAccessToken.has_value());
    EXPECT_TRUE(result.source.isAvailable);
    EXPECT_FALSE(result.source.id.isNull());
    EXPECT_EQ(result.source.durationMilliseconds, result.recording.durationMilliseconds);

    // The recording.
    const AudioRecording &recording = result.recording;
    const QString run_ = formatStoredUuid(recording.recognitionRunID);
    const QString input = formatStoredUuid(inputID);
    EXPECT_NE(recording.id, recording.recognitionRunID);
    EXPECT_EQ(recording.inputID, inputID);
    EXPECT_EQ(recording.recognitionStartedAt, startedAt);
    EXPECT_EQ(recording.codec, QStringLiteral("aac-lc"));
    EXPECT_EQ(recording.bitRate, 32000);
    EXPECT_EQ(recording.sampleRate, 16000);
    // Both files are named after the input and lie in a folder named after the recognition run, so
    // runs with different IDs keep separate files for the same input.
    EXPECT_EQ(recording.relativePath, QStringLiteral("audio/%1/%2.m4a").arg(run_, input));
    EXPECT_EQ(recording.waveformRelativePath, QStringLiteral("audio/%1/%2.waveform").arg(run_, input));
    EXPECT_EQ(recording.role, QStringLiteral("importedMediaAudio"));
    EXPECT_EQ(recording.label, QStringLiteral("Meeting tone"));
    EXPECT_EQ(recording.colorHex, QStringLiteral("8B5CF6"));
    EXPECT_EQ(recording.timelineOffsetMilliseconds, 0);
    EXPECT_NEAR(double(recording.durationMilliseconds), 3000.0, 30.0);
    ASSERT_EQ(recording.segments.size(), 1);
    EXPECT_EQ(recording.segments.first().relativePath, recording.relativePath);
    EXPECT_EQ(recording.waveformSampleCount, result.waveform.size());

    // What ffprobe sees in the file, and nothing left under a partial name.
    const QString audioPath = QDir(sessionFolder()).filePath(recording.relativePath);
    const QJsonObject stream = test::probeAudioStream(audioPath);
    EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    EXPECT_EQ(stream.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("16000"));
    EXPECT_EQ(stream.value(QStringLiteral("channels")).toInt(), 1);
    // Comparing the whole listing makes a leftover temporary file fail here as well as a missing
    // waveform.
    EXPECT_EQ(filesBelow(sessionFolder()),
              (QStringList{recording.relativePath, *recording.waveformRelativePath}));

    // One waveform byte per 50 ms (plus the tail), each the level formula of its block.
    const std::vector<double> expected = referenceLevels(video);
    QFile waveformFile(QDir(sessionFolder()).filePath(*recording.waveformRelativePath));
    ASSERT_TRUE(waveformFile.open(QIODevice::ReadOnly));
    const QByteArray bytes = waveformFile.readAll();
    ASSERT_EQ(qsizetype(result.waveform.size()), bytes.size());
    // 3 s at 50 ms a block is about 60 blocks. One block of difference is allowed because the two
    // decodings may end a few samples apart, which can add or drop a tail.
    EXPECT_NEAR(double(bytes.size()), double(expected.size()), 1.0);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        EXPECT_EQ(std::uint8_t(bytes[i]), WaveformFile::levelByte(result.waveform[i])) << "block " << i;
        // The first and last blocks are left out because the sound starts and ends in them, where
        // a small shift between the two decodings weighs most. The size check keeps the index
        // inside the reference, which may be one block shorter.
        if (i > 0 && i + 1 < bytes.size() && std::size_t(i) < expected.size()) {
            EXPECT_NEAR(result.waveform[i], expected[std::size_t(i)], 0.02) << "block " << i;
        }
    }
    // ffmpeg's sine (amplitude 1/8) spread to two channels at −3 dB each: rms 1/16, level 0.2.
    EXPECT_NEAR(result.waveform[qsizetype(result.waveform.size() / 2)], 0.0625 * 3.2, 0.01);

    // Progress: rising, below 1 until the recorder finished, then 1.0 exactly once.
    ASSERT_GE(run.progress.size(), 2u);
    EXPECT_EQ(run.progress.back(), 1.0);
    // Leaves out the last report. As the others must stay at 0.99 or below, 1.0 can occur only at
    // the end; equal neighbours are allowed.
    for (std::size_t i = 0; i + 1 < run.progress.size(); ++i) {
        EXPECT_LE(run.progress[i], 0.99);
        if (i > 0) {
            EXPECT_GE(run.progress[i], run.progress[i - 1]);
        }
    }
}

TEST_F(MediaImportServiceTest, AudioFileIsKindAudioAndDecodesToTheSameSound)
{
    const QString audio = media(QStringLiteral("voice.flac"));
    ASSERT_TRUE(test::makeToneAudio(audio, 2.5, 48000, 2));

    const Run run = import(audio);
    ASSERT_TRUE(run.outcome.ok());
    const MediaImportResult &result = run.outcome.value();
    EXPECT_EQ(result.source.kind, ExternalMediaKind::audio);
    EXPECT_NEAR(double(result.recording.durationMilliseconds), 2500.0, 5.0);
    // 2.5 s / 50 ms = 50 blocks with no tail. The count is exact, so a single extra sample after
    // resampling from 48 kHz would make it 51.
    EXPECT_EQ(result.waveform.size(), 50);

    // The recording plays back as the tone it was made from (AAC keeps its level): ffmpeg's sine
    // (amplitude 1/8) spread to two channels at −3 dB each, mixed back to one: rms 1/16.
    const std::vector<std::int16_t> decoded =
        test::decodeWithFfmpeg(QDir(sessionFolder()).filePath(result.recording.relativePath));
    // 2.5 s × 16,000 = 40,000 samples. AAC codes frames of 1,024 samples, so padding may move the
    // count, here by up to two frames.
    EXPECT_NEAR(double(decoded.size()), 40000.0, 2048.0);
    // Skips 4,000 samples (a quarter of a second) at each end, where padding silence would pull
    // the rms down.
    EXPECT_NEAR(test::rmsOf(decoded, 4000, 36000), 0.0625, 0.005);
}

// 1,600 samples fill two blocks and report twice. 801 samples give one full block and a tail of
// one sample: the tail gets a level but no report of its own, so only one report comes before the
// final 1.0.
TEST_F(MediaImportServiceTest, BlockCountsAndProgressCallsFollowTheDecodedLength)
{
    struct Case
    {
        int samples;
        std::size_t levels;
        std::size_t progressBeforeEnd;
    };
    // (A file of no samples imports nothing: see the hand-made WAV files below.)
    for (const Case &c : {Case{1600, 2, 2}, Case{801, 2, 1}}) {
        SCOPED_TRACE(c.samples);
        const QString path = media(QStringLiteral("exact-%1.wav").arg(c.samples));
        ASSERT_TRUE(test::writePcm16Wav(path, test::sineSamples(c.samples, 300, 0.5)));
        const Run run = import(path);
        ASSERT_TRUE(run.outcome.ok())
            << run.outcome.error().description().toStdString();
        EXPECT_EQ(std::size_t(run.outcome.value().waveform.size()), c.levels);
        ASSERT_EQ(run.progress.size(), c.progressBeforeEnd + 1);
        EXPECT_EQ(run.progress.back(), 1.0);
    }
}

// Three failures that come before any progress is reported: a video without sound, plain text
// under a media name, and a path where no file exists. The last two give the same error.
TEST_F(MediaImportServiceTest, FilesWithoutUsableAudioFailWithTheirTextAndWriteNothing)
{
    const QString silentVideo = media(QStringLiteral("no-audio.mp4"));
    ASSERT_TRUE(test::makeSilentVideo(silentVideo, 1.0));
    const QString notMedia = media(QStringLiteral("notes.mp4"));
    {
        QFile file(notMedia);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray("this is not a media file\n").repeated(100));
    }
    struct Case
    {
        QString path;
        MediaImportError error;
        QString text;
    };
    for (const Case &c : {Case{silentVideo, MediaImportError::noAudioTrack(), QStringLiteral("選択したファイルに利用できる音声トラックがありません。")},
                          Case{notMedia, MediaImportError::cannotRead(), QStringLiteral("選択したファイルを読み込めません。")},
                          Case{media(QStringLiteral("missing.m4a")), MediaImportError::cannotRead(), QStringLiteral("選択したファイルを読み込めません。")}}) {
        SCOPED_TRACE(c.path.toStdString());
        const Run run = import(c.path);
        ASSERT_TRUE(!run.outcome.ok());
        EXPECT_EQ(run.outcome.error(), c.error);
        // The text is checked apart from the error value, so a changed wording fails even while
        // the errors still compare equal.
        EXPECT_EQ(run.outcome.error().description(), c.text);
        EXPECT_TRUE(filesBelow(sessionFolder()).isEmpty());
        EXPECT_TRUE(run.progress.empty());
    }
}

TEST_F(MediaImportServiceTest, DamagedFilesImportWhatDecodesAndFailOnlyWhenNothingDoes)
{
    // A WAV with two stray bytes after its last whole frame, as players play it: all of it.
    const QString stray = media(QStringLiteral("stray.wav"));
    ASSERT_TRUE(test::makeToneAudio(stray, 4.0, 44100, 2));
    // A stereo 16-bit frame takes four bytes, so the two added bytes cannot complete one. They
    // must neither fail the import nor lose the sound before them.
    ASSERT_TRUE(test::rewriteWavData(stray, -1, QByteArray("\x01\x02", 2)));
    const Run strayRun = import(stray);
    ASSERT_TRUE(strayRun.outcome.ok())
        << strayRun.outcome.error().description().toStdString();
    EXPECT_NEAR(double(strayRun.outcome.value().recording.durationMilliseconds), 4000.0, 30.0);
    EXPECT_EQ(strayRun.progress.back(), 1.0);

    // A WAV cut in the middle of a sample: the part before the cut.
    store.emplace(folder.filePath(QStringLiteral("SecondStore")), folder.filePath(QStringLiteral("SecondStoreV3")), false);
    const QString cut = media(QStringLiteral("cut.wav"));
    ASSERT_TRUE(test::makeToneAudio(cut, 4.0, 16000, 1));
    {
        QFile file(cut);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        // Setting the lowest bit makes the length odd, which puts the cut inside a two-byte
        // sample. 4 s of 16 kHz mono is 128,000 bytes of sound, so about 64,000 remain: the 2,000
        // ms expected below.
        ASSERT_TRUE(file.resize((file.size() / 2) | 1));
    }
    const Run cutRun = import(cut);
    ASSERT_TRUE(cutRun.outcome.ok())
        << cutRun.outcome.error().description().toStdString();
    EXPECT_NEAR(double(cutRun.outcome.value().recording.durationMilliseconds), 2000.0, 30.0);
    const QString cutAudio = QDir(sessionFolder()).filePath(cutRun.outcome.value().recording.relativePath);
    // ffprobe takes the length from the written file, so this checks the recording itself and not
    // only the duration the import returned.
    EXPECT_NEAR(test::probeAudioStream(cutAudio).value(QStringLiteral("duration")).toString().toDouble(), 2.0, 0.1);

    // Nothing decodes (half a stereo frame of data): the clear error, and nothing stays.
    store.emplace(folder.filePath(QStringLiteral("ThirdStore")), folder.filePath(QStringLiteral("ThirdStoreV3")), false);
    const QString halfFrame = media(QStringLiteral("half-frame.wav"));
    ASSERT_TRUE(test::makeToneAudio(halfFrame, 1.0, 44100, 2));
    ASSERT_TRUE(test::rewriteWavData(halfFrame, 0, QByteArray("\x01\x02", 2)));
    const Run nothing = import(halfFrame);
    ASSERT_TRUE(!nothing.outcome.ok());
    // The reader fails on the incomplete frame, so the error carries its reason. A WAV with whole
    // but too few samples ends differently, as noAudioTrack; see the hand-made files below.
    EXPECT_EQ(nothing.outcome.error().kind, MediaImportError::Kind::DecodeFailed);
    EXPECT_EQ(nothing.outcome.error().description(),
              QStringLiteral("音声を変換できません: audio read: Invalid data found when processing input"));
    // Lower reports would be accepted; only 1.0, which stands for a finished recording, must not
    // appear.
    EXPECT_TRUE(std::find(nothing.progress.begin(), nothing.progress.end(), 1.0) == nothing.progress.end());
    EXPECT_TRUE(filesBelow(sessionFolder()).isEmpty());

    // An MP4 whose index (written at its end) is cut off cannot be read; nothing is written.
    const QString video = media(QStringLiteral("cut.mp4"));
    ASSERT_TRUE(test::makeToneVideo(video, 2.0));
    {
        QFile file(video);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.resize(qint64(double(file.size()) * 0.6)));
    }
    // Uses the store of the half-frame case, whose session folder was just found empty, so the
    // check below speaks for this import alone.
    const Run cutVideo = import(video);
    ASSERT_TRUE(!cutVideo.outcome.ok());
    EXPECT_EQ(cutVideo.outcome.error(), MediaImportError::cannotRead());
    EXPECT_TRUE(filesBelow(sessionFolder()).isEmpty());
}

// Damaged files of the seeded corpus (DamagedMedia.h) that once imported as a 0 ms recording
// without an error although their container states 4 s: nothing of them decodes, so the import
// fails with the reader's reason and leaves no file behind.
TEST_F(MediaImportServiceTest, DamagedFilesOfWhichNothingDecodesFailWithTheReason)
{
    const struct {
        test::DamagedMediaFormat format;
        unsigned seed;
    } cases[] = {
        {test::DamagedMediaFormat::m4a, 86},
        {test::DamagedMediaFormat::mp4, 86},
        {test::DamagedMediaFormat::mp4, 276},
    };
    int index = 0;
    for (const auto &c : cases) {
        const QString extension = QString::fromLatin1(test::damagedMediaExtension(c.format));
        SCOPED_TRACE((extension + QStringLiteral(" seed %1").arg(c.seed)).toStdString());
        // Each case gets a store of its own, so a file left behind by one case cannot make the
        // next one fail.
        store.emplace(folder.filePath(QStringLiteral("Store%1").arg(index)), folder.filePath(QStringLiteral("StoreV3-%1").arg(index)), false);
        ++index;
        const QString undamaged = media(QStringLiteral("undamaged.") + extension);
        ASSERT_TRUE(test::makeUndamagedMedia(c.format, undamaged));
        QFile file(undamaged);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QString damaged = media(QStringLiteral("damaged.") + extension);
        ASSERT_TRUE(test::writeDamagedMedia(damaged, test::damagedMediaBytes(file.readAll(), c.seed)));

        const Run run = import(damaged);
        ASSERT_TRUE(!run.outcome.ok())
            << "imported " << run.outcome.value().recording.durationMilliseconds << " ms";
        const MediaImportError &error = run.outcome.error();
        EXPECT_EQ(error.kind, MediaImportError::Kind::DecodeFailed);
        EXPECT_TRUE(error.description().startsWith(QStringLiteral("音声を変換できません: audio read: "))) << error.description().toStdString();
        // The prefix alone would pass the check above; a longer text shows that a reason follows
        // it.
        EXPECT_GT(error.description().size(), QStringLiteral("音声を変換できません: audio read: ").size());
        EXPECT_TRUE(filesBelow(sessionFolder()).isEmpty());
    }
}

// A 16-bit PCM WAV made by hand: its data chunk states `statedDataBytes` and holds `frames` frames
// of a tone (what a writer that never went back to its header, or a mutation, leaves).
QByteArray handMadeWav(int rate, int channels, quint32 statedDataBytes, int frames)
{
    QByteArray samples;
    for (int i = 0; i < frames; ++i) {
        const auto value = qint16(8000.0 * std::sin(2 * 3.14159265358979 * 440.0 * i / rate));
        for (int c = 0; c < channels; ++c)
            samples.append(reinterpret_cast<const char *>(&value), 2);
    }
    QByteArray wav;
    // Both helpers copy the value's bytes as they lie in memory. WAV wants little-endian numbers,
    // so this gives a valid header only on a little-endian machine.
    const auto u32 = [&wav](quint32 v) { wav.append(reinterpret_cast<const char *>(&v), 4); };
    const auto u16 = [&wav](quint16 v) { wav.append(reinterpret_cast<const char *>(&v), 2); };
    wav.append("RIFF");
    // The RIFF size counts what follows it: 4 bytes for "WAVE", 24 for the format chunk, 8 for the
    // data chunk's header, then the samples. It is taken from the real sample bytes, so only the
    // data size below can disagree with the content.
    u32(quint32(36 + samples.size()));
    wav.append("WAVEfmt ");
    u32(16);
    u16(1);
    u16(quint16(channels));
    u32(quint32(rate));
    u32(quint32(rate * channels * 2));
    u16(quint16(channels * 2));
    u16(16);
    wav.append("data");
    // Written as given, without comparing it to samples.size(); the cases below depend on that
    // mismatch.
    u32(statedDataBytes);
    return wav + samples;
}

// WAV files from which not a millisecond of audio reaches the recorder (no data at all, a few
// samples) fail as a file without audio does, and write nothing. A data chunk that states less
// than the audio that follows it (no chunk follows, only samples) imports all of that audio.
TEST_F(MediaImportServiceTest, WavFilesWithoutAMillisecondOfAudioFailAndAnUnderstatedLengthImportsAll)
{
    // 15 samples at 16 kHz last 0.94 ms and 20 at 48 kHz 0.42 ms, both short of a millisecond. A
    // stated size of 8 covers only two stereo frames, so 4,000 ms can come out only if reading
    // goes on past the stated length.
    const struct {
        const char *name;
        QByteArray bytes;
        std::int64_t milliseconds; // 0: the import fails
    } cases[] = {
        {"the header alone", handMadeWav(16000, 1, 0, 0), 0},
        {"a data size of 0xFFFFFFFF and nothing after it", handMadeWav(44100, 2, 0xFFFFFFFF, 0), 0},
        {"one sample", handMadeWav(16000, 1, 2, 1), 0},
        {"15 samples at 16 kHz", handMadeWav(16000, 1, 30, 15), 0},
        {"20 samples at 48 kHz", handMadeWav(48000, 2, 80, 20), 0},
        {"a data size of 8 with 4 s following", handMadeWav(44100, 2, 8, 4 * 44100), 4000},
        {"a data size of 0 with 4 s following", handMadeWav(16000, 1, 0, 4 * 16000), 4000},
    };
    int index = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        store.emplace(folder.filePath(QStringLiteral("Store%1").arg(index)), folder.filePath(QStringLiteral("StoreV3-%1").arg(index)), false);
        // The index moves on here, after both store paths have used it, so the store and the file
        // of a case share a number.
        const QString path = media(QStringLiteral("hand-made-%1.wav").arg(index++));
        ASSERT_TRUE(test::writeFileBytes(path, c.bytes));
        const Run run = import(path);
        if (c.milliseconds == 0) {
            ASSERT_FALSE(run.outcome.ok()) << "imported " << run.outcome.value().recording.durationMilliseconds << " ms";
            EXPECT_EQ(run.outcome.error(), MediaImportError::noAudioTrack());
            EXPECT_EQ(run.outcome.error().description(), QStringLiteral("選択したファイルに利用できる音声トラックがありません。"));
            EXPECT_TRUE(filesBelow(sessionFolder()).isEmpty()) << filesBelow(sessionFolder()).join(u' ').toStdString();
            continue;
        }
        ASSERT_TRUE(run.outcome.ok()) << run.outcome.error().description().toStdString();
        const AudioRecording &recording = run.outcome.value().recording;
        // The source is uncompressed and its length known to the sample, which allows a tolerance
        // of only 2 ms.
        EXPECT_NEAR(double(recording.durationMilliseconds), double(c.milliseconds), 2.0);
        const QString audio = QDir(sessionFolder()).filePath(recording.relativePath);
        // 16 kHz is 16 samples per millisecond, so 4,000 ms gives 64,000 samples, give or take one
        // AAC frame of 1,024.
        EXPECT_NEAR(double(test::decodeWithFfmpeg(audio).size()), double(c.milliseconds) * 16.0, 1024.0);
    }
}

// 20 s make 400 blocks of 50 ms, and the 40th report comes after about 2 s of sound. The stop is
// requested inside the callback, so the import has to notice it while running. A few more reports
// may follow, so the test asks only for fewer than 400 and for no 1.0.
TEST_F(MediaImportServiceTest, CancellingRemovesEveryFileOfTheImport)
{
    const QString audio = media(QStringLiteral("long.wav"));
    ASSERT_TRUE(test::makeToneAudio(audio, 20.0, 16000, 1));
    std::stop_source stop;
    const Run run = import(audio, &stop, 40);
    ASSERT_TRUE(!run.outcome.ok());
    EXPECT_TRUE(run.outcome.error().isCancellation());
    EXPECT_LT(run.progress.size(), 400u);
    EXPECT_TRUE(std::find(run.progress.begin(), run.progress.end(), 1.0) == run.progress.end());
    EXPECT_TRUE(filesBelow(sessionFolder()).isEmpty()) << filesBelow(sessionFolder()).join(u' ').toStdString();
}

// The random session ID was never saved in this store, and the flag `true` makes the store insist
// on a session it can load. The sound itself is usable, so the refusal comes from the store: the
// error is of kind Other, has a text, and no file is written.
TEST_F(MediaImportServiceTest, AccountScopedStoreRefusesASessionItCannotLoad)
{
    store.reset();
    store.emplace(folder.filePath(QStringLiteral("Scoped")), folder.filePath(QStringLiteral("ScopedV3")), true);
    const QString audio = media(QStringLiteral("tone.wav"));
    ASSERT_TRUE(test::makeToneAudio(audio, 0.5, 16000, 1));
    const Run run = import(audio);
    ASSERT_TRUE(!run.outcome.ok());
    EXPECT_EQ(run.outcome.error().kind, MediaImportError::Kind::Other);
    EXPECT_FALSE(run.outcome.error().description().isEmpty());
    EXPECT_TRUE(filesBelow(sessionFolder()).isEmpty());
}

// The level is rms × 3.2, clamped to 1.0: 8192 / 32768 = 0.25 gives 0.8, while the full-scale
// square would reach 3.2 and is cut to 1.0. A block without one whole sample gives 0.0. The live
// sampler uses another scale: rms 0.1 is 0.32 here but 0.352 there.
TEST(MediaImportServiceLevelTest, LevelFormula)
{
    auto bytesOf = [](const std::vector<std::int16_t> &samples) {
        // This QByteArray constructor copies the bytes, so the temporary vectors in the case list
        // may go away before the block is used.
        return QByteArray(reinterpret_cast<const char *>(samples.data()), qsizetype(samples.size() * 2));
    };
    std::vector<std::int16_t> square(800);
    for (std::size_t i = 0; i < square.size(); ++i)
        square[i] = (i / 20) % 2 ? std::int16_t(-32768) : std::int16_t(32767);
    struct Case
    {
        QByteArray block;
        double level;
    };
    for (const Case &c : {Case{bytesOf(std::vector<std::int16_t>(800, 0)), 0.0},
                          Case{bytesOf(square), 1.0},
                          Case{bytesOf(std::vector<std::int16_t>(800, 8192)), 0.8},
                          Case{bytesOf(std::vector<std::int16_t>(800, 1024)), 0.1},  // rms 1/32 × 3.2
                          Case{bytesOf(std::vector<std::int16_t>(1, 8192)) + QByteArray(1, '\x7f'), 0.8}, // odd byte ignored
                          Case{QByteArray(1, '\x7f'), 0.0},
                          Case{QByteArray(), 0.0}}) {
        EXPECT_NEAR(MediaImportService::waveformLevel(c.block), c.level, 1e-4) << c.block.size();
    }
}

} // namespace
} // namespace voxlane
