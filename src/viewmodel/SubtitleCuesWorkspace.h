#pragma once

#include "ViewModelTypes.h"

#include "model/SessionStoreError.h"
#include "model/TranscriptChange.h"
#include "model/TranscriptEditHistory.h"
#include "model/TranscriptItem.h"
#include "model/VoxlaneSession.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace voxlane {

class TranscriptPersistenceWriter;

// What the cue edits of subtitle sessions and the subtitle-edit copies need of the window: the
// shown session with its items, whether they may be edited now, the edit that replaces them (one
// undo step, then the background save), the store's owner, the new session shown once written,
// and the status line and banners. MainViewModelWorkspace implements it over the view model's
// state. Main thread only.
class SubtitleCuesWorkspace
{
public:
    // ---- the session shown and its items ------------------------------------------------------
    virtual bool isSignedIn() const = 0;
    virtual const std::optional<VoxlaneSession> &shownSession() const = 0;
    // Its items as held (the order they were received or edited in), and in display order.
    virtual const QList<TranscriptItem> &shownItems() const = 0;
    virtual QList<TranscriptItem> shownItemsInOrder() const = 0;
    // Any recognition running (no cue is edited then).
    virtual bool isRecognitionRunning() const = 0;
    // The shown items may be edited: no recognition runs and the session is not being translated.
    virtual bool mayEditShownItems() const = 0;

    // ---- edits of the shown items ---------------------------------------------------------------
    // The shown items become `items` (`change` says how they differ), `undoStep` is recorded as
    // one step of the session's undo history, and the session is saved on the store's owner;
    // `savedMessage` is the status once it is written.
    virtual void replaceShownItems(QList<TranscriptItem> items, TranscriptChange change,
                                   const TranscriptSessionHistory::Change &undoStep, const QString &savedMessage) = 0;
    // Undoes the shown session's last edit; the item to focus.
    virtual std::optional<QUuid> undoShownItemsEdit() = 0;
    virtual void stopPlayback() = 0;

    // ---- new sessions made from another --------------------------------------------------------
    // Sessions may be changed (signed in, nothing holds the list) and this one is neither
    // recognised nor translated.
    virtual bool mayCopySession(const QUuid &sessionID) const = 0;
    // Every read and write of a session goes there, in turn with its edits.
    virtual TranscriptPersistenceWriter &storeOwner() = 0;
    // Writes a new session and remembers it as the account's shown one on the store's owner;
    // `done` gets, on this thread, the outcome of the write and that of the choice.
    using SavedAndRemembered =
        std::function<void(const SessionStoreStatus &saved, const SessionStoreStatus &remembered)>;
    virtual void saveAndRememberSession(const VoxlaneSession &session, SavedAndRemembered done) = 0;
    // A new session written and remembered: the list is read again and the session shown.
    virtual void showSavedNewSession(const VoxlaneSession &session, const SessionStoreStatus &remembered) = 0;

    // ---- reports ---------------------------------------------------------------------------------
    virtual void showStatus(const QString &text, ApplicationStatusKind kind) = 0;
    virtual void showErrorBannerOnSelectedSession(const QString &message) = 0;

protected:
    ~SubtitleCuesWorkspace() = default;
};

} // namespace voxlane
