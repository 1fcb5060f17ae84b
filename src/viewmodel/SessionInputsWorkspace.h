#pragma once

#include "model/SessionSummary.h"
#include "model/VoxlaneSession.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>

namespace voxlane {

class LiveSessionSaveCoordinator;
class TranscriptPersistenceWriter;
struct LiveRecognitionContext;

// What the input strip needs of the window it edits: the shown session and whether it
// recognises, its live run, how a changed session is shown, the status line and banners, and the
// store's owner and the saver of live sessions. MainViewModelWorkspace implements it over the view
// model's state. Main thread only.
class SessionInputsWorkspace
{
public:
    // ---- the shown session ------------------------------------------------------------------------
    virtual const std::optional<VoxlaneSession> &shownSession() const = 0;
    // The session chosen in the sidebar (it may still be being read).
    virtual std::optional<QUuid> chosenSessionID() const = 0;
    // The shown session recognises (or its recognition is being started).
    virtual bool isRecognitionRunning() const = 0;
    // The live run of a session, or null.
    virtual std::shared_ptr<LiveRecognitionContext> liveRun(const QUuid &sessionID) const = 0;

    // ---- showing what changed ---------------------------------------------------------------------
    // The shown session with changed inputs (its transcript unchanged).
    virtual void showChangedSession(const VoxlaneSession &session) = 0;
    // The shown session with an input's new colour: its transcript and strips as well.
    virtual void showRecolouredSession(const VoxlaneSession &session) = 0;
    // The interim texts of the shown session's run.
    virtual void showInterimText(const QUuid &sessionID, const QHash<QUuid, QString> &texts) = 0;
    // What caption output shows of the shown session changed.
    virtual void captionOutputChanged() = 0;
    // The store's list as a write left it, taken with the archive the window shows.
    virtual void showStoredList(const QList<SessionSummary> &summaries) = 0;
    virtual void showRecognitionStatusText(const QString &text) = 0;
    virtual void showErrorBannerOnSelectedSession(const QString &message) = 0;

    // ---- the window's other work ------------------------------------------------------------------
    // The store's one owner (the edit writer's thread).
    virtual TranscriptPersistenceWriter &storeOwner() = 0;
    // The saver of live sessions (through the edit writer, in turn with the session's edits).
    virtual LiveSessionSaveCoordinator &liveSaves() = 0;

protected:
    ~SessionInputsWorkspace() = default;
};

} // namespace voxlane
