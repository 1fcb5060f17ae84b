#include "audio/AudioRingBuffer.h"

#include <gtest/gtest.h>

#include <numeric>
#include <thread>
#include <vector>

using namespace voxlane;

TEST(AudioRingBuffer, WrapsAroundAndRefusesWhatDoesNotFit)
{
    AudioRingBuffer<int> ring(6);
    EXPECT_EQ(ring.capacity(), 8u);
    const int first[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(ring.write(first, 5));
    int out[8] = {};
    EXPECT_EQ(ring.read(out, 3), 3u);
    EXPECT_EQ(std::vector<int>(out, out + 3), (std::vector<int>{1, 2, 3}));
    const int second[] = {6, 7, 8, 9, 10, 11};
    ASSERT_TRUE(ring.write(second, 6)); // wraps
    EXPECT_EQ(ring.writable(), 0u);
    EXPECT_FALSE(ring.write(second, 1)); // full: nothing written
    EXPECT_EQ(ring.peek(out, 8), 8u);
    EXPECT_EQ(std::vector<int>(out, out + 8), (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(ring.skip(2), 2u);
    EXPECT_EQ(ring.read(out, 10), 6u);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(ring.readable(), 0u);
}

TEST(AudioPacketRing, KeepsPacketBoundariesAcrossThreads)
{
    // One producer writes packets of varying sizes with running sample values; the consumer must
    // see the same packets, whole and in order, whatever the interleaving.
    AudioPacketRing ring(4096, 64);
    constexpr int kPackets = 20000;
    std::thread producer([&] {
        float value = 0;
        std::vector<float> packet;
        for (int i = 0; i < kPackets;) {
            const std::uint32_t size = 1 + std::uint32_t(i * 37 % 700);
            packet.resize(size);
            for (auto &sample : packet)
                sample = value++;
            if (ring.push(packet.data(), size, std::uint64_t(i))) {
                ++i;
            } else {
                value -= float(size);
                std::this_thread::yield();
            }
        }
    });
    float expected = 0;
    std::vector<float> samples(1024);
    for (int i = 0; i < kPackets;) {
        AudioPacketRing::Header header;
        if (!ring.front(header)) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(header.timeNs, std::uint64_t(i));
        ASSERT_EQ(header.sampleCount, 1 + std::uint32_t(i * 37 % 700));
        ring.pop(header, samples.data());
        for (std::uint32_t k = 0; k < header.sampleCount; ++k)
            ASSERT_EQ(samples[k], expected++);
        ++i;
    }
    producer.join();
}
