/*
 * Drives a track recorder from its first buffer to the files it leaves behind, and checks those
 * files with an independent decoder as well as byte by byte. A test sets up options on a temporary
 * folder, appends audio as native buffers or as 16 kHz 16-bit samples, and ends with finish(),
 * discard() or plain destruction. The handlers run on the recorder's thread and fill a shared
 * report under a mutex. They hold references to folder and report, so both are declared before the
 * recorder and outlive it. Further tests cover segment names and waveform bytes.
 */
#include "audio/AudioTrackRecorder.h"

#include "audio/ImaAdpcmWav.h"
#include "audio/LiveWaveform.h"
#include "audio/PcmConversion.h"
#include "audio/WaveformFile.h"

#include "FileSizeLimit.h"
#include "MediaTools.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cmath>
#include <mutex>
#include <numbers>
#include <random>
#include <thread>
#include <chrono>

using namespace voxlane;

namespace {

using voxlane::test::readFileBytes;

// A session folder with the three base locations the live and import flows use.
struct RecordingFolder
{
    // Deletes the whole tree when it goes out of scope, so whatever a test wants to know about the
    // files it must read before that.
    QTemporaryDir dir;
    QString uuid = QStringLiteral("4C0D2F6A-1B3E-4F59-9A7C-2D8E5B6F1A30");

    // The same id names both the folder and the file in it, and the extension is left for the
    // caller to add.
    QString base() const { return QStringLiteral("audio/") + uuid + QLatin1Char('/') + uuid; }
    AudioRecordingLocation location(const QString &ext) const
    {
        return AudioRecordingLocation::inFolder(dir.path(), base() + QLatin1Char('.') + ext);
    }
    QString path(const QString &relative) const { return dir.filePath(relative); }
    bool exists(const QString &relative) const { return QFileInfo::exists(path(relative)); }
    // Bare file names in name order, so a test can compare the whole folder with a list. Folders
    // are not included.
    QStringList files() const
    {
        QDir audio(dir.filePath(QStringLiteral("audio/") + uuid));
        return audio.entryList(QDir::Files, QDir::Name);
    }
};

// What the handlers saw, from the recorder's thread.
struct RecorderReports
{
    std::mutex mutex;
    QList<AudioRecordingSegment> segments;
    QList<AudioRecordingError> errors;
    // Appended under the same lock as `segments`, so entry i of one belongs to entry i of the
    // other.
    QList<QStringList> filesAtReport; // the folder's files when each segment was reported
};

// The two optionals select how audio comes in. Without a native format the recorder takes 16-bit
// samples at 16 kHz; without a block length the waveform gets one byte per appended block, from
// the level passed with it, instead of one per stretch of audio.
AudioTrackRecorder::Options optionsFor(RecordingFolder &folder, RecorderReports &reports, std::optional<AudioFormat> native,
                                       std::optional<int> blockMs = 100)
{
    AudioTrackRecorder::Options options;
    options.recordingID = QUuid::createUuid();
    options.compressedBase = folder.location(QStringLiteral("m4a"));
    options.fallbackBase = folder.location(QStringLiteral("wav"));
    options.waveformBase = folder.location(QStringLiteral("waveform"));
    options.nativeFormat = native;
    options.waveformBlockMilliseconds = blockMs;
    QDir().mkpath(QFileInfo(options.compressedBase.finalPath).path());
    options.segmentFinalizedHandler = [&reports, &folder](const AudioRecordingSegment &segment) {
        std::lock_guard lock(reports.mutex);
        reports.segments.append(segment);
        // The folder is read inside the handler because later the next segment's files will have
        // changed their names.
        reports.filesAtReport.append(folder.files());
    };
    options.writeErrorHandler = [&reports](const AudioRecordingError &error) {
        std::lock_guard lock(reports.mutex);
        reports.errors.append(error);
    };
    return options;
}

// Makes the AAC writer fail: its folder is a regular file.
void breakCompressedBase(AudioTrackRecorder::Options &options, RecordingFolder &folder)
{
    // A path below a regular file can be neither opened nor created, whoever runs the test; taking
    // away write permission would not stop root. The blocker lies outside the recording's folder,
    // so files() does not show it.
    QFile blocker(folder.path(QStringLiteral("blocked")));
    blocker.open(QIODevice::WriteOnly);
    options.compressedBase = AudioRecordingLocation::inFolder(folder.dir.path(), QStringLiteral("blocked/x.m4a"));
}

// A 330 Hz sine, the same on each channel. `phase` counts frames and is moved on by the call, so
// consecutive buffers join without a click, whatever their lengths.
PcmBuffer tone(const AudioFormat &format, std::uint32_t frames, double amplitude, std::uint64_t &phase)
{
    PcmBuffer buffer = PcmBuffer::make(format, frames);
    buffer.setFrameLength(frames);
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float v = float(amplitude * std::sin(2 * std::numbers::pi * 330 * double(phase + i) / format.sampleRate));
        for (int c = 0; c < format.channelCount; ++c) {
            // Interleaved audio has a single plane where frame i of channel c sits at i * channels
            // + c; planar audio has one plane per channel.
            if (format.interleaved)
                buffer.channel<float>(0)[std::size_t(i) * std::size_t(format.channelCount) + std::size_t(c)] = v;
            else
                buffer.channel<float>(c)[i] = v;
        }
    }
    // Moves on at amplitude 0 too, so a tone after a silence resumes where it would have been.
    phase += frames;
    return buffer;
}

