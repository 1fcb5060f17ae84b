// Every frame handed to a recording is in the finished file, whichever way the file was finished:
// an imported media file, a live recording, a segment cut at a roll-over and what recovery makes of
// a killed recorder's file. A reader decodes at least what went in and no more than the encoder's
// padding of its last frame beyond it; the file's index says what went in to the frame, the stored
// duration to the millisecond.

#include "audio/AudioTrackRecorder.h"
#include "audio/MediaImportService.h"
#include "audio/RecordingRecovery.h"
#include "model/SessionStore.h"
#include "model/StoredJson.h"
#include "platform/AacFileWriter.h"

#include "MediaImportServiceFixtures.h"
#include "TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <optional>

using namespace voxlane;

namespace {

constexpr int kAacFrame = 1024;
const QString kLengthRun = QStringLiteral("5D1E7A3C-2B4F-4A6E-9C8D-0F1A2B3C4D5E");
const QString kLengthInput = QStringLiteral("8A9B0C1D-2E3F-4A5B-8C6D-7E8F9A0B1C2D");

// One finished file of a recording and what went into it.
struct Finished
{
    QString path;
    std::int64_t framesIn = 0;         // at the file's rate
    std::int64_t storedMilliseconds = 0; // what the session stores for it
};

struct Case
{
    const char *name;
    int rate;
    std::function<QList<Finished>(QTemporaryDir &)> make;
};

float lengthToneAt(std::int64_t frame, int rate)
{
    return float(0.3 * std::sin(2 * std::numbers::pi * 330.0 * double(frame) / rate));
}

// A live recording of one input at 48 kHz, in the 10 ms buffers of a capture device, of `frames`
// (the last buffer short when they are no whole number of buffers: a capture stops anywhere).
QList<Finished> recordLive(QTemporaryDir &dir, std::int64_t frames, std::optional<AudioRecordingSegmentationPolicy> policy)
{
    constexpr int rate = 48000;
    AudioTrackRecorder::Options options;
    options.recordingID = QUuid::createUuid();
    const QString base = QStringLiteral("audio/%1/%2").arg(kLengthRun, kLengthInput);
    options.compressedBase = AudioRecordingLocation::inFolder(dir.path(), base + QStringLiteral(".m4a"));
    options.fallbackBase = AudioRecordingLocation::inFolder(dir.path(), base + QStringLiteral(".wav"));
    options.waveformBase = AudioRecordingLocation::inFolder(dir.path(), base + QStringLiteral(".waveform"));
    options.nativeFormat = AudioFormat::float32(rate, 1);
    if (policy)
        options.segmentationPolicy = *policy;
    QDir().mkpath(QFileInfo(options.compressedBase.finalPath).path());
    auto recorder = AudioTrackRecorder::create(options);
    EXPECT_TRUE(recorder) << recorder.error().description().toStdString();
    if (!recorder)
        return {};
    std::int64_t frame = 0;
    while (frame < frames) {
        const int length = int(std::min<std::int64_t>(rate / 100, frames - frame));
        PcmBuffer buffer = PcmBuffer::make(*options.nativeFormat, std::uint32_t(length));
        buffer.setFrameLength(std::uint32_t(length));
        for (int i = 0; i < length; ++i, ++frame)
            buffer.channel<float>(0)[i] = lengthToneAt(frame, rate);
        (*recorder)->append(buffer, 0.5);
    }
    auto result = (*recorder)->finish();
    EXPECT_TRUE(result) << result.error().description().toStdString();
    if (!result)
        return {};
    QList<Finished> files;
    std::int64_t before = 0;
    for (const AudioRecordingSegment &segment : result->segments) {
        // The segments are cut on whole milliseconds of the recording's rate; the last ends with it.
        const std::int64_t end = &segment == &result->segments.last()
            ? frame
            : (segment.startMilliseconds + segment.durationMilliseconds) * rate / 1000;
        files.append({dir.filePath(segment.relativePath), end - before, segment.durationMilliseconds});
        before = end;
    }
    EXPECT_EQ(before, frame) << "the segments add up to what was recorded";
    return files;
}

// A 16 kHz mono WAV of `samples` imported as a media session.
QList<Finished> importWav(QTemporaryDir &dir, int samples)
{
    std::vector<std::int16_t> pcm(std::size_t(samples), 0);
    for (int i = 0; i < samples; ++i)
        pcm[std::size_t(i)] = std::int16_t(lengthToneAt(i, 16000) * 32767.0f);
    const QString wav = dir.filePath(QStringLiteral("speech.wav"));
    if (!test::writePcm16Wav(wav, pcm))
        return {};
    SessionStore store(dir.filePath(QStringLiteral("SessionsV4")), dir.filePath(QStringLiteral("SessionsV3")), false);
    const QUuid sessionID = QUuid::createUuid();
    const auto imported = MediaImportService().importMedia(wav, store, sessionID, QUuid::createUuid(),
                                                           QDateTime::currentDateTimeUtc(), [](double) {}, {});
    EXPECT_TRUE(imported.ok()) << imported.error().description().toStdString();
    if (!imported.ok())
        return {};
    const AudioRecording &recording = imported.value().recording;
    const QString folder = store.rootDirectory() + u'/' + formatStoredUuid(sessionID);
    return {{QDir(folder).filePath(recording.relativePath), samples, recording.durationMilliseconds}};
}

// A 48 kHz recorder's file as a kill leaves it (the writer abandoned after 1.3 s), recovered as
// the next start does.
QList<Finished> recoverKilled(QTemporaryDir &dir)
{
    constexpr int rate = 48000;
    const QString partial = dir.filePath(QStringLiteral("audio/%1/%2.partial.m4a").arg(kLengthRun, kLengthInput));
    QDir().mkpath(QFileInfo(partial).path());
    auto opened = AacFileWriter::open(partial, {ConverterStreamFormat::Sample::Float32, rate, 1, false}, 128000,
                                      AacFileWriter::Layout::fragmented);
    EXPECT_TRUE(opened) << opened.error().toStdString();
    if (!opened)
        return {};
    std::int64_t frame = 0;
    std::vector<float> block(std::size_t(rate / 50));
    while (frame < rate * 13 / 10) {
        for (float &sample : block)
            sample = lengthToneAt(frame++, rate);
        const std::uint8_t *planes[1] = {reinterpret_cast<const std::uint8_t *>(block.data())};
        EXPECT_TRUE((*opened)->write(planes, int(block.size())));
    }
    const std::int64_t inFile = (*opened)->writtenFrameCount();
    opened->reset(); // killed: never finished
    EXPECT_GT(inFile, rate);

    AudioRecording listed;
    listed.id = QUuid::createUuid();
    listed.recognitionRunID = QUuid::fromString(kLengthRun);
    listed.inputID = QUuid::fromString(kLengthInput);
    listed.relativePath = QStringLiteral("audio/%1/%2.m4a").arg(kLengthRun, kLengthInput);
    listed.waveformRelativePath = QStringLiteral("audio/%1/%2.waveform").arg(kLengthRun, kLengthInput);
    listed.codec = QString(aacLcCodec);
    listed.sampleRate = rate;
    listed.bitRate = 128000;
    VoxlaneSession session;
    session.id = QUuid::createUuid();
    session.recordings = {listed};
    const QList<AudioRecording> recovered =
        RecordingRecovery::recoverSession(dir.path(), session, QDateTime::currentDateTimeUtc().addSecs(60));
    EXPECT_EQ(recovered.size(), 1);
    if (recovered.size() != 1 || recovered[0].segments.size() != 1)
        return {};
    const AudioRecordingSegment &segment = recovered[0].segments[0];
    return {{dir.filePath(segment.relativePath), inFile, segment.durationMilliseconds}};
}

} // namespace

