// The waveforms of the shown session: the per-input live levels, their restore from the kept
// history, the strips of the whole stored live session with its run boundaries, and a media
// session's waveform.

#include "SessionWaveforms.h"

#include "InputDefaults.h"
#include "LatestRequest.h"
#include "StoreOwner.h"

#include "model/Clock.h"
#include "model/LiveTimeline.h"
#include "model/SessionStore.h"

#include <QMetaObject>

namespace voxlane {

SessionWaveforms::SessionWaveforms(Services services, SessionWaveformsWorkspace &workspace, QObject *parent)
    : QObject(parent), m_store(services.store), m_workspace(workspace), m_displayState(services.clock)
{
}

SessionWaveforms::~SessionWaveforms() = default;

void SessionWaveforms::showLevels(const QHash<QUuid, QList<double>> &levels)
{
    m_levels = levels;
    m_displayState.replaceChannels(m_levels);
    emit levelsChanged();
}

void SessionWaveforms::showInputLevels(const QUuid &inputID, const QList<double> &levels)
{
    m_levels.insert(inputID, levels);
    m_displayState.appendSamples(levels, inputID);
}

void SessionWaveforms::keepLevels(const QUuid &sessionID, const QHash<QUuid, QList<double>> &levels)
{
    m_history.save(levels, sessionID);
}

void SessionWaveforms::restoreKeptLevels()
{
    const std::optional<VoxlaneSession> &shown = m_workspace.shownSession();
    if (!shown)
        return;
    const auto history = m_history.load(shown->id);
    QHash<QUuid, QList<double>> restored;
    for (const LiveSessionWaveformChannel &channel : m_liveChannels) {
        const auto stored = history ? history->constFind(channel.inputID) : QHash<QUuid, QList<double>>::const_iterator();
        if (history && stored != history->constEnd() && LiveWaveformHistoryStore::isValidStrip(*stored))
            restored.insert(channel.inputID, *stored);
        else
            restored.insert(channel.inputID, channel.samples.mid(
                qMax<qsizetype>(0, channel.samples.size() - LiveWaveformHistoryStore::maximumSampleCount)));
    }
    showLevels(restored);
    // Written back only when it differs from what is kept (a strip of an input gone, one made
    // from the recordings): a settings write is a disk write on this thread.
    if (!history || *history != m_levels)
        m_history.save(m_levels, shown->id);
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

// What the live strips are laid out from: the inputs, the recordings and the runs. The read and
// its answer keep only these, not the utterances: a share of the shown session's utterance list
// held while the files are read would make the next live result copy the whole list on the
// window's thread.
VoxlaneSession liveStripsPartsOf(const VoxlaneSession &session)
{
    VoxlaneSession parts;
    parts.id = session.id;
    parts.sessionType = session.sessionType;
    parts.inputs = session.inputs;
    parts.recordings = session.recordings;
    parts.recognitionRuns = session.recognitionRuns;
    return parts;
}

} // namespace

void SessionWaveforms::rebuildLiveStrips(const VoxlaneSession &session)
{
    // One request for the shown session's strips, shared with a media session's waveform: a later
    // one (of either kind) replaces an earlier one still being read.
    const quint64 request = LatestRequest::next(m_request).number;
    if (session.sessionType != VoxlaneSessionType::live)
        return clearLiveStrips();
    // Laid out once the waveform files are read on the store's owner, while the session is still
    // the shown one; then, unless a run of it is going on, its kept live levels are put over the strips.
    const auto show = [this, session = liveStripsPartsOf(session)](const QHash<QUuid, QList<double>> &samples) {
        LiveWaveformLayout layout = layOutLiveWaveform(session, samples);
        m_liveChannels = std::move(layout.channels);
        m_timingWaveforms = std::move(layout.timing);
        m_liveDurationMilliseconds = layout.durationMilliseconds;
        m_liveRunBoundaries = std::move(layout.runBoundaries);
        emit liveStripsChanged();
        if (!m_workspace.hasLiveRun(session.id))
            restoreKeptLevels();
    };
    QList<AudioRecording> recordings;
    for (const LiveTimelineRun &run : liveTimelineRuns(session))
        recordings.append(run.recordings);
    if (recordings.isEmpty())
        return show({});
    SessionStore *store = &m_store;
    runOnStoreOwner(m_workspace.storeOwner(), [this, store, request, sessionID = session.id,
                                               owner = m_workspace.recordingOwnerSessionID(session), recordings, show,
                                               latest = &m_request] {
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
            [this, request, sessionID, samples = std::move(samples), show] {
                const std::optional<VoxlaneSession> &shown = m_workspace.shownSession();
                if (LatestRequest{request, std::nullopt}.isLatest(m_request) && shown && shown->id == sessionID)
                    show(samples);
            },
            Qt::QueuedConnection);
    });
}

void SessionWaveforms::readMediaWaveform(const VoxlaneSession &session)
{
    const quint64 request = LatestRequest::next(m_request).number;
    if (session.recordings.isEmpty())
        return;
    // The waveform file is read on the store's owner; it is shown if the session is still the
    // shown one and no later waveform was asked for.
    SessionStore *store = &m_store;
    runOnStoreOwner(m_workspace.storeOwner(), [this, store, request, sessionID = session.id,
                                               ownerID = m_workspace.recordingOwnerSessionID(session),
                                               recording = session.recordings.first(), latest = &m_request] {
        // Overtaken before its turn: nothing is read, nothing shown.
        if (LatestRequest::isOvertakenNow(request, *latest))
            return;
        std::optional<QList<double>> samples;
        if (auto read = store->waveformSamples(ownerID, recording, 0, std::nullopt); read.ok())
            samples = std::move(read).value();
        QMetaObject::invokeMethod(
            this,
            [this, request, sessionID, samples = std::move(samples)] {
                const std::optional<VoxlaneSession> &shown = m_workspace.shownSession();
                if (!samples || !LatestRequest{request, std::nullopt}.isLatest(m_request) || !shown
                    || shown->id != sessionID)
                    return;
                showMediaWaveform(*samples);
            },
            Qt::QueuedConnection);
    });
}

void SessionWaveforms::showMediaWaveform(const QList<double> &waveform)
{
    m_mediaWaveform = waveform;
    emit mediaWaveformChanged();
}

void SessionWaveforms::clearLiveStrips()
{
    m_liveChannels.clear();
    m_timingWaveforms.clear();
    m_liveDurationMilliseconds = 0;
    m_liveRunBoundaries.clear();
    emit liveStripsChanged();
}

void SessionWaveforms::clearMediaWaveform()
{
    m_mediaWaveform.clear();
    emit mediaWaveformChanged();
}

void SessionWaveforms::clear()
{
    showLevels({});
    clearMediaWaveform();
    clearLiveStrips();
}

} // namespace voxlane
