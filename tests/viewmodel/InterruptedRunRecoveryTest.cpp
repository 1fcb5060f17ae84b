// A live run that ended with the program (killed while recording): at the next start its
// recording is listed in the session with the audio its unfinished file holds, and its usage
// reservation is settled once, through the settlement journal, with the speech of its results.

#include "ViewModelTestSupport.h"
#include "LiveRunPlacement.h"

#include "backend/BackendBaseURL.h"
#include "audio/KeptCaptureRing.h"
#include "audio/UnwrittenAudio.h"
#include "model/SessionOperations.h"
#include "platform/AacFileWriter.h"

#include "MediaTools.h"
#include "MeetingTranscript.h"

#include <QDirIterator>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <future>

namespace voxlane::test {
namespace {

// With the store's folders maintained when it is made, or afterwards on a worker while the launch
// reads the store (as the application does).
class InterruptedRunRecoveryTest : public ViewModelTest, public ::testing::WithParamInterface<bool>
{
protected:
    static constexpr std::chrono::seconds kResendInterval{30};

    QJsonArray settlements() { return backend().state()[QStringLiteral("settlements")].toArray(); }

    // A live run still running when the program was killed, holding the reservation.
    RecognitionRun runningLiveRun(const QString &reservationID)
    {
        RecognitionRun run;
        run.id = QUuid::createUuid();
        run.mode = RecognitionRunMode::realtime;
        run.state = RecognitionRunState::running;
        run.startedAt = m_clock.now();
        run.creditReservationID = reservationID;
        return run;
    }

    // An unfinished AAC recording of one input of the run, as the killed run left it in the store.
    static AudioRecording recordingOf(const RecognitionRun &run, const QUuid &inputID)
    {
        AudioRecording recording;
        recording.id = QUuid::createUuid();
        recording.recognitionRunID = run.id;
        recording.inputID = inputID;
        recording.recognitionStartedAt = run.startedAt;
        const QString base = QStringLiteral("audio/%1/%2").arg(formatStoredUuid(run.id), formatStoredUuid(inputID));
        recording.relativePath = base + QStringLiteral(".m4a");
        recording.waveformRelativePath = base + QStringLiteral(".waveform");
        recording.codec = QStringLiteral("aac-lc");
        recording.sampleRate = 48000;
        recording.bitRate = 128000;
        return recording;
    }

    // An open reservation of the demo account on the backend, as the killed run held it.
    static void openReservation(const QString &id)
    {
        backend().mergeState({{QStringLiteral("reservations"),
                               QJsonObject{{id, QJsonObject{{"account", "user-demo"}, {"mode", "realtime"}, {"state", "open"},
                                                            {"requestedMilliseconds", 600000}, {"trackCount", 2},
                                                            {"heartbeats", QJsonArray()}, {"instantKeys", QJsonArray()},
                                                            {"consumedMilliseconds", 0}}}}}});
    }

    std::unique_ptr<CreditCompletionJournal> journal()
    {
        return std::make_unique<CreditCompletionJournal>(dataFolder() + QStringLiteral("/pending-credit-completions.json"),
                                                         m_clock);
    }

    // An AAC recording of `seconds` as the killed recorder left it: written in fragments, never finished.
    static bool writeUnfinishedRecording(const QString &path, int seconds)
    {
        QDir().mkpath(QFileInfo(path).path());
        auto opened = AacFileWriter::open(path, {ConverterStreamFormat::Sample::Float32, 48000, 1, false}, 128000,
                                          AacFileWriter::Layout::fragmented);
        if (!opened)
            return false;
        const std::unique_ptr<AacFileWriter> writer = std::move(opened).value();
        std::vector<float> samples(48000);
        for (int second = 0; second < seconds; ++second) {
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = float(0.3 * std::sin(double(i) * 0.05));
            const std::uint8_t *planes[1] = {reinterpret_cast<const std::uint8_t *>(samples.data())};
            if (!writer->write(planes, 48000))
                return false;
        }
        return true; // dropped unfinished, as a kill leaves it
    }