// The counterpart of tone() for the 16 kHz path: mono 16-bit samples as raw bytes. Amplitudes up
// to 1 stay within the range of the type, because the scale is 32767.
QByteArray pcm16Tone(int samples, double amplitude, std::uint64_t &phase)
{
    QByteArray bytes(samples * 2, '\0');
    for (int i = 0; i < samples; ++i) {
        const auto s = std::int16_t(std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * 330 * double(phase + std::uint64_t(i)) / 16000)));
        std::memcpy(bytes.data() + 2 * i, &s, 2);
    }
    phase += std::uint64_t(samples);
    return bytes;
}

} // namespace

TEST(AudioRecordingLocation, NamesSegmentsAfterTheBase)
{
    const AudioRecordingLocation base = AudioRecordingLocation::inFolder(QStringLiteral("/data/S1"), QStringLiteral("audio/R/R.m4a"));
    EXPECT_EQ(base.finalPath, QStringLiteral("/data/S1/audio/R/R.m4a"));
    EXPECT_EQ(base.partialPath, QStringLiteral("/data/S1/audio/R/R.partial.m4a"));
    // Segment numbers count from 1 and the first adds no suffix, so a recording that is never cut
    // keeps its plain name. The `index` of a finished segment counts from 0 instead.
    EXPECT_EQ(base.segment(1), base);
    const AudioRecordingLocation second = base.segment(2);
    EXPECT_EQ(second.relativePath, QStringLiteral("audio/R/R-0002.m4a"));
    EXPECT_EQ(second.finalPath, QStringLiteral("/data/S1/audio/R/R-0002.m4a"));
    EXPECT_EQ(second.partialPath, QStringLiteral("/data/S1/audio/R/R-0002.partial.m4a"));
    EXPECT_EQ(base.segment(10).relativePath, QStringLiteral("audio/R/R-0010.m4a"));
    // Four digits are a minimum width, not a limit: a larger number is written out in full.
    EXPECT_EQ(base.segment(12345).relativePath, QStringLiteral("audio/R/R-12345.m4a"));
}

