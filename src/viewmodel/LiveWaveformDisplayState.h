#pragma once

#include "model/Clock.h"
#include "model/ClockTimer.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <chrono>
#include <memory>

namespace voxlane {

// The recent levels of one input as its waveform strip shows them. Assigning a list equal to the
// current one stores it silently; any other assignment emits samplesChanged. Main thread.
class LiveWaveformChannelState : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const QList<double> &samples() const { return m_samples; }
    void setSamples(const QList<double> &samples);

signals:
    void samplesChanged();

private:
    QList<double> m_samples;
};

// Buffers the per-chunk level lists of the inputs and hands the newest list of each changed
// channel to its channel state at most once per 67 ms, so the strips are not redrawn on every
// chunk. Channel states are created on demand and kept for the object's life (a view that holds
// one keeps a valid object across sessions and runs). Main thread.
class LiveWaveformDisplayState
{
public:
    static constexpr std::chrono::milliseconds publicationDelay{67};

    explicit LiveWaveformDisplayState(const Clock &clock = Clock::system());
    ~LiveWaveformDisplayState();
    LiveWaveformDisplayState(const LiveWaveformDisplayState &) = delete;
    LiveWaveformDisplayState &operator=(const LiveWaveformDisplayState &) = delete;

    // The channel's state, created empty on first request.
    LiveWaveformChannelState &channelState(const QUuid &inputID);
    // The channel's whole recent list; replaces a pending one and schedules a publication.
    void appendSamples(const QList<double> &samples, const QUuid &inputID);
    // Hands every pending list to its channel state.
    void flushPendingSamples();
    // Drops pending lists and the scheduled publication, empties the channels not in the map and
    // assigns the map's lists.
    void replaceChannels(const QHash<QUuid, QList<double>> &channels);

    bool isPublicationScheduled() const { return m_displayUpdateTimer != nullptr; }

private:
    const Clock &m_clock;
    QHash<QUuid, LiveWaveformChannelState *> m_channelStates; // owned by m_owner
    QHash<QUuid, QList<double>> m_pendingSamples;
    std::unique_ptr<QObject> m_owner;                        // parent of the states and the timer
    QPointer<ClockTimer> m_displayUpdateTimer;                   // the scheduled publication
};

} // namespace voxlane