TEST(RecordingLength, EveryFrameHandedInIsInTheFinishedFile)
{
    const Case cases[] = {
        // 6.4 s: a whole number of encoder frames, as a two-minute file is.
        {"media import at 16 kHz, whole frames", 16000, [](QTemporaryDir &dir) { return importWav(dir, 102400); }},
        {"media import at 16 kHz, a short last frame", 16000, [](QTemporaryDir &dir) { return importWav(dir, 52000); }},
        {"live at 48 kHz", 48000, [](QTemporaryDir &dir) { return recordLive(dir, 122880, std::nullopt); }},
        {"live at 48 kHz, segments rolled over every second", 48000,
         [](QTemporaryDir &dir) { return recordLive(dir, 120000, AudioRecordingSegmentationPolicy{1000, 1000, 1500}); }},
        // Stopped between two milliseconds, 16 frames past an encoder frame: an index counting
        // whole milliseconds ends before that frame's start, and a reader leaves it out.
        {"live at 48 kHz, stopped 16 frames past an encoder frame", 48000,
         [](QTemporaryDir &dir) { return recordLive(dir, 170000, std::nullopt); }},
        {"live at 48 kHz, segments rolled over, the last stopped between two milliseconds", 48000,
         [](QTemporaryDir &dir) { return recordLive(dir, 2 * 48000 + 12345, AudioRecordingSegmentationPolicy{1000, 1000, 1500}); }},
        {"a killed recording recovered", 48000, [](QTemporaryDir &dir) { return recoverKilled(dir); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QList<Finished> files = c.make(dir);
        ASSERT_FALSE(files.isEmpty());
        for (const Finished &file : files) {
            SCOPED_TRACE(QFileInfo(file.path).fileName().toStdString());
            // A reader decodes every frame that went in, then at most the rest of the last encoder frame.
            const std::int64_t decoded = std::int64_t(test::decodeWithFfmpeg(file.path, c.rate, 1).size());
            EXPECT_GE(decoded, file.framesIn);
            EXPECT_LT(decoded, file.framesIn + kAacFrame);
            // The file's index states what went in, to the frame (its edit list: the priming
            // skipped, the padding left out), and so does the session, in whole milliseconds.
            const QJsonObject stream = test::probeAudioStream(file.path);
            ASSERT_FALSE(stream.isEmpty());
            EXPECT_EQ(stream.value(QStringLiteral("duration_ts")).toInteger(), file.framesIn);
            EXPECT_EQ(file.storedMilliseconds, file.framesIn * 1000 / c.rate);
        }
    }
}
