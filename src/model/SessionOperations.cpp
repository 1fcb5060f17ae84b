/*
 * Clears one recognition run's transcript, keeps a session's items in display order and adds up a
 * run's speech time. Each ordering step goes through isDisplayedBefore, so the check made ahead of
 * time, the full sort and the step-by-step update agree. TranscriptSortCache is filled by
 * sortedItems, follows changes through apply and gives its list up when it cannot follow one. Its
 * owner has to call apply with the list as it stands after the change, because a filled cache
 * answers without looking at the items handed in.
 */
#include "SessionOperations.h"

#include "SortOrders.h"

#include <QHash>
#include <QSet>

#include <algorithm>
#include <utility>
#include <vector>

namespace voxlane {

namespace {

struct SpeechInterval {
    qint64 start = 0;
    qint64 end = 0;
};

// Sorts by start, then sweeps once, growing the current interval while the next one begins at or
// before its end. [0, 1000), [500, 1500) and [2000, 2500) become [0, 1500) and [2000, 2500): 2000
// in total.
qint64 mergedLength(std::vector<SpeechInterval> intervals)
{
    // front() below needs an element, and an input whose items were all dropped as empty does
    // arrive here with no intervals.
    if (intervals.empty())
        return 0;
    std::sort(intervals.begin(), intervals.end(), [](const SpeechInterval &a, const SpeechInterval &b) {
        return a.start != b.start ? a.start < b.start : a.end < b.end;
    });
    qint64 total = 0;
    SpeechInterval current = intervals.front();
    for (std::size_t i = 1; i < intervals.size(); ++i) {
        const SpeechInterval &next = intervals[i];
        if (next.start <= current.end) {
            // The next interval may lie wholly inside the current one: after [0, 1000), [200, 300)
            // must not pull the end back to 300.
            current.end = std::max(current.end, next.end);
        } else {
            total += current.end - current.start;
            current = next;
        }
    }
    // The last interval is still open when the loop ends, so its length is added here.
    return total + (current.end - current.start);
}

} // namespace

void removeTranscripts(VoxlaneSession &session, const QUuid &recognitionRunID)
{
    // The ids are collected before anything is removed: translations name their transcript item,
    // not the run, so they could not be matched once the items are gone.
    QSet<QUuid> removed;
    for (const TranscriptItem &item : std::as_const(session.transcripts)) {
        if (item.recognitionRunID == recognitionRunID)
            removed.insert(item.id);
    }
    if (removed.isEmpty())
        return;
    session.transcripts.removeIf([&](const TranscriptItem &item) { return removed.contains(item.id); });
    session.translations.removeIf(
        [&](const TranscriptTranslation &translation) { return removed.contains(translation.transcriptID); });
    session.realtimeTranslations.removeIf([&](const RealtimeTranscriptTranslation &translation) {
        return removed.contains(translation.sourceTranscriptID);
    });
}

bool isDisplayedBefore(const TranscriptItem &a, const TranscriptItem &b, VoxlaneSessionType sessionType)
{
    // One definition of the display order for the whole program: the sort orders' own.
    return transcriptDisplayOrder(a, b, sessionType);
}

std::optional<CheckedTranscriptOrder> CheckedTranscriptOrder::ifInOrder(const QList<TranscriptItem> &items,
                                                                       VoxlaneSessionType sessionType)
{
    const auto precedes = [sessionType](const TranscriptItem &a, const TranscriptItem &b) {
        return isDisplayedBefore(a, b, sessionType);
    };
    // Passes when no item comes before its predecessor, so items the order does not separate may
    // stand in either sequence.
    if (!std::is_sorted(items.cbegin(), items.cend(), precedes))
        return std::nullopt;
    TranscriptIDFingerprint ids;
    for (const TranscriptItem &item : items)
        ids.append(item.id);
    return CheckedTranscriptOrder{items, sessionType, ids};
}

QList<TranscriptItem> TranscriptSortCache::sortedItems(const QList<TranscriptItem> &items,
                                                       VoxlaneSessionType sessionType)
{
    // Only the session type is compared. After a change that did not go through apply or a reset,
    // this would still be the old list.
    if (cachedItems && cachedSessionType == sessionType)
        return *cachedItems;
    // Another session type can reorder the same items without changing their number, which the
    // length check in sortedIDs would not notice.
    cachedIDs.reset();
    const auto precedes = [sessionType](const TranscriptItem &a, const TranscriptItem &b) {
        return isDisplayedBefore(a, b, sessionType);
    };
    cachedSessionType = sessionType;
    // A list where no item comes before the one ahead of it is its own stable sort.
    isItemList = std::is_sorted(items.cbegin(), items.cend(), precedes);
    if (isItemList) {
        cachedItems = items;
        return items;
    }
    QList<TranscriptItem> sorted = items;
    std::stable_sort(sorted.begin(), sorted.end(), precedes);
    cachedItems = sorted;
    return sorted;
}

TranscriptIDFingerprint TranscriptSortCache::sortedIDs(const QList<TranscriptItem> &items,
                                                      VoxlaneSessionType sessionType)
{
    // Fetched before the fingerprint is looked at, because sortedItems drops cachedIDs when it has
    // to order the list anew.
    const QList<TranscriptItem> sorted = sortedItems(items, sessionType);
    // The owner may change the cached list itself (an append in place) before the change is
    // applied: a fingerprint of another length is not the list's.
    if (cachedIDs && cachedIDs->count() == sorted.size())
        return *cachedIDs;
    TranscriptIDFingerprint ids;
    for (const TranscriptItem &item : sorted)
        ids.append(item.id);
    cachedIDs = ids;
    return ids;
}

void TranscriptSortCache::apply(const TranscriptChange &change, const QList<TranscriptItem> &items,
                                VoxlaneSessionType sessionType)
{
    // Moved out before any return, so one call uses up the check even when the change is empty.
    const std::optional<CheckedTranscriptOrder> inOrder = std::exchange(checked, std::nullopt);
    if (!change.isEmpty())
        cachedIDs.reset();
    // The same address and length mean the same shared data. While the checked copy holds that
    // data, a write through another QList detaches to a new address, so a match also proves that
    // the items are unchanged since the check.
    if (change.isWhole && inOrder && inOrder->items.constData() == items.constData()
        && inOrder->items.size() == items.size() && inOrder->sessionType == sessionType) {
        cachedItems = items;
        cachedSessionType = sessionType;
        isItemList = true;
        cachedIDs = inOrder->ids;
        return;
    }
    if (change.isEmpty() || !cachedItems)
        return;
    const qsizetype appended = change.appended.size();
    // Confirms by id that the appended items are the tail of the list. With 10 items and 2
    // appended, items 8 and 9 are compared with appended 0 and 1; the size test keeps the index
    // from going below zero.
    bool appendedLast = items.size() >= appended;
    for (qsizetype i = 0; appendedLast && i < appended; ++i)
        appendedLast = items.at(items.size() - appended + i).id == change.appended.at(i).id;
    // Dropping the list is enough here: the next sortedItems call orders the items from scratch.
    if (change.isWhole || cachedSessionType != sessionType || !appendedLast) {
        cachedItems.reset();
        return;
    }
    const auto precedes = [sessionType](const TranscriptItem &a, const TranscriptItem &b) {
        return isDisplayedBefore(a, b, sessionType);
    };
    if (isItemList) {
        // Removed and replaced items (which keep their places) leave the list in order; appended
        // ones keep it so while none comes before the item ahead of it.
        bool inOrder = true;
        // Starts at the first appended item, but never at 0, which has no predecessor. With 5
        // items of which 2 are appended, only items 3 and 4 are compared with the ones ahead of
        // them.
        for (qsizetype i = std::max<qsizetype>(items.size() - appended, 1); inOrder && i < items.size(); ++i)
            inOrder = !precedes(items.at(i), items.at(i - 1));
        if (inOrder) {
            cachedItems = items;
        } else {
            // Without the reset, sortedItems would hand back the list it still holds instead of
            // sorting.
            cachedItems.reset();
            sortedItems(items, sessionType);
        }
        return;
    }
    // From here the cache is a sorted copy apart from the item list, so the change is replayed on
    // it. Removal comes before insertion; otherwise an id that is both removed and appended would
    // lose its new item.
    QList<TranscriptItem> &sorted = *cachedItems;
    if (!change.removed.isEmpty())
        sorted.removeIf([&](const TranscriptItem &item) { return change.removed.contains(item.id); });
    if (!change.replaced.isEmpty()) {
        // Replaced items keep their places (the change says so).
        QHash<QUuid, const TranscriptItem *> replaced;
        for (const TranscriptItem &item : change.replaced)
            replaced.insert(item.id, &item);
        for (TranscriptItem &item : sorted) {
            if (const TranscriptItem *now = replaced.value(item.id))
                item = *now;
        }
    }
    // The stable sort puts an item after every item it does not come before; an appended item is
    // the last of the list, so it goes after all of its equals.
    for (const TranscriptItem &item : change.appended)
        sorted.insert(std::upper_bound(sorted.cbegin(), sorted.cend(), item, precedes) - sorted.cbegin(), item);
}

// Intervals are kept apart by input, so speech at the same time on two inputs counts twice: [0,
// 1000) on both gives 2000, while the same two items on one input give 1000.
qint64 speechMilliseconds(const QList<TranscriptItem> &items, const QUuid &recognitionRunID)
{
    QHash<QUuid, std::vector<SpeechInterval>> intervalsByInput;
    for (const TranscriptItem &item : items) {
        if (item.recognitionRunID != recognitionRunID)
            continue;
        std::vector<SpeechInterval> &intervals = intervalsByInput[item.inputID];
        // An item from -200 to 300 counts 300; one from -500 to -100 gets start 0, ends before it
        // and is dropped.
        const qint64 start = std::max<qint64>(item.startMilliseconds, 0);
        if (item.endMilliseconds > start)
            intervals.push_back({start, item.endMilliseconds});
    }
    qint64 total = 0;
    for (auto it = intervalsByInput.cbegin(); it != intervalsByInput.cend(); ++it)
        total += mergedLength(it.value());
    return total;
}

} // namespace voxlane
