#pragma once

#include "ViewModelTask.h"

#include "backend/CreditRecords.h"
#include "model/InputConfiguration.h"
#include "model/SessionSummary.h"
#include "model/TranscriptItem.h"
#include "model/VoxlaneSession.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <memory>
#include <optional>
#include <utility>

namespace voxlane {

struct LiveRecognitionContext;

// What the start/stop control needs of the window: the shown session with its items and inputs,
// whether it recognises, the account, the balance, the import, the translations and the live runs
// and starts, and the banner that says why a start is refused. MainViewModelWorkspace implements
// it over the view model's state. Main thread only.
class RecognitionControlWorkspace
{
public:
    // ---- the shown session ------------------------------------------------------------------------
    virtual const std::optional<VoxlaneSession> &shownSession() const = 0;
    virtual const QList<TranscriptItem> &shownItems() const = 0;
    // The session chosen in the sidebar (it may still be being read).
    virtual std::optional<QUuid> chosenSessionID() const = 0;
    // A chosen session is being read: the shown one is about to go.
    virtual bool isOpeningSession() const = 0;
    // The shown session recognises (or its recognition is being started).
    virtual bool isRecognitionRunning() const = 0;
    // Its inputs, and those whose source is present now.
    virtual const QList<InputConfiguration> &shownInputs() const = 0;
    virtual QList<InputConfiguration> usableInputs() const = 0;
    // The subtitle and translation children of a session (listed, then archived).
    virtual QList<SessionSummary> childSessionSummaries(const QUuid &sessionID) const = 0;

    // ---- the account, the balance, the import and the translations ------------------------------
    virtual bool isSignedIn() const = 0;
    // A sign-in restore or another account request is under way.
    virtual bool isAccountBusy() const = 0;
    virtual const std::optional<CreditBalance> &creditBalance() const = 0;
    virtual bool isCreditBalanceLoading() const = 0;
    virtual bool isImportingMedia() const = 0;
    // The sessions being translated formally now.
    virtual const QSet<QUuid> &translatingSessionIDs() const = 0;

    // ---- live runs and starts ----------------------------------------------------------------------
    // The live run of a session, or null.
    virtual std::shared_ptr<LiveRecognitionContext> liveRun(const QUuid &sessionID) const = 0;
    virtual bool isStartingRun(const QUuid &sessionID) const = 0;
    // The start task of a session (live or file), or null.
    virtual TaskHandle startTask(const QUuid &sessionID) const = 0;
    // The inputs of a session's run that capture, and those of them whose capture failed.
    virtual std::pair<QSet<QUuid>, QSet<QUuid>> runInputStatus(const QUuid &sessionID) const = 0;

    // ---- reports -------------------------------------------------------------------------------------
    // An error banner on the given session (none: the banner shown while nothing is selected).
    virtual void showErrorBanner(const QString &message, const std::optional<QUuid> &sessionID) = 0;

protected:
    ~RecognitionControlWorkspace() = default;
};

} // namespace voxlane
