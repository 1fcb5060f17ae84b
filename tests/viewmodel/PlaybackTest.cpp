/*
 * Drives playback through a whole view model, from plain time arithmetic up to sound that is
 * really played. The first tests cover the mapping between transcript and media time, the
 * remembered positions and the rules for speed, gain and trim. The last two write tones with sox,
 * save a session that refers to them, select it, and play into a recording sink of the test's own.
 * What the sink heard in the two-input test is judged by its length and its frequencies. A session
 * has to be saved before it is selected, and the sink must exist before the model is launched,
 * because the services carry its name.
 */
#include "ViewModelTestSupport.h"
#include "WrittenSettings.h"

#include "RecordBuilders.h"
#include "SinkRecording.h"

#include "model/SessionStore.h"
#include "model/StoredJson.h"
#include "MediaTools.h"

#include <QSettings>
#include <QVariantMap>

#include <cmath>
#include <numbers>

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

// Conditions are looked at again and again until they hold or the limit passes, so some callers
// below also use them to collect the values seen on the way.
bool waitEvents(const std::function<bool()> &condition, std::chrono::milliseconds limit = 20s)
{
    return waitUntil(condition, limit);
}

// The power of one frequency in a stretch of 48 kHz samples (Goertzel).
double powerAt(const std::vector<std::int16_t> &samples, std::size_t first, std::size_t last, double frequency)
{
    // The angle the tone advances per sample: 440 Hz gives about 0.0576 radians, and so a
    // coefficient of about 1.9967.
    const double w = 2 * std::numbers::pi * frequency / 48000;
    const double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    // The stretch is cut at the end of the samples, so one that lies wholly beyond them gives a
    // power of 0 instead of reading past the end.
    for (std::size_t i = first; i < last && i < samples.size(); ++i) {
        const double s0 = samples[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    // The two last states are enough for the power. It is not divided by the number of samples, so
    // values compare only within the same stretch.
    return s1 * s1 + s2 * s2 - coefficient * s1 * s2;
}

// The strongest frequency between 300 and 1,300 Hz (1 Hz steps).
double dominantFrequency(const std::vector<std::int16_t> &samples, std::size_t first, std::size_t last)
{
    // Starting below 0 lets the first frequency win even in silence, and the strict comparison
    // keeps the lowest of equals: an empty stretch gives 300.
    double best = 0, bestPower = -1;
    for (double f = 300; f <= 1300; f += 1) {
        const double power = powerAt(samples, first, last, f);
        if (power > bestPower) {
            bestPower = power;
            best = f;
        }
    }
    return best;
}

// The two strongest frequencies between 300 and 1,300 Hz (5 Hz steps), as local peaks.
std::pair<double, double> twoDominantFrequencies(const std::vector<std::int16_t> &samples, std::size_t first, std::size_t last)
{
    std::vector<std::pair<double, double>> spectrum;
    for (double f = 300; f <= 1300; f += 5)
        spectrum.push_back({f, powerAt(samples, first, last, f)});
    std::vector<std::pair<double, double>> peaks;
    for (std::size_t i = 1; i + 1 < spectrum.size(); ++i) {
        // A peak needs a neighbour on both sides, so 300 and 1,300 Hz themselves cannot be one.
        // Looking for peaks rather than the two largest values keeps the flank of one loud tone,
        // such as 435 beside 440, from passing as the second tone.
        if (spectrum[i].second >= spectrum[i - 1].second && spectrum[i].second >= spectrum[i + 1].second)
            peaks.push_back(spectrum[i]);
    }
    std::sort(peaks.begin(), peaks.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
    // One tone or silence may leave fewer than two peaks; 0 and 0 then fail the caller's frequency
    // checks.
    if (peaks.size() < 2)
        return {0, 0};
    // Lower frequency first, whichever is louder. minmax returns references into peaks, and the
    // conversion to the returned pair copies the values before peaks goes away.
    return std::minmax(peaks[0].first, peaks[1].first);
}

TEST(PlaybackTimeMapping, MapsBetweenTranscriptAndMediaTime)
{
    // The audio begins 500 ms into the media and lasts 60000 ms there, against 59000 ms of
    // transcript time. The mapping stretches and then shifts: 29500 * 60000 / 59000 + 500 = 30500.
    const std::optional<MediaPlaybackTimeline> timeline = MediaPlaybackTimeline{500, 60000, 59000};
    struct Case { qint64 transcript; qint64 media; };
    // Times outside the transcript are held at its ends: 70000 maps like 59000, and -20 maps like
    // 0.
    for (const Case c : {Case{59000, 60500}, Case{70000, 60500}, Case{0, 500}, Case{-20, 500}, Case{29500, 30500}})
        EXPECT_EQ(mediaTimeForTranscriptTime(c.transcript, timeline), c.media) << c.transcript;
    // The way back is held at the ends too: media time 100, before the audio begins, gives 0, and
    // 99999 gives 59000.
    for (const Case c : {Case{0, 100}, Case{0, 500}, Case{59000, 60500}, Case{59000, 99999}, Case{29500, 30500}})
        EXPECT_EQ(transcriptTimeForMediaTime(c.media, timeline), c.transcript) << c.media;
    // Without a timeline both return their argument, negatives as 0.
    EXPECT_EQ(mediaTimeForTranscriptTime(1234, std::nullopt), 1234);
    EXPECT_EQ(mediaTimeForTranscriptTime(-5, std::nullopt), 0);
    EXPECT_EQ(transcriptTimeForMediaTime(-5, std::nullopt), 0);

    // The first audio track's range, rounded to whole milliseconds.
    struct Range { double start; double duration; std::optional<MediaPlaybackTimeline> expected; };
    // Starts and durations are in seconds: 0.0014 is 1.4 ms and becomes 1, 0.0016 becomes 2, and a
    // negative start becomes 0. A duration of 0.4 ms is raised to 1 rather than rounded to 0,
    // while a zero, NaN or infinite one gives no timeline at all.
    for (const Range r : {Range{0.0004, 10, MediaPlaybackTimeline{0, 10000, 900}}, Range{0.0014, 10, MediaPlaybackTimeline{1, 10000, 900}},
                          Range{0.0016, 10, MediaPlaybackTimeline{2, 10000, 900}}, Range{-0.5, 10, MediaPlaybackTimeline{0, 10000, 900}},
                          Range{0, 0.0004, MediaPlaybackTimeline{0, 1, 900}}, Range{0, 0, std::nullopt},
                          Range{0, NAN, std::nullopt}, Range{0, INFINITY, std::nullopt}})
        EXPECT_EQ(makeMediaPlaybackTimeline(r.start, r.duration, 900), r.expected) << r.start << " " << r.duration;

    // Tolerances: 250 ms before for a jump of up to 10 s in transcript-editing playback.
    EXPECT_EQ(seekToleranceForJump(10000, true), (SeekTolerance{250, 0}));
    EXPECT_EQ(seekToleranceForJump(10001, true), (SeekTolerance{0, 0}));
    // Outside transcript editing even a short jump has to land exactly.
    EXPECT_EQ(seekToleranceForJump(100, false), (SeekTolerance{0, 0}));
}

class PlaybackTest : public ViewModelTest
{
protected:
    void SetUp() override
    {
        ViewModelTest::SetUp();
        // Drops a speed stored under the null session ID, so that no test begins with one left by
        // another.
        playback_speed_preference::remove(QUuid());
    }

    QString audioFolder(const QUuid &sessionID) const
    {
        return sessionsFolder() + QLatin1Char('/') + formatStoredUuid(sessionID) + QStringLiteral("/audio");
    }

    // A tone written with sox into the session's audio folder; the stored relative path.
    QString writeTone(const QUuid &sessionID, const QString &name, double frequency, double seconds, int rate = 16000)
    {
        // sox does not create missing folders, so the audio folder has to be there first.
        QDir().mkpath(audioFolder(sessionID));
        const QString path = audioFolder(sessionID) + QLatin1Char('/') + name;
        // A mono 16-bit sine made from no input file. At 0.4 of full scale, two such tones added
        // together peak at 0.8 and do not clip.
        const ToolRun run = runTool(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QString::number(rate),
                                                            QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                                            QStringLiteral("16"), path, QStringLiteral("synth"),
                                                            QString::number(seconds), QStringLiteral("sine"),
                                                            QString::number(frequency), QStringLiteral("vol"), QStringLiteral("0.4")});
        EXPECT_TRUE(run.ok()) << run.standardError.toStdString();
        // Relative to the session's own folder, the form that a recording's relativePath takes
        // below.
        return QStringLiteral("audio/") + name;
    }

    MainViewModelServices servicesPlayingTo(const QString &sinkName)
    {
        MainViewModelServices services = makeServices();
        services.playbackOutputNodeName = sinkName;
        return services;
    }
};

TEST_F(PlaybackTest, RemembersPositionsAtMostOnceASecondUnderUpperCaseKeys)
{
    storeSignedInAccount();
    MainViewModel &model = launchAndRestore();
    const QUuid id = QUuid::createUuid();
    // Reads the written setting anew on each call, so it shows what has been stored and not what
    // playback holds in memory.
    auto stored = [] { return writtenSetting(QStringLiteral("voxlane.mediaPlaybackPositions.v1")).toMap(); };

    model.playback().rememberMediaPlaybackPosition(1000, id, false);
    EXPECT_EQ(stored().value(formatStoredUuid(id)).toLongLong(), 1000);
    EXPECT_TRUE(stored().contains(id.toString(QUuid::WithoutBraces).toUpper()));
    m_clock.advance(400ms);
    model.playback().rememberMediaPlaybackPosition(2000, id, false); // in memory only
    EXPECT_EQ(model.playback().rememberedMediaPlaybackPositions().value(id), 2000);
    EXPECT_EQ(stored().value(formatStoredUuid(id)).toLongLong(), 1000);
    // 400 ms and 600 ms make exactly one second since the first write. The position held back in
    // between did not restart the interval, and a full second is already enough.
    m_clock.advance(600ms);
    model.playback().rememberMediaPlaybackPosition(3000, id, false); // a second after the first write
    EXPECT_EQ(stored().value(formatStoredUuid(id)).toLongLong(), 3000);
    model.playback().rememberMediaPlaybackPosition(-20, id, true); // forced: at once, and never negative
    EXPECT_EQ(stored().value(formatStoredUuid(id)).toLongLong(), 0);
    // Without a session ID there is nothing to file the position under, so even a forced call
    // leaves the one entry as it was.
    model.playback().rememberMediaPlaybackPosition(50, std::nullopt, true);
    EXPECT_EQ(model.playback().rememberedMediaPlaybackPositions().size(), 1);

    // Loading keeps numbers under UUID keys only; negatives load as 0.
    const QUuid other = QUuid::createUuid();
    // Writes still under way must finish first, or one of them could replace the map put in
    // directly below.
    SettingsWriter::shared().waitForWrites();
    QSettings().setValue(QStringLiteral("voxlane.mediaPlaybackPositions.v1"),
                         QVariantMap{{formatStoredUuid(id), 1500}, {formatStoredUuid(other), -7},
                                     {QStringLiteral("not-a-uuid"), 10}, {formatStoredUuid(QUuid::createUuid()), QStringLiteral("12")}});
    const QHash<QUuid, qint64> loaded = Playback::loadMediaPlaybackPositions();
    // The text "12" under a valid UUID is dropped as well: the value has to be a number, not
    // merely look like one.
    EXPECT_EQ(loaded, (QHash<QUuid, qint64>{{id, 1500}, {other, 0}}));
}

TEST_F(PlaybackTest, SpeedGainAndTrimFollowTheirRules)
{
    storeSignedInAccount();
    MainViewModel &model = launchAndRestore();
    VoxlaneSession media = makeStoredSession(QStringLiteral("動画"), QStringLiteral("user-demo"), VoxlaneSessionType::media);
    media.durationMilliseconds = 60000;
    ASSERT_TRUE(openStore()->save(media).ok());
    selectSessionAndWait(model, media.id);
    ASSERT_TRUE(model.activeSession() && model.activeSession()->id == media.id);
    const QString speedKey = QStringLiteral("voxlane.playbackSpeed.v1.") + formatStoredUuid(media.id);

    model.playback().setPlaybackSpeed(1.25f);
    // 1.25 is not one of the accepted speeds, so it is refused rather than rounded to a neighbour:
    // nothing is written and the speed stays 1.0.
    EXPECT_FALSE(isSettingWritten(speedKey));
    EXPECT_EQ(model.playback().playbackSpeed(), 1.0f);
    model.playback().setPlaybackSpeed(2.0f);
    EXPECT_EQ(writtenSetting(speedKey).toFloat(), 2.0f);
    EXPECT_EQ(model.playback().playerSpeed(), 2.0f); // media sessions play at their speed
    // Written behind playback's back. The getter answers 1.0 straight afterwards, so an
    // unacceptable speed is turned away on reading as well as on setting.
    QSettings().setValue(speedKey, 1.25f);
    EXPECT_EQ(model.playback().playbackSpeed(), 1.0f); // not a speed
    model.playback().setPlaybackSpeed(2.0f);

    // Gain is held between 0 and 4, and both the session and the processor that shapes the sound
    // get the held value. The last pair leaves 0.5 in place for the NaN check.
    for (const auto &[given, kept] : {std::pair{7.5, 4.0}, std::pair{-1.0, 0.0}, std::pair{0.5, 0.5}}) {
        model.playback().setPlaybackGain(given);
        EXPECT_EQ(model.activeSession()->playbackGain, kept);
        EXPECT_EQ(model.playback().gainProcessor().gain(), float(kept));
    }
    model.playback().setPlaybackGain(NAN);
    // NaN cannot be clamped to anything sensible, so it is ignored and the earlier 0.5 stays.
    EXPECT_EQ(model.activeSession()->playbackGain, 0.5);
    // The session changes at once but its save finishes later. The status text marks that, so the
    // second store below is opened only after it appears.
    ASSERT_TRUE(waitEvents([&] { return model.statusLine().text() == QStringLiteral("再生音量を保存しました"); }));
    EXPECT_EQ(openStore()->loadSession(media.id).value().playbackGain, 0.5);

    model.playback().setMediaTrim(70000, 90000); // end beyond the duration, start after the end
    EXPECT_EQ(model.activeSession()->mediaTrimEndMilliseconds, 60000);
    // The end is held at the duration first, then the start at one millisecond before it: 60000 -
    // 1 = 59999. The range is therefore never empty.
    EXPECT_EQ(model.activeSession()->mediaTrimStartMilliseconds, 59999);
    EXPECT_EQ(model.playback().mediaTrimRange(), (VoxlaneSession::TrimRange{59999, 60000}));
    ASSERT_TRUE(waitEvents([&] { return model.statusLine().text() == QStringLiteral("有効範囲を保存しました"); }));

    // A live source session plays at 1.0 outside transcript-editing playback.
    VoxlaneSession live = makeStoredSession(QStringLiteral("ライブ"));
    ASSERT_TRUE(openStore()->save(live).ok());
    selectSessionAndWait(model, live.id);
    model.playback().setPlaybackSpeed(2.0f);
    EXPECT_EQ(model.playback().playbackSpeed(), 2.0f);
    // The chosen speed is kept and reported as 2.0 even while the player runs at 1.0, so it can
    // take effect as soon as transcript editing is switched on.
    EXPECT_EQ(model.playback().playerSpeed(), 1.0f);
    model.playback().setTranscriptEditingPlaybackEnabled(true);
    EXPECT_EQ(model.playback().playerSpeed(), 2.0f);
    model.playback().setMediaTrim(0, 10); // not a media session
    EXPECT_FALSE(model.activeSession()->mediaTrimEndMilliseconds);
}

TEST_F(PlaybackTest, MediaPlayerRestoresSeeksAndTracksTheActiveUtterance)
{
    if (!usesPrivatePipeWire())
        GTEST_SKIP() << "needs the private PipeWire daemon that scripts/test starts";
    SinkRecording sink;
    ASSERT_TRUE(sink.ok());
    storeSignedInAccount();
    MainViewModel &model = launch(servicesPlayingTo(sink.sinkName()));
    // The model is launched with services of its own here, so the test itself waits until the
    // sign-in has been restored.
    ASSERT_TRUE(waitEvents([&] { return !model.account().isRestoringAuthentication(); }));

    VoxlaneSession session = makeStoredSession(QStringLiteral("音声"), QStringLiteral("user-demo"), VoxlaneSessionType::media);
    const QString relative = writeTone(session.id, QStringLiteral("media.wav"), 440, 3.0);
    ExternalMediaReference reference;
    reference.id = QUuid::createUuid();
    // The file is a plain WAV, yet the preview counts as having video further down: the kind in
    // the reference decides that, not the content.
    reference.kind = ExternalMediaKind::video; // the file named by the reference is what plays
    reference.originalAbsolutePath = sessionsFolder() + QLatin1Char('/') + formatStoredUuid(session.id) + QLatin1Char('/') + relative;
    reference.displayName = QStringLiteral("media.wav");
    session.mediaSource = reference;
    session.durationMilliseconds = 3000;
    // The two utterances overlap from 1000 to 1200 ms, which the playing part below depends on.
    TranscriptItem first = utterance(1, QStringLiteral("前"), 0, 1200, m_clock.now());
    TranscriptItem second = utterance(2, QStringLiteral("後"), 1000, 2500, m_clock.now());
    session.transcripts = {first, second};
    ASSERT_TRUE(openStore()->save(session).ok());
    // Has to be remembered before the session is selected, because opening it is what restores the
    // position.
    model.playback().rememberMediaPlaybackPosition(9000, session.id, true); // beyond the duration

    selectSessionAndWait(model, session.id);
    ASSERT_TRUE(model.playback().mediaPlayer());
    EXPECT_TRUE(model.playback().mediaPreviewHasVideo());
    // The remembered position beyond the end is restored at the end (the seek may have ended
    // while the session was being opened).
    EXPECT_EQ(model.playback().positions().latestMediaMilliseconds(), 3000);
    // The seek and the reading of the audio track both finish later, in no order the test can
    // count on, so it waits for both.
    ASSERT_TRUE(waitEvents([&] { return !model.playback().isMediaSeeking() && model.playback().mediaPlaybackTimeline(); }));
    EXPECT_EQ(model.playback().mediaPlaybackTimeline(), (MediaPlaybackTimeline{0, 3000, 3000}));
    EXPECT_FALSE(model.playback().mediaPlaybackPositionRestoreSessionID());

    // Two seeks in a row: only the newer one clears the seeking flag; both follow-ups run.
    int followUps = 0;
    model.playback().seekMediaPlayer(false, [&] { ++followUps; }, 500);
    const qint64 firstGeneration = model.playback().mediaSeekGeneration();
    model.playback().seekMediaPlayer(true, [&] { ++followUps; }, -40);
    // Each seek takes a new generation, which is how the end of an older seek is told from that of
    // the newest. The target -40 is held at 0, and the shown position moves there before the
    // player has arrived.
    EXPECT_EQ(model.playback().mediaSeekGeneration(), firstGeneration + 1);
    EXPECT_EQ(model.playback().positions().latestMediaMilliseconds(), 0);
    ASSERT_TRUE(waitEvents([&] { return followUps == 2; }));
    EXPECT_FALSE(model.playback().isMediaSeeking());
    EXPECT_EQ(model.playback().mediaPlayer()->currentTimeMilliseconds(), 0.0);

    // Playing from the second utterance: both are active where they overlap, then only the second.
    QList<QSet<QUuid>> activeSets;
    model.playback().playMediaRange(1000);
    EXPECT_TRUE(model.playback().activeTranscripts().isMediaPlaying());
    // Each different active set is noted as it is seen. Stopping at 1600 ms leaves the first
    // utterance, which ends at 1200, well behind, while the second still runs until 2500.
    ASSERT_TRUE(waitEvents([&] {
        const QSet<QUuid> active = model.playback().activeTranscripts().transcriptIDs();
        if (activeSets.isEmpty() || activeSets.last() != active)
            activeSets.append(active);
        return model.playback().positions().latestMediaMilliseconds() >= 1600;
    }));
    EXPECT_TRUE(activeSets.contains(QSet<QUuid>{first.id, second.id}));
    EXPECT_EQ(activeSets.last(), QSet<QUuid>{second.id});
    // Pausing writes the position at once and clears the active set.
    model.playback().seekMediaPlayback();
    EXPECT_FALSE(model.playback().isMediaPlayerPlaying());
    EXPECT_TRUE(model.playback().activeTranscripts().transcriptIDs().isEmpty());
    EXPECT_FALSE(model.playback().activeTranscripts().isMediaPlaying());
    // The manual clock has not moved since 9000 was written, so an ordinary report would still be
    // held back by the one-second rule. Finding this position in the settings shows that the pause
    // forced the write.
    const qint64 paused = model.playback().positions().latestMediaMilliseconds();
    EXPECT_EQ(writtenSetting(QStringLiteral("voxlane.mediaPlaybackPositions.v1")).toMap().value(formatStoredUuid(session.id)).toLongLong(),
              paused);

    // Another session is shown: the player goes, and the shown position with it.
    VoxlaneSession live = makeStoredSession(QStringLiteral("ライブ"));
    ASSERT_TRUE(openStore()->save(live).ok());
    selectSessionAndWait(model, live.id);
    EXPECT_FALSE(model.playback().mediaPlayer());
    EXPECT_EQ(model.playback().positions().latestMediaMilliseconds(), 0);
}

TEST_F(PlaybackTest, UtteranceOfATwoInputLiveSessionIsHeardFromBothAtTwiceTheSpeed)
{
    if (!usesPrivatePipeWire())
        GTEST_SKIP() << "needs the private PipeWire daemon that scripts/test starts";
    storeSignedInAccount();
    auto sink = std::make_unique<SinkRecording>();
    ASSERT_TRUE(sink->ok());
    MainViewModel &model = launch(servicesPlayingTo(sink->sinkName()));
    ASSERT_TRUE(waitEvents([&] { return !model.account().isRestoringAuthentication(); }));

    // One run of 3 s: input A a 440 Hz tone for 3 s, input B a 1,000 Hz tone for 2.4 s.
    VoxlaneSession session = makeStoredSession(QStringLiteral("二人"));
    InputConfiguration a, b;
    a.id = QUuid::createUuid();
    a.label = QStringLiteral("A");
    b.id = QUuid::createUuid();
    b.label = QStringLiteral("B");
    b.kind = InputKind::application;
    session.inputs = {a, b};
    RecognitionRun run;
    run.id = QUuid::createUuid();
    run.mode = RecognitionRunMode::realtime;
    run.state = RecognitionRunState::completed;
    run.startedAt = m_clock.now();
    session.recognitionRuns = {run};
    // Writes the tone, named after the recording's ID, and adds a matching recording to the
    // session. Both recordings share the run and its start time, so the two inputs lie side by
    // side on the timeline instead of one after the other.
    auto addRecording = [&](const InputConfiguration &input, double frequency, qint64 duration) {
        AudioRecording recording;
        recording.id = QUuid::createUuid();
        recording.recognitionRunID = run.id;
        recording.inputID = input.id;
        recording.recognitionStartedAt = run.startedAt;
        recording.relativePath = writeTone(session.id, recording.id.toString(QUuid::WithoutBraces) + QStringLiteral(".wav"),
                                           frequency, double(duration) / 1000);
        recording.durationMilliseconds = duration;
        recording.codec = QStringLiteral("linear-pcm");
        recording.sampleRate = 16000;
        session.recordings.append(recording);
        return recording;
    };
    const AudioRecording recordingA = addRecording(a, 440, 3000);
    addRecording(b, 1000, 2400);
    TranscriptItem item = utterance(3, QStringLiteral("重なり"), 1000, 2000, m_clock.now());
    // The utterance belongs to input A's recording alone. On the timeline both inputs are heard,
    // but played from its recording only the 440 Hz tone is.
    item.recordingID = recordingA.id;
    item.recognitionRunID = run.id;
    item.recognitionStartedAt = run.startedAt;
    session.transcripts = {item};
    ASSERT_TRUE(openStore()->save(session).ok());

    selectSessionAndWait(model, session.id);
    // The live session's strips are read on the waveform worker; the timeline is as long as its longest input.
    ASSERT_TRUE(waitEvents([&] { return model.sessionWaveforms().liveDurationMilliseconds() == 3000; }));
    ASSERT_TRUE(waitEvents([&] { return model.playback().liveTimelinePlayer() != nullptr; }));
    // One track for each input that has a recording.
    EXPECT_EQ(model.playback().liveTimelinePlayer()->composition().tracks.size(), 2);
    model.playback().setPlaybackSpeed(2.0f);
    model.playback().setTranscriptEditingPlaybackEnabled(true); // a live source session plays at its speed only there

    // On the live timeline the utterance plays from its start and runs on to the timeline's end.
    model.playback().playTranscript(item);
    EXPECT_TRUE(model.playback().isLiveTimelinePlaying());
    EXPECT_EQ(model.playback().activeTranscripts().transcriptIDs(), QSet<QUuid>{item.id});
    std::vector<qint64> positions;
    // The condition also samples the playback: it notes each new position and ends when the player
    // stops by itself at the end of the timeline.
    ASSERT_TRUE(waitEvents([&] {
        const qint64 live = model.playback().positions().latestLiveMilliseconds();
        if (positions.empty() || positions.back() != live)
            positions.push_back(live);
        // The utterance ends at 2000 ms; the 100 ms on top leave room for the tick that clears the
        // active set.
        if (live >= 2100) {
            EXPECT_TRUE(model.playback().activeTranscripts().transcriptIDs().isEmpty());
        }
        return !model.playback().isLiveTimelinePlaying();
    }, 10s));
    EXPECT_GE(positions.size(), 5u); // ten ticks a second for about half a second
    EXPECT_EQ(positions.back(), 3000);
    std::vector<std::int16_t> samples = sink->stop();

    SignalSpan span = signalSpan(samples, 1500);
    // Without any sound the span is empty and the measurements below would mean nothing, so the
    // test stops here.
    ASSERT_GT(span.length(), 0u);
    EXPECT_NEAR(double(span.length()) / 48000, 1.0, 0.1); // 2 s of timeline at twice the speed
    // Where both inputs play (timeline 1.0–2.4 s: the first 0.7 s), both tones are there.
    const auto [low, high] = twoDominantFrequencies(samples, span.first + 2400, span.first + 31200);
    // The window runs from 0.05 to 0.65 s of the sound, inside the 0.7 s that both inputs share.
    // The tones must keep their pitch at twice the speed: merely playing the samples faster would
    // give 880 and 2,000 Hz.
    EXPECT_NEAR(low, 440, 440 * 0.02);
    EXPECT_NEAR(high, 1000, 1000 * 0.02);

    // Without the timeline the utterance plays from its recording, only its own range.
    model.playback().tearDownLiveTimelinePlayback();
    // The same sink records afresh, so the samples taken next hold only the second playback.
    ASSERT_TRUE(sink->start());
    model.playback().playTranscript(item);
    // This ID is set when an utterance plays from its recording, and its clearing is what tells
    // the test that the range has ended.
    EXPECT_EQ(model.playback().playingTranscriptID(), item.id);
    ASSERT_TRUE(waitEvents([&] { return !model.playback().playingTranscriptID(); }, 10s));
    samples = sink->stop();
    span = signalSpan(samples, 1500);
    // 1 s of its recording at twice the speed; its end is found by looking every 20 ms.
    EXPECT_NEAR(double(span.length()) / 48000, 0.5, 0.1);
    // The window covers 0.05 to 0.4 s of the roughly 0.5 s heard, clear of both edges. The
    // strongest tone must be input A's, again at its own pitch.
    EXPECT_NEAR(dominantFrequency(samples, span.first + 2400, span.first + 19200), 440, 440 * 0.02);
}

} // namespace
} // namespace voxlane::test
