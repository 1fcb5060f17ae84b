/*
 * Provides the one shared notification object, built on first use.
 */
#include "TranscriptNotifications.h"

namespace voxlane {

TranscriptNotifications &TranscriptNotifications::shared()
{
    static TranscriptNotifications notifications;
    return notifications;
}

} // namespace voxlane
