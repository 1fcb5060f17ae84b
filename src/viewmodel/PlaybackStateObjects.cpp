/*
 * Merges bursts of position reports into single notifications and passes changes of the playing
 * set on to the button states concerned. An update stores the newest value and queues one
 * publication, which later compares it with the published value. Setters ignore unchanged values,
 * so observers hear only of real changes.
 */
#include "PlaybackStateObjects.h"

#include <QMetaObject>

namespace voxlane {

void PlaybackPositionState::updateLiveMilliseconds(qint64 milliseconds)
{
    if (milliseconds == m_latestLiveMilliseconds)
        return;
    m_latestLiveMilliseconds = milliseconds;
    schedulePublication();
}

void PlaybackPositionState::updateMediaMilliseconds(qint64 milliseconds)
{
    if (milliseconds == m_latestMediaMilliseconds)
        return;
    m_latestMediaMilliseconds = milliseconds;
    schedulePublication();
}

void PlaybackPositionState::schedulePublication()
{
    if (m_isPublicationScheduled)
        return;
    m_isPublicationScheduled = true;
    // Queued on this object: dropped when it is gone before the call runs.
    QMetaObject::invokeMethod(this, [this] { publishLatestPositions(); }, Qt::QueuedConnection);
}

void PlaybackPositionState::publishLatestPositions()
{
    // Cleared before the signals, so a position reported from a directly connected slot queues
    // another publication.
    m_isPublicationScheduled = false;
    // With 100 published, reports of 140 and then 100 before this call emit nothing.
    if (m_latestLiveMilliseconds != m_liveMilliseconds) {
        m_liveMilliseconds = m_latestLiveMilliseconds;
        emit liveMillisecondsChanged();
    }
    if (m_latestMediaMilliseconds != m_mediaMilliseconds) {
        m_mediaMilliseconds = m_latestMediaMilliseconds;
        emit mediaMillisecondsChanged();
    }
}

void PlaybackActiveTranscriptState::setMediaPlaying(bool playing)
{
    if (playing == m_isMediaPlaying)
        return;
    m_isMediaPlaying = playing;
    emit mediaPlayingChanged();
}

void PlaybackActiveTranscriptState::setActiveTranscriptIDs(const QSet<QUuid> &transcriptIDs)
{
    if (transcriptIDs == m_transcriptIDs)
        return;
    // Going from {A, B} to {B, C} visits all three: A turns off, C turns on, and B's setActive
    // returns without a signal. Rows that never asked for a state are skipped.
    const QSet<QUuid> touched = QSet<QUuid>(m_transcriptIDs).unite(transcriptIDs);
    m_transcriptIDs = transcriptIDs;
    for (const QUuid &id : touched) {
        if (TranscriptPlaybackButtonState *state = m_buttonStates.value(id))
            state->setActive(m_transcriptIDs.contains(id));
    }
}

TranscriptPlaybackButtonState &PlaybackActiveTranscriptState::buttonState(const QUuid &transcriptID)
{
    if (TranscriptPlaybackButtonState *state = m_buttonStates.value(transcriptID))
        return *state;
    auto *state = new TranscriptPlaybackButtonState(this);
    state->setActive(m_transcriptIDs.contains(transcriptID));
    m_buttonStates.insert(transcriptID, state);
    return *state;
}

} // namespace voxlane
