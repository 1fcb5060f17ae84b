// A live run that ended with the program (killed while recording): at the next start its
// recording is listed in the session with the audio its unfinished file holds, and its usage
// reservation is settled once, through the settlement journal, with the speech of its results.

#include "ViewModelTestSupport.h"

#include "backend/BackendBaseURL.h"
#include "model/SessionOperations.h"
#include "platform/AacFileWriter.h"

#include "MediaTools.h"

#include <QDirIterator>

#include <cmath>

namespace voxlane::test {
namespace {

// With the store opened before construction returns, or on its worker once the keychain has
// answered (as the application does).
class InterruptedRunRecoveryTest : public ViewModelTest, public ::testing::WithParamInterface<bool>
{
protected:
    static constexpr std::chrono::seconds kResendInterval{30};

    QJsonArray settlements() { return backend().state()[QStringLiteral("settlements")].toArray(); }

    std::unique_ptr<CreditCompletionJournal> journal()
    {
        return std::make_unique<CreditCompletionJournal>(dataFolder() + QStringLiteral("/pending-credit-completions.json"),
                                                         m_clock);
    }

    // An AAC recording of `seconds` as the killed recorder left it: written in fragments, never finished.
    static bool writeUnfinishedRecording(const QString &path, int seconds)
    {
        QDir().mkpath(QFileInfo(path).path());
        QString error;
        auto writer = AacFileWriter::open(path, {ConverterStreamFormat::Sample::Float32, 48000, 1, false}, 128000, &error,
                                          AacFileWriter::Layout::fragmented);
        if (!writer)
            return false;
        std::vector<float> samples(48000);
        for (int second = 0; second < seconds; ++second) {
            for (std::size_t i = 0; i < samples.size(); ++i)
                samples[i] = float(0.3 * std::sin(double(i) * 0.05));
            const std::uint8_t *planes[1] = {reinterpret_cast<const std::uint8_t *>(samples.data())};
            if (!writer->write(planes, 48000, &error))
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
            services.opensStoreInBackground = true;
        }
        return launch(std::move(services));
    }
};

INSTANTIATE_TEST_SUITE_P(StoreOpening, InterruptedRunRecoveryTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) {
                             return info.param ? std::string("OnItsWorker") : std::string("AtConstruction");
                         });

TEST_P(InterruptedRunRecoveryTest, ARunEndedWithTheProgramIsListedAndSettledOnce)
{
    storeSignedInAccount();
    backend().mergeState({{QStringLiteral("reservations"),
                           QJsonObject{{QStringLiteral("res-killed"),
                                        QJsonObject{{"account", "user-demo"}, {"mode", "realtime"}, {"state", "open"},
                                                    {"requestedMilliseconds", 600000}, {"trackCount", 2},
                                                    {"heartbeats", QJsonArray()}, {"instantKeys", QJsonArray()},
                                                    {"consumedMilliseconds", 0}}}}}});

    // The session as the killed program left it: recognising, its run running with the
    // reservation, results stored, the recording listed without segments and its file unfinished.
    VoxlaneSession session = makeStoredSession(QStringLiteral("中断"));
    session.state = VoxlaneSessionState::recognizing;
    RecognitionRun run;
    run.id = QUuid::createUuid();
    run.mode = RecognitionRunMode::realtime;
    run.state = RecognitionRunState::running;
    run.startedAt = m_clock.now();
    run.creditReservationID = QStringLiteral("res-killed");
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
    AudioRecording recording;
    recording.id = QUuid::createUuid();
    recording.recognitionRunID = run.id;
    recording.inputID = first.inputID;
    recording.recognitionStartedAt = run.startedAt;
    const QString base = QStringLiteral("audio/%1/%2").arg(formatStoredUuid(run.id), formatStoredUuid(first.inputID));
    recording.relativePath = base + QStringLiteral(".m4a");
    recording.waveformRelativePath = base + QStringLiteral(".waveform");
    recording.codec = QStringLiteral("aac-lc");
    recording.sampleRate = 48000;
    recording.bitRate = 128000;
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
        ASSERT_TRUE(waitUntil([&] { return !model.isRestoringAuthentication(); }));
        ASSERT_TRUE(waitUntil([&] { return model.activeSession() && model.activeSession()->id == session.id; }));
        // The recording holds the audio of its unfinished file (all but the last half second).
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
    ASSERT_TRUE(waitUntil([&] { return !again.isRestoringAuthentication(); }));
    ASSERT_TRUE(waitUntil([&] { return again.activeSession() && again.activeSession()->id == session.id; }));
    m_clock.advance(kResendInterval);
    runEventsFor(std::chrono::milliseconds(300));
    ASSERT_EQ(settlements().size(), 1);
    EXPECT_EQ(settlements()[0].toObject(),
              (QJsonObject{{"reservationID", "res-killed"}, {"account", "user-demo"}, {"action", "complete"},
                           {"consumedMilliseconds", billable}}));
    EXPECT_TRUE(journal()->pendingCompletions(backendServerText(apiBaseURL()), QStringLiteral("user-demo")).value().isEmpty());
}

} // namespace
} // namespace voxlane::test
