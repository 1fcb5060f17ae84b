#pragma once

#include "MCPSnapshot.h"
#include "ViewModelTypes.h"

#include "audio/AudioApplication.h"
#include "audio/AudioDevice.h"
#include "model/InputConfiguration.h"
#include "model/SessionStoreError.h"
#include "model/VoxlaneSession.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace voxlane {

class TranscriptChangeLog;
class TranscriptPersistenceWriter;

// What the bridge's side of the window needs of it: what the snapshot shows, the shown and listed
// sessions, the window's own operations the commands carry out (so that the window shows what
// they did), the audio source lists, the status line and the store's owner. MainViewModelWorkspace
// implements it over the view model's state. Main thread only.
class MCPBridgeWorkspace
{
public:
    // ---- what the snapshot shows ---------------------------------------------------------------
    // The window's part of the snapshot: the status lines and whether recognition runs, and with
    // `withSessions` the list, the selection and the shown session with its transcript in display
    // order; the account's and the usage time's parts are left as they are.
    virtual MCPAppSnapshot windowSnapshot(bool withSessions) const = 0;
    // The changes of the shown transcript (the bridge encodes only what was appended since the
    // snapshot it wrote last).
    virtual const TranscriptChangeLog &transcriptChanges() const = 0;
    // A sign-in restore is under way: the account is not shared yet.
    virtual bool isRestoringAccount() const = 0;

    // ---- the sessions --------------------------------------------------------------------------
    virtual const std::optional<VoxlaneSession> &shownSession() const = 0;
    virtual std::optional<QUuid> chosenSessionID() const = 0;
    // The session list (not the archive) has a row for the session.
    virtual bool isListedSession(const QUuid &sessionID) const = 0;
    // Signed in, no sign-in restore, no account request and no media import running.
    virtual bool maySessionsChange() const = 0;
    // The sidebar's choice of a session; `opened` is called (queued) once the selection has ended,
    // whether the session was shown or not.
    virtual void chooseSession(const QUuid &sessionID, std::function<void()> opened) = 0;
    // Writes a new session and remembers it as the account's shown one on the store's owner;
    // `done` gets, on this thread, the outcome of the write and that of the choice.
    virtual void saveAndRememberSession(
        const VoxlaneSession &session,
        std::function<void(const SessionStoreStatus &saved, const SessionStoreStatus &remembered)> done) = 0;
    // Shows a session written with its choice remembered (refused with a banner when the choice
    // could not be remembered) and gives it its row.
    virtual void showRememberedSession(const VoxlaneSession &session, const SessionStoreStatus &remembered) = 0;
    virtual void reloadSessionList() = 0;
    // The new-session sheet opens for a media session (with the title, when given); false when it
    // cannot open now.
    virtual bool presentNewMediaSessionSheet(const std::optional<QString> &title) = 0;

    // ---- recognition of the shown session --------------------------------------------------------
    virtual bool isRecognitionRunning() const = 0;
    virtual bool mayRecognitionStart() const = 0;
    // The window's start and stop of the shown session's recognition (its refusals are banners).
    virtual void startShownRecognition() = 0;
    virtual void stopShownRecognition() = 0;

    // ---- inputs and audio sources --------------------------------------------------------------
    // The inputs of the shown session, as a new live session takes them over.
    virtual const QList<InputConfiguration> &shownInputs() const = 0;
    virtual const QList<AudioDevice> &inputDevices() const = 0;
    virtual const QList<AudioApplication> &applications() const = 0;
    // Reads the source lists again off this thread; `then` runs here once they are taken in.
    virtual void readAudioSources(std::function<void()> then) = 0;

    // ---- reports and the store ---------------------------------------------------------------
    virtual void showStatus(const QString &text, ApplicationStatusKind kind) = 0;
    // Every read of a session goes there, in turn with its edits.
    virtual TranscriptPersistenceWriter &storeOwner() = 0;

protected:
    ~MCPBridgeWorkspace() = default;
};

} // namespace voxlane
