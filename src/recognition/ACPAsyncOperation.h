#pragma once

#include "model/Cancellation.h"

#include <memory>

namespace voxlane {

// The cancellation of one asynchronous operation of a file recognition (an upload, a wait for a
// job): the operation's handler aborts its request, stops its sleep or the reading of its answer.
// Main thread only.
class ACPAsyncOperation : public Cancellation
{
};

using ACPAsyncOperationHandle = std::shared_ptr<ACPAsyncOperation>;

} // namespace voxlane
