// The least the start request must do until the live start path is built: a start is refused
// with its banner (there is no start task yet). The live start replaces this file; keep the call.

#include "MainViewModel.h"

namespace voxlane {

void MainViewModel::startRecognition(bool /*rerecognitionConfirmed*/, bool /*fileUsageConfirmed*/)
{
    showRecognitionUnavailableBanner();
}

} // namespace voxlane
