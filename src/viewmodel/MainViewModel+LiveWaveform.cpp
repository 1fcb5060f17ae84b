// The live waveform section: the per-input live levels of the active session, their restore from
// the stored history, and the strips of the whole stored session with its run boundaries.

#include "MainViewModel.h"

#include "InputDefaults.h"

#include "LatestRequest.h"
#include "StoreOwner.h"

#include "model/LiveTimeline.h"
#include "model/SessionStore.h"

#include <QMetaObject>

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
    // Written back only when it differs from what is kept (a strip of an input gone, one made
    // from the recordings): a settings write is a disk write on this thread.
    if (!history || *history != m_waveforms)
        m_liveWaveformHistoryStore.save(m_waveforms, m_activeSession->id);
}

namespace {

// The strips of a live session laid out from its recordings' waveform samples (by recording).
struct LiveWaveformLayout {
    QList<LiveSessionWaveformChannel> channels;
    QList<SubtitleTimingWaveform> timing;
    qint64 durationMilliseconds = 0;
    QList<double> runBoundaries;
};

LiveWaveformLayout layOutLiveWaveform(const VoxlaneSession &session, const QHash<QUuid, QList<double>> &recordingSamples)
{
    const QList<LiveTimelineRun> runs = liveTimelineRuns(session);
    const QList<InputConfiguration> inputs = normalizedInputConfigurations(session.inputs);

    QList<QList<double>> channelSamples(inputs.size());
    QList<SubtitleTimingWaveform> timing;
    QList<qsizetype> boundaries;
    qsizetype totalSamples = 0;
    qint64 totalDuration = 0;

    for (const LiveTimelineRun &run : runs) {
        QHash<QUuid, QList<double>> kept;
        qsizetype longest = 0;
        for (const AudioRecording &recording : run.recordings) {
            const QList<double> samples = recordingSamples.value(recording.id);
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

    LiveWaveformLayout layout;
    for (qsizetype i = 0; i < inputs.size(); ++i)
        layout.channels.append({inputs[i].id, inputs[i].label, inputs[i].colorHex, channelSamples[i]});
    layout.durationMilliseconds = totalDuration;
    layout.timing = timing;
    if (totalSamples >= 1) {
        for (qsizetype boundary : boundaries)
            layout.runBoundaries.append(double(boundary) / double(totalSamples));
    }
    return layout;
}

} // namespace

void MainViewModel::rebuildLiveWaveformChannels(const VoxlaneSession &session)
{
    // One request for the shown session's strips, shared with a media session's waveform: a later
    // one (of either kind) replaces an earlier one still being read.
    const quint64 request = LatestRequest::next(m_mediaWaveformRequest).number;
    if (session.sessionType != VoxlaneSessionType::live) {
        m_liveSessionWaveformChannels.clear();
        m_liveSessionTimingWaveforms.clear();
        m_liveSessionWaveformDurationMilliseconds = 0;
        m_liveSessionWaveformRunBoundaries.clear();
        emit liveWaveformTimelineChanged();
        return;
    }
    // Laid out once the waveform files are read on the store's owner, while the session is still
    // the shown one; then, unless a run of it is going on, its stored live levels are put over the strips.
    const auto show = [this, session](const QHash<QUuid, QList<double>> &samples) {
        LiveWaveformLayout layout = layOutLiveWaveform(session, samples);
        m_liveSessionWaveformChannels = std::move(layout.channels);
        m_liveSessionTimingWaveforms = std::move(layout.timing);
        m_liveSessionWaveformDurationMilliseconds = layout.durationMilliseconds;
        m_liveSessionWaveformRunBoundaries = std::move(layout.runBoundaries);
        emit liveWaveformTimelineChanged();
        if (!m_liveRecognition->runs().contains(session.id))
            loadLiveWaveformHistory();
    };
    QList<AudioRecording> recordings;
    for (const LiveTimelineRun &run : liveTimelineRuns(session))
        recordings.append(run.recordings);
    if (recordings.isEmpty())
        return show({});
    SessionStore *store = m_services.store.get();
    runOnStoreOwner(transcriptPersistenceWriter(), [this, store, request, session, owner = audioOwnerSessionID(session),
                                                    recordings, show, latest = &m_mediaWaveformRequest] {
        // Overtaken before its turn: nothing is read, nothing shown.
        if (LatestRequest::isOvertakenNow(request, *latest))
            return;
        QHash<QUuid, QList<double>> samples;
        for (const AudioRecording &recording : recordings) {
            if (auto read = store->waveformSamples(owner, recording, 0, std::nullopt); read.ok())
                samples.insert(recording.id, std::move(read).value());
        }
        QMetaObject::invokeMethod(
            this,
            [this, request, sessionID = session.id, samples = std::move(samples), show] {
                if (LatestRequest{request, std::nullopt}.isLatest(m_mediaWaveformRequest) && m_activeSession
                    && m_activeSession->id == sessionID)
                    show(samples);
            },
            Qt::QueuedConnection);
    });
}

} // namespace voxlane
