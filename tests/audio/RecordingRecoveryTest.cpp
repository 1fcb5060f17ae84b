// What a crash leaves of a recording, made into finished segments at the next start: a fragmented
// AAC file cut anywhere, a recovery itself cut off at each of its steps, a segment finished but
// not yet listed, files of no recording, and a recorder's files copied while it records.

#include "audio/AudioTrackRecorder.h"
#include "audio/ImaAdpcmWav.h"
#include "audio/LinearPcmWavWriter.h"
#include "audio/RecordingRecovery.h"
#include "platform/AacFileWriter.h"
#include "platform/FragmentedMp4.h"

#include "EventLoopWait.h"
#include "MediaTools.h"
#include "TestFiles.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <random>
#include <thread>
#include <tuple>

using namespace voxlane;

namespace {

constexpr int kRecoveryRate = 48000;
const QString kRecoveryRun = QStringLiteral("0B5A4C1E-2F3D-4E6A-8B7C-9D0E1F2A3B4C");
const QString kRecoveryInput = QStringLiteral("6E7F8A9B-0C1D-4E2F-A3B4-C5D6E7F8A9B0");

QString audioRelative(const QString &suffix = {}) { return QStringLiteral("audio/%1/%2%3.m4a").arg(kRecoveryRun, kRecoveryInput, suffix); }
QString waveRelative(const QString &suffix = {}) { return QStringLiteral("audio/%1/%2%3.waveform").arg(kRecoveryRun, kRecoveryInput, suffix); }
QString partialAudioRelative(const QString &suffix = {})
{
    return QStringLiteral("audio/%1/%2%3.partial.m4a").arg(kRecoveryRun, kRecoveryInput, suffix);
}

AudioRecording liveRecording()
{
    AudioRecording recording;
    recording.id = QUuid::fromString(QStringLiteral("{11111111-2222-4333-8444-555555555555}"));
    recording.recognitionRunID = QUuid::fromString(kRecoveryRun);
    recording.inputID = QUuid::fromString(kRecoveryInput);
    recording.relativePath = audioRelative();
    recording.waveformRelativePath = waveRelative();
    recording.codec = QString(aacLcCodec);
    recording.sampleRate = kRecoveryRate;
    recording.bitRate = 192000;
    return recording;
}

VoxlaneSession sessionWith(const AudioRecording &recording)
{
    VoxlaneSession session;
    session.id = QUuid::createUuid();
    session.recordings = {recording};
    return session;
}

// Files of the folder whose names hold ".partial.".
QStringList partialFiles(const QString &folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().contains(QStringLiteral(".partial.")))
            found.append(path);
    }
    return found;
}

QDateTime afterNow() { return QDateTime::currentDateTimeUtc().addSecs(60); }

// A stereo tone that changes loudness every 100 ms, so that the waveform has something to show.
std::vector<float> stereoTone(int frames, std::int64_t &phase)
{
    std::vector<float> samples(std::size_t(frames) * 2);
    for (int i = 0; i < frames; ++i, ++phase) {
        const double level = 0.1 + 0.3 * double((phase / (kRecoveryRate / 10)) % 3);
        const float value = float(level * std::sin(2 * std::numbers::pi * 440.0 * double(phase) / kRecoveryRate));
        samples[std::size_t(i) * 2] = value;
        samples[std::size_t(i) * 2 + 1] = value;
    }
    return samples;
}

// A fragmented AAC file as a killed recorder leaves it: 5.3 s written, never finished; with the
// file's size and the frames its whole fragments hold after every 50 ms (less than a fragment, so
// that every fragment's end is among them).
struct CutSource
{
    QByteArray bytes;
    QList<std::pair<std::int64_t, std::int64_t>> wholeFragments; // bytes on disk, frames they hold
};

