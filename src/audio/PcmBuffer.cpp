/*
 * Provides the memory behind PCM audio: formats, a pool of aligned blocks, and buffers that own
 * either a pool block or a heap allocation. PcmBuffer::make() chooses the source and records it in
 * m_pool, and release() reads m_pool to return the memory the same way. Buffers share the pool's
 * state by shared_ptr, so a block can still be given back after the AudioBufferPool object is
 * gone. The free list is the only state shared between threads, and its mutex guards it.
 */
#include "PcmBuffer.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace voxlane {

int AudioFormat::bytesPerSample() const
{
    switch (sampleFormat) {
    case SampleFormat::Float32: return 4;
    case SampleFormat::Float64: return 8;
    case SampleFormat::Int16: return 2;
    case SampleFormat::Int32: return 4;
    }
    // Reached only for a value outside the enum; PcmBuffer::make() refuses a format with 0 bytes
    // per sample.
    return 0;
}

AudioFormat AudioFormat::float32(double sampleRate, int channelCount)
{
    return {SampleFormat::Float32, sampleRate, channelCount, false};
}

AudioFormat AudioFormat::pcm16kMono()
{
    return {SampleFormat::Int16, 16000, 1, true};
}

namespace detail {

struct AudioBufferPoolState
{
    // Blocks are spaced by the size rounded up to 64: blocks of 100 bytes lie 128 apart, while
    // blockBytes stays 100.
    AudioBufferPoolState(std::size_t bytes, int count) : blockBytes(bytes)
    {
        // Blocks are 64-byte aligned so that sample data suits any SIMD load.
        const std::size_t stride = (bytes + 63) / 64 * 64;
        memory.reset(static_cast<std::uint8_t *>(::operator new(stride * std::size_t(count), std::align_val_t(64))));
        // Reserving room for all blocks here is what keeps push_back in giveBack() from
        // allocating.
        freeBlocks.reserve(std::size_t(count));
        // Filled from the last block to the first, so that take(), which pops from the back,
        // starts with the lowest address.
        for (int i = count - 1; i >= 0; --i)
            freeBlocks.push_back(memory.get() + stride * std::size_t(i));
    }

    struct AlignedDelete
    {
        void operator()(std::uint8_t *p) const { ::operator delete(p, std::align_val_t(64)); }
    };

    const std::size_t blockBytes;
    std::unique_ptr<std::uint8_t, AlignedDelete> memory;
    std::mutex mutex;                     // guards freeBlocks
    std::vector<std::uint8_t *> freeBlocks; // never grows past its reserved size

    // Returns null when every block is in use; make() then falls back to the heap.
    std::uint8_t *take()
    {
        std::lock_guard lock(mutex);
        if (freeBlocks.empty())
            return nullptr;
        std::uint8_t *block = freeBlocks.back();
        freeBlocks.pop_back();
        return block;
    }
    void giveBack(std::uint8_t *block)
    {
        std::lock_guard lock(mutex);
        freeBlocks.push_back(block);
    }
};

} // namespace detail

AudioBufferPool::AudioBufferPool(std::size_t blockBytes, int blockCount)
    : m_state(std::make_shared<detail::AudioBufferPoolState>(blockBytes, blockCount))
{
}

std::size_t AudioBufferPool::blockBytes() const
{
    return m_state->blockBytes;
}

int AudioBufferPool::freeBlockCount() const
{
    // The count may be out of date as soon as the lock is released.
    std::lock_guard lock(m_state->mutex);
    return int(m_state->freeBlocks.size());
}

PcmBuffer::PcmBuffer(PcmBuffer &&other) noexcept
    : m_format(other.m_format), m_frameCapacity(other.m_frameCapacity), m_frameLength(other.m_frameLength),
      m_data(other.m_data), m_pool(std::move(other.m_pool))
{
    // Without this both buffers would release the same memory.
    other.m_data = nullptr;
    other.m_frameCapacity = other.m_frameLength = 0;
}

PcmBuffer &PcmBuffer::operator=(PcmBuffer &&other) noexcept
{
    if (this != &other) {
        release();
        m_format = other.m_format;
        m_frameCapacity = other.m_frameCapacity;
        m_frameLength = other.m_frameLength;
        m_data = other.m_data;
        m_pool = std::move(other.m_pool);
        other.m_data = nullptr;
        other.m_frameCapacity = other.m_frameLength = 0;
    }
    return *this;
}

PcmBuffer::~PcmBuffer()
{
    release();
}

void PcmBuffer::release()
{
    if (!m_data)
        return;
    // The pool reference is dropped only after giveBack() has returned, because it may be the last
    // one keeping the mutex and the block memory alive.
    if (m_pool)
        m_pool->giveBack(m_data);
    else
        ::operator delete(m_data, std::align_val_t(64));
    m_data = nullptr;
    m_pool.reset();
}

PcmBuffer PcmBuffer::make(const AudioFormat &format, std::uint32_t frameCapacity, AudioBufferPool *pool)
{
    PcmBuffer buffer;
    if (!format.isValid() || frameCapacity == 0 || format.bytesPerSample() == 0)
        return buffer;
    // 480 frames of stereo Float32 take 480 * 4 * 2 = 3840 bytes. The 32-bit limit below matches
    // channelByteSize() and channelByteCapacity(), which multiply in 32 bits.
    const std::size_t total = std::size_t(frameCapacity) * std::size_t(format.bytesPerSample()) * std::size_t(format.channelCount);
    if (total > 0xFFFFFFFFu)
        return buffer;
    if (pool && pool->m_state->blockBytes >= total) {
        if (std::uint8_t *block = pool->m_state->take()) {
            buffer.m_data = block;
            buffer.m_pool = pool->m_state;
        }
    }
    if (!buffer.m_data)
        buffer.m_data = static_cast<std::uint8_t *>(::operator new(total, std::align_val_t(64)));
    // A reused pool block still holds earlier audio; only the part this buffer uses is cleared.
    std::memset(buffer.m_data, 0, total);
    buffer.m_format = format;
    buffer.m_frameCapacity = frameCapacity;
    return buffer;
}

bool PcmBuffer::setFrameLength(std::uint32_t frames)
{
    if (frames > m_frameCapacity)
        return false;
    m_frameLength = frames;
    return true;
}

std::uint8_t *PcmBuffer::channelBytes(int index)
{
    if (isNull() || index < 0 || index >= channelBufferCount())
        return nullptr;
    // Planar channels are spaced by capacity, not by length, so setFrameLength() does not move
    // them. With capacity 480 in Float32, channel 1 starts at byte 1920 however many frames are
    // filled.
    return m_data + std::size_t(index) * channelByteCapacity();
}

const std::uint8_t *PcmBuffer::channelBytes(int index) const
{
    return const_cast<PcmBuffer *>(this)->channelBytes(index);
}

std::uint32_t PcmBuffer::channelByteSize() const
{
    return isNull() ? 0 : m_frameLength * std::uint32_t(m_format.bytesPerChannelBufferFrame());
}

std::uint32_t PcmBuffer::channelByteCapacity() const
{
    return isNull() ? 0 : m_frameCapacity * std::uint32_t(m_format.bytesPerChannelBufferFrame());
}

QByteArrayView PcmBuffer::bytes() const
{
    if (isNull())
        return {};
    return QByteArrayView(reinterpret_cast<const char *>(m_data), qsizetype(channelByteSize()));
}

} // namespace voxlane