    MainViewModel &launchAsParameterSays()
    {
        MainViewModelServices services = makeServices();
        if (GetParam()) {
            services.store = std::make_unique<SessionStore>(sessionsFolder(), dataFolder() + QStringLiteral("/SessionsV3"),
                                                            true, clock(), SessionStoreMaintenance::deferred);
        }
        return launch(std::move(services));
    }
};

INSTANTIATE_TEST_SUITE_P(StoreMaintenance, InterruptedRunRecoveryTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("OnItsWorker") : std::string("AtConstruction");
                         });

TEST_P(InterruptedRunRecoveryTest, ARunEndedWithTheProgramIsListedAndSettledOnce)
{
    storeSignedInAccount();
    openReservation(QStringLiteral("res-killed"));

    // The session as the killed program left it: recognising, its run running with the
    // reservation, results stored, the recording listed without segments and its file unfinished.
    VoxlaneSession session = makeStoredSession(QStringLiteral("中断"));
    session.state = VoxlaneSessionState::recognizing;
    const RecognitionRun run = runningLiveRun(QStringLiteral("res-killed"));
    session.recognitionRuns = {run};
    TranscriptItem first = newUtterance(QStringLiteral("一つ目"), 0, 2000, m_clock.now());
    TranscriptItem second = first;
    second.id = QUuid::createUuid();
    second.startMilliseconds = 1500;
    second.endMilliseconds = 4000;
    TranscriptItem other = newUtterance(QStringLiteral("前の回"), 0, 9000, m_clock.now());
    other.recognitionRunID = QUuid::createUuid();
    first.recognitionRunID = second.recognitionRunID = run.id;
    session.transcripts = {first, second, other};
    const qint64 billable = speechMilliseconds(session.transcripts, run.id);
    ASSERT_EQ(billable, 4000);
    const AudioRecording recording = recordingOf(run, first.inputID);
    const QString base = recording.relativePath.chopped(4); // without ".m4a"
    session.recordings = {recording};
    const QString folder = sessionsFolder() + u'/' + formatStoredUuid(session.id);
    {
        auto store = openStore();
        ASSERT_TRUE(store->save(session).ok());
        ASSERT_TRUE(store->setCurrentSessionID(session.id, QStringLiteral("user-demo")).ok());
    }
    ASSERT_TRUE(writeUnfinishedRecording(folder + u'/' + base + QStringLiteral(".partial.m4a"), 3));

    {
        MainViewModel &model = launchAsParameterSays();
        ASSERT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
        ASSERT_TRUE(waitUntil([&] { return model.activeSession() && model.activeSession()->id == session.id; }));
        // The recording holds the audio of its unfinished file (all but the last quarter second).
        ASSERT_TRUE(waitUntil([&] {
            return !model.activeSession()->recordings.isEmpty() && !model.activeSession()->recordings[0].segments.isEmpty();
        }));
        const AudioRecording shown = model.activeSession()->recordings[0];
        EXPECT_GE(shown.durationMilliseconds, 2400);
        EXPECT_LE(shown.durationMilliseconds, 3000);
        EXPECT_GT(shown.waveformSampleCount, 0);
        const QJsonObject stream = probeAudioStream(folder + u'/' + shown.segments[0].relativePath);
        EXPECT_NEAR(stream.value(QStringLiteral("duration")).toString().toDouble() * 1000, double(shown.durationMilliseconds), 100);
        QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext())
            EXPECT_FALSE(files.next().contains(QStringLiteral(".partial."))) << files.filePath().toStdString();

        // On disk: the run closed with its billable time, the recording listed.
        auto store = openStore();
        const auto stored = store->loadSession(session.id);
        ASSERT_TRUE(stored.ok());
        EXPECT_EQ(stored.value().state, VoxlaneSessionState::ready);
        ASSERT_EQ(stored.value().recognitionRuns.size(), 1);
        EXPECT_NE(stored.value().recognitionRuns[0].state, RecognitionRunState::running);
        EXPECT_EQ(stored.value().recognitionRuns[0].billableMilliseconds, billable);
        EXPECT_EQ(stored.value().recordings[0].segments, shown.segments);

        // Journalled, then sent by the resend loop.
        const auto pending = journal()->pendingCompletions(backendServerText(apiBaseURL()), QStringLiteral("user-demo"));
        ASSERT_TRUE(pending.ok());
        ASSERT_EQ(pending.value().size(), 1);
        EXPECT_EQ(pending.value()[0].reservationID, QStringLiteral("res-killed"));
        EXPECT_EQ(pending.value()[0].consumedMilliseconds, billable);
        EXPECT_FALSE(pending.value()[0].cancelled);
        m_clock.advance(kResendInterval);
        ASSERT_TRUE(waitUntil([&] { return !settlements().isEmpty(); }));
        ASSERT_TRUE(waitUntil([&] {
            return journal()->pendingCompletions(backendServerText(apiBaseURL()), QStringLiteral("user-demo")).value().isEmpty();
        }));
    }

