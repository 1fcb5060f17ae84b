// Cue edits of subtitle sessions: dragging a cue's start and end, resetting dragged times,
// split, merge and delete, and confirming a cue's text. Each change is one undo step and ends in
// the background save.

#include "MainViewModel.h"

#include "TranscriptEditOperations.h"

namespace voxlane {

using subtitle_editing::MillisecondRange;

// Cue edits work on a copy of the item list: the copy is changed, and only if that succeeds is it
// shown, recorded in the undo history under the active session's ID and handed to the save. The
// check below guards the cue edits, while confirming a text has its own gate. Two orders are in
// play: the shown list as it is stored, which transcriptIndex searches, and the sorted list, which
// split, merge and delete need to find neighbours. The history needs the list as it was, so it is
// recorded before the shown list is replaced or from a copy kept for it.
bool MainViewModel::canEditSubtitleCues() const
{
    return m_account->isAuthenticated() && m_activeSession && m_activeSession->sessionRole == VoxlaneSessionRole::subtitle
        && !m_isRecognizing;
}

// The index counts in m_transcripts as it is stored, so it must not be used on the list from
// sortedTranscripts().
std::optional<qsizetype> MainViewModel::transcriptIndex(const QUuid &itemID) const
{
    for (qsizetype n = 0; n < m_transcripts.size(); ++n)
        if (m_transcripts.at(n).id == itemID)
            return n;
    return std::nullopt;
}

// Lists the cues with adjusted times that the action would touch. With sorted cues A, B, C, a
// merge on C looks at B and C, a split on C looks at C alone, and a delete reports nothing.
QList<QUuid> MainViewModel::timeAdjustedItemIDs(const SubtitleEditAction &action, const QUuid &itemID) const
{
    if (action.kind == SubtitleEditAction::Kind::remove)
        return {};
    const QList<TranscriptItem> sorted = sortedTranscripts();
    const auto found = std::find_if(sorted.cbegin(), sorted.cend(), [&](const TranscriptItem &i) { return i.id == itemID; });
    if (found == sorted.cend())
        return {};
    QList<TranscriptItem> candidates;
    // The previous cue is taken in sorted order, as performSubtitleEditAction does when it merges.
    // The first cue has none, and stepping back from the beginning would be undefined.
    if (action.kind == SubtitleEditAction::Kind::merge && found != sorted.cbegin())
        candidates.append(*std::prev(found));
    candidates.append(*found);
    QList<QUuid> adjusted;
    for (const TranscriptItem &item : candidates)
        if (subtitle_editing::isTimeAdjusted(item))
            adjusted.append(item.id);
    return adjusted;
}

std::optional<MillisecondRange> MainViewModel::subtitleTimingBounds(const QUuid &itemID) const
{
    if (!m_activeSession || m_activeSession->sessionRole != VoxlaneSessionRole::subtitle)
        return std::nullopt;
    const auto index = transcriptIndex(itemID);
    if (!index)
        return std::nullopt;
    return transcript_editing::recordingBounds(*m_activeSession, m_transcripts.at(*index));
}

// The bounds are asked for first because they also prove that a subtitle session is active and
// holds the item; the session is dereferenced right after.
std::optional<MillisecondRange> MainViewModel::subtitleTimingEditRange(const QUuid &itemID) const
{
    if (!subtitleTimingBounds(itemID))
        return std::nullopt;
    return transcript_editing::timingEditRange(*m_activeSession, sortedTranscripts(), itemID);
}

// The dragged times are passed on with both the bounds and the edit range, and the item that comes
// back, not the raw times, is what gets stored.
void MainViewModel::saveSubtitleTiming(const QUuid &itemID, qint64 startMilliseconds, qint64 endMilliseconds)
{
    if (!canEditSubtitleCues())
        return;
    const auto index = transcriptIndex(itemID);
    const auto range = subtitleTimingEditRange(itemID);
    const auto bounds = subtitleTimingBounds(itemID);
    if (!index || !range || !bounds)
        return;
    const auto dragged =
        transcript_editing::draggedItem(m_transcripts.at(*index), startMilliseconds, endMilliseconds, *bounds, *range);
    if (!dragged.ok()) {
        setErrorBannerOnSelectedSession(dragged.error().message);
        return;
    }
    // A successful result may still hold no item, which means there is nothing to store.
    const auto &moved = dragged.value();
    if (!moved)
        return;
    const QList<TranscriptItem> before = m_transcripts;
    QList<TranscriptItem> after = before;
    after[*index] = *moved;
    // An unchanged list would otherwise add an undo step that does nothing and start a needless
    // save.
    if (after == before)
        return;
    // The list is replaced before the history is recorded, which works only because the old list
    // is held in before.
    setTranscripts(after);
    m_transcriptHistory.record(m_activeSession->id, before, after);
    persistActiveSessionEdits(QStringLiteral("字幕の開始・終了時間を保存しました"));
}

// Resets all the given cues as one undo step or none of them. IDs that match no item are ignored.
void MainViewModel::resetSubtitleTiming(const QList<QUuid> &itemIDs)
{
    if (!canEditSubtitleCues())
        return;
    const QSet<QUuid> ids(itemIDs.cbegin(), itemIDs.cend());
    QList<TranscriptItem> after = m_transcripts;
    for (TranscriptItem &item : after) {
        if (!ids.contains(item.id))
            continue;
        // A failure leaves here with only the copy changed, so cues already reset in this loop are
        // dropped with it.
        auto reset = subtitle_editing::resetTiming(item);
        if (!reset.ok()) {
            setErrorBannerOnSelectedSession(reset.error().message);
            return;
        }
        item = std::move(reset).value();
    }
    if (after == m_transcripts)
        return;
    m_playback->stopPlayback();
    // Must come before setTranscripts, because m_transcripts still serves as the old list here.
    m_transcriptHistory.record(m_activeSession->id, m_transcripts, after);
    setTranscripts(after);
    persistActiveSessionEdits(QStringLiteral("開始・終了時間をリセットしました。分割・結合をもう一度操作してください。"));
}

// Returns the cue to select next, or nothing when the action is refused or fails. Undo is passed
// on before the cue checks and ignores itemID.
std::optional<QUuid> MainViewModel::performSubtitleEditAction(const SubtitleEditAction &action, const QUuid &itemID)
{
    if (action.kind == SubtitleEditAction::Kind::undo)
        return applyTranscriptEdit(false);
    if (!canEditSubtitleCues() || !transcriptIndex(itemID))
        return std::nullopt;
    VoxlaneSession session = *m_activeSession;
    // The edit runs on a sorted copy, so index - 1 is the cue before in time order. This sorted
    // list is also what is shown afterwards.
    session.transcripts = sortedTranscripts();
    QList<TranscriptItem> &items = session.transcripts;
    const QDateTime now = m_services.clock->now();
    const qsizetype index = std::find_if(items.cbegin(), items.cend(), [&](const TranscriptItem &i) { return i.id == itemID; })
        - items.cbegin();

    std::optional<QUuid> focusID;
    // A case that fails sets this and breaks; the banner is raised once below the switch, and the
    // edited copy is thrown away.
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
        // Both cues go and the merged one takes the earlier place: with A, B, C and index 2, B and
        // C are removed at 1 and the merged cue is inserted at 1.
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
        // The parts take the place of the cue in their own order: two parts of the cue at index 1
        // land at 1 and 2, and the cue that followed moves to 3.
        for (qsizetype n = 0; n < split.size(); ++n)
            items.insert(index + n, split.at(n));
        focusID = split.last().id;
        break;
    }
    // Undo has returned at the top; the case only completes the switch.
    case SubtitleEditAction::Kind::undo:
        break;
    }
    if (failure) {
        setErrorBannerOnSelectedSession(*failure);
        return std::nullopt;
    }
    // Reached only after a successful edit, so a refused one does not interrupt what is playing.
    m_playback->stopPlayback();
    m_transcriptHistory.record(session.id, m_transcripts, items);
    setTranscripts(items);
    persistActiveSessionEdits(QStringLiteral("字幕の編集を保存しました"));
    return focusID;
}

// Confirms one item's text in whichever session canEditActiveSession() allows, and tells
// confirmedItem whether it is a subtitle session.
void MainViewModel::confirmTranscripts(const QUuid &itemID, const QString &text)
{
    if (!canEditActiveSession())
        return;
    const auto index = transcriptIndex(itemID);
    if (!index)
        return;
    const TranscriptItem before = m_transcripts.at(*index);
    const auto confirmed = transcript_editing::confirmedItem(before, text, m_activeSession
                                                                 && m_activeSession->sessionRole == VoxlaneSessionRole::subtitle,
                                                             m_services.clock->now());
    if (!confirmed)
        return;
    QList<TranscriptItem> after = m_transcripts;
    after[*index] = *confirmed;
    // Only the one item is passed as the change, and the history gets the same pair instead of two
    // whole lists.
    setTranscripts(after, TranscriptChange::replacing({before}, {*confirmed}));
    if (m_activeSession)
        m_transcriptHistory.record(m_activeSession->id, {before}, {*confirmed});
    persistActiveSessionEdits(QStringLiteral("認識結果を確認済みにしました"));
}

} // namespace voxlane