CutSource recordUnfinished(const QString &path)
{
    CutSource source;
    auto opened = AacFileWriter::open(path, {ConverterStreamFormat::Sample::Float32, kRecoveryRate, 2, false}, 192000,
                                      AacFileWriter::Layout::fragmented);
    EXPECT_TRUE(opened) << opened.error().toStdString();
    if (!opened)
        return source;
    std::unique_ptr<AacFileWriter> writer = std::move(opened).value();
    source.wholeFragments.append({QFileInfo(path).size(), 0});
    std::int64_t phase = 0;
    for (int block = 0; block < 106; ++block) {
        const std::vector<float> samples = stereoTone(kRecoveryRate / 20, phase);
        const std::uint8_t *planes[1] = {reinterpret_cast<const std::uint8_t *>(samples.data())};
        const auto written = writer->write(planes, kRecoveryRate / 20);
        EXPECT_TRUE(written) << written.error().toStdString();
        source.wholeFragments.append({QFileInfo(path).size(), writer->writtenFrameCount()});
    }
    source.bytes = test::readFileBytes(path);
    writer.reset(); // abandons: the bytes above are what the disk held
    return source;
}

std::int64_t expectedFramesAt(const CutSource &source, std::int64_t cut)
{
    std::int64_t frames = 0;
    for (const auto &[bytes, held] : source.wholeFragments) {
        if (bytes <= cut)
            frames = std::max(frames, held);
    }
    return frames;
}

// The recovered segment's files agree with it: ffprobe's duration, a clean decode, its waveform.
void expectPlayableSegment(const QString &folder, const AudioRecordingSegment &segment)
{
    const QString audio = QDir(folder).filePath(segment.relativePath);
    const QJsonObject stream = test::probeAudioStream(audio);
    ASSERT_FALSE(stream.isEmpty()) << audio.toStdString();
    EXPECT_NEAR(stream.value(QStringLiteral("duration")).toString().toDouble() * 1000.0, double(segment.durationMilliseconds), 100);
    const test::ToolRun decode = test::runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"),
                                                                         audio, QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")});
    EXPECT_TRUE(decode.ok());
    EXPECT_TRUE(decode.standardError.isEmpty()) << decode.standardError.toStdString();
    const QFileInfo wave(QDir(folder).filePath(segment.waveformRelativePath));
    EXPECT_EQ(wave.size(), segment.waveformSampleCount);
    // One byte per 100 ms of audio.
    EXPECT_NEAR(double(segment.waveformSampleCount), std::ceil(double(segment.durationMilliseconds) / 100.0), 1.0);
}

TEST(RecordingRecovery, AFragmentedFileCutAnywhereKeepsItsWholeFragments)
{
    QTemporaryDir source;
    const CutSource unfinished = recordUnfinished(source.filePath(QStringLiteral("unfinished.m4a")));
    ASSERT_FALSE(unfinished.bytes.isEmpty());
    const std::int64_t header = unfinished.wholeFragments.first().first;
    const std::int64_t size = unfinished.bytes.size();
    // At least four whole fragments reached the disk while recording, a second apart.
    ASSERT_GE(expectedFramesAt(unfinished, size), 4 * kRecoveryRate);

    std::vector<std::int64_t> cuts{0, 7, header - 1, header, header + 1, size / 3, size / 2, size - 1, size};
    // Around the ends of the first fragments and of the last one.
    for (const qsizetype i : {qsizetype(2), qsizetype(4), unfinished.wholeFragments.size() - 1}) {
        cuts.push_back(unfinished.wholeFragments[i].first - 1);
        cuts.push_back(unfinished.wholeFragments[i].first + 9);
    }
    std::mt19937 random(46);
    for (int i = 0; i < 4; ++i)
        cuts.push_back(std::uniform_int_distribution<std::int64_t>(0, size)(random));

    for (const std::int64_t cut : cuts) {
        if (cut < 0 || cut > size)
            continue;
        SCOPED_TRACE(testing::Message() << "cut at " << cut << " of " << size);
        QTemporaryDir dir;
        ASSERT_TRUE(test::writeFileBytes(dir.filePath(partialAudioRelative()), unfinished.bytes.left(cut)));
        const VoxlaneSession session = sessionWith(liveRecording());

        const QList<AudioRecording> recovered = RecordingRecovery::recoverSession(dir.path(), session, afterNow());
        EXPECT_TRUE(partialFiles(dir.path()).isEmpty()) << partialFiles(dir.path()).join(u' ').toStdString();
        const std::int64_t expected = expectedFramesAt(unfinished, cut);
        if (expected == 0) {
            EXPECT_TRUE(recovered.isEmpty());
            EXPECT_FALSE(QFileInfo::exists(dir.filePath(audioRelative())));
            continue;
        }
        ASSERT_EQ(recovered.size(), 1);
        const AudioRecording &recording = recovered.first();
        ASSERT_EQ(recording.segments.size(), 1);
        const AudioRecordingSegment &segment = recording.segments.first();
        EXPECT_EQ(segment.index, 0);
        EXPECT_EQ(segment.relativePath, audioRelative());
        EXPECT_EQ(segment.waveformRelativePath, waveRelative());
        EXPECT_EQ(segment.codec, QStringLiteral("aac-lc"));
        EXPECT_EQ(segment.durationMilliseconds, expected * 1000 / kRecoveryRate);
        EXPECT_EQ(recording.durationMilliseconds, segment.durationMilliseconds);
        EXPECT_EQ(recording.waveformSampleCount, segment.waveformSampleCount);
        expectPlayableSegment(dir.path(), segment);

        // Done once: a second pass finds nothing and changes no file.
        const QByteArray audio = test::readFileBytes(dir.filePath(audioRelative()));
        const QByteArray wave = test::readFileBytes(dir.filePath(waveRelative()));
        VoxlaneSession listed = session;
        EXPECT_TRUE(RecordingRecovery::apply(listed, recovered));
        EXPECT_TRUE(RecordingRecovery::recoverSession(dir.path(), listed, afterNow()).isEmpty());
        EXPECT_EQ(test::readFileBytes(dir.filePath(audioRelative())), audio);
        EXPECT_EQ(test::readFileBytes(dir.filePath(waveRelative())), wave);
    }
}