    // The next start has nothing left to settle or to recover.
    MainViewModel &again = launchAsParameterSays();
    ASSERT_TRUE(waitUntil([&] { return !again.account().isRestoringAuthentication(); }));
    ASSERT_TRUE(waitUntil([&] { return again.activeSession() && again.activeSession()->id == session.id; }));
    m_clock.advance(kResendInterval);
    runEventsFor(std::chrono::milliseconds(300)); // for a second settlement the resend would send
    ASSERT_EQ(settlements().size(), 1);
    EXPECT_EQ(settlements()[0].toObject(),
              (QJsonObject{{"reservationID", "res-killed"}, {"account", "user-demo"}, {"action", "complete"},
                           {"consumedMilliseconds", billable}}));
    EXPECT_TRUE(journal()->pendingCompletions(backendServerText(apiBaseURL()), QStringLiteral("user-demo")).value().isEmpty());
}

// The same with a day-long meeting in the session: its first read takes a while on its worker,
// and the recovered recording (found at once) waits for it. The recording is listed on top of the
// closed run, never overwritten by the opening's own write, and the run is journalled once.
TEST_P(InterruptedRunRecoveryTest, ALargeInterruptedSessionIsClosedThenGetsItsRecordingAndIsSettledOnce)
{
    storeSignedInAccount();
    openReservation(QStringLiteral("res-large"));
    VoxlaneSession session = makeStoredSession(QStringLiteral("終日の中断"));
    appendMeetingUtterances(session, 40'000, m_clock.now()); // of earlier runs: not billed
    session.state = VoxlaneSessionState::recognizing;
    const RecognitionRun run = runningLiveRun(QStringLiteral("res-large"));
    session.recognitionRuns = {run};
    TranscriptItem last = newUtterance(QStringLiteral("最後の発話"), 120'000'000, 120'003'000, m_clock.now());
    last.recognitionRunID = run.id;
    session.transcripts.append(last);
    const AudioRecording recording = recordingOf(run, last.inputID);
    const QString base = recording.relativePath.chopped(4); // without ".m4a"
    session.recordings = {recording};
    {
        auto store = openStore();
        ASSERT_TRUE(store->save(session).ok());
        ASSERT_TRUE(store->setCurrentSessionID(session.id, QStringLiteral("user-demo")).ok());
    }
    const QString folder = sessionsFolder() + u'/' + formatStoredUuid(session.id);
    ASSERT_TRUE(writeUnfinishedRecording(folder + u'/' + base + QStringLiteral(".partial.m4a"), 2));

    MainViewModel &model = launchAsParameterSays();
    ASSERT_TRUE(waitUntil([&] {
        return model.activeSession() && model.activeSession()->id == session.id && !model.activeSession()->recordings.isEmpty()
            && !model.activeSession()->recordings[0].segments.isEmpty();
    }, std::chrono::seconds(120)));
    ASSERT_TRUE(waitUntil([&] { return model.transcriptPersistenceWriter().isIdle(); }, std::chrono::seconds(120)));

    const auto stored = openStore()->loadSession(session.id);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value().transcripts.size(), 40'001);
    EXPECT_EQ(stored.value().state, VoxlaneSessionState::ready);
    ASSERT_EQ(stored.value().recognitionRuns.size(), 1);
    EXPECT_EQ(stored.value().recognitionRuns[0].state, RecognitionRunState::cancelled);
    EXPECT_EQ(stored.value().recognitionRuns[0].billableMilliseconds, 3000);
    ASSERT_EQ(stored.value().recordings.size(), 1);
    EXPECT_EQ(stored.value().recordings[0].segments, model.activeSession()->recordings[0].segments);
    const auto pending = journal()->pendingCompletions(backendServerText(apiBaseURL()), QStringLiteral("user-demo"));
    ASSERT_TRUE(pending.ok());
    ASSERT_EQ(pending.value().size(), 1);
    EXPECT_EQ(pending.value()[0].reservationID, QStringLiteral("res-large"));
    EXPECT_EQ(pending.value()[0].consumedMilliseconds, 3000);
}

// The shown session is corrected while the recovery lists its recording: the recovery has read the
// file (without the correction, still waiting to be saved) and writes it with the recording. Both
// stay: in the window, and in the file the next start reads.
TEST_F(InterruptedRunRecoveryTest, AnEditMadeWhileTheRecoveryWritesTheShownSessionKeepsBoth)
{
    storeSignedInAccount();
    VoxlaneSession session = makeStoredSession(QStringLiteral("中断"));
    RecognitionRun run = runningLiveRun(QStringLiteral("res-done"));
    run.state = RecognitionRunState::completed;
    run.creditReservationID.reset();
    session.recognitionRuns = {run};
    TranscriptItem said = newUtterance(QStringLiteral("認識した発話"), 0, 2000, m_clock.now());
    said.recognitionRunID = run.id;
    session.transcripts = {said};
    const AudioRecording recording = recordingOf(run, said.inputID);
    session.recordings = {recording};
    {
        auto store = openStore();
        ASSERT_TRUE(store->save(session).ok());
        ASSERT_TRUE(store->setCurrentSessionID(session.id, QStringLiteral("user-demo")).ok());
    }
    const QString folder = sessionsFolder() + u'/' + formatStoredUuid(session.id);
    ASSERT_TRUE(writeUnfinishedRecording(folder + u'/' + recording.relativePath.chopped(4) + QStringLiteral(".partial.m4a"), 2));

    // The launch reads the session once to show it; the recovery's read, the next one, is held
    // until the edit has been made.
    struct Hold {
        std::atomic<int> reads{0};
        std::atomic<bool> held{false};
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
    };
    auto hold = std::make_shared<Hold>();
    MainViewModelServices services = makeServices();
    services.store->setSessionReadObserver([hold, id = session.id](const QUuid &read) {
        if (read != id || ++hold->reads != 2)
            return;
        hold->held = true;
        hold->released.wait();
    });
    MainViewModel &model = launch(std::move(services));
    ASSERT_TRUE(waitUntil([&] { return hold->held.load(); }, std::chrono::seconds(30)));
    ASSERT_TRUE(model.activeSession().has_value());
    ASSERT_EQ(model.activeSession()->id, session.id);
    const QString corrected = QStringLiteral("訂正した発話");
    model.editTranscriptText({{said.id, corrected}});
    hold->release.set_value();

    ASSERT_TRUE(waitUntil([&] {
        return model.activeSession() && !model.activeSession()->recordings.isEmpty()
            && !model.activeSession()->recordings[0].segments.isEmpty();
    }));
    settle(model);
    EXPECT_EQ(model.activeSession()->transcripts.at(0).displayText(), corrected);
    const QList<AudioRecordingSegment> segments = model.activeSession()->recordings[0].segments;

    const auto stored = openStore()->loadSession(session.id);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value().transcripts.at(0).displayText(), corrected);
    ASSERT_EQ(stored.value().recordings.size(), 1);
    EXPECT_EQ(stored.value().recordings[0].segments, segments);
    EXPECT_EQ(hold->reads.load(), 2) << "the window read the session again";
}

