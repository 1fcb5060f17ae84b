#pragma once

#include <QByteArrayView>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace voxlane {

// How the samples of a buffer are encoded.
enum class SampleFormat { Float32, Float64, Int16, Int32 };

// The format of a block of PCM audio: sample encoding, rate, channel count and layout. An
// interleaved buffer has one channel buffer holding all channels frame by frame; a non-interleaved
// (planar) buffer has one channel buffer per channel.
struct AudioFormat
{
    SampleFormat sampleFormat = SampleFormat::Float32;
    double sampleRate = 0;
    int channelCount = 0;
    bool interleaved = false;

    bool isValid() const { return sampleRate > 0 && channelCount > 0; }
    int bytesPerSample() const;
    int channelBufferCount() const { return interleaved ? 1 : channelCount; }
    // Bytes one frame takes in one channel buffer.
    int bytesPerChannelBufferFrame() const { return interleaved ? bytesPerSample() * channelCount : bytesPerSample(); }

    // 32-bit float, not interleaved: the format of the recorder and of the echo canceller.
    static AudioFormat float32(double sampleRate, int channelCount);
    // Signed 16-bit, 16 kHz, one channel: what recognition and the live waveform receive.
    static AudioFormat pcm16kMono();

    friend bool operator==(const AudioFormat &, const AudioFormat &) = default;
};

namespace detail {
struct AudioBufferPoolState;
}

// A fixed set of equally sized memory blocks made once, from which PcmBuffers are taken without
// touching the heap. Taking and returning a block holds one short lock and never allocates, so the
// real-time audio threads may do both. Blocks go back to the pool when their buffer is destroyed,
// on whichever thread that happens; the pool's memory lives until the pool and every buffer taken
// from it are gone. Any thread.
class AudioBufferPool
{
public:
    AudioBufferPool(std::size_t blockBytes, int blockCount);

    std::size_t blockBytes() const;
    int freeBlockCount() const;

private:
    friend class PcmBuffer;
    std::shared_ptr<detail::AudioBufferPoolState> m_state;
};

// A block of PCM audio in one AudioFormat, with a frame capacity and a frame length (the frames
// that hold audio). The buffer owns its memory; it is move-only, copies are explicit
// (copyPCMBuffer). A default-constructed buffer is null. Not synchronised: one thread at a time.
class PcmBuffer
{
public:
    PcmBuffer() = default;
    PcmBuffer(PcmBuffer &&other) noexcept;
    PcmBuffer &operator=(PcmBuffer &&other) noexcept;
    PcmBuffer(const PcmBuffer &) = delete;
    PcmBuffer &operator=(const PcmBuffer &) = delete;
    ~PcmBuffer();

    // A zeroed buffer with frame length 0, or a null buffer when the format is not valid or the
    // capacity is 0. With a pool, the memory comes from the pool when a block is free and large
    // enough; otherwise (or without a pool) from the heap.
    static PcmBuffer make(const AudioFormat &format, std::uint32_t frameCapacity, AudioBufferPool *pool = nullptr);

    bool isNull() const { return m_data == nullptr; }
    bool isFromPool() const { return m_pool != nullptr; }
    const AudioFormat &format() const { return m_format; }
    std::uint32_t frameCapacity() const { return m_frameCapacity; }
    std::uint32_t frameLength() const { return m_frameLength; }
    // Fails (and changes nothing) for a length above the capacity.
    bool setFrameLength(std::uint32_t frames);

    int channelBufferCount() const { return isNull() ? 0 : m_format.channelBufferCount(); }
    std::uint8_t *channelBytes(int index);
    const std::uint8_t *channelBytes(int index) const;
    // The bytes of one channel buffer that hold audio: frame length × bytes per frame.
    std::uint32_t channelByteSize() const;
    // Bytes of one channel buffer at full capacity.
    std::uint32_t channelByteCapacity() const;

    template<class T> T *channel(int index) { return reinterpret_cast<T *>(channelBytes(index)); }
    template<class T> const T *channel(int index) const { return reinterpret_cast<const T *>(channelBytes(index)); }

    // The audio of the first channel buffer as bytes (for single-buffer formats such as
    // 16 kHz mono PCM16). Valid while the buffer lives and is not changed.
    QByteArrayView bytes() const;

private:
    void release();

    AudioFormat m_format;
    std::uint32_t m_frameCapacity = 0;
    std::uint32_t m_frameLength = 0;
    std::uint8_t *m_data = nullptr;
    std::shared_ptr<detail::AudioBufferPoolState> m_pool; // null: m_data is from the heap
};

} // namespace voxlane
