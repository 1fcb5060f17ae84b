#pragma once

#include "TranscriptItem.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QUuid>

#include <optional>

namespace voxlane {

// The undo history of the user's changes to transcript items, per session: at most 20 changes,
// each holding the changed items as they were before and after, and a cursor between the changes
// that can be undone and those that can be redone. Memory only, never saved.
//
// The view model owns one history for all sessions and uses it on the main thread only (no lock).
// When it resets its workspace for another account it replaces the history with a new, empty one,
// which drops every session's changes. Item ids must be unique within each list handed in.
class TranscriptSessionHistory
{
public:
    static constexpr qsizetype maximumChangesPerSession = 20;

    // The items one operation changed: an item it created appears only in `after`, one it removed
    // only in `before`; items it left equal appear in neither.
    struct Change {
        QList<TranscriptItem> before;
        QList<TranscriptItem> after;
    };

    struct History {
        QList<Change> changes; // oldest first
        qsizetype cursor = 0;  // changes before it can be undone, from it on redone
    };

    // The result of an undo or redo step: the session's whole new item list (untouched items in
    // their order, then the restored ones) and the item the caller may select.
    struct Step {
        QList<TranscriptItem> items;
        std::optional<QUuid> focusID; // the first restored item; none when the step removed items
    };

    // Records one change of a session from its complete item lists before and after an operation.
    // Items are compared by value equality. When nothing changed, nothing is recorded and the
    // session's history (redo steps included) stays as it was; otherwise the redo steps are
    // dropped, the change appended, only the newest 20 kept and the cursor moved to the end.
    void record(const QUuid &sessionID, const QList<TranscriptItem> &before, const QList<TranscriptItem> &after);

    // Applies one undo (`redo` false) or redo step to the session's current items. Nothing when
    // there is no step in that direction. Nothing, and the session's whole history dropped, when
    // the current items no longer show the state the step expects (each expected item must be
    // equal to the current one with its id, or encode to the same stored JSON, so that instants
    // apart by less than a second still pass).
    std::optional<Step> applyStep(const QUuid &sessionID, const QList<TranscriptItem> &currentItems, bool redo);

    const QHash<QUuid, History> &sessions() const { return m_sessions; }

private:
    QHash<QUuid, History> m_sessions;
};

// The form in which the history compares items that value equality tells apart: compact JSON with
// sorted keys and dates in whole seconds, as the session file writes them. None when the item
// cannot be encoded (a NaN, an invalid date).
std::optional<QByteArray> encodeTranscriptItemForComparison(const TranscriptItem &item);

} // namespace voxlane
