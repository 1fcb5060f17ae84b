#pragma once

#include <cstddef>
#include <vector>

namespace voxlane {

// Changes the speed of interleaved float audio without changing its pitch (waveform-similarity
// overlap-add: 30 ms Hann-windowed frames, each placed where it best continues the one before,
// within ±10 ms). Rate 2 plays twice as fast: about half as many frames come out. At rate 1 the
// audio passes unchanged. Not synchronised: one thread at a time.
class TimeStretcher
{
public:
    TimeStretcher(int sampleRate, int channelCount, double rate);

    double rate() const { return m_rate; }
    // Appends input frames.
    void push(const float *interleaved, std::size_t frames);
    // Marks the end of the input: what is left is given out by pull().
    void finish();
    // Takes up to `frames` output frames; returns how many it gave.
    std::size_t pull(float *interleaved, std::size_t frames);

private:
    void produce(); // turns input into output while enough input is there

    int m_channels;
    double m_rate;
    std::size_t m_frame = 0;     // analysis/synthesis frame length (frames)
    std::size_t m_hop = 0;       // synthesis hop: half a frame
    std::size_t m_tolerance = 0; // search range either side of the nominal position
    std::vector<float> m_window;
    std::vector<float> m_input;  // interleaved, from m_inputStart on
    double m_inputStart = 0;     // input frame index of m_input[0]
    double m_nominal = 0;        // input position of the next frame, without the search offset
    double m_previous = -1;      // where the previous frame started (input frame index)
    std::vector<float> m_overlap; // second half of the previous windowed frame (m_hop frames)
    std::vector<float> m_output;  // interleaved, ready
    std::size_t m_outputRead = 0;
    bool m_finished = false;
    bool m_started = false;
    bool m_done = false;
    double m_totalInput = 0;   // frames pushed
    double m_totalOutput = 0;  // frames produced
};

} // namespace voxlane
