#pragma once

#include "LiveWaveformDisplayState.h"
#include "LiveWaveformHistoryStore.h"
#include "SessionWaveformsWorkspace.h"
#include "ViewModelTypes.h"

#include "model/VoxlaneSession.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QUuid>

namespace voxlane {

class Clock;
class SessionStore;

// The waveforms of the shown session: the recent levels of its inputs (the input strip's level
// strips, kept per session in the settings when a run stops and restored when the session is
// shown again), the strips of a stored live session laid end to end by run with the run boundaries
// and the recordings' strips under the subtitle timing editor, and a media session's waveform. The
// files are read on the store's owner; a later request (of either kind) replaces one still being
// read, and an answer for a session no longer shown is dropped. It reaches the window through
// SessionWaveformsWorkspace.
//
// Main thread only. The store, the clock and the workspace must outlive it, and the store's owner
// must go before it (a read still waiting there refers to it).
class SessionWaveforms : public QObject
{
    Q_OBJECT
public:
    struct Services {
        SessionStore &store;
        const Clock &clock;
    };
    SessionWaveforms(Services services, SessionWaveformsWorkspace &workspace, QObject *parent = nullptr);
    ~SessionWaveforms() override;

    // ---- the recent levels of the shown session's inputs -------------------------------------------
    const QHash<QUuid, QList<double>> &levels() const { return m_levels; }
    // Replaces every input's levels and hands them to the display state.
    void showLevels(const QHash<QUuid, QList<double>> &levels);
    // The newest levels of one input (the display state publishes them at its pace).
    void showInputLevels(const QUuid &inputID, const QList<double> &levels);
    // A stopped run's levels kept for its session.
    void keepLevels(const QUuid &sessionID, const QHash<QUuid, QList<double>> &levels);
    // The coalescing buffer of the level strips (views take their channel states from it).
    LiveWaveformDisplayState &displayState() { return m_displayState; }

    // ---- the strips of a stored live session -----------------------------------------------------------
    const QList<LiveSessionWaveformChannel> &liveChannels() const { return m_liveChannels; }
    qint64 liveDurationMilliseconds() const { return m_liveDurationMilliseconds; }
    const QList<double> &liveRunBoundaries() const { return m_liveRunBoundaries; }
    const QList<SubtitleTimingWaveform> &timingWaveforms() const { return m_timingWaveforms; }
    // Lays the recordings of the session's runs end to end once their waveform files are read and
    // publishes the channels, the per-recording strips, the total duration and the run boundaries;
    // then, unless a run of it goes on, its kept levels over the strips (nothing for a media session).
    void rebuildLiveStrips(const VoxlaneSession &session);

    // ---- a media session's waveform ----------------------------------------------------------------
    const QList<double> &mediaWaveform() const { return m_mediaWaveform; }
    // Reads the waveform of the session's first recording on the store's owner.
    void readMediaWaveform(const VoxlaneSession &session);
    void showMediaWaveform(const QList<double> &waveform);

    // ---- another session or account ------------------------------------------------------------------
    // No live strips (a media session shown).
    void clearLiveStrips();
    // No media waveform (until one is read).
    void clearMediaWaveform();
    // The window emptied for another account: no levels, no strips, no media waveform.
    void clear();

signals:
    void levelsChanged();
    void liveStripsChanged();
    void mediaWaveformChanged();

private:
    // The kept levels of the shown session over its strips (the strips' tails where none are kept).
    void restoreKeptLevels();

    SessionStore &m_store;
    SessionWaveformsWorkspace &m_workspace;
    LiveWaveformHistoryStore m_history;
    QHash<QUuid, QList<double>> m_levels;
    LiveWaveformDisplayState m_displayState;
    QList<LiveSessionWaveformChannel> m_liveChannels;
    qint64 m_liveDurationMilliseconds = 0;
    QList<double> m_liveRunBoundaries;
    QList<SubtitleTimingWaveform> m_timingWaveforms;
    QList<double> m_mediaWaveform;
    // One request for the shown session's strips or media waveform: a later one replaces an
    // earlier one still being read (read from the store's owner as well).
    quint64 m_request = 0;
};

} // namespace voxlane
