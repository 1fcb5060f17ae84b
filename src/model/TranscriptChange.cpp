#include "TranscriptChange.h"

#include <QHash>

namespace voxlane {

TranscriptChange TranscriptChange::whole()
{
    TranscriptChange change;
    change.isWhole = true;
    return change;
}

TranscriptChange TranscriptChange::appending(const QList<TranscriptItem> &items)
{
    TranscriptChange change;
    change.appended = items;
    return change;
}

bool keepsDisplayPlace(const TranscriptItem &before, const TranscriptItem &after)
{
    // Media sessions order by startMilliseconds first, then like live ones by the start instant
    // (recognitionStartedAt + startMilliseconds) and createdAt.
    return before.startMilliseconds == after.startMilliseconds
           && before.recognitionStartedAt == after.recognitionStartedAt && before.createdAt == after.createdAt;
}

TranscriptChange TranscriptChange::replacing(const QList<TranscriptItem> &before, const QList<TranscriptItem> &after)
{
    QHash<QUuid, const TranscriptItem *> old;
    old.reserve(before.size());
    for (const TranscriptItem &item : before)
        old.insert(item.id, &item);
    TranscriptChange change;
    for (const TranscriptItem &item : after) {
        const TranscriptItem *was = old.value(item.id);
        if (!was || !keepsDisplayPlace(*was, item))
            return whole();
        change.replaced.append(item);
    }
    return change;
}

void TranscriptChange::merge(const TranscriptChange &later)
{
    if (isWhole || later.isWhole) {
        *this = whole();
        return;
    }
    const auto replaceIn = [](QList<TranscriptItem> &items, const TranscriptItem &item) {
        for (TranscriptItem &candidate : items) {
            if (candidate.id == item.id) {
                candidate = item;
                return true;
            }
        }
        return false;
    };
    for (const QUuid &id : later.removed) {
        // Gone again before anyone saw it: nothing to remove either (removing an unknown id is
        // harmless, so the id is listed anyway).
        appended.removeIf([&](const TranscriptItem &item) { return item.id == id; });
        replaced.removeIf([&](const TranscriptItem &item) { return item.id == id; });
        removed.insert(id);
    }
    for (const TranscriptItem &item : later.replaced) {
        if (!replaceIn(appended, item) && !replaceIn(replaced, item))
            replaced.append(item);
    }
    // An id removed and then added again is removed first and appended after.
    appended.append(later.appended);
}

} // namespace voxlane
