/*
 * Takes one integer ring through filling, a partial read, wrapping, refusal, peeking and skipping;
 * each step relies on what the previous one left queued.
 */
#include "audio/AudioRingBuffer.h"

#include <gtest/gtest.h>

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
    // Two of the first five values remain, so six more fill all eight slots.
    ASSERT_TRUE(ring.write(second, 6)); // wraps
    EXPECT_EQ(ring.writable(), 0u);
    EXPECT_FALSE(ring.write(second, 1)); // full: nothing written
    EXPECT_EQ(ring.peek(out, 8), 8u);
    EXPECT_EQ(std::vector<int>(out, out + 8), (std::vector<int>{4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(ring.skip(2), 2u);
    // Asking for more than is queued returns just the remaining six.
    EXPECT_EQ(ring.read(out, 10), 6u);
    EXPECT_EQ(out[0], 6);
    EXPECT_EQ(ring.readable(), 0u);
}
