// The live timeline of a live session: every recording of the session on one timeline (runs one
// after the other, one track per input, heard mixed), played by one player; its build (asked for
// when the session is shown, the files checked on a worker) and tear-down, its 10 Hz
// observer, the play/pause toggle, seeking, and where an utterance or a caret lies on it.

#include "Playback.h"

#include "HeldSessionAudioPath.h"
#include "InputDefaults.h"

#include "model/SaturatingArithmetic.h"
#include "model/SessionStore.h"
#include "subtitles/TranscriptRecognitionTime.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace voxlane {

// Whatever timeline was there is torn down first, even when the session then gets none (not live,
// recognising, or without runs). The build itself waits for the event loop, so this returns before
// any file is looked at.
void Playback::scheduleLiveTimelineConfiguration(const VoxlaneSession &session)
{
    tearDownLiveTimelinePlayback();
    if (session.sessionType != VoxlaneSessionType::live || m_session.isRecognizingSession(session.id))
        return;
    const QList<LiveTimelineRun> runs = liveTimelineRuns(session);
    if (runs.isEmpty())
        return;
    const QList<InputConfiguration> inputs = normalizedInputConfigurations(session.inputs);
    const TaskHandle task = makeTask();
    m_liveTimelineConfigurationTask = task;
    QPointer<Playback> self(this);
    QMetaObject::invokeMethod(
        this,
        [self, task, session, runs, inputs] {
            if (self && !task->isCancelled())
                self->configureLiveTimeline(session, runs, inputs);
            // Finished on the cancelled path too, so the task ends whether or not the build was
            // started.
            task->finish();
            // A later call may have put its own task here; only this one's is forgotten.
            if (self && self->m_liveTimelineConfigurationTask == task)
                self->m_liveTimelineConfigurationTask.reset();
        },
        Qt::QueuedConnection);
}

void Playback::tearDownLiveTimelinePlayback()
{
    if (const TaskHandle task = std::exchange(m_liveTimelineConfigurationTask, {}))
        task->cancel();
    ++m_liveTimelineBuild; // a build still checking files publishes nothing
    // Dropping the check cannot recall a result already queued to the main thread;
    // finishLiveTimelineBuild() refuses that one by its outdated number.
    m_liveTimelineCheck.reset();
    // The observer is removed while its player still exists; 0 means none is registered.
    if (m_liveTimelineTimeObserver != 0 && m_liveTimelinePlayer)
        m_liveTimelinePlayer->removeTimeObserver(m_liveTimelineTimeObserver);
    m_liveTimelineTimeObserver = 0;
    // Moved out first, so the member is already empty while the player pauses; the player is
    // destroyed at the end of this block.
    if (auto player = std::move(m_liveTimelinePlayer))
        player->pause();
    setActiveTranscripts({});
    if (positions().latestLiveMilliseconds() != 0)
        positions().updateLiveMilliseconds(0);
    emit changed();
}

// The composition is planned here on the main thread, checked on the worker, and turned into a
// player in finishLiveTimelineBuild(), back on the main thread.
void Playback::configureLiveTimeline(const VoxlaneSession &session, const QList<LiveTimelineRun> &runs,
                                          const QList<InputConfiguration> &inputs)
{
    // A copied session's recordings lie in its source's folder, so the paths are resolved with the
    // owner's ID beside the session.
    const QUuid owner = m_session.recordingOwnerSessionID(session);
    const PlaybackComposition planned = plannedLiveTimelineComposition(
        runs, inputs, [&](const QString &relativePath) { return heldSessionAudioPath(m_services.store, session, owner, relativePath); });
    // The number travels with the result: a newer build or a tear-down raises the member, and the
    // older result no longer matches.
    const quint64 build = ++m_liveTimelineBuild;
    const QUuid sessionID = session.id;
    // The files are opened and measured on a worker; the main thread stays free meanwhile.
    m_liveTimelineCheck = std::make_unique<WorkerThreadTask>(
        QStringLiteral("live-timeline"), [this, planned, build, sessionID](std::stop_token stop) {
            // The worker uses only the values captured for it; `this` serves just for posting the
            // result.
            bool inserted = false;
            const PlaybackComposition checked = checkedLiveTimelineComposition(planned, &inserted, stop);
            if (stop.stop_requested())
                return;
            // Playback joins this thread before it goes, so it is still there to post to.
            QMetaObject::invokeMethod(
                this, [this, build, sessionID, checked, inserted] { finishLiveTimelineBuild(build, sessionID, checked, inserted); },
                Qt::QueuedConnection);
        });
}

