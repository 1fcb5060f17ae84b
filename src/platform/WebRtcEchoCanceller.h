#pragma once

#include <cstddef>
#include <cstdint>

// The acoustic echo canceller of webrtc-audio-processing behind plain functions that take and
// return only pointers and numbers, so that no type of the library leaks into the rest of the
// code. One instance cancels the echo of one far-end ("render": what is played) stream from one
// near-end ("capture": what the input records) stream, in 10 ms mono float frames.
//
// Configuration (fixed at creation): echo cancellation on, desktop (not mobile) canceller with the
// extended filter, delay-agnostic mode off (the caller reports the stream delay with each capture
// frame), drift compensation off, high-pass filter, noise suppression, gain control, voice
// detection and level estimation off, echo metrics on.
//
// Threads: render processing, capture processing and reset each hold the instance's own mutex for
// the duration of the library calls, so the far end and the near end may be fed from different
// threads. echo_canceller_frames_per_chunk takes no lock. Destruction must not overlap any other
// call on the same instance: that is the owner's duty. Processing allocates nothing.

namespace voxlane {

struct EchoCancellerInstance;

// The library's result for a bad data length: a null instance or pointer, or a count that is not
// the instance's frames per chunk.
constexpr std::int32_t kEchoCancellerBadDataLength = -8;

// A new instance for 16000, 32000 or 48000 Hz; null for any other rate or when the library cannot
// make its processor.
EchoCancellerInstance *echo_canceller_create(std::int32_t sampleRate);
// Null is ignored.
void echo_canceller_destroy(EchoCancellerInstance *instance);
// Samples per 10 ms (160, 320 or 480), or 0 for null.
std::size_t echo_canceller_frames_per_chunk(const EchoCancellerInstance *instance);
// One far-end chunk. Returns 0 on success, the library's negative code otherwise.
std::int32_t echo_canceller_process_render(EchoCancellerInstance *instance, const float *samples, std::size_t count);
// One near-end chunk, echo-cancelled into `output` (distinct from `input`). The stream delay is
// clamped to 0...500 ms and set before processing. Returns 0 on success, the library's negative
// code otherwise.
std::int32_t echo_canceller_process_capture(EchoCancellerInstance *instance, const float *input, float *output,
                                            std::size_t count, std::int32_t streamDelayMilliseconds);
// Clears the adaptive state (the library's Initialize). Null is ignored.
void echo_canceller_reset(EchoCancellerInstance *instance);
// The stream delay last set on the library, in ms; 0 for null.
std::int32_t echo_canceller_stream_delay(const EchoCancellerInstance *instance);

} // namespace voxlane
