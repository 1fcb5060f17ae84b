#pragma once

#include "model/TranscriptItem.h"
#include "model/VoxlaneSession.h"
#include "subtitles/SubtitleEditingService.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane::transcript_editing {

// The rules the view model applies when the user edits transcript items, as pure functions of
// values: the text edit of an item, a batch of text edits, a confirmation, a dragged cue and the
// places of cues on the session timeline. Any thread.

// The item once its display text becomes `text`: in a subtitle session its character timing is
// realigned to the text; the text equal to the recognised text removes the edit, any other makes
// a new edit (spans aligned to the recognised characters, updated `now`).
TranscriptItem withEditedText(const TranscriptItem &item, const QString &text, bool isSubtitleSession,
                              const QDateTime &now);

// The outcome of a batch of text edits: the whole new list (same items, same order) and the items
// that changed, as they were and as they are, in list order.
struct TextEditBatch {
    QList<TranscriptItem> items;
    QList<TranscriptItem> before;
    QList<TranscriptItem> after;
};

// Applies the texts (by item id) that differ from their items' display texts; ids not in the list
// are ignored.
TextEditBatch applyTextEdits(const QList<TranscriptItem> &items, const QHash<QUuid, QString> &texts,
                             bool isSubtitleSession, const QDateTime &now);

// The item confirmed with the text of its editor (edited first when the text differs); none when
// that changes nothing.
std::optional<TranscriptItem> confirmedItem(const TranscriptItem &item, const QString &text, bool isSubtitleSession,
                                            const QDateTime &now);

// The timeline range an item's cue must stay within: the media's length, or the block of its run
// on the live timeline. None for a live item whose run has no block.
std::optional<subtitle_editing::MillisecondRange> recordingBounds(const VoxlaneSession &session,
                                                                  const TranscriptItem &item);

// The items (in display order) with their times placed on the session's timeline: a live item is
// moved by the start of its run's block; other items are unchanged.
QList<TranscriptItem> timelineTranscripts(const VoxlaneSession &session, const QList<TranscriptItem> &sortedItems);

// The range a cue may be dragged within: between its neighbours on the timeline and inside its
// recording bounds.
std::optional<subtitle_editing::MillisecondRange> timingEditRange(const VoxlaneSession &session,
                                                                  const QList<TranscriptItem> &sortedItems,
                                                                  const QUuid &itemID);

// The item after a drag to start ... end on the timeline (none: the drag ends where it started).
// Times are checked against the bounds and the edit range; the item keeps its reference range and
// character offsets, is marked adjusted and remembers the range before its first move.
subtitle_editing::EditResult<std::optional<TranscriptItem>>
draggedItem(const TranscriptItem &item, qint64 startMilliseconds, qint64 endMilliseconds,
            const subtitle_editing::MillisecondRange &bounds, const subtitle_editing::MillisecondRange &editRange);

} // namespace voxlane::transcript_editing
