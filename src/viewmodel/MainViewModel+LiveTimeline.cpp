// The live timeline of a live session: every recording of the session on one timeline (runs one
// after the other, one track per input, heard mixed), played by one player; its build, its 10 Hz
// observer, the play/pause toggle, seeking, and where an utterance or a caret lies on it.

#include "MainViewModel.h"

#include "HeldSessionAudioPath.h"

#include "model/SaturatingArithmetic.h"
#include "model/SessionStore.h"
#include "subtitles/TranscriptRecognitionTime.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace voxlane {

// Plans a composition from the runs, has a worker check it, and turns the result into the player
// through a queued call. Each build gets a number, and finishLiveTimelineBuild() accepts a result
// only under the newest number and for the session still shown. The methods that start or move
// playback need that player and do nothing without it. They share the latest live position and the
// total length, which bounds seeks and utterance spans. Utterance times count from the start of
// their run, so the lengths of the runs before it are added.
void MainViewModel::configureLiveTimeline(const VoxlaneSession &session, const QList<LiveTimelineRun> &runs,
                                          const QList<InputConfiguration> &inputs)
{
    const QUuid owner = audioOwnerSessionID(session);
    const PlaybackComposition planned = plannedLiveTimelineComposition(
        runs, inputs, [&](const QString &relativePath) { return heldSessionAudioPath(*m_services.store, session, owner, relativePath); });
    const quint64 build = ++m_playback->m_liveTimelineBuild;
    const QUuid sessionID = session.id;
    // The files are opened and measured on a worker; the main thread stays free meanwhile.
    m_playback->m_liveTimelineCheck = std::make_unique<WorkerThreadTask>(
        QStringLiteral("live-timeline"), [this, planned, build, sessionID](std::stop_token stop) {
            bool inserted = false;
            const PlaybackComposition checked = checkedLiveTimelineComposition(planned, &inserted, stop);
            // A stopped check posts nothing, so a partly checked composition does not become a
            // player.
            if (stop.stop_requested())
                return;
            // The view model joins this thread before it goes, so it is still there to post to.
            QMetaObject::invokeMethod(
                this, [this, build, sessionID, checked, inserted] { finishLiveTimelineBuild(build, sessionID, checked, inserted); },
                Qt::QueuedConnection);
        });
}

void MainViewModel::finishLiveTimelineBuild(quint64 build, const QUuid &sessionID, const PlaybackComposition &composition,
                                            bool inserted)
{
    // The result may arrive after a newer build began or another session was shown. It leaves
    // before the reset below, because under a newer number m_liveTimelineCheck holds the newer
    // build's worker.
    if (build != m_playback->m_liveTimelineBuild || !inserted || !m_activeSession || m_activeSession->id != sessionID)
        return;
    m_playback->m_liveTimelineCheck.reset();
    auto created = MediaPlayer::create(composition, playbackOutputOptions());
    if (!created) {
        qWarning("live timeline playback: %s", qPrintable(created.error()));
        return;
    }
    std::unique_ptr<MediaPlayer> player = std::move(created).value();
    applyPlaybackGain(player.get(), *m_activeSession);
    m_playback->m_liveTimelinePlayer = std::move(player);
    // A position left from the previous player would not fit this one, so it goes back to 0 unless
    // it is there already.
    if (m_playback->positions().latestLiveMilliseconds() != 0)
        m_playback->positions().updateLiveMilliseconds(0);
    QPointer<MainViewModel> self(this);
    QPointer<MediaPlayer> observed(m_playback->m_liveTimelinePlayer.get());
    m_playback->m_liveTimelineTimeObserver =
        m_playback->m_liveTimelinePlayer->addPeriodicTimeObserver(100, [self, observed](double milliseconds) {
            // A late call from a replaced player must not move the position of the current one,
            // hence the pointer comparison. Non-finite times are dropped before the cast, which is
            // undefined for them.
            if (!self || !observed || self->m_playback->m_liveTimelinePlayer.get() != observed.data() || !std::isfinite(milliseconds))
                return;
            qint64 position = qint64(milliseconds);
            if (position < 1)
                position = 0;
            self->m_playback->positions().updateLiveMilliseconds(position);
            self->updateActiveTranscriptForLiveTime(self->m_playback->positions().latestLiveMilliseconds());
        });
    emit m_playback->changed();
}

// Works as the toggle: a playing timeline is only stopped, a paused one continues from the latest
// position.
void MainViewModel::restartLiveTimelinePlayback()
{
    if (m_isRecognizing || !m_playback->m_liveTimelinePlayer)
        return;
    // Read before stopPlayback(), since afterwards it would no longer tell whether the timeline
    // had been playing.
    const bool wasPaused = m_playback->m_liveTimelinePlayer->isPaused();
    stopPlayback();
    if (!wasPaused)
        return;
    MediaPlayer *player = m_playback->m_liveTimelinePlayer.get();
    // Within the last 100 ms there is nothing useful left to play, so it starts over: with a
    // length of 60000, from 59900 on. A timeline of 100 ms or less starts at 0 each time.
    if (m_playback->positions().latestLiveMilliseconds() >= m_liveSessionWaveformDurationMilliseconds - 100) {
        player->seek(0);
        if (m_playback->positions().latestLiveMilliseconds() != 0)
            m_playback->positions().updateLiveMilliseconds(0);
    }
    player->setRate(applyPlaybackSpeed());
    updateActiveTranscriptForLiveTime(m_playback->positions().latestLiveMilliseconds());
    emit m_playback->changed();
}