// What a kill leaves of a growing recording at any moment: its whole fragments (what the writer
// counts as written, the test above shows the bytes hold it) cover all the audio handed in but the
// last tenth of a second (reached one encoder frame at a time) and what the encoder holds back (a
// frame not yet full, one of lookahead, one of its own delay). Short, so that a kill under load,
// when more audio waits before the writer, still loses less than half a second. Audio comes in
// blocks of 20 ms, as the sound server hands it over; the microphone's format and the
// application's.
TEST(RecordingRecovery, AKillLosesAtMostTheLastTenthOfASecond)
{
    for (const auto &[rate, channels, bitRate] : {std::tuple{16000, 1, 32000}, std::tuple{48000, 2, 192000}}) {
        SCOPED_TRACE(testing::Message() << rate << " Hz, " << channels << " channels");
        QTemporaryDir dir;
        auto opened = AacFileWriter::open(dir.filePath(QStringLiteral("growing.m4a")),
                                          {ConverterStreamFormat::Sample::Float32, rate, channels, false}, bitRate,
                                          AacFileWriter::Layout::fragmented);
        ASSERT_TRUE(opened) << opened.error().toStdString();
        const std::unique_ptr<AacFileWriter> writer = std::move(opened).value();
        const int block = rate / 50;
        std::vector<float> samples(std::size_t(block) * std::size_t(channels));
        std::int64_t handed = 0;
        double largestLoss = 0;
        while (handed < 3 * rate) {
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = float(0.3 * std::sin(2 * std::numbers::pi * 440.0 * double(handed + std::int64_t(i) / channels) / rate));
            const std::uint8_t *planes[1] = {reinterpret_cast<const std::uint8_t *>(samples.data())};
            const auto written = writer->write(planes, block);
            ASSERT_TRUE(written) << written.error().toStdString();
            handed += block;
            largestLoss = std::max(largestLoss, double(handed - writer->writtenFrameCount()) / rate);
        }
        EXPECT_LE(largestLoss, 0.1 + 4.0 * 1024 / rate);
        EXPECT_GT(writer->writtenFrameCount(), 2 * rate);
    }
}
TEST(RecordingRecovery, ARecoveryCutOffAtAnyStepEndsTheSame)
{
    QTemporaryDir source;
    const CutSource unfinished = recordUnfinished(source.filePath(QStringLiteral("unfinished.m4a")));
    const VoxlaneSession session = sessionWith(liveRecording());

    // The recovery of the untouched file, for comparison.
    QTemporaryDir fresh;
    ASSERT_TRUE(test::writeFileBytes(fresh.filePath(partialAudioRelative()), unfinished.bytes));
    const QList<AudioRecording> reference = RecordingRecovery::recoverSession(fresh.path(), session, afterNow());
    ASSERT_EQ(reference.size(), 1);
    const QByteArray referenceWave = test::readFileBytes(fresh.filePath(waveRelative()));

    // Where an earlier recovery (or the recorder's own finish) stopped.
    struct Step {
        const char *name;
        std::function<void(QTemporaryDir &)> leave;
    };
    const auto copyPartial = [&](QTemporaryDir &dir) { test::writeFileBytes(dir.filePath(partialAudioRelative()), unfinished.bytes); };
    const Step steps[] = {
        {"the whole copy half written", [&](QTemporaryDir &dir) {
             copyPartial(dir);
             test::writeFileBytes(dir.filePath(partialAudioRelative()) + QStringLiteral(".whole"), QByteArray(100, 'x'));
         }},
        {"rewritten as a whole file", [&](QTemporaryDir &dir) {
             copyPartial(dir);
             ASSERT_TRUE(FragmentedMp4::replaceWithWholeFile(dir.filePath(partialAudioRelative())));
         }},
        {"audio renamed, waveform still partial", [&](QTemporaryDir &dir) {
             test::writeFileBytes(dir.filePath(audioRelative()), test::readFileBytes(fresh.filePath(audioRelative())));
             test::writeFileBytes(dir.filePath(QStringLiteral("audio/%1/%2.partial.waveform").arg(kRecoveryRun, kRecoveryInput)), referenceWave);
         }},
        {"audio renamed, no waveform", [&](QTemporaryDir &dir) {
             test::writeFileBytes(dir.filePath(audioRelative()), test::readFileBytes(fresh.filePath(audioRelative())));
         }},
    };
    for (const Step &step : steps) {
        SCOPED_TRACE(step.name);
        QTemporaryDir dir;
        step.leave(dir);
        const QList<AudioRecording> recovered = RecordingRecovery::recoverSession(dir.path(), session, afterNow());
        ASSERT_EQ(recovered.size(), 1);
        EXPECT_EQ(recovered.first(), reference.first());
        EXPECT_TRUE(partialFiles(dir.path()).isEmpty()) << partialFiles(dir.path()).join(u' ').toStdString();
        EXPECT_FALSE(QFileInfo::exists(dir.filePath(partialAudioRelative()) + QStringLiteral(".whole")));
        EXPECT_EQ(test::readFileBytes(dir.filePath(waveRelative())), referenceWave);
        expectPlayableSegment(dir.path(), recovered.first().segments.first());
    }
}

