/*
 * Throttles level updates on their way to the waveform strips. Incoming lists wait in a pending
 * map, the first of them starts a single-shot timer, and its timeout hands the newest list of each
 * waiting input to that input's channel state, which signals its views. Replacing the channels
 * bypasses the wait and discards whatever was pending.
 */
#include "LiveWaveformDisplayState.h"


namespace voxlane {

void LiveWaveformChannelState::setSamples(const QList<double> &samples)
{
    // An equal list is still assigned, so that both sides share one block of data, but no view is
    // told to redraw.
    if (samples == m_samples) {
        m_samples = samples;
        return;
    }
    m_samples = samples;
    emit samplesChanged();
}

LiveWaveformDisplayState::LiveWaveformDisplayState(const Clock &clock)
    : m_clock(clock), m_owner(std::make_unique<QObject>())
{
}

LiveWaveformDisplayState::~LiveWaveformDisplayState() = default;

LiveWaveformChannelState &LiveWaveformDisplayState::channelState(const QUuid &inputID)
{
    auto found = m_channelStates.constFind(inputID);
    if (found != m_channelStates.constEnd())
        return **found;
    auto *state = new LiveWaveformChannelState(m_owner.get());
    m_channelStates.insert(inputID, state);
    return *state;
}

void LiveWaveformDisplayState::appendSamples(const QList<double> &samples, const QUuid &inputID)
{
    m_pendingSamples.insert(inputID, samples);
    // A running timer is not restarted, or steady chunks would postpone publication forever: lists
    // arriving at 0, 30 and 60 ms give one publication at about 67 ms, with the list from 60.
    if (m_displayUpdateTimer)
        return;
    // The timer belongs to this object's owner: it goes with it, and cancelling deletes it.
    ClockTimer *timer = m_clock.createTimer(m_owner.get());
    timer->setSingleShot(true);
    QObject::connect(timer, &ClockTimer::timeout, timer, [this, timer] {
        if (m_displayUpdateTimer != timer)
            return;
        flushPendingSamples();
    });
    m_displayUpdateTimer = timer;
    timer->start(publicationDelay);
}

void LiveWaveformDisplayState::flushPendingSamples()
{
    // The map and the timer are let go before any signal goes out, so a handler that appends again
    // fills a fresh map and schedules its own timer.
    QHash<QUuid, QList<double>> taken;
    taken.swap(m_pendingSamples);
    if (ClockTimer *timer = m_displayUpdateTimer.data()) {
        m_displayUpdateTimer.clear();
        timer->deleteLater();
    }
    for (auto it = taken.cbegin(); it != taken.cend(); ++it)
        channelState(it.key()).setSamples(it.value());
}

void LiveWaveformDisplayState::replaceChannels(const QHash<QUuid, QList<double>> &channels)
{
    if (ClockTimer *timer = m_displayUpdateTimer.data()) {
        m_displayUpdateTimer.clear();
        timer->stop();
        timer->deleteLater();
    }
    m_pendingSamples.clear();
    for (auto it = m_channelStates.cbegin(); it != m_channelStates.cend(); ++it) {
        if (!channels.contains(it.key()) && !(*it)->samples().isEmpty())
            (*it)->setSamples({});
    }
    for (auto it = channels.cbegin(); it != channels.cend(); ++it)
        channelState(it.key()).setSamples(it.value());
}

} // namespace voxlane
