// The utterances under the playback position (the rows shown as playing) and the questions views
// ask about live timeline positions and utterances.

#include "Playback.h"

#include "model/SaturatingArithmetic.h"

#include <algorithm>

namespace voxlane {

// The playing flag is read afresh on each call, also when the set is empty, so the rows and the
// flag are brought up to date together.
void Playback::setActiveTranscripts(const QSet<QUuid> &transcriptIDs)
{
    activeTranscripts().setActiveTranscriptIDs(transcriptIDs);
    activeTranscripts().setMediaPlaying(isMediaPlayerPlaying());
}

// Rows are active only for a media session whose player is not paused; otherwise the set is
// cleared. A missing player does not count as paused.
void Playback::updateActiveTranscriptForMediaTime(qint64 milliseconds)
{
    if (shownSession() && shownSession()->sessionType == VoxlaneSessionType::media
        && (!m_mediaPlayer || !m_mediaPlayer->isPaused())) {
        QSet<QUuid> active;
        for (const TranscriptItem &item : m_session.playedTranscripts()) {
            // The end is exclusive and at least 1 ms after the start. With items 0–1000 and
            // 1000–2000, position 1000 marks only the second; an item 500–500 is still active at
            // 500. Overlapping items are active together.
            if (item.startMilliseconds <= milliseconds
                && milliseconds < std::max(item.endMilliseconds, saturatingAdd(item.startMilliseconds, 1)))
                active.insert(item.id);
        }
        setActiveTranscripts(active);
        return;
    }
    setActiveTranscripts({});
}

void Playback::updateActiveTranscriptForLiveTime(qint64 milliseconds)
{
    // As for media, only a player that exists and is paused clears the rows; without a player they
    // still follow the given position.
    if (!shownSession() || shownSession()->sessionType == VoxlaneSessionType::media
        || (m_liveTimelinePlayer && m_liveTimelinePlayer->isPaused())) {
        setActiveTranscripts({});
        return;
    }
    // Built once per update and asked for each item, since it depends on the session's runs and
    // not on the item.
    const LiveTimelinePlaybackIndex index(liveTimelineRuns(*shownSession()));
    QSet<QUuid> active;
    for (const TranscriptItem &item : m_session.playedTranscripts()) {
        if (index.isItem(item, milliseconds))
            active.insert(item.id);
    }
    setActiveTranscripts(active);
}

// Asks the same index as updateActiveTranscriptForLiveTime(), so both agree on which utterance
// lies at a position. The index is built anew on each call.
bool Playback::canPlayAudio(qint64 liveMilliseconds, const TranscriptItem &item) const
{
    if (!shownSession() || shownSession()->sessionType == VoxlaneSessionType::media)
        return false;
    return LiveTimelinePlaybackIndex(liveTimelineRuns(*shownSession())).isItem(item, liveMilliseconds);
}

// Finds the run under the position, then, among that run's utterances, the last one that starts at
// or before the position within the run.
std::optional<TranscriptItem> Playback::playbackSource(qint64 liveMilliseconds) const
{
    if (!shownSession() || shownSession()->sessionType == VoxlaneSessionType::media)
        return std::nullopt;
    const QList<LiveTimelineRun> runs = liveTimelineRuns(*shownSession());
    if (runs.isEmpty())
        return std::nullopt;
    // The lower bound is applied last, so the result is never negative.
    const qint64 p = std::max<qint64>(std::min(liveMilliseconds, m_session.liveTimelineDurationMilliseconds()), 0);
    qint64 start = 0;
    const LiveTimelineRun *run = nullptr;
    qint64 offset = 0;
    for (const LiveTimelineRun &candidate : runs) {
        // A run's end belongs to the next run. With runs of 5000 and 3000 ms, position 5000 is
        // offset 0 of the second run, and 6000 is offset 1000.
        if (p < saturatingAdd(start, candidate.durationMilliseconds)) {
            run = &candidate;
            offset = p - start;
            break;
        }
        start = saturatingAdd(start, candidate.durationMilliseconds);
    }
    // A position at or past the end of the last run counts as that run's end.
    if (!run) {
        run = &runs.last();
        offset = run->durationMilliseconds;
    }
    QSet<QUuid> recordingIDs;
    for (const AudioRecording &recording : run->recordings)
        recordingIDs.insert(recording.id);
    QList<TranscriptItem> candidates;
    // An utterance belongs to the run by its run ID or by its recording; either is enough.
    for (const TranscriptItem &item : shownSession()->transcripts) {
        if (item.recognitionRunID == run->id || recordingIDs.contains(item.recordingID))
            candidates.append(item);
    }
    if (candidates.isEmpty())
        return std::nullopt;
    // Equal starts are ordered by creation time, and the stable sort keeps the session's order for
    // what is still equal.
    std::stable_sort(candidates.begin(), candidates.end(), [](const TranscriptItem &a, const TranscriptItem &b) {
        if (a.startMilliseconds != b.startMilliseconds)
            return a.startMilliseconds < b.startMilliseconds;
        return a.createdAt < b.createdAt;
    });
    std::optional<TranscriptItem> found;
    // The utterance's end is not looked at, so a pause answers with the utterance before it:
    // starts 0, 2000 and 4000 with offset 3000 give the one at 2000.
    for (const TranscriptItem &item : candidates) {
        if (item.startMilliseconds <= offset)
            found = item;
    }
    // Before the run's first utterance, that first one is the answer.
    return found ? found : std::optional<TranscriptItem>(candidates.first());
}

} // namespace voxlane
