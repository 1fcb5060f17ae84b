// The live waveform section: the per-input live levels of the active session, their restore from
// the stored history, and the strips of the whole stored session with its run boundaries.

#include "MainViewModel.h"

#include "InputDefaults.h"

#include "model/SessionStore.h"

namespace voxlane {

void MainViewModel::setWaveforms(const QHash<QUuid, QList<double>> &waveforms)
{
    m_waveforms = waveforms;
    m_liveWaveformDisplayState.replaceChannels(m_waveforms);
    emit waveformsChanged();
}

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
    setWaveforms(restored);
    m_liveWaveformHistoryStore.save(m_waveforms, m_activeSession->id);
}

void MainViewModel::rebuildLiveWaveformChannels(const VoxlaneSession &session)
{
    if (session.sessionType != VoxlaneSessionType::live) {
        m_liveSessionWaveformChannels.clear();
        m_liveSessionTimingWaveforms.clear();
        m_liveSessionWaveformDurationMilliseconds = 0;
        m_liveSessionWaveformRunBoundaries.clear();
        emit liveWaveformTimelineChanged();
        return;
    }
    const QList<LiveTimelineRun> runs = liveTimelineRuns(session);
    const QList<InputConfiguration> inputs = normalizedInputConfigurations(session.inputs);
    const QUuid owner = audioOwnerSessionID(session);

    QList<QList<double>> channelSamples(inputs.size());
    QList<SubtitleTimingWaveform> timing;
    QList<qsizetype> boundaries;
    qsizetype totalSamples = 0;
    qint64 totalDuration = 0;

    for (const LiveTimelineRun &run : runs) {
        QHash<QUuid, QList<double>> kept;
        qsizetype longest = 0;
        for (const AudioRecording &recording : run.recordings) {
            const auto read = m_services.store->waveformSamples(owner, recording, 0, std::nullopt);
            const QList<double> samples = read.ok() ? read.value() : QList<double>();
            kept.insert(recording.id, samples);
            longest = std::max(longest, samples.size());
            QString color = recording.colorHex.value_or(QString());
            if (color.isEmpty()) {
                color = QStringLiteral("8B5CF6");
                for (const InputConfiguration &input : inputs) {
                    if (input.id == recording.inputID) {
                        color = input.colorHex;
                        break;
                    }
                }
            }
            timing.append({totalDuration, recording.durationMilliseconds, samples, color});
        }
        const qint64 duration = run.durationMilliseconds;
        const qsizetype minimum = duration <= 0 ? 0 : duration < 100 ? 1 : qsizetype(duration / 100);
        const qsizetype width = !run.recordings.isEmpty() && longest >= minimum ? longest : minimum;
        if (width == 0)
            continue;
        if (totalSamples >= 1)
            boundaries.append(totalSamples);
        for (qsizetype i = 0; i < inputs.size(); ++i) {
            QList<double> samples;
            for (const AudioRecording &recording : run.recordings) {
                if (recording.inputID == inputs[i].id) {
                    samples = kept.value(recording.id);
                    break;
                }
            }
            channelSamples[i].append(resampledWaveform(samples, width));
        }
        totalSamples += width;
        totalDuration += duration;
    }

    m_liveSessionWaveformChannels.clear();
    for (qsizetype i = 0; i < inputs.size(); ++i)
        m_liveSessionWaveformChannels.append({inputs[i].id, inputs[i].label, inputs[i].colorHex, channelSamples[i]});
    m_liveSessionWaveformDurationMilliseconds = totalDuration;
    m_liveSessionTimingWaveforms = timing;
    m_liveSessionWaveformRunBoundaries.clear();
    if (totalSamples >= 1) {
        for (qsizetype boundary : boundaries)
            m_liveSessionWaveformRunBoundaries.append(double(boundary) / double(totalSamples));
    }
    emit liveWaveformTimelineChanged();
}

} // namespace voxlane
