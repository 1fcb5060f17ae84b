/*
 * Checks how waveform files become the strips shown for a whole live session, and how a burst of
 * live levels reaches listeners as one change. The rebuild tests write waveform files, save the
 * session and then activate it, which starts the loading. The files are read off the main thread,
 * so results are polled before they are compared. The last test needs no files and drives the
 * display buffer with a manual clock.
 */
#include "ViewModelTestSupport.h"

#include "model/SessionStore.h"


namespace voxlane::test {
namespace {

// The whole-session strips rebuilt from waveform files in a session folder, and the buffer that
// coalesces the live strips.
class LiveWaveformRebuildTest : public ViewModelTest
{
protected:
    // Shows a session with recordings and waits until their waveform files, read off the main
    // thread, are laid out.
    static void showAndWaitForStrips(MainViewModel &model, const VoxlaneSession &session)
    {
        // Both conditions of the wait matter. One test reuses the model for several sessions, so
        // the strips of the previous one can still be there, and their recording count may match.
        // The first input's id is random per session and tells them apart. The session needs at
        // least one input.
        model.activateSession(session);
        EXPECT_TRUE(waitUntil([&] {
            const auto &channels = model.sessionWaveforms().liveChannels();
            return !channels.isEmpty() && channels.first().inputID == session.inputs.first().id
                && model.sessionWaveforms().timingWaveforms().size() == session.recordings.size();
        }));
    }

    static InputConfiguration input(const QString &label, const QString &color)
    {
        InputConfiguration input;
        input.id = QUuid::createUuid();
        input.label = label;
        input.colorHex = color;
        return input;
    }

    RecognitionRun addRun(VoxlaneSession &session, int secondsAfterStart)
    {
        RecognitionRun run;
        run.id = QUuid::createUuid();
        run.mode = RecognitionRunMode::realtime;
        run.state = RecognitionRunState::completed;
        run.startedAt = m_clock.now().addSecs(secondsAfterStart);
        session.recognitionRuns.append(run);
        return run;
    }

