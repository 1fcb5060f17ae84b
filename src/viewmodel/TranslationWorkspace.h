#pragma once

#include "ViewModelTypes.h"

#include "model/SessionSummary.h"
#include "model/VoxlaneSession.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace voxlane {

class LiveSessionSaveCoordinator;
class TranscriptPersistenceWriter;
struct LiveRecognitionContext;

// What translation needs of the window beyond the account's token: the store's owner and the
// saver of live sessions, the shown session and the running copies its results join, the
// sidebar's list, the captions, the balance, the status line and banners. MainViewModelWorkspace
// implements it over the view model's state. Main thread only.
class TranslationWorkspace
{
public:
    // ---- where sessions are written ------------------------------------------------------------
    // The store's one owner (the edit writer's thread): every read and write of a session.
    virtual TranscriptPersistenceWriter &storeOwner() = 0;
    // Writes the running copies of live sessions.
    virtual LiveSessionSaveCoordinator &liveSaves() = 0;

    // ---- the account ---------------------------------------------------------------------------
    // The launch restore refreshes the sign-in now.
    virtual bool isRestoringAccount() const = 0;

    // ---- sessions ------------------------------------------------------------------------------
    // The session shown, with what is not saved yet.
    virtual const std::optional<VoxlaneSession> &shownSession() const = 0;
    // Shows this copy of the shown session (the content revision counts it).
    virtual void showChangedSession(const VoxlaneSession &session) = 0;
    // Opens a session as the sidebar would.
    virtual void openSession(const VoxlaneSession &session) = 0;
    // The running copy of a session a live run of this program holds, or none.
    virtual std::shared_ptr<LiveRecognitionContext> liveRun(const QUuid &sessionID) const = 0;
    // A recognition runs or starts in the session.
    virtual bool isRecognizingSession(const QUuid &sessionID) const = 0;

    // ---- the sidebar's list --------------------------------------------------------------------
    virtual const QList<SessionSummary> &listedSessions() const = 0;
    virtual void reloadSessionList() = 0;
    // The row of a session just written.
    virtual void showSessionRow(const VoxlaneSession &session) = 0;
    // The list the edit writer read after its write.
    virtual void showStoredList(const QList<SessionSummary> &summaries) = 0;

    // ---- reports -------------------------------------------------------------------------------
    // What the caption output shows changed.
    virtual void captionOutputChanged() = 0;
    // A translation used up time: the usage balance is read again.
    virtual void refreshBalance() = 0;
    virtual void showStatus(const QString &text, ApplicationStatusKind kind) = 0;
    // An error banner on the selected session.
    virtual void showErrorBanner(const QString &message) = 0;

protected:
    ~TranslationWorkspace() = default;
};

} // namespace voxlane