// A live run of this program going on in a session not shown is not an earlier run's work: when
// archiving the shown session makes the window open that session, its run stays running on disk
// and its reservation is not settled (the run goes on and settles when it stops).
TEST_F(InterruptedRunRecoveryTest, ASessionRecordingInTheBackgroundIsNotClosedWhenArchivingOpensIt)
{
    storeSignedInAccount();
    VoxlaneSession shown = makeStoredSession(QStringLiteral("表示中"));
    m_clock.shiftDate(std::chrono::minutes(1));
    VoxlaneSession recording = makeStoredSession(QStringLiteral("録音中"));
    recording.state = VoxlaneSessionState::recognizing;
    const RecognitionRun run = runningLiveRun(QStringLiteral("res-live"));
    recording.recognitionRuns = {run};
    TranscriptItem said = newUtterance(QStringLiteral("録音中の発話"), 0, 2000, m_clock.now());
    said.recognitionRunID = run.id;
    recording.transcripts = {said};
    {
        auto store = openStore();
        ASSERT_TRUE(store->save(shown).ok());
        ASSERT_TRUE(store->save(recording).ok()); // as the run's background saves leave it
        ASSERT_TRUE(store->setCurrentSessionID(shown.id, QStringLiteral("user-demo")).ok());
    }
    MainViewModel &model = launchAndRestore();
    ASSERT_TRUE(model.activeSession().has_value());
    ASSERT_EQ(model.activeSession()->id, shown.id);
    LiveRecognitionContext context;
    context.session = recording;
    context.sessionID = recording.id;
    context.runID = run.id;
    context.reservationID = QStringLiteral("res-live");
    placeLiveRun(model, context);

    std::optional<bool> archived;
    model.setSessionArchived(shown.id, true, [&](bool changed) { archived = changed; });
    ASSERT_TRUE(waitUntil([&] { return archived.has_value(); }));
    EXPECT_TRUE(*archived);
    ASSERT_TRUE(waitUntil([&] { return model.transcriptPersistenceWriter().isIdle(); }));
    ASSERT_TRUE(model.activeSession().has_value());
    EXPECT_EQ(model.activeSession()->id, recording.id);
    ASSERT_EQ(model.activeSession()->recognitionRuns.size(), 1);
    EXPECT_EQ(model.activeSession()->recognitionRuns[0].state, RecognitionRunState::running);

    const auto stored = openStore()->loadSession(recording.id);
    ASSERT_TRUE(stored.ok());
    ASSERT_EQ(stored.value().recognitionRuns.size(), 1);
    EXPECT_EQ(stored.value().recognitionRuns[0].state, RecognitionRunState::running);
    const auto pending = journal()->pendingCompletions(backendServerText(apiBaseURL()), QStringLiteral("user-demo"));
    ASSERT_TRUE(pending.ok());
    EXPECT_TRUE(pending.value().isEmpty());
}

