#pragma once

#include "audio/PcmBuffer.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

namespace voxlane {

// Beside every recorded segment lies a waveform file: no header, one unsigned byte per block of
// audio, round(255 × level) with the level clamped to 0...1. Readers spread the bytes evenly over
// the segment's duration, so within one file every byte stands for the same duration.
namespace WaveformFile {

// The byte for a level: round(255 × level), halves away from zero, level clamped to 0...1 (NaN
// counts as 0).
std::uint8_t levelByte(double level);

// The levels (byte / 255) of the span [startMilliseconds, endMilliseconds) of a segment whose
// waveform is `bytes` and whose duration is durationMilliseconds. Empty bytes or a duration of 0 or
// less give none.
std::vector<double> pointsInSpan(const QByteArray &bytes, std::int64_t durationMilliseconds, std::int64_t startMilliseconds,
                                 std::int64_t endMilliseconds);

} // namespace WaveformFile

// Collects the waveform bytes of one segment. Either one byte per handed block (blockFrames
// absent: the caller's blocks already have a fixed length and a level of their own, as the media
// import's 50 ms blocks), or one byte per fixed block of audio frames (live capture, whose chunks
// vary with the device's buffer): each block's level is measured on the block's own audio (the sum
// of squares of its channel mix, mapped as pcm16Level maps RMS), so that a block cut across
// chunks gets the same byte as the live waveform, and a partial last block gives a byte of its own
// when the segment ends. Fixed blocks may be a fractional number of frames long (100 ms at
// 22,050 Hz): block k ends at frame floor(k × blockNumerator / blockDenominator), so the average
// block length is exact. Not synchronised; preallocates room for a segment of the given maximum
// length, and allocates nothing per block below it.
class WaveformAccumulator
{
public:
    // One byte per handed block.
    WaveformAccumulator() = default;
    // One byte per block of sampleRate × blockMilliseconds / 1000 frames.
    WaveformAccumulator(std::int64_t sampleRate, std::int64_t blockMilliseconds, std::int64_t expectedBlocks = 0);

    bool hasFixedBlocks() const { return m_numerator.has_value(); }
    // A handed block with its level (0...1); with fixed blocks, use the audio forms instead.
    void add(std::int64_t frames, double level);
    // Audio in `format` (one pointer per channel buffer), with fixed blocks.
    void addAudio(const std::uint8_t *const *planes, const AudioFormat &format, std::int64_t frames);
    // Signed 16-bit mono samples, with fixed blocks.
    void addPCM16(const std::int16_t *samples, std::int64_t frames);
    // Completes a partial block, when there is one; returns the bytes and starts afresh.
    QByteArray takeSegmentBytes();
    std::int64_t byteCount() const { return m_bytes.size() + (m_pendingFrames > 0 ? 1 : 0); }

private:
    // Hands the frames on block by block: squares(first, count) returns the sum of squares (in
    // 16-bit units) of `count` frames from frame `first` of the call.
    template<class Squares> void addFrames(std::int64_t frames, Squares &&squares);
    void completeBlock();

    std::optional<std::int64_t> m_numerator; // sampleRate × blockMilliseconds; denominator 1000
    QByteArray m_bytes;
    std::int64_t m_framesInSegment = 0; // frames already placed into blocks
    std::int64_t m_blockIndex = 0;      // the block being filled
    double m_sumOfSquares = 0;          // of the block being filled, in 16-bit units
    std::int64_t m_pendingFrames = 0;
    std::int64_t m_reserve = 0;
};

} // namespace voxlane
