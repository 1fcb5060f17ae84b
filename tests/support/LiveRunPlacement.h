#pragma once

// A live run placed by hand, without a capture: registered with the live recognition room as a
// run's set-up registers it (the window's recognising state follows), for tests of what reads
// the runs.

#include "viewmodel/LiveRecognition.h"
#include "viewmodel/MainViewModel.h"

#include <memory>

namespace voxlane::test {

inline LiveRecognitionContext &placeLiveRun(MainViewModel &model, const LiveRecognitionContext &context)
{
    auto placed = std::make_shared<LiveRecognitionContext>(context);
    model.liveRecognition().registerRun(placed);
    return *model.liveRecognition().run(context.sessionID);
}

} // namespace voxlane::test
