// The utterances under the playback position (the rows shown as playing), the questions views ask
// about positions and utterances, and the transcript placed on the live timeline.

#include "MainViewModel.h"

#include "TranscriptEditOperations.h"

#include "model/SaturatingArithmetic.h"

#include <algorithm>

namespace voxlane {

void MainViewModel::setActiveTranscripts(const QSet<QUuid> &transcriptIDs)
{
    // The playing state always comes from the media player, even when the call is made for a live
    // position.
    m_playback->activeTranscripts().setActiveTranscriptIDs(transcriptIDs);
    m_playback->activeTranscripts().setMediaPlaying(m_playback->isMediaPlayerPlaying());
}

void MainViewModel::updateActiveTranscriptForMediaTime(qint64 milliseconds)
{
    // A missing media player does not count as paused, so rows are still marked; a paused one
    // clears them through the last line.
    if (m_activeSession && m_activeSession->sessionType == VoxlaneSessionType::media
        && (!m_playback->m_mediaPlayer || !m_playback->m_mediaPlayer->isPaused())) {
        QSet<QUuid> active;
        for (const TranscriptItem &item : m_transcripts) {
            // The end is exclusive, and an item lasts at least 1 ms: 1000 to 3000 is active at
            // 2999 but not at 3000, and 1000 to 1000 is active at 1000 only. Overlapping items are
            // active together.
            if (item.startMilliseconds <= milliseconds
                && milliseconds < std::max(item.endMilliseconds, saturatingAdd(item.startMilliseconds, 1)))
                active.insert(item.id);
        }
        setActiveTranscripts(active);
        return;
    }
    setActiveTranscripts({});
}

void MainViewModel::updateActiveTranscriptForLiveTime(qint64 milliseconds)
{
    if (!m_activeSession || m_activeSession->sessionType == VoxlaneSessionType::media
        || (m_playback->m_liveTimelinePlayer && m_playback->m_liveTimelinePlayer->isPaused())) {
        setActiveTranscripts({});
        return;
    }
    // Built once for the whole pass, then asked for each item.
    const LiveTimelinePlaybackIndex index(liveTimelineRuns(*m_activeSession));
    QSet<QUuid> active;
    for (const TranscriptItem &item : m_transcripts) {
        if (index.isItem(item, milliseconds))
            active.insert(item.id);
    }
    setActiveTranscripts(active);
}

bool MainViewModel::canPlayAudio(qint64 liveMilliseconds, const TranscriptItem &item) const
{
    if (!m_activeSession || m_activeSession->sessionType == VoxlaneSessionType::media)
        return false;
    // Builds a new index on each call, so a loop over many items should keep its own, as
    // updateActiveTranscriptForLiveTime does.
    return LiveTimelinePlaybackIndex(liveTimelineRuns(*m_activeSession)).isItem(item, liveMilliseconds);
}

// Finds the run under the position, then the utterance of that run last begun there. It reads the
// session's own transcripts, not m_transcripts.
std::optional<TranscriptItem> MainViewModel::playbackSource(qint64 liveMilliseconds) const
{
    if (!m_activeSession || m_activeSession->sessionType == VoxlaneSessionType::media)
        return std::nullopt;
    const QList<LiveTimelineRun> runs = liveTimelineRuns(*m_activeSession);
    if (runs.isEmpty())
        return std::nullopt;
    // The lower bound is applied last, so a negative position or duration still gives 0.
    const qint64 p = std::max<qint64>(std::min(liveMilliseconds, m_liveSessionWaveformDurationMilliseconds), 0);
    qint64 start = 0;
    const LiveTimelineRun *run = nullptr;
    qint64 offset = 0;
    // Runs lie end to end. With runs of 5000 and 3000 ms, position 6000 falls in the second at
    // offset 1000; position 5000 already belongs to the second at offset 0.
    for (const LiveTimelineRun &candidate : runs) {
        if (p < saturatingAdd(start, candidate.durationMilliseconds)) {
            run = &candidate;
            offset = p - start;
            break;
        }
        start = saturatingAdd(start, candidate.durationMilliseconds);
    }
    // A position at or past the total, 8000 in that example, takes the end of the last run.
    if (!run) {
        run = &runs.last();
        offset = run->durationMilliseconds;
    }
    QSet<QUuid> recordingIDs;
    for (const AudioRecording &recording : run->recordings)
        recordingIDs.insert(recording.id);
    QList<TranscriptItem> candidates;
    for (const TranscriptItem &item : m_activeSession->transcripts) {
        // Either link is enough: the item names the run, or one of the run's recordings.
        if (item.recognitionRunID == run->id || recordingIDs.contains(item.recordingID))
            candidates.append(item);
    }
    if (candidates.isEmpty())
        return std::nullopt;
    // Items starting together are ordered by creation, so the later created one wins below.
    std::stable_sort(candidates.begin(), candidates.end(), [](const TranscriptItem &a, const TranscriptItem &b) {
        if (a.startMilliseconds != b.startMilliseconds)
            return a.startMilliseconds < b.startMilliseconds;
        return a.createdAt < b.createdAt;
    });
    // With starts at 0, 900 and 2000, offset 1000 gives the item at 900, even if it has already
    // ended. Before the first start, the first item is returned.
    std::optional<TranscriptItem> found;
    for (const TranscriptItem &item : candidates) {
        if (item.startMilliseconds <= offset)
            found = item;
    }
    return found ? found : std::optional<TranscriptItem>(candidates.first());
}

std::optional<TranscriptItem> MainViewModel::transcriptItem(const QUuid &itemID) const
{
    for (const TranscriptItem &item : m_transcripts) {
        if (item.id == itemID)
            return item;
    }
    return std::nullopt;
}

// With no session open the answer is true unless recognition is running; otherwise a translation
// of this very session blocks editing.
bool MainViewModel::canEditActiveSession() const
{
    if (m_isRecognizing)
        return false;
    if (!m_activeSession)
        return true;
    return !m_translation->translatingSessionIDs().contains(m_activeSession->id);
}

QList<TranscriptItem> MainViewModel::timelineTranscripts() const
{
    if (!m_activeSession || m_activeSession->sessionType == VoxlaneSessionType::media)
        return sortedTranscripts();
    // Only here are the items placed by the session's runs; media items keep their sorted order.
    return transcript_editing::timelineTranscripts(*m_activeSession, sortedTranscripts());
}

bool MainViewModel::activeSessionHasRecordings() const
{
    return m_activeSession && m_activeSession->sessionType == VoxlaneSessionType::live
           && !liveTimelineRuns(*m_activeSession).isEmpty();
}

} // namespace voxlane
