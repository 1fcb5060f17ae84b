// The stop of a real run on the private PipeWire, with its client talking to tools/acp-standin:
// the steps in their order, the last result that comes after the end command, and what the saved
// session and the recordings hold afterwards.

#include "LiveRunTestSupport.h"

#include "model/SessionOperations.h"

#include <QJsonDocument>
#include <QLoggingCategory>

namespace voxlane::test {
namespace {

QStringList s_stopSteps;

// Qt takes a plain function pointer as its message handler, so this cannot be a capturing lambda
// or a member, and the list it fills has to live outside the fixture. Messages that do not match
// are dropped, not passed on to the previous handler.
void recordStopStep(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The category may be null, hence the first test; QByteArray then compares the characters and
    // not the pointers.
    if (context.category && QByteArray(context.category) == "jp.fernhill-studios.voxlane.live-stop" && type == QtInfoMsg)
        s_stopSteps.append(message);
}

class LiveRecognitionStopRunTest : public LiveRunSetUpTest
{
protected:
    void SetUp() override
    {
        // A skip in the base set-up returns from that function alone, so it has to be asked for
        // here before anything global is changed.
        LiveRunSetUpTest::SetUp();
        if (IsSkipped())
            return;
        // The list outlives the fixture, so steps of an earlier test in the same process would
        // otherwise still be in it.
        s_stopSteps.clear();
        QLoggingCategory::setFilterRules(QStringLiteral("jp.fernhill-studios.voxlane.live-stop.info=true"));
        m_previousHandler = qInstallMessageHandler(recordStopStep);
    }
    void TearDown() override
    {
        // Null when SetUp left early on a skip; there is then no handler to put back.
        if (m_previousHandler)
            qInstallMessageHandler(m_previousHandler);
        QLoggingCategory::setFilterRules(QString());
        LiveRunSetUpTest::TearDown();
    }

    QtMessageHandler m_previousHandler = nullptr;
};

TEST_F(LiveRecognitionStopRunTest, TheStopEndsCapturesRecordersAndClientsInOrderAndSavesTheRun)
{
    // A result while audio flows; the last one comes with the answer to the end command.
    startStandin({{"rules", QJsonArray{QJsonObject{{"on", "frame"}, {"nth", 5}, {"send", QJsonArray{acpFinalResult(QStringLiteral("はじめの発話です。"), 0, 900)}}},
                                       QJsonObject{{"on", "end"}, {"send", QJsonArray{acpFinalResult(QStringLiteral("最後の発話です。"), 300, 1'500), "e"}}}}}});
    MainViewModel &model = launchAndRestore();
    const auto microphone = addMicrophone(model, QStringLiteral("stop-mic"));
    const InputConfiguration input = deviceInput(QStringLiteral("マイク"), microphone->node->name(), QStringLiteral("10B981"));
    const VoxlaneSession session = storedLiveSession(model, QStringLiteral("会議"), {input}, true);
    const QUuid runID = QUuid::createUuid();
    const auto outcome = runSetUp(model, session, {input}, runID);
    ASSERT_FALSE(outcome->error.has_value()) << outcome->error->description.toStdString();
    // A bare pointer into a context that the view model owns: good until the stop removes the run,
    // so the checks after the stop go by the session's ID.
    LiveRecognitionContext *context = model.liveRecognition().run(session.id).get();
    ASSERT_NE(context, nullptr);
    bool started = false;
    // The client is started by the test itself. The callback gets no failure on success, which is
    // what sets the flag.
    context->clients.value(input.id)->start(QStringLiteral("test-key"), QString(), model.wordDictionaries().recognitionDictionaryRevision(),
                                            context->sourceOffsets.value(input.id), RecognitionLanguage::japanese, {},
                                            [&](const std::optional<ACPFailure> &failure) { started = !failure; });
    ASSERT_TRUE(eventually([&] { return started; }));
    // Waiting for the first result here makes the count of two on disk meaningful: the second can
    // then have come only in answer to the end command.
    ASSERT_TRUE(eventually([&] { return context->session.transcripts.size() == 1; }));

    model.stopRecognition(false);
    ASSERT_TRUE(eventually([&] { return !model.liveRecognition().run(session.id); }, 60s));
    EXPECT_EQ(s_stopSteps, (QStringList{QStringLiteral("captures stopped"), QStringLiteral("recorders finished"),
                                        QStringLiteral("senders and clients ended")}));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("認識結果を保存しました"));

    // The end command went out after the last audio frame.
    const QList<QJsonObject> entries = standinLog();
    // Each index keeps the last match. The -1 marks "not seen", which is why a frame must be found
    // before the two are compared: an end command alone would also be greater than -1.
    qsizetype lastFrame = -1, endCommand = -1;
    for (qsizetype i = 0; i < entries.size(); ++i) {
        if (entries[i][QStringLiteral("event")] == QStringLiteral("binary"))
            lastFrame = i;
        if (entries[i][QStringLiteral("event")] == QStringLiteral("text") && entries[i][QStringLiteral("text")] == QStringLiteral("e"))
            endCommand = i;
    }
    ASSERT_GE(lastFrame, 0);
    EXPECT_GT(endCommand, lastFrame);

    // The session on disk: the run completed with the merged speech time of both items (they
    // overlap), the items in display order, the recording with its segments.
    const VoxlaneSession onDisk = storedSession(session.id);
    ASSERT_EQ(onDisk.recognitionRuns.size(), 1);
    const RecognitionRun &run = onDisk.recognitionRuns[0];
    EXPECT_EQ(run.state, RecognitionRunState::completed);
    ASSERT_EQ(onDisk.transcripts.size(), 2) << "the result after the end command is saved too";
    EXPECT_EQ(onDisk.transcripts[0].text, QStringLiteral("はじめの発話です。"));
    EXPECT_EQ(onDisk.transcripts[1].text, QStringLiteral("最後の発話です。"));
    EXPECT_EQ(run.billableMilliseconds, speechMilliseconds(onDisk.transcripts, runID));
    // The items cover 0–900 and 300–1,500, so merged they give 1,500, where a plain sum would give
    // 900 + 1,200 = 2,100. The fixed number also guards against a mistake in the helper used for
    // the comparison above.
    EXPECT_EQ(run.billableMilliseconds, 1'500);
    EXPECT_EQ(onDisk.state, VoxlaneSessionState::ready);
    ASSERT_EQ(onDisk.recordings.size(), 1);
    const AudioRecording &recording = onDisk.recordings[0];
    ASSERT_FALSE(recording.segments.isEmpty());
    EXPECT_GT(recording.durationMilliseconds, 0);
    const QString file = sessionFolder(session.id) + u'/' + recording.segments[0].relativePath;
    ASSERT_TRUE(QFile::exists(file)) << file.toStdString();
    const QJsonObject probed = probeAudioStream(file);
    ASSERT_FALSE(probed.isEmpty()) << "ffprobe reads the recording";
    // The probe gives seconds as text, the session milliseconds; 200 ms of difference between the
    // two is allowed.
    EXPECT_NEAR(probed[QStringLiteral("duration")].toString().toDouble() * 1000.0,
                double(recording.segments[0].durationMilliseconds), 200.0);
}

} // namespace
} // namespace voxlane::test
