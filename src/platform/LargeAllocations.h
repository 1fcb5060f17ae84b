#pragma once

namespace voxlane {

// Makes every allocation of 128 KiB or more a mapping of its own, returned to the system when it is
// freed, for the rest of the process. By default the C library raises that bound to the largest
// block freed so far (up to 32 MiB): once a save had encoded and freed a document of a few
// megabytes, the next ones were taken from the heap, whose freed space between blocks still in use
// stays with the process. A long live run then grew by several times what its results keep.
// Called once at start; any thread.
void returnLargeAllocationsToTheSystem();

} // namespace voxlane