// Killed after the run was saved and before the session listed the run's recordings, and started
// again signed out (the sign-in restore answering after the recovery): the recordings are made
// from the files in the run's folder and listed once the account is signed in, and the run is
// settled once.
TEST_F(InterruptedRunRecoveryTest, ARunKilledBeforeListingItsRecordingsGetsThemOnceItsAccountSignsIn)
{
    openReservation(QStringLiteral("res-early"));
    VoxlaneSession session = makeStoredSession(QStringLiteral("開始直後に中断"));
    session.state = VoxlaneSessionState::recognizing;
    InputConfiguration application;
    application.id = QUuid::createUuid();
    application.kind = InputKind::application;
    application.label = QStringLiteral("会議アプリ");
    application.colorHex = QStringLiteral("3366CC");
    InputConfiguration microphone;
    microphone.id = QUuid::createUuid();
    microphone.label = QStringLiteral("マイク");
    microphone.colorHex = QStringLiteral("CC6633");
    session.inputs = {application, microphone};
    const RecognitionRun run = runningLiveRun(QStringLiteral("res-early"));
    session.recognitionRuns = {run};
    const QString folder = sessionsFolder() + u'/' + formatStoredUuid(session.id);
    {
        auto store = openStore();
        ASSERT_TRUE(store->save(session).ok());
        ASSERT_TRUE(store->setCurrentSessionID(session.id, QStringLiteral("user-demo")).ok());
    }
    const QString runFolder = folder + QStringLiteral("/audio/") + formatStoredUuid(run.id);
    // The application's recording held 3 s; the microphone's was killed before its first fragment.
    ASSERT_TRUE(writeUnfinishedRecording(runFolder + u'/' + formatStoredUuid(application.id) + QStringLiteral(".partial.m4a"), 3));
    ASSERT_TRUE(writeUnfinishedRecording(runFolder + u'/' + formatStoredUuid(microphone.id) + QStringLiteral(".partial.m4a"), 0));
    const auto partialsLeft = [&] {
        QDirIterator files(folder, QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            if (files.next().contains(QStringLiteral(".partial.")))
                return true;
        }
        return false;
    };

    MainViewModel &model = launchAndRestore();
    ASSERT_FALSE(model.account().isAuthenticated());
    // The files are finished at once; the session waits for its account.
    ASSERT_TRUE(waitUntil([&] { return !partialsLeft(); }));
    runEventsFor(std::chrono::milliseconds(300)); // for recordings listed before the account signs in
    // A store opened meanwhile (the next launch's, were the program ended now) keeps the finished
    // files that no recording names yet.
    EXPECT_TRUE(openStore()->loadSession(session.id).value().recordings.isEmpty());

    ASSERT_TRUE(signInThroughAccountSheet(model));

    std::optional<VoxlaneSession> stored;
    ASSERT_TRUE(waitUntil([&] {
        stored = openStore()->loadSession(session.id).value();
        return stored->recordings.size() == 2;
    }));
    ASSERT_EQ(stored->recognitionRuns.size(), 1);
    const RecognitionRun &closed = stored->recognitionRuns[0];
    EXPECT_NE(closed.state, RecognitionRunState::running);
    for (const InputConfiguration &input : {application, microphone}) {
        SCOPED_TRACE(input.label.toStdString());
        const auto recording = std::find_if(stored->recordings.cbegin(), stored->recordings.cend(),
                                            [&](const AudioRecording &candidate) { return candidate.inputID == input.id; });
        ASSERT_NE(recording, stored->recordings.cend());
        EXPECT_EQ(recording->recognitionRunID, run.id);
        EXPECT_TRUE(closed.audioRecordingIDs.contains(recording->id));
        EXPECT_EQ(recording->label, input.label);
        EXPECT_EQ(recording->colorHex, input.colorHex);
        EXPECT_EQ(recording->role, QString(liveChannelRecordingRole));
        EXPECT_EQ(recording->relativePath,
                  QStringLiteral("audio/%1/%2.m4a").arg(formatStoredUuid(run.id), formatStoredUuid(input.id)));
        if (input.id == microphone.id) {
            EXPECT_TRUE(recording->segments.isEmpty());
            continue;
        }
        ASSERT_EQ(recording->segments.size(), 1);
        EXPECT_GE(recording->durationMilliseconds, 2400);
        EXPECT_LE(recording->durationMilliseconds, 3000);
        EXPECT_EQ(recording->sampleRate, 48000);
        const QJsonObject stream = probeAudioStream(folder + u'/' + recording->segments[0].relativePath);
        EXPECT_NEAR(stream.value(QStringLiteral("duration")).toString().toDouble() * 1000, double(recording->durationMilliseconds), 100);
    }
    EXPECT_FALSE(partialsLeft());

    // Settled once, through the journal.
    m_clock.advance(kResendInterval);
    ASSERT_TRUE(waitUntil([&] { return !settlements().isEmpty(); }));
    runEventsFor(std::chrono::milliseconds(300)); // for a second settlement
    ASSERT_EQ(settlements().size(), 1);
    EXPECT_EQ(settlements()[0][QStringLiteral("reservationID")].toString(), QStringLiteral("res-early"));
}

