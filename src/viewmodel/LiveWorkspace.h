#pragma once

#include "ViewModelTypes.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// What live recognition needs of the window its runs are shown in: the status line, the banners,
// the shown session's recognition text and live levels, and the stop of a run. The view model
// implements it. Main thread only.
class LiveWorkspace
{
public:
    // ---- what the window shows of a run ----------------------------------------------------------
    virtual void showStatus(const QString &text, ApplicationStatusKind kind) = 0;
    // An error banner on the session (none: the banner shown while nothing is selected).
    virtual void showErrorBanner(const QString &message, const std::optional<QUuid> &sessionID) = 0;
    // The recognition line under the shown session's controls.
    virtual void showRecognitionStatusText(const QString &text) = 0;
    // The newest levels of one input of a session's run (the window keeps those of the shown
    // session only).
    virtual void showInputLevels(const QUuid &sessionID, const QUuid &inputID, const QList<double> &levels) = 0;

    // ---- the run's end ---------------------------------------------------------------------------
    // Starts the stop of the session's run and returns at once (the run's finishTask is set then).
    virtual void stopLiveRun(const QUuid &sessionID) = 0;

protected:
    ~LiveWorkspace() = default;
};

} // namespace voxlane