// Moves the position without touching the rate, and ends the marking of a single utterance as
// playing.
void MainViewModel::seekLiveTimeline(double milliseconds)
{
    if (!m_playback->m_liveTimelinePlayer)
        return;
    m_playback->m_playingTranscriptID.reset();
    setActiveTranscripts({});
    // NaN would pass through min and max unchanged and reach the integer cast, so it becomes 0
    // first. The end itself is allowed here, unlike in seekMedia().
    double x = std::isnan(milliseconds) ? 0.0 : std::max(std::min(milliseconds, double(m_liveSessionWaveformDurationMilliseconds)), 0.0);
    const auto t = qint64(x);
    m_playback->positions().updateLiveMilliseconds(t);
    m_playback->m_liveTimelinePlayer->seek(t, 0, 0);
    emit m_playback->changed();
}

// Returns the half-open span of the item in timeline milliseconds. With runs of 60000 and 30000,
// an item at 5000 to 8000 of the second run gives 65000 to 68000.
std::optional<std::pair<qint64, qint64>> MainViewModel::liveTimelinePosition(const TranscriptItem &item,
                                                                            const VoxlaneSession &session) const
{
    qint64 offset = 0;
    const qint64 total = m_liveSessionWaveformDurationMilliseconds;
    for (const LiveTimelineRun &run : liveTimelineRuns(session)) {
        bool belongs = item.recognitionRunID && *item.recognitionRunID == run.id;
        if (!belongs) {
            // An item whose run ID matches no run here is still placed through its recording.
            belongs = std::any_of(run.recordings.begin(), run.recordings.end(),
                                  [&](const AudioRecording &recording) { return recording.id == item.recordingID; });
        }
        if (!belongs) {
            offset = saturatingAdd(offset, run.durationMilliseconds);
            continue;
        }
        const qint64 start = std::min(total, std::max<qint64>(0, saturatingAdd(offset, item.startMilliseconds)));
        // An item with no length, or an end before its start, counts as 1 ms long so that it can
        // still be found.
        const qint64 itemEnd = std::max(item.endMilliseconds, saturatingAdd(item.startMilliseconds, 1));
        // Cut at the end of its run, so that it does not reach into the next: 28000 to 33000 in
        // the 30000 run above ends at 90000.
        const qint64 end = std::min(total, saturatingAdd(offset, std::min(run.durationMilliseconds, itemEnd)));
        if (start < end)
            return std::pair{start, end};
        // Nothing of the item lies on the timeline, for instance when it starts at or after the
        // end of its run.
        return std::nullopt;
    }
    return std::nullopt;
}

// Plays from the item's start, or from the given timeline position held within the item; false
// means that playback was left as it was.
bool MainViewModel::seekMedia(const TranscriptItem &item, double milliseconds, bool fromStart)
{
    if (m_isRecognizing || !m_activeSession || m_activeSession->sessionType != VoxlaneSessionType::live
        || !m_playback->m_liveTimelinePlayer)
        return false;
    qint64 runStart = 0;
    bool found = false;
    for (const LiveTimelineRun &run : liveTimelineRuns(*m_activeSession)) {
        const bool byRun = item.recognitionRunID && *item.recognitionRunID == run.id;
        const bool byRecording = std::any_of(run.recordings.begin(), run.recordings.end(),
                                             [&](const AudioRecording &recording) { return recording.id == item.recordingID; });
        if (byRun || byRecording) {
            found = true;
            break;
        }
        runStart = saturatingAdd(runStart, run.durationMilliseconds);
    }
    if (!found)
        return false;
    const qint64 total = m_liveSessionWaveformDurationMilliseconds;
    qint64 v = std::min(std::max<qint64>(saturatingAdd(runStart, item.startMilliseconds), 0), total);
    if (!fromStart) {
        if (const auto span = liveTimelinePosition(item, *m_activeSession)) {
            const double p = std::isnan(milliseconds) ? double(span->first) : milliseconds;
            // For a span of 65000 to 68000, 70000 becomes 67999 and 64000 becomes 65000. Without a
            // span, the item's start set above stays.
            v = std::max(span->first, qint64(std::min(double(span->second - 1), p)));
        }
    }
    // Checked before stopPlayback(), so a refused seek does not interrupt what is playing. An
    // empty timeline ends here too.
    if (v >= total)
        return false;
    stopPlayback();
    m_playback->positions().updateLiveMilliseconds(std::max<qint64>(v, 0));
    MediaPlayer *player = m_playback->m_liveTimelinePlayer.get();
    player->seek(v, 0, 0);
    player->setRate(applyPlaybackSpeed());
    setActiveTranscripts({item.id});
    emit m_playback->changed();
    return true;
}

std::optional<qint64> MainViewModel::playbackTime(std::optional<qsizetype> utf16Offset, const std::optional<QString> &text,
                                                  const TranscriptItem &item) const
{
    if (!m_activeSession)
        return std::nullopt;
    const std::optional<qint64> r = recognitionTime(item, utf16Offset, text);
    if (!r)
        return std::nullopt;
    // The recognition time is used as it is for a media session; only live times need moving onto
    // the joined runs.
    if (m_activeSession->sessionType == VoxlaneSessionType::media)
        return r;
    if (!m_playback->m_liveTimelinePlayer)
        return std::nullopt;
    const auto span = liveTimelinePosition(item, *m_activeSession);
    if (!span)
        return std::nullopt;
    // The distance from the item's start is carried over to its span: 6200 in an item starting at
    // 5000, with its span at 65000, gives 66200. Earlier times fall on the span's start, later
    // ones on its last millisecond.
    return std::min(saturatingAdd(span->first, std::max<qint64>(0, saturatingSubtract(*r, item.startMilliseconds))),
                    span->second - 1);
}

} // namespace voxlane
