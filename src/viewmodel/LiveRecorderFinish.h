#pragma once

#include "LiveRecognitionContext.h"

#include <functional>

namespace voxlane {

// The recorders' part of a live run's stop, without waiting: ends the silence filling, then has
// every recorder of the context write what it still holds and finish its file, all at once, each
// on its own thread. `done` runs on the main thread (by queued call) once all have finished; the
// recorders stay in the context, and finishing them again returns their figures at once.
// Main thread.
void finishRecordersInBackground(LiveRecognitionContext &context, std::function<void()> done);

} // namespace voxlane
