#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace voxlane {

class DesktopSleepInhibitor;

// Keeps the machine awake while recognition runs: a system-sleep activity while a live session is
// shown running or any recognition runs, and a display-sleep activity while a live session runs.
// The two operations that begin and end an activity are bound by the owner; the default binding
// holds nothing on the platform, desktop() binds the desktop's inhibitors (DesktopSleepInhibitor).
//
// Main thread only.
class RecognitionSleepPreventionService
{
public:
    enum class ActivityOptions { preventSystemSleep, preventDisplaySleep };
    using ActivityToken = quint64;
    using BeginActivity = std::function<ActivityToken(ActivityOptions, const QString &reason)>;
    using EndActivity = std::function<void(ActivityToken)>;

    RecognitionSleepPreventionService(BeginActivity begin = {}, EndActivity end = {});
    // Bound to the desktop: logind's idle-sleep lock (or the screen saver's inhibition) and the
    // screen saver's inhibition for the display.
    static std::unique_ptr<RecognitionSleepPreventionService> desktop(std::shared_ptr<DesktopSleepInhibitor> inhibitor = {});
    ~RecognitionSleepPreventionService();
    RecognitionSleepPreventionService(const RecognitionSleepPreventionService &) = delete;
    RecognitionSleepPreventionService &operator=(const RecognitionSleepPreventionService &) = delete;

    // Holds the system-sleep activity while either flag is set and the display-sleep activity
    // while the first is set, beginning and ending them as the flags change.
    void update(bool showsLive, bool recognizing);

    std::optional<ActivityToken> systemSleepActivity() const { return m_systemSleepActivity; }
    std::optional<ActivityToken> displaySleepActivity() const { return m_displaySleepActivity; }

private:
    BeginActivity m_beginActivity;
    EndActivity m_endActivity;
    std::optional<ActivityToken> m_systemSleepActivity;
    std::optional<ActivityToken> m_displaySleepActivity;
    ActivityToken m_nextToken = 1; // tokens of the default binding
};

} // namespace voxlane
