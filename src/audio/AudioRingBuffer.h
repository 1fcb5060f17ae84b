#pragma once

#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

namespace voxlane {

// A lock-free ring for exactly one producer thread and one consumer thread, of trivially copyable
// elements. Neither side ever blocks or allocates; a write that does not fit fails whole.
//
// Threads: write()/writable() on the producer thread only; read()/peek()/skip()/readable() on the
// consumer thread only.
template<class T>
class AudioRingBuffer
{
    static_assert(std::is_trivially_copyable_v<T>);

public:
    // The capacity is `minimumCapacity` rounded up to a power of two.
    explicit AudioRingBuffer(std::size_t minimumCapacity)
        : m_capacity(std::bit_ceil(std::max<std::size_t>(minimumCapacity, 2))), m_mask(m_capacity - 1),
          m_items(std::make_unique<T[]>(m_capacity))
    {
    }

    std::size_t capacity() const { return m_capacity; }

    std::size_t writable() const
    {
        return m_capacity - (m_head.load(std::memory_order_relaxed) - m_tail.load(std::memory_order_acquire));
    }
    std::size_t readable() const
    {
        return m_head.load(std::memory_order_acquire) - m_tail.load(std::memory_order_relaxed);
    }

    // Appends all `count` items, or nothing when they do not fit.
    bool write(const T *items, std::size_t count)
    {
        const std::size_t head = m_head.load(std::memory_order_relaxed);
        if (m_capacity - (head - m_tail.load(std::memory_order_acquire)) < count)
            return false;
        copyIn(head, items, count);
        m_head.store(head + count, std::memory_order_release);
        return true;
    }

    // Takes up to `count` items; returns how many.
    std::size_t read(T *out, std::size_t count)
    {
        const std::size_t n = peek(out, count);
        m_tail.store(m_tail.load(std::memory_order_relaxed) + n, std::memory_order_release);
        return n;
    }

    // Copies up to `count` items without taking them.
    std::size_t peek(T *out, std::size_t count) const
    {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        const std::size_t n = std::min(count, m_head.load(std::memory_order_acquire) - tail);
        const std::size_t start = tail & m_mask;
        const std::size_t first = std::min(n, m_capacity - start);
        std::memcpy(out, m_items.get() + start, first * sizeof(T));
        std::memcpy(out + first, m_items.get(), (n - first) * sizeof(T));
        return n;
    }

    // Drops up to `count` items; returns how many.
    std::size_t skip(std::size_t count)
    {
        const std::size_t tail = m_tail.load(std::memory_order_relaxed);
        const std::size_t n = std::min(count, m_head.load(std::memory_order_acquire) - tail);
        m_tail.store(tail + n, std::memory_order_release);
        return n;
    }

private:
    void copyIn(std::size_t head, const T *items, std::size_t count)
    {
        const std::size_t start = head & m_mask;
        const std::size_t first = std::min(count, m_capacity - start);
        std::memcpy(m_items.get() + start, items, first * sizeof(T));
        std::memcpy(m_items.get(), items + first, (count - first) * sizeof(T));
    }

    const std::size_t m_capacity;
    const std::size_t m_mask;
    std::unique_ptr<T[]> m_items;
    // Positions count items ever written / read; their difference is the fill.
    alignas(64) std::atomic<std::size_t> m_head{0}; // written by the producer
    alignas(64) std::atomic<std::size_t> m_tail{0}; // written by the consumer
};

} // namespace voxlane