TEST(RecordingRecovery, ListsASegmentFinishedButNotYetListedAndRemovesFilesOfNoRecording)
{
    QTemporaryDir source;
    const CutSource unfinished = recordUnfinished(source.filePath(QStringLiteral("unfinished.m4a")));
    QTemporaryDir dir;
    // Segment 1 is listed; segment 2 was finished and renamed, then the program ended; segment 3
    // is still partial.
    AudioRecording recording = liveRecording();
    {
        QTemporaryDir scratch;
        test::writeFileBytes(scratch.filePath(partialAudioRelative()), unfinished.bytes);
        const QList<AudioRecording> first = RecordingRecovery::recoverSession(scratch.path(), sessionWith(recording), afterNow());
        ASSERT_EQ(first.size(), 1);
        recording = first.first();
        for (const QString &suffix : {QString(), QStringLiteral("-0002")}) {
            test::writeFileBytes(dir.filePath(audioRelative(suffix)), test::readFileBytes(scratch.filePath(audioRelative())));
            test::writeFileBytes(dir.filePath(waveRelative(suffix)), test::readFileBytes(scratch.filePath(waveRelative())));
        }
    }
    test::writeFileBytes(dir.filePath(partialAudioRelative(QStringLiteral("-0003"))), unfinished.bytes);
    // A partial file of an input the document does not know.
    const QString stray = QStringLiteral("audio/%1/%2.partial.m4a").arg(kRecoveryRun, QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    test::writeFileBytes(dir.filePath(stray), unfinished.bytes);

    const VoxlaneSession session = sessionWith(recording);
    const QList<AudioRecording> recovered = RecordingRecovery::recoverSession(dir.path(), session, afterNow());
    ASSERT_EQ(recovered.size(), 1);
    const QList<AudioRecordingSegment> &segments = recovered.first().segments;
    ASSERT_EQ(segments.size(), 3);
    const qint64 one = recording.segments.first().durationMilliseconds;
    for (qsizetype i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(segments[i].index, i);
        EXPECT_EQ(segments[i].startMilliseconds, i * one);
        EXPECT_EQ(segments[i].durationMilliseconds, one);
        expectPlayableSegment(dir.path(), segments[i]);
    }
    EXPECT_EQ(segments[1].relativePath, audioRelative(QStringLiteral("-0002")));
    EXPECT_EQ(segments[2].relativePath, audioRelative(QStringLiteral("-0003")));
    EXPECT_EQ(recovered.first().durationMilliseconds, 3 * one);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath(stray)));
    EXPECT_TRUE(partialFiles(dir.path()).isEmpty());
}

