#pragma once

#include "audio/PcmBuffer.h"

#include <cstdint>

namespace voxlane {

// One delivered piece of captured audio, as long as the buffer that reached the converter. The
// chunk owns both buffers; nothing writes them after delivery. Move-only (the buffers may come
// from an AudioBufferPool and go back to it when the chunk is destroyed).
struct CapturedAudioChunk
{
    // 16 kHz, one channel, signed 16-bit little-endian (AudioFormat::pcm16kMono()); gain applied;
    // all zero when the input is muted or the chunk is synthetic silence. pcm16kMono.bytes() gives
    // the bytes.
    PcmBuffer pcm16kMono;
    // The same audio in the capture format before conversion (after echo cancellation), gain
    // applied, zeroed when muted; for synthetic silence a zeroed buffer of the same duration.
    PcmBuffer nativePCM;
    // Level of pcm16kMono, 0...1 (pcm16Level); 0 for synthetic silence.
    double level = 0;
    // True for chunks made by the silence heartbeat.
    bool isSyntheticSilence = false;
    // The input's mark of the captured audio handed on through this chunk, for its recorder to
    // keep with it (KeptCaptureRing); 0 when none is kept (and for synthetic silence).
    std::uint64_t captureMark = 0;
};

} // namespace voxlane
