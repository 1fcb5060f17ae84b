#pragma once

#include "ViewModelTask.h"
#include "ViewModelTypes.h"

#include "model/VoxlaneSession.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

class LiveSessionSaveCoordinator;

// What live recognition needs of the window its runs are shown in: the shown session and what it
// shows of a run, the status line and the banners, the saver of live sessions, and the start tasks
// the window keeps. The view model implements it. Main thread only.
class LiveWorkspace
{
public:
    // ---- the shown session ------------------------------------------------------------------------
    virtual const std::optional<VoxlaneSession> &shownSession() const = 0;
    // The recognition line under the shown session's controls.
    virtual void showRecognitionStatusText(const QString &text) = 0;
    // The newest levels of one input of a session's run (the window keeps those of the shown
    // session only).
    virtual void showInputLevels(const QUuid &sessionID, const QUuid &inputID, const QList<double> &levels) = 0;
    // A stopped run's session as saved: its levels kept for the session, and, when it is shown,
    // the session, its inputs, transcript, strips and timeline as they are now.
    virtual void showStoppedRun(const VoxlaneSession &session, const QHash<QUuid, QList<double>> &levels) = 0;
    // A rolled-back run's session, when it is shown (no interim text and no levels).
    virtual void showRolledBackRun(const VoxlaneSession &session) = 0;

    // ---- the status line, banners, list and caption output -------------------------------------------
    virtual void showStatus(const QString &text, ApplicationStatusKind kind) = 0;
    // An error banner on the session (none: the banner shown while nothing is selected).
    virtual void showErrorBanner(const QString &message, const std::optional<QUuid> &sessionID) = 0;
    virtual void showErrorBannerOnSelectedSession(const QString &message) = 0;
    // Removes the session's error banner when its text starts with `prefix`.
    virtual void removeErrorBanner(const QUuid &sessionID, const QString &prefix) = 0;
    // A run's session written: its row in the session list.
    virtual void showSavedSession(const VoxlaneSession &session) = 0;
    // What caption output shows of a run changed.
    virtual void captionOutputChanged() = 0;

    // ---- the window's other work ------------------------------------------------------------------
    // The saver of live sessions (through the edit writer, in turn with the session's edits).
    virtual LiveSessionSaveCoordinator &liveSaves() = 0;
    // The session's start task (a live start's or a file recognition's), or null.
    virtual TaskHandle startTask(const QUuid &sessionID) const = 0;
    // A recognition starting or running in any session (file recognitions included).
    virtual bool hasActiveRecognition() const = 0;

protected:
    ~LiveWorkspace() = default;
};

} // namespace voxlane