// The program ended after it saved the run and before the session listed the run's recordings:
// the files of each input in the run's folder make a recording of the run (listed even when the
// kill came before its first fragment), and a recovery repeated before the listing was saved
// describes the same recording.
TEST(RecordingRecovery, ARunThatListedNoRecordingYetGetsOneForEachInputInItsFolder)
{
    QTemporaryDir source;
    const CutSource unfinished = recordUnfinished(source.filePath(QStringLiteral("unfinished.m4a")));
    const QString microphone = QStringLiteral("1A2B3C4D-5E6F-4A0B-9C1D-2E3F4A5B6C7D");
    QTemporaryDir dir;
    // The application's input: segment 1 finished and renamed, segment 2 still partial.
    {
        QTemporaryDir scratch;
        test::writeFileBytes(scratch.filePath(partialAudioRelative()), unfinished.bytes);
        ASSERT_EQ(RecordingRecovery::recoverSession(scratch.path(), sessionWith(liveRecording()), afterNow()).size(), 1);
        test::writeFileBytes(dir.filePath(audioRelative()), test::readFileBytes(scratch.filePath(audioRelative())));
        test::writeFileBytes(dir.filePath(waveRelative()), test::readFileBytes(scratch.filePath(waveRelative())));
    }
    test::writeFileBytes(dir.filePath(partialAudioRelative(QStringLiteral("-0002"))), unfinished.bytes);
    // The microphone's: killed before its first fragment, only the header on disk.
    const QString microphonePartial = dir.filePath(QStringLiteral("audio/%1/%2.partial.m4a").arg(kRecoveryRun, microphone));
    {
        const auto opened = AacFileWriter::open(microphonePartial, {ConverterStreamFormat::Sample::Float32, kRecoveryRate, 1, false},
                                                128000, AacFileWriter::Layout::fragmented);
        ASSERT_TRUE(opened) << opened.error().toStdString();
    }

    VoxlaneSession session;
    session.id = QUuid::createUuid();
    RecognitionRun run;
    run.id = QUuid::fromString(kRecoveryRun);
    run.mode = RecognitionRunMode::realtime;
    run.state = RecognitionRunState::running;
    run.startedAt = QDateTime::currentDateTimeUtc().addSecs(-30);
    session.recognitionRuns = {run};
    InputConfiguration application;
    application.id = QUuid::fromString(kRecoveryInput);
    application.kind = InputKind::application;
    application.label = QStringLiteral("会議アプリ");
    application.colorHex = QStringLiteral("3366CC");
    session.inputs = {application};
    ASSERT_TRUE(RecordingRecovery::needsRecovery(dir.path(), afterNow()));

    const QList<AudioRecording> recovered = RecordingRecovery::recoverSession(dir.path(), session, afterNow());
    ASSERT_EQ(recovered.size(), 2);
    EXPECT_TRUE(partialFiles(dir.path()).isEmpty()) << partialFiles(dir.path()).join(u' ').toStdString();
    const AudioRecording &recorded = recovered[0].inputID == application.id ? recovered[0] : recovered[1];
    const AudioRecording &silent = recovered[0].inputID == application.id ? recovered[1] : recovered[0];
    EXPECT_EQ(recorded.recognitionRunID, run.id);
    EXPECT_EQ(recorded.recognitionStartedAt, run.startedAt);
    EXPECT_EQ(recorded.relativePath, audioRelative());
    EXPECT_EQ(recorded.waveformRelativePath, waveRelative());
    EXPECT_EQ(recorded.codec, QStringLiteral("aac-lc"));
    EXPECT_EQ(recorded.sampleRate, kRecoveryRate);
    EXPECT_EQ(recorded.bitRate, 192000);
    EXPECT_EQ(recorded.role, QStringLiteral("liveChannel"));
    EXPECT_EQ(recorded.label, application.label);
    EXPECT_EQ(recorded.colorHex, application.colorHex);
    ASSERT_EQ(recorded.segments.size(), 2);
    for (const AudioRecordingSegment &segment : recorded.segments)
        expectPlayableSegment(dir.path(), segment);
    EXPECT_EQ(recorded.segments[1].startMilliseconds, recorded.segments[0].durationMilliseconds);
    EXPECT_EQ(recorded.durationMilliseconds, recorded.segments[0].durationMilliseconds + recorded.segments[1].durationMilliseconds);
    EXPECT_EQ(silent.inputID, QUuid::fromString(microphone));
    EXPECT_EQ(silent.recognitionRunID, run.id);
    EXPECT_TRUE(silent.segments.isEmpty());
    EXPECT_EQ(silent.durationMilliseconds, 0);
    EXPECT_NE(silent.id, recorded.id);

    // Cut off before the listing was saved: the next pass describes the same recording.
    const QList<AudioRecording> again = RecordingRecovery::recoverSession(dir.path(), session, afterNow());
    ASSERT_EQ(again.size(), 1);
    EXPECT_EQ(again.first(), recorded);

    // Listed: in the recordings and in the run's, and nothing is left to do.
    VoxlaneSession listed = session;
    ASSERT_TRUE(RecordingRecovery::apply(listed, recovered));
    EXPECT_EQ(listed.recordings.size(), 2);
    EXPECT_EQ(listed.recognitionRuns[0].audioRecordingIDs, (QList<QUuid>{recovered[0].id, recovered[1].id}));
    EXPECT_GE(listed.durationMilliseconds, recorded.durationMilliseconds);
    EXPECT_FALSE(RecordingRecovery::apply(listed, recovered));
    EXPECT_TRUE(RecordingRecovery::recoverSession(dir.path(), listed, afterNow()).isEmpty());
}

