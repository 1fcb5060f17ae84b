#pragma once

#include "ViewModelTypes.h"

#include "model/VoxlaneSession.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

class TranscriptPersistenceWriter;

// What importing and exporting media need of the window: the store's owner, the session shown
// and its replacement, the account's state, the lines, banners and lists that report an import
// or export, the media waveform, and the file chooser. MainViewModelWorkspace implements it over
// the view model's state. Main thread only.
class MediaWorkspace
{
public:
    // ---- the store's owner: every write of a session goes there, in turn with its edits -------
    virtual TranscriptPersistenceWriter &storeOwner() = 0;

    // ---- the session shown ---------------------------------------------------------------------
    virtual const std::optional<VoxlaneSession> &playedSession() const = 0;
    // The shown session replaced by a newer copy of it.
    virtual void showChangedSession(const VoxlaneSession &session) = 0;
    // Recognition runs or starts in the session shown.
    virtual bool isRecognitionRunning() const = 0;
    // The session whose folder holds the recordings of `session` (a copy's are its source's).
    virtual QUuid recordingOwnerSessionID(const VoxlaneSession &session) const = 0;
    // The shown media session's waveform (empty: none).
    virtual void showMediaWaveform(const QList<double> &waveform) = 0;

    // ---- the account ---------------------------------------------------------------------------
    virtual bool isSignedIn() const = 0;
    // Grows with every change of the signed-in account: what an older generation started shows
    // nothing.
    virtual quint64 accountGeneration() const = 0;
    // An import added usage time to spend: the balance is read again.
    virtual void refreshBalance() = 0;

    // ---- reports -------------------------------------------------------------------------------
    virtual void showStatus(const QString &text, ApplicationStatusKind kind) = 0;
    virtual void showRecognitionStatus(const QString &text) = 0;
    // An error banner on the selected session.
    virtual void showErrorBanner(const QString &message) = 0;
    virtual void showSessionErrorBanner(const QString &message, const QUuid &sessionID) = 0;
    virtual void showSessionNotice(const QString &message, const QUuid &sessionID) = 0;
    // The sidebar's row of a session just written, then the list read again.
    virtual void showSessionRow(const VoxlaneSession &session) = 0;
    virtual void reloadSessionList() = 0;
    // The main window's media file chooser opens.
    virtual void presentMediaFileChooser() = 0;

protected:
    ~MediaWorkspace() = default;
};

} // namespace voxlane
