// What the browsing table's keys and clicks do: the arrow-key move, Space, clicks, the list's
// keyboard focus, and the end of a media-waveform scrub.

#include "MainWindowState.h"

#include "viewmodel/MainViewModel.h"

#include <QPointer>
#include <QTimer>

namespace voxlane {

// Moves the selection by offset rows, seeks there and asks the list to follow. The result is true
// when the move was dealt with, including at the ends of the list, and false while editing, for an
// empty list or for a zero offset.
bool MainWindowState::moveTranscriptSelection(int offset)
{
    if (m_transcriptDisplayMode == TranscriptDisplayMode::editing)
        return false;
    const QList<TranscriptItem> items = m_viewModel.sortedTranscripts();
    if (items.isEmpty() || offset == 0)
        return false;
    qsizetype current = -1;
    if (m_selectedTranscriptID) {
        for (qsizetype i = 0; i < items.size(); ++i) {
            if (items[i].id == *m_selectedTranscriptID) {
                current = i;
                break;
            }
        }
    }
    qsizetype target;
    if (current < 0) {
        // With nothing selected, or a selected ID no longer in the list, moving up starts at the
        // last row and moving down at the first.
        target = offset < 1 ? items.size() - 1 : 0;
    } else {
        // A step beyond the list is not shortened: from index 3 of 5 rows, an offset of 3 gives 6
        // and the selection stays at 3.
        target = current + offset;
        if (target < 0 || target >= items.size())
            return true; // used up at either end; the selection stays
    }
    const TranscriptItem &item = items[target];
    // Read before selecting and seeking, either of which could alter the playback state; playback
    // continues on the new row only if it was running.
    const bool wasPlaying = isPlaybackActive();
    selectTranscript(item.id);
    seekToTranscript(item.id);
    if (wasPlaying)
        playTranscript(item);
    if (const std::optional<QUuid> sessionID = m_viewModel.selectedSessionID()) {
        // The fresh UUID makes each request differ from the last, even when it names the same row.
        m_transcriptPlaybackFollowRequest = TranscriptPlaybackFollowRequest{QUuid::createUuid(), *sessionID, item.id, offset};
        emit changed();
    }
    return true;
}

void MainWindowState::toggleTranscriptPlayback()
{
    if (m_transcriptDisplayMode != TranscriptDisplayMode::browsing || !canHandlePlaybackKeyPress())
        return;
    togglePlaybackOfSelection();
}

bool MainWindowState::canHandlePlaybackKeyPress() const
{
    if (m_transcriptDisplayMode != TranscriptDisplayMode::browsing)
        return false;
    if (m_viewModel.isRecognizing() || m_viewModel.mediaImportExport().mediaImportProgress())
        return false;
    // An open confirmation, guidance or word registration blocks the playback key, so a press
    // meant for it does not start audio behind it.
    if (m_sessionPendingDeletion || m_accountGuidanceContext || m_isMediaRecognitionStopConfirmationPresented
        || isMediaRecognitionStartConfirmationPresented || isQuickWordRegistrationPresented)
        return false;
    if (m_viewModel.newSessionForm().isPresented() || m_viewModel.account().isAccountSheetPresented()
        || m_viewModel.newSessionForm().isMediaFileChooserPresented())
        return false;
    return canPlaySelection();
}

void MainWindowState::handleTranscriptMouseDown(const QUuid &transcriptID, int clickCount)
{
    if (m_transcriptDisplayMode != TranscriptDisplayMode::browsing)
        return;
    const QList<TranscriptItem> items = m_viewModel.sortedTranscripts();
    // A click can name a row that has since left the list; it is ignored before the focus or
    // selection changes.
    const auto item = std::find_if(items.cbegin(), items.cend(), [&](const TranscriptItem &i) { return i.id == transcriptID; });
    if (item == items.cend())
        return;
    setTranscriptListFocused(true);
    // The first click of the pair may already have sought or started playback, so a double click
    // stops it and leaves the row selected.
    if (clickCount == 2) {
        m_viewModel.playback().stopPlayback();
        selectTranscript(transcriptID);
        return;
    }
    // Both values have to be taken before selectTranscript overwrites the selection.
    const bool wasSelected = m_selectedTranscriptID == transcriptID;
    const bool wasPlaying = isPlaybackActive();
    selectTranscript(transcriptID);
    // Clicking the row already selected only seeks; playback is started afresh only when it was
    // running and the row is a different one. Counts above two just select.
    if (clickCount == 1) {
        seekToTranscript(transcriptID);
        if (wasPlaying && !wasSelected)
            playTranscript(*item);
    }
}

void MainWindowState::focusTranscriptList(const std::optional<QUuid> &sessionID)
{
    if (!sessionID)
        return;
    QPointer<MainWindowState> self(this);
    // Runs on a later pass of the event loop, so session, mode and rows are checked again; any of
    // them may have changed since the request.
    QTimer::singleShot(0, this, [self, sessionID] {
        if (!self || self->m_viewModel.selectedSessionID() != sessionID
            || self->m_transcriptDisplayMode != TranscriptDisplayMode::browsing
            || self->m_viewModel.sortedTranscripts().isEmpty())
            return;
        // The list takes the focus from a channel's name field or the session's rename field
        // (those keep it when the list has nothing to show).
        self->m_focusedLabelID.reset();
        // The flag may already be true, so the counter is raised as well to tell a repeated
        // request from the previous one.
        self->m_isTranscriptListFocused = true;
        ++self->m_transcriptBrowsingFocusRequest;
        emit self->changed();
    });
}

void MainWindowState::finishMediaScrubSeek(const std::optional<QUuid> &sessionID, const QUuid &generation)
{
    // A seek that finishes late is ignored if another session is selected or a newer interaction
    // has replaced the generation; otherwise it would end a scrub still in progress.
    if (m_viewModel.isRecognizing() || m_viewModel.selectedSessionID() != sessionID
        || m_mediaWaveformInteractionGeneration != generation)
        return;
    // Cleared first, so that remembering the position and following it run with the scrub already
    // over.
    m_isMediaTimelineScrubbing = false;
    emit changed();
    rememberMediaPositionAndFollow();
}

// Makes the same kind of request as an arrow-key move, but for a given session and row and without
// touching selection or playback.
void MainWindowState::requestTranscriptPlaybackFollow(const QUuid &sessionID, const QUuid &transcriptID, int movement)
{
    m_transcriptPlaybackFollowRequest = TranscriptPlaybackFollowRequest{QUuid::createUuid(), sessionID, transcriptID, movement};
    emit changed();
}

} // namespace voxlane
