// The editing table's operations: subtitle actions and undo/redo of session edits (the drafts,
// the active editor and the focus kept in step with the result), and playback while editing
// (typing stops it and remembers where the caret was; Return confirms and replays from there or
// moves on to the next utterance and plays it; shortcuts and the rows' play buttons).

#include "MainWindowState.h"

#include "viewmodel/MainViewModel.h"

namespace voxlane {

namespace {

// Applies subtitle actions and undo/redo to the session, then brings drafts, selection and focus
// in line with the changed list, and ties typing and Return to playback. A structural edit runs in
// three steps: drafts are saved, the change is made, and the resulting ID goes to the refocus
// step. Typing leaves a replay position in the shared playback runtime, and submitting uses it up.
// Activating another editor clears that position, so it has to be recorded after activation. Media
// sessions play through the media player, while others try the timeline first and fall back to the
// utterance's recording.
bool isMedia(const std::optional<VoxlaneSession> &session)
{
    return session && session->sessionType == VoxlaneSessionType::media;
}

} // namespace

// ---- subtitle actions and history ------------------------------------------------------------

void MainWindowState::handleSubtitleEditAction(const QUuid &transcriptID, const SubtitleEditAction &action)
{
    // Drafts are saved first, so the action and the caret offset below work on the text as typed.
    commitTranscriptEditDraftsNow();
    // When this action affects time-adjusted items, it ends in a reset request and nothing is
    // edited here. Without a selected session no request can be made, and the action is performed
    // directly.
    const QList<QUuid> adjusted = m_viewModel.subtitleCues().timeAdjustedItemIDs(action, transcriptID);
    if (!adjusted.isEmpty()) {
        if (const std::optional<QUuid> sessionID = m_viewModel.selectedSessionID()) {
            requestSubtitleTimingReset(SubtitleTimingResetRequest{*sessionID, adjusted});
            return;
        }
    }
    std::optional<int> caretOffset;
    // After a merge the caret belongs at the seam, which is the length of the preceding
    // utterance's text: "abc" merged with "de" gives offset 3. It is measured before the action
    // runs, while both items are still separate. The first item has no predecessor, so its offset
    // stays empty.
    if (action.kind == SubtitleEditAction::Kind::merge) {
        const QList<TranscriptItem> items = m_viewModel.sortedTranscripts();
        for (qsizetype i = 1; i < items.size(); ++i) {
            if (items[i].id == transcriptID) {
                caretOffset = int(items[i - 1].displayText().size());
                break;
            }
        }
    }
    const std::optional<QUuid> result = m_viewModel.subtitleCues().performEditAction(action, transcriptID);
    refocusAfterStructuralEdit(result, caretOffset);
}

// Saves open drafts before the history step, because refocusing on a result overwrites them with
// the items' stored text.
void MainWindowState::handleEditHistoryAction(bool redo)
{
    commitTranscriptEditDraftsNow();
    const std::optional<QUuid> result = m_viewModel.applyTranscriptEdit(redo);
    refocusAfterStructuralEdit(result, std::nullopt);
}

void MainWindowState::refocusAfterStructuralEdit(const std::optional<QUuid> &result, std::optional<int> caretOffset)
{
    const QList<TranscriptItem> items = m_viewModel.sortedTranscripts();
    // Without a resulting item the editor stays as it is, unless the list is now empty and there
    // is nothing left to edit.
    if (!result) {
        if (items.isEmpty())
            resetTranscriptEditor();
        return;
    }
    // Overwriting is deliberate: a draft from before the edit would differ from the new text, and
    // the next commit would write it back over the result.
    for (const TranscriptItem &item : items)
        m_transcriptEditDrafts.values.insert(item.id, item.displayText());
    pruneTranscriptEditDrafts();
    activateTranscriptEditor(*result, true, true, caretOffset);
}

// Clears the selection field directly instead of calling selectTranscript, so the selection
// remembered for the session is left alone.
void MainWindowState::resetTranscriptEditor()
{
    pruneTranscriptEditDrafts();
    resetTranscriptEditingState();
    m_selectedTranscriptID.reset();
    emit changed();
}

// ---- playback while editing ------------------------------------------------------------------

void MainWindowState::playTranscriptForEditing(const TranscriptItem &item)
{
    if (isMedia(m_viewModel.activeSession())) {
        m_viewModel.playback().playTranscriptRecording(item);
        return;
    }
    if (!m_viewModel.playback().seekMedia(item, 0, true))
        m_viewModel.playback().playTranscriptRecording(item);
}

// Reacts to inserted text by noting where playback was and stopping it. Empty insertions and a
// lone 、 or 。 are ignored, so adding punctuation does not interrupt listening.
void MainWindowState::handleTranscriptEditInput(const TranscriptItem &item, const TranscriptEditInput &input)
{
    if (m_transcriptDisplayMode != TranscriptDisplayMode::editing || input.insertedText.isEmpty()
        || input.insertedText == QStringLiteral("、") || input.insertedText == QStringLiteral("。"))
        return;
    TranscriptEditPlaybackRuntime &runtime = m_transcriptEditPlaybackRuntime;
    // Both values are read before activation, which clears the pending replay when the editor
    // changes. If a replay is already pending for this item, later keystrokes do not stop playback
    // again.
    const bool replayForItem = runtime.pendingReplay && runtime.pendingReplay->transcriptID == item.id;
    const bool stopNeeded = replayForItem ? false : isPlaybackActive();
    if (m_transcriptEditingState.activeTranscriptID != item.id)
        activateTranscriptEditor(item.id, false, true, std::nullopt);
    // Comes after activation, which sets this mark for a newly entered editor. Once something is
    // typed, the next Return is no longer a plain first Return.
    runtime.initialEnterPlaybackID.reset();
    // The first insertion fixes the replay position: typing "a" and then "b" keeps the spot
    // recorded for "a".
    if (!runtime.pendingReplay || runtime.pendingReplay->transcriptID != item.id) {
        std::optional<qsizetype> offset;
        if (input.utf16Offset)
            offset = *input.utf16Offset;
        runtime.pendingReplay = TranscriptEditPendingReplay{item.id, m_viewModel.playback().playbackTime(offset, input.textBeforeEdit, item)};
    }
    if (stopNeeded)
        m_viewModel.playback().scheduleStopPlayback();
}

// Handles Return and reports true only when it moved on to the next utterance. A pending replay
// comes first, then the first Return after activation, then the move.
bool MainWindowState::submitTranscriptEdit(const TranscriptItem &item)
{
    if (m_transcriptDisplayMode != TranscriptDisplayMode::editing || m_transcriptEditingState.activeTranscriptID != item.id)
        return false;
    if (const std::optional<QString> draft = m_transcriptEditDrafts.draft(item.id); draft && m_viewModel.transcriptItem(item.id))
        m_viewModel.subtitleCues().confirmItem(item.id, *draft);
    TranscriptEditPlaybackRuntime &runtime = m_transcriptEditPlaybackRuntime;
    if (runtime.pendingReplay && runtime.pendingReplay->transcriptID == item.id) {
        const std::optional<qint64> start = runtime.pendingReplay->startMilliseconds;
        runtime.pendingReplay.reset();
        runtime.initialEnterPlaybackID.reset();
        // An unknown start plays the utterance in the usual way. For media the start is held
        // inside the utterance: with an item starting at 5000 and a recorded 4800, playback begins
        // at 5000. Elsewhere a failed seek falls back to the usual way.
        if (!start)
            playTranscriptForEditing(item);
        else if (isMedia(m_viewModel.activeSession()))
            m_viewModel.playback().playMediaRange(std::max(item.startMilliseconds, *start));
        else if (!m_viewModel.playback().seekMedia(item, double(*start), false))
            playTranscriptForEditing(item);
        return false;
    }
    const bool wasInitial = runtime.initialEnterPlaybackID == item.id;
    runtime.initialEnterPlaybackID.reset();
    // The first Return plays the utterance just entered. If its recording cannot be played, Return
    // goes straight on to the next one.
    if (wasInitial && m_viewModel.playback().canPlayRecording(item)) {
        playTranscriptForEditing(item);
        return false;
    }
    const QList<TranscriptItem> items = m_viewModel.sortedTranscripts();
    qsizetype index = -1;
    for (qsizetype i = 0; i < items.size(); ++i) {
        if (items[i].id == item.id) {
            index = i;
            break;
        }
    }
    // The last utterance has no successor, so the editor stays where it is.
    if (index < 0 || index + 1 >= items.size())
        return false;
    const TranscriptItem next = items[index + 1];
    activateTranscriptEditor(next.id, false, true, std::nullopt);
    // Activation marked the next item as waiting for its first Return. It is played right here, so
    // the mark is removed and the following Return moves on instead of playing it again.
    runtime.initialEnterPlaybackID.reset();
    playTranscriptForEditing(next);
    return true;
}

void MainWindowState::handleTranscriptEditingShortcut(const TranscriptItem &item, const TranscriptEditingShortcut &shortcut)
{
    if (m_transcriptDisplayMode != TranscriptDisplayMode::editing)
        return;
    const bool media = isMedia(m_viewModel.activeSession());
    const PlaybackPositionState &positions = m_viewModel.playback().positions();
    if (shortcut.kind == TranscriptEditingShortcut::Kind::seek) {
        // The shortcut carries an offset, not a position: at 12000 an offset of -3000 seeks to
        // 9000.
        if (media)
            m_viewModel.playback().seekMediaPlayer(false, {}, double(positions.latestMediaMilliseconds() + shortcut.milliseconds));
        else if (m_viewModel.playback().hasLiveTimelinePlayer())
            m_viewModel.playback().seekLiveTimeline(double(positions.latestLiveMilliseconds() + shortcut.milliseconds));
        return;
    }
    if (media) {
        m_viewModel.playback().seekMediaPlayback();
        return;
    }
    if (m_viewModel.playback().hasLiveTimelinePlayer()) {
        // The timeline is restarted if it is running or has playable audio at its current
        // position. Otherwise the edited utterance is played instead.
        if (m_viewModel.playback().isLiveTimelinePlaying() || m_viewModel.playback().canPlayAudio(positions.latestLiveMilliseconds(), item))
            m_viewModel.playback().restartLiveTimelinePlayback();
        else
            playTranscriptForEditing(item);
        return;
    }
    if (m_viewModel.isRecognizing())
        return;
    if (m_viewModel.playback().syncPlaybackPosition(item))
        m_viewModel.playback().stopPlayback();
    else
        m_viewModel.playback().playTranscriptRecording(item);
}

void MainWindowState::toggleTranscriptEditPlayback(const TranscriptItem &item)
{
    if (m_transcriptDisplayMode != TranscriptDisplayMode::editing)
        return;
    // This does not move the position of a running playback, since seekToTranscript returns while
    // something plays. The check below therefore still sees the state from before the click.
    activateTranscriptEditor(item.id, false, true, std::nullopt);
    if (isTranscriptPlaying(item)) {
        m_viewModel.playback().stopPlayback();
        return;
    }
    // Starting from the play button discards the position remembered from typing, so a later
    // Return does not jump back to it. Activation does not do this when the editor was already
    // active.
    m_transcriptEditPlaybackRuntime.pendingReplay.reset();
    playTranscriptForEditing(item);
}

bool MainWindowState::isTranscriptPlaying(const TranscriptItem &item) const
{
    if (m_transcriptDisplayMode != TranscriptDisplayMode::editing)
        return false;
    const QSet<QUuid> &active = m_viewModel.playback().activeTranscripts().transcriptIDs();
    // Being in the active set is not enough for media: the player must also be running.
    if (isMedia(m_viewModel.activeSession()))
        return m_viewModel.playback().isMediaPlayerPlaying() && active.contains(item.id);
    if (m_viewModel.playback().isLiveTimelinePlaying())
        return active.contains(item.id);
    return m_viewModel.playback().playingTranscriptID() == item.id;
}

} // namespace voxlane
