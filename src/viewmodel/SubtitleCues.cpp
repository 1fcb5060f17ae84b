// Cue edits of subtitle sessions: dragging a cue's start and end, resetting dragged times,
// split, merge and delete, and confirming an item's text. Each change is one undo step and ends in
// the background save.

#include "SubtitleCues.h"

#include "TranscriptEditOperations.h"

#include "model/Clock.h"

#include <QSet>

#include <algorithm>

namespace voxlane {

using subtitle_editing::MillisecondRange;

SubtitleCues::SubtitleCues(Services services, SubtitleCuesWorkspace &workspace, QObject *parent)
    : QObject(parent), m_clock(services.clock), m_store(services.store), m_workspace(workspace)
{
}

// Asked first by the edits that change cues or their times. Undo and confirmItem do not pass
// through here: they leave the decision to the workspace.
bool SubtitleCues::canEditCues() const
{
    const auto &shown = m_workspace.shownSession();
    return m_workspace.isSignedIn() && shown && shown->sessionRole == VoxlaneSessionRole::subtitle
        && !m_workspace.isRecognitionRunning();
}

// The index counts in the held order of shownItems(). It must not be used on shownItemsInOrder(),
// where the same item may stand elsewhere.
std::optional<qsizetype> SubtitleCues::itemIndex(const QUuid &itemID) const
{
    const QList<TranscriptItem> &items = m_workspace.shownItems();
    for (qsizetype n = 0; n < items.size(); ++n)
        if (items.at(n).id == itemID)
            return n;
    return std::nullopt;
}

// Looks the cue up in display order, because a merge joins it with the cue displayed before it.
// With cues A, B, C, a merge on B checks A and B, while a merge on A has no predecessor and checks
// A alone.
QList<QUuid> SubtitleCues::timeAdjustedItemIDs(const SubtitleEditAction &action, const QUuid &itemID) const
{
    if (action.kind == SubtitleEditAction::Kind::remove)
        return {};
    const QList<TranscriptItem> sorted = m_workspace.shownItemsInOrder();
    const auto found = std::find_if(sorted.cbegin(), sorted.cend(), [&](const TranscriptItem &i) { return i.id == itemID; });
    if (found == sorted.cend())
        return {};
    QList<TranscriptItem> candidates;
    if (action.kind == SubtitleEditAction::Kind::merge && found != sorted.cbegin())
        candidates.append(*std::prev(found));
    candidates.append(*found);
    QList<QUuid> adjusted;
    for (const TranscriptItem &item : candidates)
        if (subtitle_editing::isTimeAdjusted(item))
            adjusted.append(item.id);
    return adjusted;
}

// The limits the recording sets for the item. timingEditRange also takes the other items into
// account, and saveTiming needs both.
std::optional<MillisecondRange> SubtitleCues::timingBounds(const QUuid &itemID) const
{
    const auto &shown = m_workspace.shownSession();
    if (!shown || shown->sessionRole != VoxlaneSessionRole::subtitle)
        return std::nullopt;
    const auto index = itemIndex(itemID);
    if (!index)
        return std::nullopt;
    return transcript_editing::recordingBounds(*shown, m_workspace.shownItems().at(*index));
}

std::optional<MillisecondRange> SubtitleCues::timingEditRange(const QUuid &itemID) const
{
    // This check also guards the dereference below: bounds exist only when a subtitle session is
    // shown and holds the item.
    if (!timingBounds(itemID))
        return std::nullopt;
    return transcript_editing::timingEditRange(*m_workspace.shownSession(), m_workspace.shownItemsInOrder(), itemID);
}

void SubtitleCues::saveTiming(const QUuid &itemID, qint64 startMilliseconds, qint64 endMilliseconds)
{
    if (!canEditCues())
        return;
    const auto index = itemIndex(itemID);
    const auto range = timingEditRange(itemID);
    const auto bounds = timingBounds(itemID);
    if (!index || !range || !bounds)
        return;
    const QList<TranscriptItem> before = m_workspace.shownItems();
    // Three outcomes: an error becomes a banner, an empty value means there is nothing to change,
    // and an item takes the old one's place.
    const auto dragged =
        transcript_editing::draggedItem(before.at(*index), startMilliseconds, endMilliseconds, *bounds, *range);
    if (!dragged.ok()) {
        m_workspace.showErrorBannerOnSelectedSession(dragged.error().message);
        return;
    }
    const auto &moved = dragged.value();
    if (!moved)
        return;
    QList<TranscriptItem> after = before;
    after[*index] = *moved;
    // A drag that ends at the old times leaves no undo step and causes no save.
    if (after == before)
        return;
    m_workspace.replaceShownItems(after, TranscriptChange::whole(), {before, after},
                                  QStringLiteral("字幕の開始・終了時間を保存しました"));
}

// All or nothing: the resets are gathered in a copy of the items. If the second of three cues is
// refused, the first one's reset is dropped with the copy and the session stays as it was.
void SubtitleCues::resetTiming(const QList<QUuid> &itemIDs)
{
    if (!canEditCues())
        return;
    const QSet<QUuid> ids(itemIDs.cbegin(), itemIDs.cend());
    const QList<TranscriptItem> before = m_workspace.shownItems();
    QList<TranscriptItem> after = before;
    for (TranscriptItem &item : after) {
        if (!ids.contains(item.id))
            continue;
        auto reset = subtitle_editing::resetTiming(item);
        if (!reset.ok()) {
            m_workspace.showErrorBannerOnSelectedSession(reset.error().message);
            return;
        }
        item = std::move(reset).value();
    }
    // Reached without a difference when no ID matches a shown item, for instance; playback then
    // goes on undisturbed.
    if (after == before)
        return;
    m_workspace.stopPlayback();
    m_workspace.replaceShownItems(after, TranscriptChange::whole(), {before, after},
                                  QStringLiteral("開始・終了時間をリセットしました。分割・結合をもう一度操作してください。"));
}

// Applies the action to a local copy in display order and publishes it only on success, so a
// refused action leaves items, undo history and playback alone.
std::optional<QUuid> SubtitleCues::performEditAction(const SubtitleEditAction &action, const QUuid &itemID)
{
    // Handled before the checks below, since undo needs no item: the ID passed with it is ignored.
    if (action.kind == SubtitleEditAction::Kind::undo)
        return m_workspace.undoShownItemsEdit();
    if (!canEditCues() || !itemIndex(itemID))
        return std::nullopt;
    // `before` keeps the held order for the undo step, while the edit works on display order,
    // where index - 1 is the cue shown before. After the edit the items are held in display order.
    const QList<TranscriptItem> before = m_workspace.shownItems();
    QList<TranscriptItem> items = m_workspace.shownItemsInOrder();
    const QDateTime now = m_clock.now();
    // The search cannot run off the end, since itemIndex has just found the ID among the shown
    // items.
    const qsizetype index = std::find_if(items.cbegin(), items.cend(), [&](const TranscriptItem &i) { return i.id == itemID; })
        - items.cbegin();

    std::optional<QUuid> focusID;
    std::optional<QString> failure;
    switch (action.kind) {
    case SubtitleEditAction::Kind::remove: {
        auto deleted = subtitle_editing::deleteUtterance(itemID, items);
        if (!deleted.ok()) {
            failure = deleted.error().message;
            break;
        }
        auto &deletion = deleted.value();
        items = deletion.items;
        focusID = deletion.nextSelectionID;
        break;
    }
    case SubtitleEditAction::Kind::merge: {
        if (index == 0) {
            failure = QStringLiteral("結合する前の発話がありません。");
            break;
        }
        auto merged = subtitle_editing::mergeWithPrevious(items.at(index - 1), items.at(index), now);
        if (!merged.ok()) {
            failure = merged.error().message;
            break;
        }
        const TranscriptItem &item = merged.value();
        // With index 3, the cues at 2 and 3 go and the merged one takes place 2. `item` refers
        // into `merged`, not into the list, so the removal does not invalidate it.
        items.remove(index - 1, 2);
        items.insert(index - 1, item);
        focusID = item.id;
        break;
    }
    case SubtitleEditAction::Kind::split: {
        auto parts = subtitle_editing::splitCue(items.at(index), action.splitPosition, now);
        if (!parts.ok()) {
            failure = parts.error().message;
            break;
        }
        const auto &split = parts.value();
        items.remove(index);
        // The parts take the cue's place in their own order: two parts of the cue at 3 land at 3
        // and 4, and later cues move up by one.
        for (qsizetype n = 0; n < split.size(); ++n)
            items.insert(index + n, split.at(n));
        focusID = split.last().id;
        break;
    }
    // Already returned at the top; the case only completes the switch.
    case SubtitleEditAction::Kind::undo:
        break;
    }
    if (failure) {
        m_workspace.showErrorBannerOnSelectedSession(*failure);
        return std::nullopt;
    }
    m_workspace.stopPlayback();
    m_workspace.replaceShownItems(items, TranscriptChange::whole(), {before, items},
                                  QStringLiteral("字幕の編集を保存しました"));
    return focusID;
}

// Works on a session of either role, so it asks mayEditShownItems instead of canEditCues; the role
// is passed on to confirmedItem.
void SubtitleCues::confirmItem(const QUuid &itemID, const QString &text)
{
    if (!m_workspace.mayEditShownItems())
        return;
    const auto index = itemIndex(itemID);
    if (!index)
        return;
    const TranscriptItem before = m_workspace.shownItems().at(*index);
    const auto &shown = m_workspace.shownSession();
    const auto confirmed = transcript_editing::confirmedItem(
        before, text, shown && shown->sessionRole == VoxlaneSessionRole::subtitle, m_clock.now());
    if (!confirmed)
        return;
    QList<TranscriptItem> after = m_workspace.shownItems();
    after[*index] = *confirmed;
    // The change and the undo step name this one item, unlike the cue edits above, which hand over
    // the whole list before and after.
    m_workspace.replaceShownItems(after, TranscriptChange::replacing({before}, {*confirmed}), {{before}, {*confirmed}},
                                  QStringLiteral("認識結果を確認済みにしました"));
}

} // namespace voxlane
