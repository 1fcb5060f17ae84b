#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QUuid>

namespace voxlane {

// The playback positions of the live timeline and the media player, in milliseconds. Players
// report as often as they like; the observed values change at most once per turn of the main
// event loop, to the last values reported, and only when they differ. Main thread.
class PlaybackPositionState : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    qint64 liveMilliseconds() const { return m_liveMilliseconds; }
    qint64 mediaMilliseconds() const { return m_mediaMilliseconds; }
    // The values last reported (published at the next turn when they differ).
    qint64 latestLiveMilliseconds() const { return m_latestLiveMilliseconds; }
    qint64 latestMediaMilliseconds() const { return m_latestMediaMilliseconds; }
    bool isPublicationScheduled() const { return m_isPublicationScheduled; }

    void updateLiveMilliseconds(qint64 milliseconds);
    void updateMediaMilliseconds(qint64 milliseconds);

signals:
    void liveMillisecondsChanged();
    void mediaMillisecondsChanged();

private:
    void schedulePublication();
    void publishLatestPositions();

    qint64 m_liveMilliseconds = 0;
    qint64 m_mediaMilliseconds = 0;
    qint64 m_latestLiveMilliseconds = 0;
    qint64 m_latestMediaMilliseconds = 0;
    bool m_isPublicationScheduled = false;
};

// Whether one transcript row is being played; its play button observes it. Main thread.
class TranscriptPlaybackButtonState : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    bool isActive() const { return m_isActive; }
    void setActive(bool active)
    {
        if (active == m_isActive)
            return;
        m_isActive = active;
        emit activeChanged();
    }

signals:
    void activeChanged();

private:
    bool m_isActive = false;
};

// Which transcript items are being played, whether the media player plays, and one button state
// per row that asked for one (kept for the object's life), so that a change of the playing items
// notifies only the rows that start or stop playing. Main thread.
class PlaybackActiveTranscriptState : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const QSet<QUuid> &transcriptIDs() const { return m_transcriptIDs; }
    bool isMediaPlaying() const { return m_isMediaPlaying; }
    void setMediaPlaying(bool playing);

    // The items now being played (empty when playback stops).
    void setActiveTranscriptIDs(const QSet<QUuid> &transcriptIDs);
    // The row's state, created on first request with the row's current activity.
    TranscriptPlaybackButtonState &buttonState(const QUuid &transcriptID);

signals:
    void mediaPlayingChanged();

private:
    QSet<QUuid> m_transcriptIDs;
    bool m_isMediaPlaying = false;
    QHash<QUuid, TranscriptPlaybackButtonState *> m_buttonStates; // children of this object
};

} // namespace voxlane