// The audio a live recorder keeps for a kill (in the runtime folder, with its capture's ring of
// what waited for the input's worker) outlives its recording when the kill comes after the last
// segment's rename and before the ring's removal, or when the session is deleted before the next
// start. The start removes those rings; it keeps a ring whose recording
// still has a partial file (the session's document unreadable: nothing adds the audio yet), a ring
// of a recording outside this store, and whatever is not a ring of ours (a link, a foreign file).
TEST_F(InterruptedRunRecoveryTest, KeptAudioNoRecordingClaimsIsRemovedAtTheStart)
{
    const VoxlaneSession finishedSession = makeStoredSession(QStringLiteral("録音は完了"));
    {
        auto store = openStore();
        ASSERT_TRUE(store->save(finishedSession).ok());
    }
    const QString finishedFolder = sessionsFolder() + u'/' + formatStoredUuid(finishedSession.id);
    const auto recordingIn = [](const QString &sessionFolder) {
        return QStringLiteral("%1/audio/%2/%3.m4a")
            .arg(sessionFolder, formatStoredUuid(QUuid::createUuid()), formatStoredUuid(QUuid::createUuid()));
    };
    // A session whose document cannot be read, its recording's second segment left partial.
    const QString damagedFolder = sessionsFolder() + u'/' + formatStoredUuid(QUuid::createUuid());
    const QString damagedRecording = recordingIn(damagedFolder);
    ASSERT_TRUE(writeUnfinishedRecording(QString(damagedRecording).replace(QStringLiteral(".m4a"), QStringLiteral("-0002.partial.m4a")), 1));
    {
        QFile document(damagedFolder + QStringLiteral("/session.json"));
        ASSERT_TRUE(document.open(QIODevice::WriteOnly));
        document.write("{\"id\": ");
    }
    QTemporaryDir elsewhere;
    ASSERT_TRUE(elsewhere.isValid());

    struct Ring
    {
        const char *what;
        QString recording;
        bool removed;
    };
    const std::vector<Ring> rings = {
        {"finished recording", recordingIn(finishedFolder), true},
        {"session gone", recordingIn(sessionsFolder() + u'/' + formatStoredUuid(QUuid::createUuid())), true},
        {"partial left (document unreadable)", damagedRecording, false},
        {"recording outside the store", recordingIn(elsewhere.path()), false},
    };
    QDir().mkpath(QFileInfo(rings[0].recording).path()); // its folder is there, its partial files are not
    // Left by a run an hour ago.
    const auto makeOld = [](const QString &path) {
        const timespec hourAgo{::time(nullptr) - 3600, 0};
        const timespec times[2] = {hourAgo, hourAgo};
        return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
    };
    // Each recording's ring and its capture's (what waited for the input's worker).
    for (const Ring &ring : rings) {
        ASSERT_TRUE(UnwrittenAudio::create(ring.recording, AudioFormat::float32(48000, 2), 1.0)) << ring.what;
        ASSERT_TRUE(makeOld(UnwrittenAudio::pathFor(ring.recording))) << ring.what;
        ASSERT_TRUE(KeptCaptureRing::create(2, 48000, 4096, 16, ring.recording)) << ring.what;
        ASSERT_TRUE(makeOld(KeptCaptureRing::pathFor(ring.recording))) << ring.what;
    }
    // Under the name of a finished recording's ring: a link to a ring elsewhere, and a file not
    // laid out as a ring.
    const QString made = recordingIn(finishedFolder);
    const QString linked = UnwrittenAudio::pathFor(made);
    const QString linkTarget = elsewhere.filePath(QStringLiteral("target.audio"));
    {
        ASSERT_TRUE(UnwrittenAudio::create(made, AudioFormat::float32(48000, 2), 1.0));
        ASSERT_TRUE(QFile::rename(UnwrittenAudio::pathFor(made), linkTarget));
        ASSERT_TRUE(QFile::link(linkTarget, linked));
        ASSERT_TRUE(makeOld(linked) && makeOld(linkTarget));
    }
    const QString foreign = UnwrittenAudio::pathFor(recordingIn(finishedFolder));
    {
        QFile file(foreign);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(8192, 'x'));
    }
    ASSERT_TRUE(makeOld(foreign));

    launch();
    const auto gone = [](const Ring &ring) { return !QFileInfo::exists(UnwrittenAudio::pathFor(ring.recording)); };
    const auto captureGone = [](const Ring &ring) { return !QFileInfo::exists(KeptCaptureRing::pathFor(ring.recording)); };
    EXPECT_TRUE(waitUntil([&] {
        return std::all_of(rings.begin(), rings.end(), [&](const Ring &ring) { return !ring.removed || (gone(ring) && captureGone(ring)); });
    }));
    for (const Ring &ring : rings) {
        EXPECT_EQ(gone(ring), ring.removed) << ring.what;
        EXPECT_EQ(captureGone(ring), ring.removed) << ring.what << " (the capture's ring)";
        UnwrittenAudio::removeLeft(ring.recording);
    }
    EXPECT_TRUE(QFileInfo(linked).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(linkTarget));
    EXPECT_TRUE(QFileInfo::exists(foreign));
    QFile::remove(linked);
    QFile::remove(foreign);
}

} // namespace
} // namespace voxlane::test