void Playback::finishLiveTimelineBuild(quint64 build, const QUuid &sessionID, const PlaybackComposition &composition,
                                            bool inserted)
{
    // Nothing is published for an outdated build, for a check that inserted nothing, or when
    // another session is shown by now.
    if (build != m_liveTimelineBuild || !inserted || !shownSession() || shownSession()->id != sessionID)
        return;
    // Done only past the guard, because an outdated result would otherwise drop the check of a
    // newer build.
    m_liveTimelineCheck.reset();
    auto created = MediaPlayer::create(composition, outputOptions());
    // Without a player the timeline stays off: the toggle and both seeks return at once, and
    // playbackTime() has no answer for a live session.
    if (!created) {
        qWarning("live timeline playback: %s", qPrintable(created.error()));
        return;
    }
    std::unique_ptr<MediaPlayer> player = std::move(created).value();
    applyPlaybackGain(player.get(), *shownSession());
    m_liveTimelinePlayer = std::move(player);
    if (positions().latestLiveMilliseconds() != 0)
        positions().updateLiveMilliseconds(0);
    QPointer<Playback> self(this);
    QPointer<MediaPlayer> observed(m_liveTimelinePlayer.get());
    m_liveTimelineTimeObserver =
        m_liveTimelinePlayer->addPeriodicTimeObserver(100, [self, observed](double milliseconds) {
            // A report from a player since replaced is dropped, and so is a value that is not
            // finite, which could not be converted to an integer.
            if (!self || !observed || self->m_liveTimelinePlayer.get() != observed.data() || !std::isfinite(milliseconds))
                return;
            // Fractions are cut off, so 1234.9 becomes 1234; negative values become 0.
            qint64 position = qint64(milliseconds);
            if (position < 1)
                position = 0;
            self->positions().updateLiveMilliseconds(position);
            self->updateActiveTranscriptForLiveTime(self->positions().latestLiveMilliseconds());
        });
    emit changed();
}

// The play/pause toggle: a playing timeline is only stopped, while a paused one starts after other
// playback has been stopped. It does nothing while recognition runs.
void Playback::restartLiveTimelinePlayback()
{
    if (m_session.isRecognitionRunning() || !m_liveTimelinePlayer)
        return;
    // Read before stopPlayback(), which may change the player's state.
    const bool wasPaused = m_liveTimelinePlayer->isPaused();
    stopPlayback();
    if (!wasPaused)
        return;
    MediaPlayer *player = m_liveTimelinePlayer.get();
    // Within the last 100 ms, playback starts over. On a timeline of 60000 ms, 59900 restarts from
    // 0 while 59899 resumes where it was.
    if (positions().latestLiveMilliseconds() >= m_session.liveTimelineDurationMilliseconds() - 100) {
        player->seek(0);
        if (positions().latestLiveMilliseconds() != 0)
            positions().updateLiveMilliseconds(0);
    }
    player->setRate(playerSpeed());
    updateActiveTranscriptForLiveTime(positions().latestLiveMilliseconds());
    emit changed();
}

void Playback::seekLiveTimeline(double milliseconds)
{
    if (!m_liveTimelinePlayer)
        return;
    m_playingTranscriptID.reset();
    setActiveTranscripts({});
    // NaN goes to the start and everything else is clamped: on a timeline of 60000 ms, 75000
    // becomes 60000 and -5 becomes 0.
    double x = std::isnan(milliseconds) ? 0.0 : std::max(std::min(milliseconds, double(m_session.liveTimelineDurationMilliseconds())), 0.0);
    const auto t = qint64(x);
    // The new position is shown at once rather than with the observer's next report.
    positions().updateLiveMilliseconds(t);
    m_liveTimelinePlayer->seek(t, 0, 0);
    emit changed();
}

