#include "LargeAllocations.h"

#include <malloc.h>

namespace voxlane {

void returnLargeAllocationsToTheSystem()
{
    // Setting the bound keeps it where it is set (the C library no longer moves it, nor the bound
    // above which the heap's free top is given back, which stays at its default).
    constexpr int kBound = 128 * 1024;
    mallopt(M_MMAP_THRESHOLD, kBound);
}

} // namespace voxlane
