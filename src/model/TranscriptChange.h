#pragma once

#include "TranscriptItem.h"

#include <QList>
#include <QSet>
#include <QUuid>

namespace voxlane {

// How a transcript's utterances changed from one state to a later one, so that what shows them
// can follow without comparing every utterance: utterances appended (in the order they were
// added), utterances replaced under their ids with their place in the display order kept, and ids
// removed; or a change to take as a whole (another list, or an utterance that moved). Plain values.
struct TranscriptChange {
    bool isWhole = false;
    QList<TranscriptItem> appended;
    QList<TranscriptItem> replaced;
    QSet<QUuid> removed;

    static TranscriptChange whole();
    static TranscriptChange appending(const QList<TranscriptItem> &items);
    // The items of `after` replacing those of `before` with the same ids (the two lists pair up
    // by id): a whole change when one of them moves in the display order.
    static TranscriptChange replacing(const QList<TranscriptItem> &before, const QList<TranscriptItem> &after);

    bool isEmpty() const { return !isWhole && appended.isEmpty() && replaced.isEmpty() && removed.isEmpty(); }
    // This change followed by `later`, as one change.
    void merge(const TranscriptChange &later);
};

// Whether replacing `before` with `after` keeps the item's place among the others in the display
// order of either session type (the order reads only the times compared).
bool keepsDisplayPlace(const TranscriptItem &before, const TranscriptItem &after);

} // namespace voxlane