// The WAV fallback as a killed recorder leaves it: the header's sizes still 0 and the last frame
// or block cut short. The recovered file's header states the whole frames on disk.
TEST(RecordingRecovery, AnUnfinishedWavFileGetsTheLengthItHolds)
{
    struct Case {
        const char *name;
        QString codec;
        std::int64_t frames; // whole frames on disk
        int rate;
        std::function<void(const QString &)> write;
    };
    const Case cases[] = {
        {"linear PCM, stereo", QString(linearPcmCodec), 3 * kRecoveryRate + 77, kRecoveryRate,
         [](const QString &path) {
             auto writer = LinearPcmWavWriter::create(path, AudioFormat::float32(kRecoveryRate, 2));
             ASSERT_TRUE(writer);
             std::int64_t phase = 0;
             for (int quarter = 0; quarter < 12; ++quarter) {
                 const std::vector<float> samples = stereoTone(kRecoveryRate / 4, phase);
                 std::vector<float> left(kRecoveryRate / 4), right(kRecoveryRate / 4);
                 for (int i = 0; i < kRecoveryRate / 4; ++i) {
                     left[std::size_t(i)] = samples[std::size_t(i) * 2];
                     right[std::size_t(i)] = samples[std::size_t(i) * 2 + 1];
                 }
                 const std::uint8_t *planes[2] = {reinterpret_cast<const std::uint8_t *>(left.data()),
                                                  reinterpret_cast<const std::uint8_t *>(right.data())};
                 ASSERT_TRUE((*writer)->write(planes, kRecoveryRate / 4).ok());
             }
             const std::vector<float> tail(77 * 2, 0.25f);
             const std::uint8_t *planes[2] = {reinterpret_cast<const std::uint8_t *>(tail.data()),
                                              reinterpret_cast<const std::uint8_t *>(tail.data() + 77)};
             ASSERT_TRUE((*writer)->write(planes, 77).ok());
             (*writer)->abandon();
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write("\x01\x02\x03"); // a frame cut short
         }},
        {"IMA-ADPCM", QString(imaAdpcmCodec), 40 * ImaAdpcm::kSamplesPerBlock, ImaAdpcm::kSampleRate,
         [](const QString &path) {
             auto writer = IMAADPCMWaveWriter::create(path);
             ASSERT_TRUE(writer);
             std::vector<std::int16_t> samples(40 * ImaAdpcm::kSamplesPerBlock + 300);
             for (std::size_t i = 0; i < samples.size(); ++i)
                 samples[i] = std::int16_t(8000 * std::sin(double(i) * 0.07));
             ASSERT_TRUE((*writer)->append(samples).ok());
             (*writer)->abandon(); // the last 300 samples never reached a block
             QFile file(path);
             ASSERT_TRUE(file.open(QIODevice::Append));
             file.write(QByteArray(100, '\x11')); // a block cut short
         }},
    };
    for (const Case &entry : cases) {
        SCOPED_TRACE(entry.name);
        QTemporaryDir dir;
        const QString wav = QStringLiteral("audio/%1/%2.wav").arg(kRecoveryRun, kRecoveryInput);
        QDir().mkpath(dir.filePath(QStringLiteral("audio/") + kRecoveryRun));
        entry.write(dir.filePath(QStringLiteral("audio/%1/%2.partial.wav").arg(kRecoveryRun, kRecoveryInput)));
        AudioRecording recording = liveRecording();
        recording.relativePath = wav;
        recording.codec = entry.codec;
        recording.sampleRate = entry.rate;

        const QList<AudioRecording> recovered = RecordingRecovery::recoverSession(dir.path(), sessionWith(recording), afterNow());
        ASSERT_EQ(recovered.size(), 1);
        ASSERT_EQ(recovered.first().segments.size(), 1);
        const AudioRecordingSegment &segment = recovered.first().segments.first();
        EXPECT_EQ(segment.relativePath, wav);
        EXPECT_EQ(segment.codec, entry.codec);
        EXPECT_EQ(segment.durationMilliseconds, entry.frames * 1000 / entry.rate);
        expectPlayableSegment(dir.path(), segment);
        const QJsonObject stream = test::probeAudioStream(dir.filePath(wav));
        EXPECT_NEAR(stream.value(QStringLiteral("duration")).toString().toDouble(), double(entry.frames) / entry.rate, 0.001);
        // The header states what follows it, as a finished file's does.
        const QByteArray bytes = test::readFileBytes(dir.filePath(wav));
        const qsizetype data = bytes.indexOf("data");
        ASSERT_GT(data, 0);
        const auto u32 = [&](qsizetype at) { return qFromLittleEndian<quint32>(bytes.constData() + at); };
        EXPECT_EQ(u32(4), quint32(bytes.size() - 8));
        EXPECT_EQ(u32(data + 4), quint32(bytes.size() - data - 8));
        if (entry.codec == imaAdpcmCodec) {
            EXPECT_EQ(u32(48), quint32(entry.frames)); // the fact chunk's sample count
        EXPECT_TRUE(partialFiles(dir.path()).isEmpty());
        }
    }
}

