// Playback as the transcript pane uses it: whether something plays, moving the playing position to
// an utterance, Space, and following the playing position in the list.

#include "MainWindowState.h"

#include "viewmodel/MainViewModel.h"

#include <algorithm>

namespace voxlane {

namespace {

// Connects the pane's selection with the playing position in both directions. Selecting can move
// the position through seekToTranscript, and a moving position selects the matching utterance and
// may post a follow request for the list. Media sessions use the media player, others a single
// recording or the live timeline. Following works only in browsing mode, so it does not pull the
// active editor away while someone types. When several utterances share a start time, the current
// selection is kept.
std::optional<TranscriptItem> findItem(const QList<TranscriptItem> &items, const std::optional<QUuid> &id)
{
    if (!id)
        return std::nullopt;
    for (const TranscriptItem &item : items) {
        if (item.id == *id)
            return item;
    }
    return std::nullopt;
}

} // namespace

bool MainWindowState::canEditActiveSession() const
{
    return m_viewModel.canEditActiveSession();
}

void MainWindowState::setEditingPlaybackEnabled(bool enabled)
{
    m_viewModel.playback().setTranscriptEditingPlaybackEnabled(enabled);
}

// For media only the player counts. Elsewhere either a single utterance's recording or the live
// timeline may be running.
bool MainWindowState::isPlaybackActive() const
{
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    if (active && active->sessionType == VoxlaneSessionType::media)
        return m_viewModel.playback().isMediaPlayerPlaying();
    return m_viewModel.playback().playingTranscriptID().has_value() || m_viewModel.playback().isLiveTimelinePlaying();
}

// Moves the position without starting playback. It does nothing during playback or recognition, so
// a selection change cannot make running audio jump.
void MainWindowState::seekToTranscript(const QUuid &transcriptID)
{
    if (isPlaybackActive() || m_viewModel.isRecognizing())
        return;
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    const bool isMedia = active && active->sessionType == VoxlaneSessionType::media;
    // A missing session is treated like a source session, so the browsing rule below covers it
    // too.
    const bool isSource = !active || active->sessionRole == VoxlaneSessionRole::source;
    // A live source in browsing mode never moves the playing position.
    if (!isMedia && isSource && m_transcriptDisplayMode != TranscriptDisplayMode::editing)
        return;
    // The item is looked up among the timeline's transcripts, and an ID that is not there leaves
    // the position alone.
    const std::optional<TranscriptItem> item = findItem(m_viewModel.timelineTranscripts(), transcriptID);
    if (!item)
        return;
    if (isMedia)
        m_viewModel.playback().seekMediaPlayer(false, {}, double(item->startMilliseconds));
    else
        m_viewModel.playback().seekLiveTimeline(double(item->startMilliseconds));
}

void MainWindowState::playTranscript(const TranscriptItem &item)
{
    m_viewModel.playback().playTranscript(item);
}

// Tells whether togglePlaybackOfSelection has something to act on, with the same order of cases.
// Running playback always qualifies because it can be stopped.
bool MainWindowState::canPlaySelection() const
{
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    if (active && active->sessionType == VoxlaneSessionType::media)
        return m_viewModel.playback().hasMediaPlayer();
    if (m_viewModel.playback().playingTranscriptID() || m_viewModel.playback().isLiveTimelinePlaying())
        return true;
    const std::optional<TranscriptItem> selected = findItem(m_viewModel.sortedTranscripts(), m_selectedTranscriptID);
    return selected && m_viewModel.playback().canPlayRecording(*selected);
}

void MainWindowState::togglePlaybackOfSelection()
{
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    if (active && active->sessionType == VoxlaneSessionType::media) {
        m_viewModel.playback().seekMediaPlayback();
        return;
    }
    // Running playback is stopped whichever utterance it belongs to. The selection is started only
    // when nothing plays.
    if (m_viewModel.playback().playingTranscriptID() || m_viewModel.playback().isLiveTimelinePlaying()) {
        m_viewModel.playback().stopPlayback();
        return;
    }
    if (const std::optional<TranscriptItem> selected = findItem(m_viewModel.sortedTranscripts(), m_selectedTranscriptID))
        m_viewModel.playback().playTranscript(*selected);
}

void MainWindowState::rememberMediaPositionAndFollow()
{
    m_viewModel.playback().rememberCurrentMediaPlaybackPosition();
    // Forced, so the list moves to the position even if the selection stays the same or the player
    // is paused.
    followPlaybackPosition(m_viewModel.playback().positions().latestMediaMilliseconds(), true);
}

// Selects the utterance at the media position. It holds off while the user scrubs or a seek is
// under way, since positions reported then may not be final.
void MainWindowState::followPlaybackPosition(qint64 milliseconds, bool force)
{
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    if (!active || active->sessionType != VoxlaneSessionType::media
        || m_transcriptDisplayMode != TranscriptDisplayMode::browsing || m_isMediaTimelineScrubbing
        || m_viewModel.playback().isMediaSeeking())
        return;
    const QList<TranscriptItem> items = m_viewModel.sortedTranscripts();
    if (items.isEmpty())
        return;
    // The last utterance starting at or before the position (the first when all start later).
    const auto end = std::upper_bound(items.cbegin(), items.cend(), milliseconds,
                                      [](qint64 position, const TranscriptItem &item) { return position < item.startMilliseconds; });
    // With starts 0, 1000, 1000 and 2500, position 1800 makes upper_bound stop at 2500, so the
    // candidate is the second item at 1000. The search relies on the list being ordered by start
    // time.
    const TranscriptItem *candidate = end == items.cbegin() ? &items.first() : &*(end - 1);
    // Several utterances can start together. If the selected one is among them it stays selected,
    // so the selection does not jump to its neighbour on each position update.
    if (m_selectedTranscriptID && *m_selectedTranscriptID != candidate->id) {
        for (const TranscriptItem &item : items) {
            if (item.id == *m_selectedTranscriptID && item.startMilliseconds == candidate->startMilliseconds) {
                candidate = &item;
                break;
            }
        }
    }
    const QUuid id = candidate->id;
    const bool changes = m_selectedTranscriptID != id;
    if (changes)
        selectTranscript(id);
    // Without force, the list scrolls only when the selection changed during running playback.
    if (!force && !(changes && m_viewModel.playback().isMediaPlayerPlaying()))
        return;
    const std::optional<QUuid> sessionID = m_viewModel.selectedSessionID();
    if (!sessionID)
        return;
    m_transcriptPlaybackFollowRequest = TranscriptPlaybackFollowRequest{QUuid::createUuid(), *sessionID, id, force ? 0 : 1};
    emit changed();
}

// The live counterpart of followPlaybackPosition. A missing session is let through; only a session
// of another type is turned away.
void MainWindowState::followLivePlaybackPosition(qint64 milliseconds)
{
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    if (active && active->sessionType != VoxlaneSessionType::live)
        return;
    if (m_transcriptDisplayMode != TranscriptDisplayMode::browsing)
        return;
    const std::optional<TranscriptItem> source = m_viewModel.playback().playbackSource(milliseconds);
    if (!source)
        return;
    QUuid id = source->id;
    // A selected utterance with the same recognition run and start as the source is kept. The run
    // is compared too, because equal start times in different runs do not mean the same moment.
    if (m_selectedTranscriptID && *m_selectedTranscriptID != id) {
        if (const std::optional<TranscriptItem> selected = findItem(m_viewModel.sortedTranscripts(), m_selectedTranscriptID);
            selected && selected->recognitionRunID == source->recognitionRunID
            && selected->startMilliseconds == source->startMilliseconds)
            id = selected->id;
    }
    // Position updates within the same utterance end here, so no repeated follow requests are
    // posted.
    if (m_selectedTranscriptID == id)
        return;
    selectTranscript(id);
    const std::optional<QUuid> sessionID = m_viewModel.selectedSessionID();
    if (!sessionID)
        return;
    m_transcriptPlaybackFollowRequest = TranscriptPlaybackFollowRequest{QUuid::createUuid(), *sessionID, id,
                                                                        m_viewModel.playback().isLiveTimelinePlaying() ? 1 : 0};
    emit changed();
}

} // namespace voxlane
