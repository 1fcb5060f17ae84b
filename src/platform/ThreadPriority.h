#pragma once

namespace voxlane {

// The threads that carry captured audio towards its file (an input's "capture-input" worker and a
// recorder's "audio-recording" thread) need a few milliseconds of processor time every few tens
// of milliseconds. Beside busy processes of the same priority the scheduler hands them a slice
// and then leaves them waiting for tens of milliseconds at a time, and audio piles up in their
// queues, where a kill of the program loses it. Raised above ordinary work, they are run as soon
// as their audio comes; they use little time, so nothing else is held back.
//
// Raises the calling thread to the nice level below, where the system allows it (the process has
// CAP_SYS_NICE, or its RLIMIT_NICE allows the level, as a desktop's limits for its audio group
// commonly do); otherwise leaves it as it is. Returns whether the thread now runs at that level.
// Only the calling thread is changed, never the process.
inline constexpr int raisedThreadNiceLevel = -10;
bool raiseCurrentThreadPriority();
// A thread starts at the level of the thread that started it: a helper thread that a raised thread
// may start (a recorder's segment finisher, its file syncs) puts itself back at the process's own
// level with this, first thing.
void lowerCurrentThreadToProcessPriority();

} // namespace voxlane
