/*
 * Sets up a WebRTC audio processor for echo cancellation alone and feeds it mono chunks of 10 ms.
 * Creation fixes the rate, the chunk size and the enabled components. After that, the far-end call
 * gives the processor the played sound as its reference, and the near-end call removes the echo of
 * that sound from a recorded chunk. Both work on the same processor and its adaptive state, which
 * is why they take the same mutex.
 */
#include "WebRtcEchoCanceller.h"

#include <webrtc/common.h>
#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace voxlane {

struct EchoCancellerInstance
{
    std::int32_t sampleRate = 0;
    webrtc::StreamConfig streamConfig;
    std::size_t framesPerChunk = 0;
    std::vector<float> scratch; // receives the library's far-end output, not used further
    std::unique_ptr<webrtc::AudioProcessing> processor;
    std::mutex mutex; // serialises every call into `processor`
};

namespace {

// Initialises the stream formats first, then switches the components one by one. The first refusal
// returns false, and echo_canceller_create then discards the instance.
bool configure(webrtc::AudioProcessing &apm, std::int32_t sampleRate)
{
    // The mono stream at the instance's rate, for all four streams.
    webrtc::ProcessingConfig processing;
    for (auto &stream : processing.streams)
        stream = webrtc::StreamConfig(sampleRate, 1);
    if (apm.Initialize(processing) != webrtc::AudioProcessing::kNoError)
        return false;
    if (apm.high_pass_filter()->Enable(false) != 0)
        return false;
    if (apm.noise_suppression()->Enable(false) != 0 || apm.gain_control()->Enable(false) != 0
        || apm.voice_detection()->Enable(false) != 0 || apm.level_estimator()->Enable(false) != 0
        || apm.echo_control_mobile()->Enable(false) != 0)
        return false;
    webrtc::EchoCancellation *aec = apm.echo_cancellation();
    if (aec->enable_drift_compensation(false) != 0 || aec->Enable(true) != 0)
        return false;
    // The nearest counterpart of a residual echo detector here: echo metrics, which change no audio.
    aec->enable_metrics(true);
    return true;
}

} // namespace

EchoCancellerInstance *echo_canceller_create(std::int32_t sampleRate)
{
    if (sampleRate != 16000 && sampleRate != 32000 && sampleRate != 48000)
        return nullptr;
    // The unique_ptr owns the instance until release() at the end, so an early return below frees
    // it together with its processor.
    auto instance = std::make_unique<EchoCancellerInstance>();
    instance->sampleRate = sampleRate;
    instance->streamConfig = webrtc::StreamConfig(sampleRate, 1);
    // Exact for the three accepted rates: 48000 / 100 gives 480 samples.
    instance->framesPerChunk = std::size_t(sampleRate / 100);
    instance->scratch.assign(instance->framesPerChunk, 0.0f);

    webrtc::Config config;
    // The Config takes ownership of the objects passed to Set, so nothing here deletes them. They
    // have to be in place before Create, which reads them.
    config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
    config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(false));
    config.Set<webrtc::ExperimentalAgc>(new webrtc::ExperimentalAgc(false));
    config.Set<webrtc::ExperimentalNs>(new webrtc::ExperimentalNs(false));
    instance->processor.reset(webrtc::AudioProcessing::Create(config));
    if (!instance->processor || !configure(*instance->processor, sampleRate))
        return nullptr;
    return instance.release();
}

void echo_canceller_destroy(EchoCancellerInstance *instance)
{
    delete instance;
}

std::size_t echo_canceller_frames_per_chunk(const EchoCancellerInstance *instance)
{
    return instance ? instance->framesPerChunk : 0;
}

std::int32_t echo_canceller_process_render(EchoCancellerInstance *instance, const float *samples, std::size_t count)
{
    // The library takes the length from streamConfig and never sees `count`, so a shorter buffer
    // would be read past its end.
    if (!instance || !samples || count != instance->framesPerChunk)
        return kEchoCancellerBadDataLength;
    std::lock_guard lock(instance->mutex);
    const float *source[] = {samples};
    float *destination[] = {instance->scratch.data()};
    return instance->processor->ProcessReverseStream(source, instance->streamConfig, instance->streamConfig, destination);
}

std::int32_t echo_canceller_process_capture(EchoCancellerInstance *instance, const float *input, float *output,
                                            std::size_t count, std::int32_t streamDelayMilliseconds)
{
    if (!instance || !input || !output || count != instance->framesPerChunk)
        return kEchoCancellerBadDataLength;
    std::lock_guard lock(instance->mutex);
    // With the canceller on, the library expects a delay before each ProcessStream call, so it is
    // set for every chunk, under the same lock. A reported -20 becomes 0, and 730 becomes 500.
    instance->processor->set_stream_delay_ms(std::clamp<std::int32_t>(streamDelayMilliseconds, 0, 500));
    const float *source[] = {input};
    float *destination[] = {output};
    return instance->processor->ProcessStream(source, instance->streamConfig, instance->streamConfig, destination);
}

void echo_canceller_reset(EchoCancellerInstance *instance)
{
    if (!instance)
        return;
    std::lock_guard lock(instance->mutex);
    // Without arguments, Initialize keeps the formats and component settings, so configure need
    // not run again.
    instance->processor->Initialize();
}

std::int32_t echo_canceller_stream_delay(const EchoCancellerInstance *instance)
{
    if (!instance)
        return 0;
    // Locking changes the mutex, hence the cast. The lock keeps this read from overlapping a
    // capture call that sets the delay.
    std::lock_guard lock(const_cast<EchoCancellerInstance *>(instance)->mutex);
    return instance->processor->stream_delay_ms();
}

} // namespace voxlane