TEST(RecordingRecovery, LeavesFilesThatARunOfThisProgramWrites)
{
    QTemporaryDir source;
    const CutSource unfinished = recordUnfinished(source.filePath(QStringLiteral("unfinished.m4a")));
    QTemporaryDir dir;
    test::writeFileBytes(dir.filePath(partialAudioRelative()), unfinished.bytes);
    const QDateTime started = QDateTime::currentDateTimeUtc().addSecs(-60);
    EXPECT_FALSE(RecordingRecovery::needsRecovery(dir.path(), started));
    EXPECT_TRUE(RecordingRecovery::recoverSession(dir.path(), sessionWith(liveRecording()), started).isEmpty());
    EXPECT_EQ(test::readFileBytes(dir.filePath(partialAudioRelative())), unfinished.bytes);
    EXPECT_TRUE(RecordingRecovery::needsRecovery(dir.path(), afterNow()));
}

// A recorder's files copied while it records (what a kill leaves at that moment) hold all but the
// last second of what it was handed, across its segment ends.
TEST(RecordingRecovery, ARecorderKilledAnyMomentLeavesAllButItsLastSecond)
{
    QTemporaryDir dir;
    std::mutex mutex;
    QList<AudioRecordingSegment> reported;
    AudioTrackRecorder::Options options;
    options.recordingID = liveRecording().id;
    options.compressedBase = AudioRecordingLocation::inFolder(dir.path(), audioRelative());
    options.fallbackBase = AudioRecordingLocation::inFolder(dir.path(), QStringLiteral("audio/%1/%2.wav").arg(kRecoveryRun, kRecoveryInput));
    options.waveformBase = AudioRecordingLocation::inFolder(dir.path(), waveRelative());
    options.nativeFormat = AudioFormat::float32(kRecoveryRate, 2);
    options.segmentationPolicy = {2000, 2000, 1500};
    options.waveformBlockMilliseconds = 100;
    options.segmentFinalizedHandler = [&](const AudioRecordingSegment &segment) {
        std::lock_guard lock(mutex);
        reported.append(segment);
    };
    QDir().mkpath(QFileInfo(options.compressedBase.finalPath).path());
    auto recorder = AudioTrackRecorder::create(options);
    ASSERT_TRUE(recorder);
    std::int64_t phase = 0;
    for (int block = 0; block < 55; ++block) { // 5.5 s in 100 ms blocks
        const std::vector<float> interleaved = stereoTone(kRecoveryRate / 10, phase);
        PcmBuffer buffer = PcmBuffer::make(AudioFormat::float32(kRecoveryRate, 2), kRecoveryRate / 10);
        buffer.setFrameLength(kRecoveryRate / 10);
        for (int i = 0; i < kRecoveryRate / 10; ++i) {
            buffer.channel<float>(0)[i] = interleaved[std::size_t(i) * 2];
            buffer.channel<float>(1)[i] = interleaved[std::size_t(i) * 2 + 1];
        }
        (*recorder)->append(buffer, 0.5);
    }
    // The recorder's thread has written every block handed to it.
    ASSERT_TRUE(test::waitUntil([&] { return (*recorder)->queuedFrameCount() == 0; }));

    // The kill: the folder as it is now, with the segments the session had listed by then (a
    // segment is handed over after its files have their final names; one still being finished is
    // recovered from its files).
    QList<AudioRecordingSegment> listed;
    {
        std::lock_guard lock(mutex);
        listed = reported;
    }
    QTemporaryDir killed;
    QDirIterator it(dir.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        test::writeFileBytes(killed.filePath(QDir(dir.path()).relativeFilePath(path)), test::readFileBytes(path));
    }
    (*recorder)->discard();
    AudioRecording recording = liveRecording();
    {
        std::lock_guard lock(mutex);
        ASSERT_EQ(reported.size(), 2);
    }
    recording.segments = listed;
    VoxlaneSession session = sessionWith(recording);
    const QList<AudioRecording> recovered = RecordingRecovery::recoverSession(killed.path(), session, afterNow());
    ASSERT_EQ(recovered.size(), 1);
    ASSERT_EQ(recovered.first().segments.size(), 3);
    EXPECT_GE(recovered.first().durationMilliseconds, 4500);
    EXPECT_LE(recovered.first().durationMilliseconds, 5500);
    expectPlayableSegment(killed.path(), recovered.first().segments[2]);
    EXPECT_TRUE(partialFiles(killed.path()).isEmpty());
}

} // namespace
