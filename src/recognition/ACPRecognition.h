#pragma once

#include "model/TranscriptItem.h"

#include <QString>

#include <optional>

namespace voxlane {

// One final result of the speech service as it leaves the real-time client, on the session timeline.
// Split into transcript items by split() (ACPRecognitionSplit.h).
struct ACPRecognition {
    QString text;                  // the whole document's text; empty for a rejected result
    qint64 startMilliseconds = 0;  // on the session timeline
    qint64 endMilliseconds = 0;
    std::optional<double> confidence; // of the first result
    ACPRecognitionMetadata acp;    // everything the service said, on the session timeline

    friend bool operator==(const ACPRecognition &, const ACPRecognition &) = default;
};

} // namespace voxlane
