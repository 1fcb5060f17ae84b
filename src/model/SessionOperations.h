#pragma once

#include "StoredEnumerations.h"
#include "TranscriptChange.h"
#include "TranscriptIDFingerprint.h"
#include "TranscriptItem.h"
#include "VoxlaneSession.h"

#include <QList>
#include <QUuid>

#include <optional>

namespace voxlane {

// The operations on session records that the rest of the program shares: clearing one recognition
// run's transcript, the display order of transcript items (with the cache that keeps it) and the
// speech time of a run. Plain functions of values: no disk, no clock, any thread (the cache
// belongs to its owner's thread).

// Removes the transcript items whose recognitionRunID is `recognitionRunID`, and the stored and
// real-time translations made from them. Everything else (the run record, recordings, updatedAt,
// the other items and translations and their order) stays as it is.
void removeTranscripts(VoxlaneSession &session, const QUuid &recognitionRunID);

// The display order (transcriptDisplayOrder of SortOrders.h): true when `a` is shown before `b`.
// In a media session the smaller startMilliseconds comes first; then (live sessions, or equal
// starts) the earlier start instant, recognitionStartedAt + startMilliseconds; then the earlier
// createdAt. A strict order: a stable sort keeps items it does not separate in list order.
bool isDisplayedBefore(const TranscriptItem &a, const TranscriptItem &b, VoxlaneSessionType sessionType);

// An item list found to be in display order for a session type, on a thread other than the one
// that shows it (a pass over every item: 10 ms and more for a day-long meeting), with the
// fingerprint of its ids in that order (another pass, tens of ms at 100,000 items).
struct CheckedTranscriptOrder {
    QList<TranscriptItem> items;
    VoxlaneSessionType sessionType = VoxlaneSessionType::live;
    TranscriptIDFingerprint ids;

    // The list with its type and the fingerprint of its ids when it is in display order; none otherwise.
    static std::optional<CheckedTranscriptOrder> ifInOrder(const QList<TranscriptItem> &items,
                                                          VoxlaneSessionType sessionType);
};

// The remembered display order of one item list. It never looks at the items it is given while it
// holds a list for the requested session type: whoever changes the item list or any item in it
// (or switches the active session) resets `cachedItems` or applies the change at the same time.
// An item list already in display order (the usual live transcript) is shared, not copied.
struct TranscriptSortCache {
    std::optional<QList<TranscriptItem>> cachedItems;
    std::optional<VoxlaneSessionType> cachedSessionType;
    bool isItemList = false; // `cachedItems` is the item list itself (it was in display order)
    // Taken by the next whole change to that very list (the same data, not equal items) for the
    // same type in place of checking the list again; the next change drops it either way.
    std::optional<CheckedTranscriptOrder> checked;
    // The fingerprint of `cachedItems`' ids, kept until the next change of the items or of the order.
    std::optional<TranscriptIDFingerprint> cachedIDs;

    // The cached list when one is held for `sessionType`; otherwise `items` when they are in
    // display order, else a stably sorted copy of `items`; then cached for that type.
    QList<TranscriptItem> sortedItems(const QList<TranscriptItem> &items, VoxlaneSessionType sessionType);
    // The fingerprint of the ids of sortedItems(items, sessionType), in that order: the one taken
    // with a checked order or worked out before while the order is unchanged, else worked out now.
    TranscriptIDFingerprint sortedIDs(const QList<TranscriptItem> &items, VoxlaneSessionType sessionType);
    // Follows a change of the item list to `items` (appended items are the last ones of it): the
    // cached order is updated for `sessionType` without sorting again, or dropped for a whole
    // change or another type (a whole change to the list `checked` holds takes it as in order).
    void apply(const TranscriptChange &change, const QList<TranscriptItem> &items, VoxlaneSessionType sessionType);
};

// The speech time of one run in milliseconds, never negative: per input, the items of the run as
// intervals [max(start, 0), end) (empty ones dropped), merged where they overlap or touch and
// summed; the inputs' totals added. Items without a recognitionRunID never count.
qint64 speechMilliseconds(const QList<TranscriptItem> &items, const QUuid &recognitionRunID);

} // namespace voxlane
