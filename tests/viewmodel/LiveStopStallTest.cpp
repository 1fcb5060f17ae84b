// The stop of a two-input live run on the private PipeWire whose recorders are behind (a disk
// that did not keep up leaves up to five seconds of audio queued per recorder): the window's
// event loop keeps running while the recorders write their last audio and finish their files,
// and the saved session still carries the recordings' final durations.

#include "EventLoopStallDetector.h"
#include "LiveRunTestSupport.h"

#include <cmath>

namespace voxlane::test {
namespace {

// Seconds of a 440 Hz tone in the recorder's own format, handed over in 100 ms buffers.
void queueTone(AudioTrackRecorder &recorder, double seconds)
{
    const AudioFormat format = recorder.pcmFormat();
    const auto frames = std::uint32_t(format.sampleRate / 10);
    const int samplesPerBuffer = format.interleaved ? format.channelCount : 1;
    std::int64_t position = 0;
    for (int block = 0; block < int(seconds * 10); ++block) {
        PcmBuffer buffer = PcmBuffer::make(format, frames);
        ASSERT_TRUE(buffer.setFrameLength(frames));
        for (int plane = 0; plane < format.channelBufferCount(); ++plane) {
            for (std::uint32_t frame = 0; frame < frames; ++frame) {
                const double value = 0.4 * std::sin(2.0 * M_PI * 440.0 * double(position + frame) / format.sampleRate);
                for (int sample = 0; sample < samplesPerBuffer; ++sample) {
                    const std::size_t index = std::size_t(frame) * std::size_t(samplesPerBuffer) + std::size_t(sample);
                    if (format.sampleFormat == SampleFormat::Float32)
                        buffer.channel<float>(plane)[index] = float(value);
                    else if (format.sampleFormat == SampleFormat::Int16)
                        buffer.channel<std::int16_t>(plane)[index] = std::int16_t(value * 32767.0);
                }
            }
        }
        position += frames;
        recorder.append(buffer, 0.4);
    }
}

class LiveStopStallTest : public LiveRunSetUpTest
{
};

TEST_F(LiveStopStallTest, StoppingATwoInputRunWithRecordersBehindKeepsTheWindowResponsive)
{
    startStandin({{"rules", QJsonArray{QJsonObject{{"on", "end"}, {"send", QJsonArray{"e"}}}}}});
    MainViewModel &model = launchAndRestore();
    const auto first = addMicrophone(model, QStringLiteral("stall-mic-1"));
    const auto second = addMicrophone(model, QStringLiteral("stall-mic-2"));
    const InputConfiguration one = deviceInput(QStringLiteral("マイク1"), first->node->name(), QStringLiteral("10B981"));
    const InputConfiguration two = deviceInput(QStringLiteral("マイク2"), second->node->name(), QStringLiteral("3B82F6"));
    const VoxlaneSession session = storedLiveSession(model, QStringLiteral("長い会議"), {one, two}, true);
    const QUuid runID = QUuid::createUuid();
    const auto outcome = runSetUp(model, session, {one, two}, runID);
    ASSERT_FALSE(outcome->error.has_value()) << outcome->error->description.toStdString();
    LiveRecognitionContext *context = model.liveRecognition().run(session.id).get();
    ASSERT_NE(context, nullptr);
    ASSERT_EQ(context->recorders.size(), 2);
    int started = 0;
    for (const InputConfiguration &input : {one, two})
        context->clients.value(input.id)->start(QStringLiteral("test-key"), QString(), model.wordDictionaries().recognitionDictionaryRevision(),
                                                context->sourceOffsets.value(input.id), RecognitionLanguage::japanese, {},
                                                [&](const std::optional<ACPFailure> &failure) { started += !failure; });
    ASSERT_TRUE(eventually([&] { return started == 2; }));
    // Both inputs record real audio for a moment.
    ASSERT_TRUE(eventually([&] {
        return context->lastCaptureChunkAt.contains(one.id) && context->lastCaptureChunkAt.contains(two.id);
    }));

    // The recorders fall behind by 4.5 s each.
    for (const auto &recorder : std::as_const(context->recorders))
        queueTone(*recorder, 4.5);
    qint64 queued = 0;
    for (const auto &recorder : std::as_const(context->recorders))
        queued += recorder->queuedFrameCount();

    EventLoopStallDetector stalls;
    stalls.start();
    model.stopRecognition(false);
    ASSERT_TRUE(eventually([&] { return !model.liveRecognition().run(session.id); }, 120s));
    stalls.stop();
    stalls.report("stop of a two-input run, " + std::to_string(queued) + " frames queued in the recorders");
    EXPECT_LT(stalls.longestGap(), kStallBound);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("認識結果を保存しました"));

    // The saved session holds both recordings with their final durations: at least the queued
    // audio, and each its segments' sum.
    const VoxlaneSession onDisk = storedSession(session.id);
    ASSERT_EQ(onDisk.recordings.size(), 2);
    for (const AudioRecording &recording : onDisk.recordings) {
        ASSERT_FALSE(recording.segments.isEmpty());
        EXPECT_GE(recording.durationMilliseconds, 4'500);
        qint64 segments = 0;
        for (const AudioRecordingSegment &segment : recording.segments)
            segments += segment.durationMilliseconds;
        EXPECT_NEAR(double(segments), double(recording.durationMilliseconds), 5.0);
        const QString file = sessionFolder(session.id) + u'/' + recording.segments.last().relativePath;
        EXPECT_FALSE(probeAudioStream(file).isEmpty()) << file.toStdString();
    }
}

} // namespace
} // namespace voxlane::test
