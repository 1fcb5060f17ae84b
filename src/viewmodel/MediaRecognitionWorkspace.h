#pragma once

#include "ViewModelTask.h"
#include "ViewModelTypes.h"

#include "model/VoxlaneSession.h"

#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

class TranscriptPersistenceWriter;

// What the file recognition of media sessions needs of the window: the store's owner, the session
// shown and its newer copies, the start tasks the window keeps for every kind of recognition,
// whether live runs go on, and the lines, banners and list that report a run.
// MainViewModelWorkspace implements it over the view model's state. Main thread only.
class MediaRecognitionWorkspace
{
public:
    // ---- the store's owner: every write of a session goes there, in turn with its edits -------
    virtual TranscriptPersistenceWriter &storeOwner() = 0;

    // ---- the session shown ---------------------------------------------------------------------
    virtual const std::optional<VoxlaneSession> &shownSession() const = 0;
    // The shown session replaced by a newer copy of it (its items as they were).
    virtual void showChangedSession(const VoxlaneSession &session) = 0;
    // The shown session replaced by a newer copy whose items changed (results, a clear).
    virtual void showRecognisedSession(const VoxlaneSession &session) = 0;
    // The shown session's file recognition has begun: the copy with its stored run, recognising,
    // no interim text.
    virtual void showFileRunStarted(const VoxlaneSession &session) = 0;

    // Every kind of playback stops (a file recognition does not run beside it).
    virtual void stopPlayback() = 0;

    // ---- the start tasks of every recognition, kept by the window ------------------------------
    virtual TaskHandle startTask(const QUuid &sessionID) const = 0;
    virtual void keepStartTask(const QUuid &sessionID, const TaskHandle &task) = 0;
    // Forgets the session's start task when it is still `task`.
    virtual void dropStartTask(const QUuid &sessionID, const TaskHandle &task) = 0;
    // A live run goes on (in any session).
    virtual bool hasLiveRuns() const = 0;

    // ---- reports -------------------------------------------------------------------------------
    virtual void showStatus(const QString &text, ApplicationStatusKind kind) = 0;
    virtual void showRecognitionStatus(const QString &text) = 0;
    // An error banner on the selected session.
    virtual void showErrorBanner(const QString &message) = 0;
    virtual void showSessionErrorBanner(const QString &message, const QUuid &sessionID) = 0;
    // The session's information banner (an error banner stays).
    virtual void removeSessionNotice(const QUuid &sessionID) = 0;
    // The sidebar's row of a session just written, then the list read again.
    virtual void showSessionRow(const VoxlaneSession &session) = 0;
    virtual void reloadSessionList() = 0;

protected:
    ~MediaRecognitionWorkspace() = default;
};

} // namespace voxlane
