#pragma once

#include "ViewModelTypes.h"

#include "model/InputConfiguration.h"
#include "model/SessionStoreError.h"
#include "model/VoxlaneSession.h"

#include "audio/AudioDevice.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace voxlane {

class TranscriptPersistenceWriter;
struct LiveRecognitionContext;
struct SessionListing;

// What the launch's opening of the store and of its first session asks of the window: the store's
// owner, the sidebar's list, the shown session and how a session read is shown. MainViewModelWorkspace
// implements it over the view model's state. Main thread only.
class LaunchOpeningWorkspace
{
public:
    virtual TranscriptPersistenceWriter &storeOwner() = 0;
    // The number of the latest selection of a session: a launch read taken after a selection is
    // dropped. Read on the store's owner too (through LatestRequest), so it is handed out by reference.
    virtual quint64 &latestSelection() = 0;

    // ---- the sidebar's list ----------------------------------------------------------------------
    // The rows read so far while the launch activates the account: the list shown lets go of them
    // first, so that the next batch is added in place, then shows them again.
    virtual void letGoOfShownList() = 0;
    virtual void showListing(const SessionListing &listing) = 0;
    // A listing read on the store's owner shown; a list still being read (maybe older) is read again.
    virtual void showListingRead(const SessionListing &listing) = 0;
    virtual void showSessionRow(const VoxlaneSession &session) = 0;
    virtual void reloadSessionList() = 0;

    // ---- the shown session -------------------------------------------------------------------------
    virtual const std::optional<VoxlaneSession> &shownSession() const = 0;
    virtual bool isShowingSession() const = 0;
    virtual std::optional<QUuid> chosenSessionID() const = 0;
    // The running copy of a session a live run of this program holds, or none.
    virtual std::shared_ptr<LiveRecognitionContext> liveRun(const QUuid &sessionID) const = 0;
    // The inputs the strip shows and the microphones the system offers (a default session's inputs).
    virtual const QList<InputConfiguration> &shownInputs() const = 0;
    virtual const QList<AudioDevice> &inputDevices() const = 0;

    // ---- showing a session read or made ------------------------------------------------------------
    // The session read on the store's owner opened there: a document handed over since the read
    // written, work an earlier run left marked as running closed, and with `remembers` the choice
    // remembered for the account; `done` gets the session to show and the outcome of the choice.
    virtual void openReadSession(
        const VoxlaneSession &read, bool remembers,
        std::function<void(const VoxlaneSession &shown, const SessionStoreStatus &remembered)> done) = 0;
    // Makes the session shown with the listing the sidebar shows now (refused for a session that
    // may not be shown).
    virtual void activateListedSession(const VoxlaneSession &session, const SessionListing &listing) = 0;
    // Writes a new session and remembers it as the account's shown one on the store's owner.
    virtual void saveAndRememberSession(
        const VoxlaneSession &session,
        std::function<void(const SessionStoreStatus &saved, const SessionStoreStatus &remembered)> done) = 0;
    // Shows a session written with its choice remembered (refused with a banner when the choice
    // could not be remembered).
    virtual void activateRememberedSession(const VoxlaneSession &session, const SessionStoreStatus &remembered) = 0;

    // ---- status and banners ------------------------------------------------------------------------
    virtual void showStatus(const QString &text, ApplicationStatusKind kind) = 0;
    virtual void showErrorBanner(const QString &message, const std::optional<QUuid> &sessionID) = 0;
    // An error banner on the selected session.
    virtual void showErrorBanner(const QString &message) = 0;

    // A step of the launch's opening ended: what waited for the launch's account runs once it is
    // settled.
    virtual void settleLaunchStoreOpening() = 0;

protected:
    ~LaunchOpeningWorkspace() = default;
};

} // namespace voxlane