// Adds up the runs before the utterance's own to turn its run-relative times into a timeline span
// with an exclusive end. With runs of 5000 and 3000 ms, an item 1000–4000 of the second run gives
// 6000–8000, its end cut at the run's end.
std::optional<std::pair<qint64, qint64>> Playback::liveTimelinePosition(const TranscriptItem &item,
                                                                            const VoxlaneSession &session) const
{
    qint64 offset = 0;
    const qint64 total = m_session.liveTimelineDurationMilliseconds();
    for (const LiveTimelineRun &run : liveTimelineRuns(session)) {
        bool belongs = item.recognitionRunID && *item.recognitionRunID == run.id;
        if (!belongs) {
            belongs = std::any_of(run.recordings.begin(), run.recordings.end(),
                                  [&](const AudioRecording &recording) { return recording.id == item.recordingID; });
        }
        if (!belongs) {
            offset = saturatingAdd(offset, run.durationMilliseconds);
            continue;
        }
        const qint64 start = std::min(total, std::max<qint64>(0, saturatingAdd(offset, item.startMilliseconds)));
        // An utterance without length still gets 1 ms, so that it has a span.
        const qint64 itemEnd = std::max(item.endMilliseconds, saturatingAdd(item.startMilliseconds, 1));
        const qint64 end = std::min(total, saturatingAdd(offset, std::min(run.durationMilliseconds, itemEnd)));
        // Empty when the utterance starts at or past its run's end: a start of 3000 in that second
        // run gives 8000–8000, so there is no span.
        if (start < end)
            return std::pair{start, end};
        return std::nullopt;
    }
    return std::nullopt;
}

// Plays the live timeline from the utterance's start, or from `milliseconds` on the timeline when
// `fromStart` is false. False means that nothing was changed, because each refusal comes before
// stopPlayback().
bool Playback::seekMedia(const TranscriptItem &item, double milliseconds, bool fromStart)
{
    if (m_session.isRecognitionRunning() || !shownSession() || shownSession()->sessionType != VoxlaneSessionType::live
        || !m_liveTimelinePlayer)
        return false;
    qint64 runStart = 0;
    bool found = false;
    for (const LiveTimelineRun &run : liveTimelineRuns(*shownSession())) {
        const bool byRun = item.recognitionRunID && *item.recognitionRunID == run.id;
        const bool byRecording = std::any_of(run.recordings.begin(), run.recordings.end(),
                                             [&](const AudioRecording &recording) { return recording.id == item.recordingID; });
        if (byRun || byRecording) {
            found = true;
            break;
        }
        runStart = saturatingAdd(runStart, run.durationMilliseconds);
    }
    // Without a run there is no offset to place the utterance by.
    if (!found)
        return false;
    const qint64 total = m_session.liveTimelineDurationMilliseconds();
    qint64 v = std::min(std::max<qint64>(saturatingAdd(runStart, item.startMilliseconds), 0), total);
    // The requested position is kept inside the utterance: for a span 6000–8000, 5000 becomes 6000
    // and 9000 becomes 7999, the last millisecond before the exclusive end. NaN means the span's
    // start. Without a span, the utterance's start stays the target.
    if (!fromStart) {
        if (const auto span = liveTimelinePosition(item, *shownSession())) {
            const double p = std::isnan(milliseconds) ? double(span->first) : milliseconds;
            v = std::max(span->first, qint64(std::min(double(span->second - 1), p)));
        }
    }
    // At the timeline's end nothing is left to play.
    if (v >= total)
        return false;
    stopPlayback();
    positions().updateLiveMilliseconds(std::max<qint64>(v, 0));
    MediaPlayer *player = m_liveTimelinePlayer.get();
    player->seek(v, 0, 0);
    player->setRate(playerSpeed());
    // Shown as playing at once; the observer's next report works out the rows from the position
    // again.
    setActiveTranscripts({item.id});
    emit changed();
    return true;
}

// Maps a caret in the utterance's text to a playback position. A media session uses the
// recognition time as it is; a live one needs it moved onto the timeline, and gives nothing until
// the timeline has a player.
std::optional<qint64> Playback::playbackTime(std::optional<qsizetype> utf16Offset, const std::optional<QString> &text,
                                                  const TranscriptItem &item) const
{
    if (!shownSession())
        return std::nullopt;
    const std::optional<qint64> r = recognitionTime(item, utf16Offset, text);
    if (!r)
        return std::nullopt;
    if (shownSession()->sessionType == VoxlaneSessionType::media)
        return r;
    if (!m_liveTimelinePlayer)
        return std::nullopt;
    const auto span = liveTimelinePosition(item, *shownSession());
    if (!span)
        return std::nullopt;
    // The distance from the utterance's start is added to its span. For a start of 1000 and a span
    // 6000–8000, time 1500 gives 6500, a time before 1000 gives 6000, and 9000 is held at 7999,
    // still inside the span.
    return std::min(saturatingAdd(span->first, std::max<qint64>(0, saturatingSubtract(*r, item.startMilliseconds))),
                    span->second - 1);
}

} // namespace voxlane
