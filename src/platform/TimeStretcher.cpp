/*
 * Changes the speed of audio without resampling it, by overlap-add: windowed frames are taken from
 * the input about every m_hop * m_rate frames and laid into the output every m_hop. push() and
 * finish() add input or mark its end and then run produce(), which makes as much output as the
 * input allows; pull() takes the result away. m_nominal, m_previous and m_inputStart count frames
 * from the start of the stream, so they stay valid when old input is dropped. Input pushed after
 * finish() is ignored.
 */
#include "TimeStretcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace voxlane {

TimeStretcher::TimeStretcher(int sampleRate, int channelCount, double rate)
    : m_channels(std::max(channelCount, 1)), m_rate(std::clamp(rate, 0.25, 4.0))
{
    // At 48000 Hz the hop is 720 frames, the window 1440 and the search tolerance 480. The minimum
    // of 16 keeps the hop from becoming zero, with which produce() would not advance.
    m_hop = std::max<std::size_t>(16, std::size_t(std::lround(0.015 * sampleRate)));
    m_frame = 2 * m_hop;
    m_tolerance = std::size_t(std::lround(0.010 * sampleRate));
    // A periodic Hann window: two copies half a frame apart add up to 1.
    m_window.resize(m_frame);
    for (std::size_t i = 0; i < m_frame; ++i)
        m_window[i] = float(0.5 - 0.5 * std::cos(2 * 3.14159265358979323846 * double(i) / double(m_frame)));
    m_overlap.assign(m_hop * std::size_t(m_channels), 0.0f);
}

void TimeStretcher::push(const float *interleaved, std::size_t frames)
{
    if (m_finished)
        return;
    m_totalInput += double(frames);
    m_input.insert(m_input.end(), interleaved, interleaved + frames * std::size_t(m_channels));
    produce();
}

void TimeStretcher::finish()
{
    m_finished = true;
    produce();
}

void TimeStretcher::produce()
{
    const std::size_t channels = std::size_t(m_channels);
    if (m_rate == 1.0) {
        // Nothing to stretch: the input is the output.
        m_output.insert(m_output.end(), m_input.begin(), m_input.end());
        m_input.clear();
        return;
    }
    const auto available = [&] { return m_inputStart + double(m_input.size() / channels); };
    const auto pushOutput = [&](float value) {
        m_output.push_back(value);
    };
    for (;;) {
        if (m_done)
            return;
        const double nominal = std::floor(m_nominal);
        // The furthest input this step may read: the latest candidate plus a whole window. With
        // less at hand, the step waits for the next push unless the input has ended.
        const double searchEnd = nominal + double(m_tolerance) + double(m_frame);
        if (searchEnd > available()) {
            if (!m_finished)
                return;
            if (nominal < m_totalInput) {
                // The last frames reach past the input: they see silence there.
                m_input.resize(m_input.size() + std::size_t(searchEnd - available()) * channels, 0.0f);
            } else {
                // The end: the overlap still held, then the output is cut to the stretched length.
                if (m_started)
                    m_output.insert(m_output.end(), m_overlap.begin(), m_overlap.end());
                m_totalOutput += double(m_hop);
                // One second at 48000 Hz and rate 2 takes 34 steps: 34 * 720 plus the last 720
                // make 25200 frames, the target is 24000, so 1200 are cut.
                const double target = std::round(m_totalInput / m_rate);
                const double excess = m_totalOutput - target;
                if (excess > 0) {
                    // Samples already pulled cannot be taken back, so the cut stops at the read
                    // position.
                    const std::size_t cut = std::min<std::size_t>(std::size_t(excess) * channels, m_output.size() - m_outputRead);
                    m_output.resize(m_output.size() - cut);
                }
                m_input.clear();
                m_done = true;
                return;
            }
        }
        // Where the frame best continues the previous one: the previous frame's natural next
        // half-frame is compared with the candidates' first half-frame.
        double best = nominal;
        if (m_previous >= 0) {
            // A candidate at this position would continue the waveform exactly. At 48000 Hz and
            // rate 1.5, with the previous frame at 0 and nominal at 1080, natural is 720 and the
            // candidates run from 600 to 1560.
            const double natural = m_previous + double(m_hop);
            double bestScore = -1e300;
            // Starting no earlier than the input still held keeps the offsets below from going
            // negative.
            const double from = std::max(nominal - double(m_tolerance), m_inputStart);
            for (double candidate = from; candidate <= nominal + double(m_tolerance); candidate += 1) {
                double score = 0;
                const std::size_t a = std::size_t(natural - m_inputStart) * channels;
                const std::size_t b = std::size_t(candidate - m_inputStart) * channels;
                // The score is a dot product over the first channel only; the one shift it picks
                // serves all channels, which keeps them aligned. On equal scores the earliest
                // candidate wins.
                for (std::size_t i = 0; i < m_hop * channels; i += channels)
                    score += double(m_input[a + i]) * double(m_input[b + i]);
                if (score > bestScore) {
                    bestScore = score;
                    best = candidate;
                }
            }
        }
        const std::size_t start = std::size_t(best - m_inputStart) * channels;
        for (std::size_t i = 0; i < m_hop; ++i)
            for (std::size_t c = 0; c < channels; ++c) {
                const float sample = m_input[start + i * channels + c];
                // The very first half-frame is taken as it is, not faded in.
                pushOutput(m_started ? m_overlap[i * channels + c] + m_window[i] * sample : sample);
            }
        m_totalOutput += double(m_hop);
        // The fading second half waits here until the next step adds its own rising first half to
        // it.
        for (std::size_t i = 0; i < m_hop; ++i)
            for (std::size_t c = 0; c < channels; ++c)
                m_overlap[i * channels + c] = m_window[m_hop + i] * m_input[start + (m_hop + i) * channels + c];
        m_started = true;
        m_previous = best;
        // Advances from the nominal position, not from best, so the search shifts do not add up
        // and the overall speed stays at m_rate.
        m_nominal += double(m_hop) * m_rate;
        // Input before anything still needed is dropped.
        const double keepFrom = std::min(m_previous + double(m_hop), std::floor(m_nominal) - double(m_tolerance));
        // Dropping more than 4096 frames at a time avoids moving the rest of the buffer on every
        // hop.
        if (keepFrom - m_inputStart > 4096) {
            const std::size_t drop = std::size_t(keepFrom - m_inputStart);
            m_input.erase(m_input.begin(), m_input.begin() + std::ptrdiff_t(drop * channels));
            m_inputStart += double(drop);
        }
    }
}

std::size_t TimeStretcher::pull(float *interleaved, std::size_t frames)
{
    const std::size_t channels = std::size_t(m_channels);
    const std::size_t available = (m_output.size() - m_outputRead) / channels;
    const std::size_t take = std::min(available, frames);
    if (take == 0)
        return 0; // nothing to copy: the buffers may be null
    std::memcpy(interleaved, m_output.data() + m_outputRead, take * channels * sizeof(float));
    m_outputRead += take * channels;
    // m_outputRead counts samples, not frames. The buffer is emptied only once it is fully read,
    // so a partial pull moves nothing.
    if (m_outputRead == m_output.size()) {
        m_output.clear();
        m_outputRead = 0;
    }
    return take;
}

} // namespace voxlane
