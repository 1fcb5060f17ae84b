#pragma once

#include "ViewModelTask.h"
#include "ViewModelTypes.h"

#include "audio/AudioApplication.h"
#include "audio/AudioDevice.h"
#include "model/TranscriptItem.h"
#include "model/VoxlaneSession.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

class LiveSessionSaveCoordinator;
class TranscriptPersistenceWriter;

// What live recognition needs of the window its runs are shown in: the shown session and what it
// shows of a run, the status line and the banners, the session list, the audio sources it knows,
// the store's owner and the saver of live sessions, and the start tasks the window keeps.
// MainViewModelWorkspace implements it over the view model's state. Main thread only.
class LiveWorkspace
{
public:
    // ---- the shown session ------------------------------------------------------------------------
    virtual const std::optional<VoxlaneSession> &shownSession() const = 0;
    // The levels the window shows of the shown session's inputs.
    virtual const QHash<QUuid, QList<double>> &shownLevels() const = 0;
    // The recognition line under the shown session's controls.
    virtual QString recognitionStatusText() const = 0;
    virtual void showRecognitionStatusText(const QString &text) = 0;
    // A run being set up for the shown session: the session with the run's inputs, no interim
    // text, the levels kept for the inputs and the recognition line.
    virtual void showStartingRun(const VoxlaneSession &session, const QHash<QUuid, QList<double>> &levels,
                                 const QString &recognitionText) = 0;
    // The run's session as it stands, when shown: the session, its transcript and the recognition
    // line.
    virtual void showRun(const VoxlaneSession &session, const QString &recognitionText) = 0;
    // The run's session changed outside its transcript (a finished segment), when shown.
    virtual void showRunSession(const VoxlaneSession &session) = 0;
    // Appends a run's new utterances to the run's list. When the session is shown with that very
    // list, the window's copies let go of it for the append and take the longer list right after,
    // so that the append does not copy every utterance of the run. Returns what was shown before.
    struct ShownTranscript {
        bool isShown = false;
        qsizetype count = 0;
        std::optional<QUuid> lastID;
    };
    virtual ShownTranscript appendRunResults(const QUuid &sessionID, QList<TranscriptItem> &runTranscript,
                                             const QList<TranscriptItem> &items) = 0;
    // After appendRunResults and the save handed over: the session's list row (from the row as it
    // stood when it can be), and, when shown, the session with its transcript (appended to when it
    // was the run's).
    virtual void showRunResults(const VoxlaneSession &session, const QList<TranscriptItem> &items,
                                const ShownTranscript &before) = 0;
    // The interim texts of the run's inputs, when its session is shown.
    virtual void showInterimText(const QUuid &sessionID, const QHash<QUuid, QString> &texts) = 0;
    // An input of a run changed between capturing, failed and stopped.
    virtual void runInputsChanged() = 0;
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
    // Removes the selected session's banner when it is an error.
    virtual void removeSelectedErrorBanner() = 0;
    // A run's session written: its row in the session list.
    virtual void showSavedSession(const VoxlaneSession &session) = 0;
    // The session list read again from the store.
    virtual void reloadSessionList() = 0;
    // What caption output shows of a run changed.
    virtual void captionOutputChanged() = 0;

    // ---- the audio sources as last read ------------------------------------------------------------
    virtual const QList<AudioDevice> &inputDevices() const = 0;
    virtual const QList<AudioDevice> &outputDevices() const = 0;
    virtual const QList<AudioApplication> &applications() const = 0;

    // ---- the window's other work ------------------------------------------------------------------
    // The store's one owner (the edit writer's thread), which also reads documents still waiting.
    virtual TranscriptPersistenceWriter &storeOwner() = 0;
    // The saver of live sessions (through the edit writer, in turn with the session's edits).
    virtual LiveSessionSaveCoordinator &liveSaves() = 0;
    // The session's start task (a live start's or a file recognition's), or null.
    virtual TaskHandle startTask(const QUuid &sessionID) const = 0;
    // The window keeps a live start's task beside the file recognitions' (replacing one left by an
    // earlier start of the session), and lets it go when it is still the session's.
    virtual void keepStartTask(const QUuid &sessionID, const TaskHandle &task) = 0;
    virtual void dropStartTask(const QUuid &sessionID, const TaskHandle &task) = 0;
    // A recognition starting or running in any session (file recognitions included).
    virtual bool hasActiveRecognition() const = 0;

protected:
    ~LiveWorkspace() = default;
};

} // namespace voxlane