TEST(AudioTrackRecorder, CutsTwentyOneMinutesOfLiveAudioAtTheSilenceAfterFifteen)
{
    RecordingFolder folder;
    RecorderReports reports;
    const AudioFormat format = AudioFormat::float32(48000, 1);
    // The options leave the segmentation policy at its default, so this test pins down the
    // default's fifteen minutes and 1.5 seconds.
    auto recorder = AudioTrackRecorder::create(optionsFor(folder, reports, format));
    ASSERT_TRUE(recorder) << recorder.error().description().toStdString();
    AudioTrackRecorder &r = **recorder;
    EXPECT_EQ(r.codec(), QStringLiteral("aac-lc"));
    EXPECT_EQ(r.bitRate(), 128000);
    EXPECT_EQ(r.recordingSampleRate(), 48000);
    EXPECT_EQ(r.relativePath(), folder.base() + QStringLiteral(".m4a"));
    EXPECT_EQ(r.waveformRelativePath(), folder.base() + QStringLiteral(".waveform"));
    // Only the audio file exists at this point, under its partial name; the waveform has no file
    // yet.
    EXPECT_EQ(folder.files(), QStringList{folder.uuid + QStringLiteral(".partial.m4a")});

    // Device buffers of varying length; sound, a minute of silence from 15:00, sound again.
    std::mt19937 random(3);
    // The fixed seed makes the buffer lengths, and with them the exact place of the cut, the same
    // in each run.
    std::uniform_int_distribution<int> bufferFrames(256, 2048);
    std::uint64_t frames = 0, phase = 0;
    const std::uint64_t total = 48000ull * 60 * 21;
    while (frames < total) {
        // The last buffer is shortened so that exactly 60,480,000 frames are handed in, which is
        // 21 minutes at 48 kHz.
        const auto n = std::uint32_t(std::min<std::uint64_t>(std::uint64_t(bufferFrames(random)), total - frames));
        // Taken at the start of the buffer, so the silence begins with the first buffer that
        // starts at or after 15:00, less than 43 ms late.
        const double minute = double(frames) / 48000 / 60;
        const bool silent = minute >= 15.0 && minute < 16.0;
        // The level is passed beside the audio and differs from it on purpose: 0.6 serves to tell
        // sound from silence, while the waveform bytes checked below come from the samples of
        // amplitude 0.3.
        r.append(tone(format, n, silent ? 0.0 : 0.3, phase), silent ? 0.0 : 0.6);
        frames += n;
    }
    auto result = r.finish();
    ASSERT_TRUE(result) << result.error().description().toStdString();

    ASSERT_EQ(result->segments.size(), 2);
    const AudioRecordingSegment &first = result->segments[0], &second = result->segments[1];
    EXPECT_EQ(first.index, 0);
    EXPECT_EQ(second.index, 1);
    EXPECT_EQ(first.relativePath, folder.base() + QStringLiteral(".m4a"));
    EXPECT_EQ(second.relativePath, folder.base() + QStringLiteral("-0002.m4a"));
    EXPECT_EQ(second.waveformRelativePath, folder.base() + QStringLiteral("-0002.waveform"));
    // The first segment ends with the buffer that completes 1.5 s of silence after 15:00.
    EXPECT_GE(first.durationMilliseconds, 901'500);
    EXPECT_LT(first.durationMilliseconds, 901'550);
    // Each time is its frame count truncated to whole milliseconds, so a segment starts where the
    // one before it ended, or a millisecond later; the durations add up to the whole within that.
    EXPECT_GE(second.startMilliseconds - first.durationMilliseconds, 0);
    EXPECT_LE(second.startMilliseconds - first.durationMilliseconds, 1);
    // Exact, because both sides are taken from the same final frame position; only the sum of the
    // two durations can lose a millisecond.
    EXPECT_EQ(second.startMilliseconds + second.durationMilliseconds, result->durationMilliseconds);
    EXPECT_LE(result->durationMilliseconds - (first.durationMilliseconds + second.durationMilliseconds), 1);
    EXPECT_NEAR(double(result->durationMilliseconds), 21 * 60'000.0, 1.0);
    for (const AudioRecordingSegment &segment : result->segments) {
        EXPECT_EQ(segment.codec, QStringLiteral("aac-lc"));
        EXPECT_EQ(segment.bitRate, 128000);
        // One waveform byte per 100 ms of audio, whatever the buffers were.
        EXPECT_EQ(segment.waveformSampleCount, (segment.durationMilliseconds + 99) / 100);
        // The file is nothing but those bytes, without a header. A part block at the end gets a
        // byte as well: 901,520 ms make 9,016 of them.
        EXPECT_EQ(readFileBytes(folder.path(segment.waveformRelativePath)).size(), segment.waveformSampleCount);
        const QJsonObject stream = test::probeAudioStream(folder.path(segment.relativePath));
        EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
        EXPECT_EQ(stream.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("48000"));
        // AAC comes in packets of 1,024 frames, about 21 ms at 48 kHz, so the container's duration
        // need not match to the millisecond.
        EXPECT_NEAR(stream.value(QStringLiteral("duration")).toString().toDouble() * 1000, double(segment.durationMilliseconds), 50);
    }
    EXPECT_EQ(result->waveformSampleCount, first.waveformSampleCount + second.waveformSampleCount);
    // The silent minute shows as zero bytes at the right place of the second waveform... of the first.
    const QByteArray wave1 = readFileBytes(folder.path(first.waveformRelativePath));
    // Bytes come from the audio itself: the tone's RMS is 0.3/√2.
    const std::uint8_t toneByte = WaveformFile::levelByte(levelForRms(0.3 / std::numbers::sqrt2));
    // The literal guards the scale itself: an RMS of about 0.212 must land at 212 of 255. Without
    // it, a change in levelForRms would move both sides of the checks below together.
    EXPECT_EQ(toneByte, 212);
    // Byte 100 covers the audio from 10.0 to 10.1 seconds, well inside the tone.
    EXPECT_EQ(std::uint8_t(wave1.at(100)), toneByte);
    // The last byte but one is a whole block, and it lies within the 1.5 seconds of silence that
    // end the first segment.
    EXPECT_EQ(std::uint8_t(wave1.at(wave1.size() - 2)), 0);
    const QByteArray wave2 = readFileBytes(folder.path(second.waveformRelativePath));
    // One second into the second segment the silent minute still has more than 57 seconds to go.
    EXPECT_EQ(std::uint8_t(wave2.at(10)), 0);
    EXPECT_EQ(std::uint8_t(wave2.at(wave2.size() - 10)), toneByte);

    // When the first segment was handed over it had its final names, and the second was already
    // written under its partial ones; at the end only final names are left.
    {
        std::lock_guard lock(reports.mutex);
        ASSERT_EQ(reports.segments, result->segments);
        EXPECT_TRUE(reports.filesAtReport[0].contains(folder.uuid + QStringLiteral(".m4a")));
        EXPECT_TRUE(reports.filesAtReport[0].contains(folder.uuid + QStringLiteral(".waveform")));
        EXPECT_FALSE(reports.filesAtReport[0].contains(folder.uuid + QStringLiteral(".partial.m4a")));
        // The second segment is open before the first is handed over, so no audio has to wait for
        // the first one's finishing.
        EXPECT_TRUE(reports.filesAtReport[0].contains(folder.uuid + QStringLiteral("-0002.partial.m4a")));
        EXPECT_TRUE(reports.errors.isEmpty());
    }
    // The second segment's names come first because '-' sorts before '.'.
    EXPECT_EQ(folder.files(), (QStringList{folder.uuid + QStringLiteral("-0002.m4a"), folder.uuid + QStringLiteral("-0002.waveform"),
                                           folder.uuid + QStringLiteral(".m4a"), folder.uuid + QStringLiteral(".waveform")}));
}

TEST(AudioTrackRecorder, SegmentsByPolicyAndOnRequest)
{
    // Short durations so that every rule shows in seconds of audio: target 1 s, maximum 2 s,
    // silence 0.2 s. Blocks of 100 ms at 16 kHz.
    struct Case {
        const char *name;
        std::vector<double> levels; // one per 100 ms block
        // Blocks after which the caller asks for a cut, counted from 0.
        std::vector<int> splitAfterBlock;
        std::vector<std::int64_t> expectedDurations;
    };
    // Thirty blocks make three seconds, so the expected durations of each case add up to 3,000.
    std::vector<double> loud(30, 0.5);
    std::vector<double> quietAt12 = loud;
    // Blocks 12 and 13 cover 1.2 to 1.4 seconds. The 0.2 seconds of silence are complete at 1.4,
    // past the target of 1, so the cut falls there and leaves 1.6 seconds.
    quietAt12[12] = quietAt12[13] = 0.0;
    std::vector<double> thresholdAt12 = loud;
    // The threshold itself is on the side of sound, so no silence is found and the segment runs on
    // to its maximum of 2 seconds.
    thresholdAt12[12] = thresholdAt12[13] = 0.025; // exactly 0.025 counts as sound
    std::vector<double> quietEarly = loud;
    // 0.3 seconds of silence would be long enough, but it ends at 0.6 seconds, before the target,
    // and is not remembered once the target is reached.
    quietEarly[3] = quietEarly[4] = quietEarly[5] = 0.0;
    // A request is not remembered either: the one after block 5 comes at 0.6 seconds and changes
    // nothing, while the one after block 11 comes at 1.2 seconds and cuts at once, giving 1,200
    // and 1,800.
    const Case cases[] = {
        {"sound ends at the maximum", loud, {}, {2000, 1000}},
        {"silence after the target ends a segment", quietAt12, {}, {1400, 1600}},
        {"0.025 is sound", thresholdAt12, {}, {2000, 1000}},
        {"silence before the target does not", quietEarly, {}, {2000, 1000}},
        {"a split before the target does nothing", loud, {5}, {2000, 1000}},
        {"a split after the target rotates in sound", loud, {11}, {1200, 1800}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingFolder folder;
        RecorderReports reports;
        auto options = optionsFor(folder, reports, std::nullopt, std::nullopt);
        // Target, maximum and required silence, in milliseconds.
        options.segmentationPolicy = {1000, 2000, 200};
        auto recorder = AudioTrackRecorder::create(options);
        ASSERT_TRUE(recorder);
        std::uint64_t phase = 0;
        // A block is 1,600 samples, 100 ms at 16 kHz. The level passed decides what counts as
        // silence; the tone only has two strengths, so the 0.025 case still carries a tone of 0.2.
        for (std::size_t block = 0; block < c.levels.size(); ++block) {
            (*recorder)->appendPCM16(pcm16Tone(1600, c.levels[block] > 0 ? 0.2 : 0, phase), c.levels[block]);
            // Asked after the append, so the block just handed in still belongs to the segment
            // that ends.
            if (std::find(c.splitAfterBlock.begin(), c.splitAfterBlock.end(), int(block)) != c.splitAfterBlock.end())
                (*recorder)->splitSegmentIfTargetReached();
        }
        auto result = (*recorder)->finish();
        ASSERT_TRUE(result);
        std::vector<std::int64_t> durations;
        for (const AudioRecordingSegment &segment : result->segments) {
            durations.push_back(segment.durationMilliseconds);
            EXPECT_EQ(segment.waveformSampleCount, segment.durationMilliseconds / 100); // one byte per block
        }
        EXPECT_EQ(durations, c.expectedDurations);
        // However the audio is cut, nothing of the three seconds is lost or counted twice.
        EXPECT_EQ(result->durationMilliseconds, 3000);
    }
}

TEST(AudioTrackRecorder, FallsBackWhenTheAacFileCannotBeOpened)
{
    // Native capture: 16-bit linear PCM WAV at the capture format.
    {
        RecordingFolder folder;
        RecorderReports reports;
        // Interleaved stereo at 44.1 kHz, to show that the fallback keeps the capture's own rate
        // and channels instead of converting them.
        const AudioFormat stereo{SampleFormat::Float32, 44100, 2, true};
        auto options = optionsFor(folder, reports, stereo);
        breakCompressedBase(options, folder);
        auto recorder = AudioTrackRecorder::create(options);
        ASSERT_TRUE(recorder) << recorder.error().description().toStdString();
        EXPECT_EQ((*recorder)->codec(), QStringLiteral("linear-pcm"));
        // Uncompressed audio has a rate that follows from its format: 1,411,200 bits per second
        // here.
        EXPECT_EQ((*recorder)->bitRate(), 44100 * 2 * 16);
        EXPECT_EQ((*recorder)->relativePath(), folder.base() + QStringLiteral(".wav"));
        std::uint64_t phase = 0;
        // 100 buffers of 441 frames are exactly one second.
        for (int i = 0; i < 100; ++i)
            (*recorder)->append(tone(stereo, 441, 0.5, phase), 0.8);
        auto result = (*recorder)->finish();
        ASSERT_TRUE(result);
        ASSERT_EQ(result->segments.size(), 1);
        EXPECT_EQ(result->segments[0].durationMilliseconds, 1000);
        const QString path = folder.path(result->segments[0].relativePath);
        const QJsonObject stream = test::probeAudioStream(path);
        EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("pcm_s16le"));
        EXPECT_EQ(stream.value(QStringLiteral("channels")).toInt(), 2);
        const std::vector<std::int16_t> decoded = test::decodeWithFfmpeg(path, 44100, 2);
        // Both channels are counted, so a decoder that lost or padded a single frame would show.
        ASSERT_EQ(decoded.size(), 44100u * 2);
        // Frame 33 of the left channel is next to the sine's first peak, since a period is about
        // 133.6 frames. The value is near 16,384, and 1 is allowed for rounding.
        EXPECT_NEAR(decoded[2 * 33], std::lround(0.5 * 32768 * std::sin(2 * std::numbers::pi * 330 * 33 / 44100)), 1);
    }
    // Without a native format: IMA-ADPCM WAV.
    {
        RecordingFolder folder;
        RecorderReports reports;
        auto options = optionsFor(folder, reports, std::nullopt, std::nullopt);
        breakCompressedBase(options, folder);
        auto recorder = AudioTrackRecorder::create(options);
        ASSERT_TRUE(recorder);
        EXPECT_EQ((*recorder)->codec(), QStringLiteral("ima-adpcm"));
        EXPECT_EQ((*recorder)->bitRate(), 65000);
        EXPECT_EQ((*recorder)->recordingSampleRate(), 16000);
        std::uint64_t phase = 0;
        // Keeps a copy of what is handed in, to measure the decoded file against.
        QByteArray all;
        for (int i = 0; i < 40; ++i) {
            const QByteArray block = pcm16Tone(800, 0.4, phase); // the import's 50 ms blocks
            all += block;
            (*recorder)->appendPCM16(block, 0.5);
        }
        auto result = (*recorder)->finish();
        ASSERT_TRUE(result);
        ASSERT_EQ(result->segments.size(), 1);
        // Forty appended blocks give forty bytes, since no block length was set.
        EXPECT_EQ(result->segments[0].waveformSampleCount, 40);
        const QString path = folder.path(result->segments[0].relativePath);
        EXPECT_EQ(test::probeAudioStream(path).value(QStringLiteral("codec_name")).toString(), QStringLiteral("adpcm_ima_wav"));
        std::vector<std::int16_t> source(std::size_t(all.size() / 2));
        std::memcpy(source.data(), all.constData(), std::size_t(all.size()));
        // ADPCM is lossy, so the samples are compared by signal-to-noise ratio and not one by one.
        EXPECT_GT(test::signalToNoiseDb(source, test::decodeWithFfmpeg(path)), 25.0);
        // The true number of samples, although a block holds 505 of them and 32,000 is not a
        // multiple of that: the filling of the last block must not count as audio.
        EXPECT_EQ(IMAADPCMWaveReader::open(path)->totalSampleCount(), 32000u);
    }
    // Neither can be opened: creation fails with the fallback's error and leaves nothing.
    {
        RecordingFolder folder;
        RecorderReports reports;
        auto options = optionsFor(folder, reports, std::nullopt);
        breakCompressedBase(options, folder);
        // Below the same regular file, so the second choice fails just as the first one does.
        options.fallbackBase = AudioRecordingLocation::inFolder(folder.dir.path(), QStringLiteral("blocked/x.wav"));
        auto recorder = AudioTrackRecorder::create(options);
        ASSERT_FALSE(recorder);
        EXPECT_EQ(recorder.error().kind, AudioRecordingError::Kind::FileSystem);
    }
}

TEST(AudioTrackRecorder, EmptyRecordingsAndUnusableInput)
{
    RecordingFolder folder;
    RecorderReports reports;
    {
        auto recorder = AudioTrackRecorder::create(optionsFor(folder, reports, std::nullopt));
        ASSERT_TRUE(recorder);
        (*recorder)->appendPCM16(QByteArray(1, '\x01'), 0.5); // less than one sample
        (*recorder)->append(PcmBuffer::make(AudioFormat::float32(16000, 1), 10), 0.5); // not native
        // Input the recorder cannot use is passed over here without an error, so a recording that
        // got nothing else ends well and empty.
        auto result = (*recorder)->finish();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->durationMilliseconds, 0);
        EXPECT_EQ(result->waveformSampleCount, 0);
        // A segment without audio is not listed, and the folder is left without an empty file that
        // a reader would stumble over.
        EXPECT_TRUE(result->segments.isEmpty());
        EXPECT_TRUE(folder.files().isEmpty()); // the partial files are gone
        // Finishing again computes the same result.
        EXPECT_TRUE((*recorder)->finish());
    }
    // A sample rate of 0 is turned down at creation, before a duration would have to be divided by
    // it.
    auto invalid = AudioTrackRecorder::create(optionsFor(folder, reports, AudioFormat::float32(0, 2)));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().kind, AudioRecordingError::Kind::InvalidPCMBuffer);
}

TEST(AudioTrackRecorder, AForeignFormatStopsTheRecordingKeepingWhatWasWritten)
{
    RecordingFolder folder;
    RecorderReports reports;
    const AudioFormat format = AudioFormat::float32(48000, 1);
    auto recorder = AudioTrackRecorder::create(optionsFor(folder, reports, format));
    ASSERT_TRUE(recorder);
    std::uint64_t phase = 0;
    // Fifty buffers of 960 frames are exactly one second at 48 kHz.
    for (int i = 0; i < 50; ++i)
        (*recorder)->append(tone(format, 960, 0.3, phase), 0.4);
    (*recorder)->append(tone(AudioFormat::float32(44100, 1), 441, 0.3, phase), 0.4);
    (*recorder)->append(tone(format, 960, 0.3, phase), 0.4); // dropped
    // The error is reported at once, after the written second was handed over as a segment.
    auto result = (*recorder)->finish();
    // finish() reports the failure even though a segment was saved, so a caller must take the
    // segments from the handler and not from the result.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().description(), QStringLiteral("音声を保存できませんでした: 録音用の音声バッファを作成できませんでした。"));
    std::lock_guard lock(reports.mutex);
    // One error only: neither the buffer appended after the failure nor finish() reports a second
    // one.
    ASSERT_EQ(reports.errors.size(), 1);
    EXPECT_EQ(reports.errors[0].kind, AudioRecordingError::Kind::InvalidPCMBuffer);
    ASSERT_EQ(reports.segments.size(), 1);
    EXPECT_EQ(reports.segments[0].durationMilliseconds, 1000);
    // The good second keeps its full waveform too, ten bytes of 100 ms each.
    EXPECT_EQ(reports.segments[0].waveformSampleCount, 10);
    const QJsonObject stream = test::probeAudioStream(folder.path(reports.segments[0].relativePath));
    EXPECT_NEAR(stream.value(QStringLiteral("duration")).toString().toDouble(), 1.0, 0.05);
}

TEST(AudioTrackRecorder, AWriteErrorIsReportedAtOnceAndTheSegmentKept)
{
    // A disk that fills up: files of this process may not grow past 40,000 bytes.
    constexpr std::int64_t kLimit = 40000;
    struct Case {
        const char *name;
        bool aac; // else IMA-ADPCM (8,110 bytes a second)
    };
    for (const Case c : {Case{"AAC", true}, Case{"IMA-ADPCM", false}}) {
        SCOPED_TRACE(c.name);
        RecordingFolder folder;
        RecorderReports reports;
        auto options = optionsFor(folder, reports, std::nullopt, std::nullopt);
        // Target and maximum lie far above the ten seconds handed in, so the write error is the
        // only thing that can end the segment.
        options.segmentationPolicy = {60'000, 60'000, 1'500};
        if (!c.aac)
            breakCompressedBase(options, folder);
        auto recorder = AudioTrackRecorder::create(options);
        ASSERT_TRUE(recorder);
        ASSERT_EQ((*recorder)->codec(), c.aac ? QStringLiteral("aac-lc") : QStringLiteral("ima-adpcm"));

        std::uint64_t phase = 0;
        QList<AudioRecordingError> errorsBeforeTheEnd;
        {
            // The limit lives in this inner block, so it covers the recorder's writing but not the
            // checks that follow.
            test::FileSizeLimit limit(kLimit);
            ASSERT_TRUE(limit.active());
            for (int i = 0; i < 200; ++i) // ten seconds in 50 ms blocks
                (*recorder)->appendPCM16(pcm16Tone(800, 0.3, phase), 0.5);
            // Reported while the recording is still open, not when its segment would close.
            for (int wait = 0; wait < 1000 && errorsBeforeTheEnd.isEmpty(); ++wait) {
                {
                    // Locked just long enough to copy; holding the mutex through the sleep would
                    // keep the handler from reporting what this loop waits for.
                    std::lock_guard lock(reports.mutex);
                    errorsBeforeTheEnd = reports.errors;
                }
                if (errorsBeforeTheEnd.isEmpty())
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            (*recorder)->discard(); // the reported segment stays
        }
        // Uses the copy made before discard(), which proves that the error came while the
        // recording was open.
        ASSERT_EQ(errorsBeforeTheEnd.size(), 1);
        EXPECT_EQ(errorsBeforeTheEnd[0].kind, AudioRecordingError::Kind::FileSystem);

        std::lock_guard lock(reports.mutex);
        // discard() neither reports the error again nor hands over the segment a second time.
        ASSERT_EQ(reports.errors.size(), 1);
        ASSERT_EQ(reports.segments.size(), 1);
        const AudioRecordingSegment &segment = reports.segments[0];
        // What fitted is a finished, playable file, and the segment is as long as it.
        const QString path = folder.path(segment.relativePath);
        EXPECT_LE(QFileInfo(path).size(), kLimit);
        const QJsonObject stream = test::probeAudioStream(path);
        EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), c.aac ? QStringLiteral("aac") : QStringLiteral("adpcm_ima_wav"));
        // At 16 kHz an AAC packet of 1,024 samples lasts 64 ms, so 70 ms allow for one packet.
        EXPECT_NEAR(stream.value(QStringLiteral("duration")).toString().toDouble() * 1000, double(segment.durationMilliseconds), 70);
        // ffmpeg decodes the whole file and throws the output away. With "-v error" it prints
        // problems only, so empty output means that it read to the end without complaint.
        const test::ToolRun decode = test::runTool(QStringLiteral("ffmpeg"), {QStringLiteral("-v"), QStringLiteral("error"),
                                                                               QStringLiteral("-i"), path, QStringLiteral("-f"),
                                                                               QStringLiteral("null"), QStringLiteral("-")});
        EXPECT_TRUE(decode.ok());
        EXPECT_TRUE(decode.standardError.isEmpty()) << decode.standardError.toStdString();
        const std::vector<std::int16_t> samples = test::decodeWithFfmpeg(path);
        // Sixteen samples make a millisecond at 16 kHz.
        EXPECT_NEAR(double(samples.size()) / 16.0, double(segment.durationMilliseconds), 70);
        // A byte stands for a 50 ms block, so there must be enough of them to cover the segment.
        // There may be more than its duration needs, when the last block did not fit whole.
        EXPECT_GE(segment.waveformSampleCount * 50, segment.durationMilliseconds);
        EXPECT_TRUE(folder.exists(segment.waveformRelativePath));
        if (c.aac) {
            // 32 kb/s: most of what the limit leaves room for is kept.
            EXPECT_GE(segment.durationMilliseconds, 4000);
        } else {
            // The blocks that fit, exactly.
            auto reader = IMAADPCMWaveReader::open(path);
            ASSERT_TRUE(reader);
            // The file is a 60-byte header and blocks of 256 bytes with 505 samples each. 156
            // blocks fit below 40,000 bytes, which makes a file of 39,996 bytes, 78,780 samples
            // and 4,923 ms.
            const std::int64_t blocks = (kLimit - 60) / 256;
            EXPECT_EQ(QFileInfo(path).size(), 60 + blocks * 256);
            EXPECT_EQ(reader->totalSampleCount(), std::uint32_t(blocks * 505));
            EXPECT_EQ(segment.durationMilliseconds, blocks * 505 * 1000 / 16000);
        }
    }
}

TEST(AudioTrackRecorder, DiscardKeepsSegmentsAlreadyHandedOver)
{
    RecordingFolder folder;
    RecorderReports reports;
    auto options = optionsFor(folder, reports, std::nullopt);
    // Target and maximum are equal, so a cut comes each second even though the tone never pauses.
    options.segmentationPolicy = {1000, 1000, 100};
    auto recorder = AudioTrackRecorder::create(options);
    ASSERT_TRUE(recorder);
    std::uint64_t phase = 0;
    // 2.5 seconds of audio: two complete segments and half of a third.
    for (int i = 0; i < 25; ++i)
        (*recorder)->appendPCM16(pcm16Tone(1600, 0.3, phase), 0.5);
    (*recorder)->discard();
    std::lock_guard lock(reports.mutex);
    ASSERT_EQ(reports.segments.size(), 2);
    for (const AudioRecordingSegment &segment : reports.segments) {
        EXPECT_TRUE(folder.exists(segment.relativePath));
        EXPECT_TRUE(folder.exists(segment.waveformRelativePath));
    }
    // The third segment, never handed over, is gone with its partial files.
    EXPECT_EQ(folder.files().size(), 4);
    // discard() removes only what was never handed over. The caller may already have listed the
    // first two segments, so their four files must stay.
    EXPECT_FALSE(folder.exists(folder.base() + QStringLiteral("-0003.partial.m4a")));
}

TEST(AudioTrackRecorder, ReleasingAnUnfinishedRecorderLeavesNoFiles)
{
    RecordingFolder folder;
    RecorderReports reports;
    {
        // The recorder goes at the end of this block with neither finish() nor discard(). One
        // second is far below the default target, so no segment was handed over that would have to
        // stay.
        auto recorder = AudioTrackRecorder::create(optionsFor(folder, reports, std::nullopt));
        ASSERT_TRUE(recorder);
        std::uint64_t phase = 0;
        for (int i = 0; i < 10; ++i)
            (*recorder)->appendPCM16(pcm16Tone(1600, 0.3, phase), 0.5);
    }
    EXPECT_TRUE(folder.files().isEmpty());
}

TEST(AudioTrackRecorder, TakesALargeFirstBlockAndBoundsTheBacklog)
{
    RecordingFolder folder;
    RecorderReports reports;
    auto options = optionsFor(folder, reports, std::nullopt, std::nullopt);
    breakCompressedBase(options, folder);
    auto recorder = AudioTrackRecorder::create(options);
    ASSERT_TRUE(recorder);
    std::uint64_t phase = 0;
    (*recorder)->appendPCM16(pcm16Tone(16000 * 7, 0.3, phase), 0.5); // seven seconds at once
    // Many small blocks from several threads: the backlog never holds much more than 5 s.
    std::atomic<std::int64_t> largest = 0;
    std::vector<std::thread> producers;
    for (int t = 0; t < 3; ++t) {
        // The thread number is captured by value because the loop variable changes while the
        // threads run. The recorder is shared, so appending from several threads at once is part
        // of what is tested.
        producers.emplace_back([&, t] {
            std::uint64_t p = std::uint64_t(t);
            for (int i = 0; i < 100; ++i) {
                (*recorder)->appendPCM16(pcm16Tone(1600, 0.3, p), 0.5);
                largest = std::max<std::int64_t>(largest, (*recorder)->queuedFrameCount());
            }
        });
    }
    // The producers have to end before finish(), so that no append comes after the recording is
    // closed.
    for (std::thread &producer : producers)
        producer.join();
    auto result = (*recorder)->finish();
    ASSERT_TRUE(result);
    // 7 seconds and three times 10 seconds: a full backlog makes producers wait and drops nothing.
    EXPECT_EQ(result->durationMilliseconds, 7000 + 3 * 100 * 100);
    // One byte for the large block, however long it is, and one for each of the 300 small ones.
    EXPECT_EQ(result->waveformSampleCount, 1 + 300);
    // At worst the large block is still queued and each of the three producers has got one more
    // block in: 116,800 frames.
    EXPECT_LE(largest.load(), 16000 * 7 + 1600 * 3);
    EXPECT_EQ((*recorder)->queuedFrameCount(), 0);
}

TEST(AudioTrackRecorder, WaveformBytesFollowTheLevels)
{
    RecordingFolder folder;
    RecorderReports reports;
    auto options = optionsFor(folder, reports, std::nullopt, std::nullopt);
    breakCompressedBase(options, folder);
    auto recorder = AudioTrackRecorder::create(options);
    ASSERT_TRUE(recorder);
    // The audio is pure silence, so the bytes can only come from the levels passed in.
    for (double level : {0.5, 1.2, -0.3, 0.0, 1.0, 0.1})
        (*recorder)->appendPCM16(QByteArray(1600, '\0'), level);
    auto result = (*recorder)->finish();
    ASSERT_TRUE(result);
    // Levels are limited to 0 to 1 and then scaled by 255 with rounding: 1.2 gives ff, -0.3 gives
    // 00, 0.5 gives 80 and 0.1, which is 25.5, gives 1a.
    EXPECT_EQ(readFileBytes(folder.path(result->segments[0].waveformRelativePath)), QByteArray::fromHex("80ff0000ff1a"));

    // Live blocks of 100 ms take their level from their own audio, however the chunks cut it.
    const auto constant = [](std::uint32_t frames, float value) {
        PcmBuffer buffer = PcmBuffer::make(AudioFormat::float32(48000, 1), frames);
        buffer.setFrameLength(frames);
        std::fill_n(buffer.channel<float>(0), frames, value);
        return buffer;
    };
    const auto addTo = [](WaveformAccumulator &accumulator, const PcmBuffer &buffer) {
        // Mono audio has one plane, so the array holds a single pointer.
        const std::uint8_t *planes[] = {buffer.channelBytes(0)};
        accumulator.addAudio(planes, buffer.format(), buffer.frameLength());
    };
    // At 48 kHz a block of 100 ms is 4,800 frames.
    WaveformAccumulator live(48000, 100);
    // Fills only half of block 1, so no byte can be made from it yet.
    addTo(live, constant(2400, 0.5f));
    addTo(live, constant(4800, 0.0f)); // completes block 1 (RMS 0.5/√2: full) and half of block 2
    addTo(live, constant(2400, 0.02f)); // completes block 2 (RMS 0.02/√2, below the floor)
    addTo(live, constant(100, 0.1f));  // a partial last block of its own
    // Taking the bytes also closes the part block. Its level is measured over the 100 frames it
    // has and not over 4,800, or it would come out as near silence instead of 5a.
    EXPECT_EQ(live.takeSegmentBytes(), QByteArray::fromHex("ff" "00" "5a"));
    // 100 ms at 22,050 Hz is 2,205 frames; at 11,025 Hz 1,102.5: blocks alternate 1,102 and 1,103.
    WaveformAccumulator odd(11025, 100);
    const std::vector<std::int16_t> loud(1102, 16384), quiet(1103, 0);
    odd.addPCM16(loud.data(), std::int64_t(loud.size()));
    // The first block is complete at 1,102 frames and does not wait for the half frame.
    EXPECT_EQ(odd.byteCount(), 1);
    odd.addPCM16(quiet.data(), std::int64_t(quiet.size()));
    // The second block takes 1,103 frames and so ends exactly at 200 ms. Were the half frame
    // dropped each time, one frame would be left over and make a third byte.
    EXPECT_EQ(odd.takeSegmentBytes(), QByteArray::fromHex("ff00"));

    EXPECT_EQ(WaveformFile::levelByte(0.5), 128);
    // Three bytes over 300 ms cover 100 ms each. The span from 100 to 200 touches its neighbours
    // only at the edges, so it yields just the middle one, ff, as 1.0.
    EXPECT_EQ(WaveformFile::pointsInSpan(QByteArray::fromHex("00ff80"), 300, 100, 200), (std::vector<double>{1.0}));
    // From 150 to 250 the span takes in half of the second and half of the third byte, and both
    // are returned.
    EXPECT_EQ(WaveformFile::pointsInSpan(QByteArray::fromHex("00ff80"), 300, 150, 250).size(), 2u);
    EXPECT_TRUE(WaveformFile::pointsInSpan(QByteArray(), 300, 0, 300).empty());
    // A duration of 0 leaves no time for a byte to cover, so the result is empty and nothing is
    // divided by it.
    EXPECT_TRUE(WaveformFile::pointsInSpan(QByteArray::fromHex("00"), 0, 0, 300).empty());
}

TEST(AudioTrackRecorder, StoredWaveformAgreesWithTheLiveWaveform)
{
    // 50 ms of a loud tone and 150 ms of silence, twice, handed over in 50 ms chunks with each
    // chunk's own level: every stored byte is the level of its 100 ms of audio, as the live
    // waveform shows it, not the mean of the chunk levels.
    QByteArray pcm;
    std::uint64_t phase = 0;
    for (int round = 0; round < 2; ++round) {
        // 800 samples of tone and 2,400 of silence make 200 ms, so two rounds give four blocks of
        // 100 ms: half tone, silent, half tone, silent.
        pcm += pcm16Tone(800, 0.5, phase);
        pcm += QByteArray(2400 * 2, '\0');
        // Lets the tone's clock run on through the silence, as tone() does in the 48 kHz cases, so
        // that both paths carry the same signal.
        phase += 2400;
    }
    QByteArray liveBytes;
    LiveWaveformSampler sampler;
    sampler.append(pcm, [&](double level) { liveBytes.append(char(WaveformFile::levelByte(level))); });
    ASSERT_EQ(liveBytes.size(), 4);
    // Half a block of tone has an RMS of about 0.25, which is near full scale. The mean of a loud
    // and a silent chunk could reach 128 at most.
    EXPECT_GE(std::uint8_t(liveBytes.at(0)), 250);

    struct Case {
        const char *name;
        std::optional<AudioFormat> native;
        int tolerance; // the live waveform is cut from the 16 kHz conversion of native audio
    };
    const Case cases[] = {
        {"16 kHz samples", std::nullopt, 0},
        {"48 kHz stereo device buffers", AudioFormat{SampleFormat::Float32, 48000, 2, true}, 2},
        {"48 kHz planar stereo", AudioFormat::float32(48000, 2), 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RecordingFolder folder;
        RecorderReports reports;
        auto recorder = AudioTrackRecorder::create(optionsFor(folder, reports, c.native));
        ASSERT_TRUE(recorder);
        QByteArray liveOfThis = liveBytes;
        if (!c.native) {
            // 1,600 bytes are 800 samples, or 50 ms, so two chunks share one waveform byte. Both
            // sides see identical samples here, hence the tolerance of 0.
            for (qsizetype at = 0; at < pcm.size(); at += 1600)
                (*recorder)->appendPCM16(pcm.mid(at, 1600), pcm16Level(pcm.mid(at, 1600)));
        } else {
            // The same signal at 48 kHz on both channels; the live bytes come from its conversion.
            const AudioFormat format = *c.native;
            auto made = PCM16Converter::create(format);
            ASSERT_TRUE(made);
            const auto converter = std::move(made).value();
            LiveWaveformSampler fromNative;
            liveOfThis.clear();
            std::uint64_t tonePhase = 0;
            for (int chunk = 0; chunk < 8 + 1; ++chunk) { // one more chunk pushes the filter's delay through
                // Chunks 0 and 4 sound. At 2,400 frames, 50 ms each, this repeats the pattern of
                // the 16 kHz signal.
                const bool sounding = chunk % 4 == 0 && chunk < 8;
                PcmBuffer buffer = tone(format, 2400, sounding ? 0.5 : 0.0, tonePhase);
                PcmBuffer converted = converter->convert(buffer);
                ASSERT_FALSE(converted.isNull());
                fromNative.append(converted.bytes(), [&](double level) { liveOfThis.append(char(WaveformFile::levelByte(level))); });
                // The ninth chunk goes only through the converter; recorded as well, it would add
                // 50 ms and a fifth byte.
                if (chunk < 8)
                    (*recorder)->append(buffer, pcm16Level(converted.bytes()));
            }
            ASSERT_GE(liveOfThis.size(), 4);
            // The extra chunk may complete more than the recording's four blocks, so what lies
            // beyond them is cut off.
            liveOfThis.truncate(4);
        }
        auto result = (*recorder)->finish();
        ASSERT_TRUE(result);
        const QByteArray stored = readFileBytes(folder.path(result->segments[0].waveformRelativePath));
        ASSERT_EQ(stored.size(), 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(int(std::uint8_t(stored.at(i))), int(std::uint8_t(liveOfThis.at(i))), c.tolerance) << "byte " << i;
        // Well above the 128 that averaging the chunk levels could give, so a return to averaging
        // would fail here even if the live side changed with it.
        EXPECT_GE(std::uint8_t(stored.at(0)), 240);
        EXPECT_EQ(std::uint8_t(stored.at(1)), 0);
    }
}
