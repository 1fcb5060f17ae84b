#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace voxlane {

// The playback gain stage: one per view model, shared by every player it sets up. Players apply
// the current gain to each block of samples they hand to the output, so a change is heard with
// the next block. Gains up to 4 are possible (a quiet recording can be made louder); results are
// clipped to the sample range, never wrapped.
//
// Threads: setGain() on the main thread; gain() and the processing functions on any thread,
// including a real-time audio thread (the gain is one atomic value: no lock, no allocation).
class PlaybackGainProcessor
{
public:
    // Stores min(gain, 4). Callers pass a gain already limited to 0…4.
    void setGain(double gain);
    float gain() const { return m_gain.load(std::memory_order_relaxed); }

    // sample × gain, limited to −1…1.
    static void process(float *samples, std::size_t count, float gain);
    // sample × gain, rounded half away from zero, limited to −32,768…32,767.
    static void process(std::int16_t *samples, std::size_t count, float gain);

private:
    std::atomic<float> m_gain = 1.0f;
};

} // namespace voxlane
