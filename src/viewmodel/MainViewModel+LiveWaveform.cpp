// Restoring a live session's waveform strips from the stored history when it is opened without a
// running recognition.

#include "MainViewModel.h"

namespace voxlane {

void MainViewModel::loadLiveWaveformHistory()
{
    if (!m_activeSession)
        return;
    const auto history = m_liveWaveformHistoryStore.load(m_activeSession->id);
    QHash<QUuid, QList<double>> restored;
    for (const LiveSessionWaveformChannel &channel : m_liveSessionWaveformChannels) {
        const auto stored = history ? history->constFind(channel.inputID) : QHash<QUuid, QList<double>>::const_iterator();
        if (history && stored != history->constEnd() && LiveWaveformHistoryStore::isValidStrip(*stored))
            restored.insert(channel.inputID, *stored);
        else
            restored.insert(channel.inputID, channel.samples.mid(
                qMax<qsizetype>(0, channel.samples.size() - LiveWaveformHistoryStore::maximumSampleCount)));
    }
    m_waveforms = restored;
    emit waveformsChanged();
    m_liveWaveformHistoryStore.save(m_waveforms, m_activeSession->id);
}

} // namespace voxlane