    // A recording of the run with a waveform file of `levels` bytes (none: a file that is missing).
    void addRecording(VoxlaneSession &session, const RecognitionRun &run, const QUuid &inputID, qint64 duration,
                      std::optional<QByteArray> levels, std::optional<QString> color = std::nullopt)
    {
        AudioRecording recording;
        recording.id = QUuid::createUuid();
        recording.recognitionRunID = run.id;
        recording.inputID = inputID;
        // Recordings of one run share its start, so they lie side by side in time, not one after
        // another.
        recording.recognitionStartedAt = run.startedAt;
        recording.relativePath = QStringLiteral("audio/%1.m4a").arg(recording.id.toString(QUuid::WithoutBraces));
        recording.waveformRelativePath = QStringLiteral("audio/%1.waveform").arg(recording.id.toString(QUuid::WithoutBraces));
        recording.durationMilliseconds = duration;
        recording.codec = QStringLiteral("aac-lc");
        recording.colorHex = color;
        // Without levels the recording still names a waveform path, but no file is written there.
        // An empty array is a different case: a file of zero bytes.
        if (levels) {
            const QString folder = sessionsFolder() + QLatin1Char('/') + formatStoredUuid(session.id) + QStringLiteral("/audio");
            QDir().mkpath(folder);
            QFile file(sessionsFolder() + QLatin1Char('/') + formatStoredUuid(session.id) + QLatin1Char('/')
                       + *recording.waveformRelativePath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*levels);
            recording.waveformSampleCount = levels->size();
        }
        session.recordings.append(recording);
    }
};

// Runs of 30 and 10 samples give both inputs a strip of 40. Where an input has nothing to show,
// zeros hold the place, so one index means the same moment in A and B.
TEST_F(LiveWaveformRebuildTest, RebuildLaysRunsEndToEndWithBoundaries)
{
    storeSignedInAccount();
    MainViewModel &model = launchAndRestore();
    VoxlaneSession session = makeStoredSession(QStringLiteral("二回"));
    const InputConfiguration a = input(QStringLiteral("A"), QStringLiteral("10B981"));
    const InputConfiguration b = input(QStringLiteral("B"), QStringLiteral("F59E0B"));
    session.inputs = {a, b};
    const RecognitionRun first = addRun(session, 0);
    const RecognitionRun second = addRun(session, 60);
    // First run: 3 s, 30 levels for A only.
    addRecording(session, first, a.id, 3000, QByteArray(30, char(255)));
    // Second run: 1 s; A's waveform file cannot be read, B has 10 levels; a recording of an input
    // the session no longer has, without a colour of its own.
    addRecording(session, second, a.id, 1000, std::nullopt);
    // Byte 51 reads back as 51 / 255 = 0.2. The colour differs from B's own F59E0B to show which
    // of the two wins.
    addRecording(session, second, b.id, 1000, QByteArray(10, char(51)), QStringLiteral("123456"));
    addRecording(session, second, QUuid::createUuid(), 500, QByteArray(5, char(0)));
    ASSERT_TRUE(openStore()->save(session).ok());
    showAndWaitForStrips(model, session);

    const auto &channels = model.sessionWaveforms().liveChannels();
    ASSERT_EQ(channels.size(), 2);
    EXPECT_EQ(channels[0].inputID, a.id);
    EXPECT_EQ(channels[0].colorHex, QStringLiteral("10B981"));
    QList<double> expectedA(30, 1.0);
    expectedA.append(QList<double>(10, 0.0)); // the unreadable file shows as zeros
    EXPECT_EQ(channels[0].samples, expectedA);
    QList<double> expectedB(30, 0.0);
    expectedB.append(QList<double>(10, 0.2));
    EXPECT_EQ(channels[1].samples, expectedB);
    // The runs add up to 3000 + 1000 ms: recordings within a run overlap, and the 60 s between the
    // two run starts are left out. The single boundary lies at sample 30 of 40, hence 0.75.
    EXPECT_EQ(model.sessionWaveforms().liveDurationMilliseconds(), 4000);
    EXPECT_EQ(model.sessionWaveforms().liveRunBoundaries(), QList<double>{0.75});

    const auto &timing = model.sessionWaveforms().timingWaveforms();
    // Entries follow the recordings, not the inputs, so the unreadable one and the one whose input
    // is gone count too.
    ASSERT_EQ(timing.size(), 4);
    EXPECT_EQ(timing[0].offsetMilliseconds, 0);
    EXPECT_EQ(timing[0].colorHex, QStringLiteral("10B981"));
    EXPECT_EQ(timing[1].offsetMilliseconds, 3000);
    EXPECT_TRUE(timing[1].samples.isEmpty());
    // A recording's own colour goes before its input's. With neither, as in the last entry, a
    // default colour is used.
    EXPECT_EQ(timing[2].colorHex, QStringLiteral("123456"));
    EXPECT_EQ(timing[3].colorHex, QStringLiteral("8B5CF6"));
    EXPECT_EQ(timing[3].durationMilliseconds, 500);
}

// A run is as wide as its level count or its duration in whole 100 ms steps, whichever is larger,
// and at least 1.
TEST_F(LiveWaveformRebuildTest, RunWidthsFromLevelsAndDuration)
{
    storeSignedInAccount();
    MainViewModel &model = launchAndRestore();
    struct Case {
        const char *name;
        qint64 duration;
        QList<int> levelCounts; // one recording per entry, for the first input
        qsizetype width;        // 0: the run adds nothing
    };
    // 250 ms makes 2 steps, more than the single level; adding up the durations of both recordings
    // would make 5. 50 ms makes 0 steps, raised to 1. 1000 ms makes 10 steps, but 25 levels are
    // more.
    const QList<Case> cases = {
        {"250 ms with 1 and 0 levels", 250, {1, 0}, 2},
        {"50 ms without levels", 50, {0}, 1},
        {"more levels than the minimum", 1000, {25}, 25},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        VoxlaneSession session = makeStoredSession(QStringLiteral("幅"));
        session.inputs = {input(QStringLiteral("A"), QStringLiteral("10B981")), input(QStringLiteral("B"), QStringLiteral("8B5CF6"))};
        const RecognitionRun run = addRun(session, 0);
        for (int count : c.levelCounts)
            addRecording(session, run, session.inputs[0].id, c.duration, QByteArray(count, char(255)));
        ASSERT_TRUE(openStore()->save(session).ok());
        showAndWaitForStrips(model, session);
        ASSERT_EQ(model.sessionWaveforms().liveChannels().size(), 2);
        EXPECT_EQ(model.sessionWaveforms().liveChannels()[0].samples.size(), c.width);
        // The input without recordings gets zeros of the same width, which keeps both strips
        // aligned.
        EXPECT_EQ(model.sessionWaveforms().liveChannels()[1].samples, QList<double>(c.width, 0.0));
        EXPECT_TRUE(model.sessionWaveforms().liveRunBoundaries().isEmpty());
    }

    // A live session without recordings: empty channels, nothing else; a media session: nothing.
    VoxlaneSession empty = makeStoredSession(QStringLiteral("空"));
    ASSERT_TRUE(openStore()->save(empty).ok());
    model.activateSession(empty);
    // There is no wait here, as no waveform file has to be read. The last case left 25 samples
    // behind, so an empty list shows that they were replaced.
    ASSERT_EQ(model.sessionWaveforms().liveChannels().size(), 2);
    EXPECT_TRUE(model.sessionWaveforms().liveChannels()[0].samples.isEmpty());
    EXPECT_EQ(model.sessionWaveforms().liveDurationMilliseconds(), 0);
    EXPECT_TRUE(model.sessionWaveforms().timingWaveforms().isEmpty());
    model.sessionWaveforms().rebuildLiveStrips(makeStoredSession(QStringLiteral("media"), QStringLiteral("user-demo"), VoxlaneSessionType::media));
    EXPECT_TRUE(model.sessionWaveforms().liveChannels().isEmpty());
}

// Appended samples are held back until publicationDelay has passed on the clock, which moves only
// when the test advances it.
TEST(LiveWaveformDisplayState, RapidAppendsCoalesceIntoOneNotification)
{
    coreApplication();
    ManualClock clock;
    LiveWaveformDisplayState display(clock);
    const QUuid input = QUuid::createUuid();
    LiveWaveformChannelState &state = display.channelState(input);
    EXPECT_EQ(&display.channelState(input), &state);
    int changes = 0;
    QObject::connect(&state, &LiveWaveformChannelState::samplesChanged, [&] { ++changes; });

    // Each call hands over the full list to show, not an addition: lists of 1 to 5 values end as 5
    // samples, not 15.
    for (int i = 1; i <= 5; ++i)
        display.appendSamples(QList<double>(i, 0.5), input);
    EXPECT_TRUE(display.isPublicationScheduled());
    EXPECT_TRUE(state.samples().isEmpty());
    clock.advance(LiveWaveformDisplayState::publicationDelay - std::chrono::milliseconds(1));
    EXPECT_TRUE(state.samples().isEmpty());
    clock.advance(std::chrono::milliseconds(1));
    EXPECT_FALSE(display.isPublicationScheduled());
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(state.samples(), QList<double>(5, 0.5));

    // Repeating the shown list notifies nobody; an empty map cancels what is pending and empties
    // every channel; a later append schedules again.
    display.replaceChannels({{input, QList<double>(5, 0.5)}});
    EXPECT_EQ(changes, 1);
    display.appendSamples({0.9}, input);
    // The pending 0.9 is dropped, not published first: the count goes from 1 to 2 for the emptying
    // alone.
    display.replaceChannels({});
    EXPECT_FALSE(display.isPublicationScheduled());
    EXPECT_TRUE(state.samples().isEmpty());
    EXPECT_EQ(changes, 2);
    QCoreApplication::processEvents();
    display.appendSamples({0.1}, input);
    EXPECT_TRUE(display.isPublicationScheduled());
    clock.advance(LiveWaveformDisplayState::publicationDelay);
    EXPECT_EQ(state.samples(), QList<double>{0.1});
}

} // namespace
} // namespace voxlane::test
