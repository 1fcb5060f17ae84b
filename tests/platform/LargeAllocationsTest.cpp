// Large blocks stay mappings of their own after a larger one was freed, so that what they held
// goes back to the system when they are freed.

#include "platform/LargeAllocations.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdlib>
#include <cstring>

namespace large_allocations_test {
namespace {

// Bytes held in mappings of their own.
size_t mappedBytes()
{
    return mallinfo2().hblkhd;
}

// Whether a block of `size` freshly allocated is a mapping of its own.
bool isMapped(size_t size)
{
    const size_t before = mappedBytes();
    void *block = std::malloc(size);
    std::memset(block, 1, size);
    const bool mapped = mappedBytes() >= before + size;
    std::free(block);
    return mapped;
}

TEST(LargeAllocationsTest, BlocksBelowTheLargestFreedStayMappings)
{
    voxlane::returnLargeAllocationsToTheSystem();
    // A save's encoded document, freed.
    void *document = std::malloc(8 << 20);
    std::memset(document, 1, 8 << 20);
    std::free(document);

    for (const size_t size : {size_t(256) << 10, size_t(1) << 20, size_t(4) << 20})
        EXPECT_TRUE(isMapped(size)) << size << " bytes";
    EXPECT_FALSE(isMapped(16 << 10));
}

} // namespace
} // namespace large_allocations_test
