// The live start through the view model, on the private PipeWire with virtual microphones, the
// backend stand-in for the reservation and the keys and tools/acp-standin for the speech service:
// a start that runs until the stop saves it, refusals of the backend, a refused or late client
// start that rolls the run back, the key recovery of a client, and stops during the start.

#include "LiveRunTestSupport.h"
#include "viewmodel/UsageSettlement.h"

#include <QJsonDocument>

namespace voxlane::test {
namespace {

QString upperUuid(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

QJsonObject bodyOf(const QJsonObject &request)
{
    return QJsonDocument::fromJson(request[QStringLiteral("body")].toString().toUtf8()).object();
}

class LiveRecognitionStartTest : public LiveRunSetUpTest
{
protected:
    // A session of `count` microphones with a tone each, shown (or not) in the window.
    struct Prepared {
        std::vector<std::unique_ptr<Microphone>> microphones;
        QList<InputConfiguration> inputs;
        VoxlaneSession session;
    };
    Prepared prepareSession(MainViewModel &model, int count, bool shown = true)
    {
        static const QStringList colors{QStringLiteral("10B981"), QStringLiteral("8B5CF6")};
        Prepared prepared;
        for (int i = 0; i < count; ++i) {
            const QString name = QStringLiteral("start-mic-%1-%2").arg(i).arg(QUuid::createUuid().toString(QUuid::Id128).left(6));
            prepared.microphones.push_back(addMicrophone(model, name));
            prepared.inputs.append(deviceInput(QStringLiteral("マイク%1").arg(i + 1), prepared.microphones.back()->node->name(),
                                               colors.at(i % colors.size())));
        }
        prepared.session = storedLiveSession(model, QStringLiteral("会議"), prepared.inputs, shown);
        if (shown) {
            // The balance is known and every input's source is there.
            EXPECT_TRUE(eventually([&] { return model.recognitionControl().canStart(); }))
                << model.recognitionControl().startBlockReason().value_or(QString()).toStdString();
        }
        return prepared;
    }

    // The reservations the backend holds for the session.
    QList<QJsonObject> reservationsOf(const QUuid &sessionID)
    {
        QList<QJsonObject> found;
        const QJsonObject reservations = backend().state()[QStringLiteral("reservations")].toObject();
        for (auto it = reservations.constBegin(); it != reservations.constEnd(); ++it) {
            QJsonObject reservation = it.value().toObject();
            if (reservation[QStringLiteral("clientSessionID")].toString() == upperUuid(sessionID)) {
                reservation.insert(QStringLiteral("id"), it.key());
                found.append(reservation);
            }
        }
        return found;
    }
    QJsonArray settlements() { return backend().state()[QStringLiteral("settlements")].toArray(); }

    // The start commands the speech stand-in received, by connection.
    QMap<int, QString> startCommands() const
    {
        QMap<int, QString> commands;
        for (const QJsonObject &entry : standinLog()) {
            const QString text = entry[QStringLiteral("text")].toString();
            if (entry[QStringLiteral("event")] == QStringLiteral("text") && text.startsWith(QStringLiteral("s ")))
                commands.insert(entry[QStringLiteral("connection")].toInt(), text);
        }
        return commands;
    }

    // The run was taken back completely: nothing of it on disk or in the window, and the start
    // reported as failed with `banner`.
    void expectRolledBack(MainViewModel &model, const VoxlaneSession &session, const QUuid &runID)
    {
        EXPECT_EQ(model.liveRecognition().run(session.id), nullptr);
        EXPECT_FALSE(model.isSessionRecognizing(session.id));
        EXPECT_FALSE(QFileInfo::exists(sessionFolder(session.id) + QStringLiteral("/audio/") + formatStoredUuid(runID)))
            << "the run's recordings are deleted";
        const VoxlaneSession onDisk = storedSession(session.id);
        EXPECT_EQ(onDisk.id, session.id);
        EXPECT_TRUE(onDisk.recognitionRuns.isEmpty());
        EXPECT_TRUE(onDisk.recordings.isEmpty());
        EXPECT_TRUE(onDisk.transcripts.isEmpty());
        EXPECT_EQ(onDisk.state, VoxlaneSessionState::ready);
        EXPECT_EQ(onDisk.durationMilliseconds, session.durationMilliseconds);
    }

    // The run ID the start sent with its `index`-th reservation request.
    QUuid reservedRunID(qsizetype index)
    {
        const QList<QJsonObject> reserved = backend().requests(QStringLiteral("/usage/reservations"));
        if (index >= reserved.size())
            return {};
        return QUuid::fromString(bodyOf(reserved[index])[QStringLiteral("recognitionRunID")].toString());
    }
};

TEST_F(LiveRecognitionStartTest, TwoInputsReserveTheirTracksGetAKeyRunAndAreSavedByTheStop)
{
    // Each connection's start is accepted; the first also gets one result.
    startStandin({{"rules", QJsonArray{QJsonObject{{"on", "start"}, {"connection", 1},
                                                   {"send", QJsonArray{"s", acpFinalResult(QStringLiteral("始めましょう。"), 0, 800)}}}}}});
    MainViewModel &model = launchAndRestore();
    // A live session has two inputs: both usable, two tracks.
    const Prepared prepared = prepareSession(model, 2);
    const QUuid sessionID = prepared.session.id;

    model.startRecognition(false, false);
    EXPECT_TRUE(model.isRecognizing());
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("音声認識を準備しています"));
    ASSERT_TRUE(eventually([&] { return model.statusLine().text() == QStringLiteral("音声認識中"); }, 30s)) << model.statusLine().text().toStdString();
    const QUuid runID = reservedRunID(0);
    ASSERT_NE(model.liveRecognition().run(sessionID), nullptr);
    EXPECT_EQ(model.liveRecognition().run(sessionID)->runID, runID);
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("リアルタイム音声認識中"));

    // The reservation: upper-case UUIDs, two tracks, no time asked for; then the key for it.
    const QList<QJsonObject> reserved = backend().requests(QStringLiteral("/usage/reservations"));
    ASSERT_EQ(reserved.size(), 1);
    EXPECT_EQ(bodyOf(reserved[0]), (QJsonObject{{"mode", "realtime"},
                                                {"clientSessionID", upperUuid(sessionID)},
                                                {"recognitionRunID", upperUuid(runID)},
                                                {"requestedMilliseconds", 0},
                                                {"trackCount", 2}}));
    const QList<QJsonObject> reservations = reservationsOf(sessionID);
    ASSERT_EQ(reservations.size(), 1);
    const QString reservationID = reservations[0][QStringLiteral("id")].toString();
    const QList<QJsonObject> keyRequests = backend().requests(QStringLiteral("/acp/instant-appkey"));
    ASSERT_EQ(keyRequests.size(), 1);
    EXPECT_EQ(bodyOf(keyRequests[0]), (QJsonObject{{"reservationID", reservationID}, {"purpose", "realtime"}}));
    const QString appKey = reservations[0][QStringLiteral("instantKeys")][0][QStringLiteral("appKey")].toString();
    ASSERT_FALSE(appKey.isEmpty());

    // Every input's client started with that key.
    const QMap<int, QString> commands = startCommands();
    ASSERT_EQ(commands.size(), 2);
    for (const QString &command : commands)
        EXPECT_TRUE(command.contains(QStringLiteral(" authorization=") + appKey + u' ')) << command.toStdString();

    // The running run is on disk with its reservation.
    const VoxlaneSession running = storedSession(sessionID);
    ASSERT_EQ(running.recognitionRuns.size(), 1);
    EXPECT_EQ(running.recognitionRuns[0].id, runID);
    EXPECT_EQ(running.recognitionRuns[0].state, RecognitionRunState::running);
    EXPECT_EQ(running.recognitionRuns[0].creditReservationID, reservationID);
    EXPECT_EQ(running.recordings.size(), 2);

    // Results, then the stop saves the run and settles the time.
    ASSERT_TRUE(eventually([&] { return model.transcripts().size() == 1; }));
    model.stopRecognition(false);
    ASSERT_TRUE(eventually([&] { return !model.liveRecognition().run(sessionID); }, 60s));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("認識結果を保存しました"));
    EXPECT_FALSE(model.isRecognizing());
    const VoxlaneSession saved = storedSession(sessionID);
    ASSERT_EQ(saved.recognitionRuns.size(), 1);
    EXPECT_EQ(saved.recognitionRuns[0].state, RecognitionRunState::completed);
    ASSERT_EQ(saved.transcripts.size(), 1);
    EXPECT_EQ(saved.transcripts[0].text, QStringLiteral("始めましょう。"));
    EXPECT_EQ(saved.recordings.size(), 2);
    EXPECT_EQ(saved.state, VoxlaneSessionState::ready);
    ASSERT_TRUE(eventually([&] { return !model.usageSettlement().hasSettlementsInFlight(); }));
    const QJsonArray settled = settlements();
    ASSERT_EQ(settled.size(), 1);
    EXPECT_EQ(settled[0][QStringLiteral("reservationID")].toString(), reservationID);
    EXPECT_EQ(settled[0][QStringLiteral("action")].toString(), QStringLiteral("complete"));
}

TEST_F(LiveRecognitionStartTest, BackendRefusalsEndTheStartWithTheirMessageAndTakeTheRunBack)
{
    startStandin({});
    struct Case {
        const char *name;
        QJsonObject script;
        QString banner;
        bool asksForKey;
        bool cancelsReservation;
    };
    const QList<Case> cases{
        {"no time left",
         {{"method", "POST"}, {"path", "/usage/reservations"}, {"status", 402},
          {"json", QJsonObject{{"error", QJsonObject{{"code", "INSUFFICIENT_CREDIT"}, {"message", "利用可能時間が不足しています。"}}}}}},
         QStringLiteral("利用可能時間が不足しています。"), false, false},
        {"key refused",
         {{"method", "POST"}, {"path", "/acp/instant-appkey"}, {"status", 503},
          {"json", QJsonObject{{"error", QJsonObject{{"code", "ACP_UNAVAILABLE"}, {"message", "音声認識サービスに接続できません。"}}}}}},
         QStringLiteral("音声認識サービスに接続できません。"), true, true},
    };
    MainViewModel &model = launchAndRestore();
    const Prepared prepared = prepareSession(model, 1);
    const QUuid sessionID = prepared.session.id;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(eventually([&] { return !model.usageBalance().isCreditBalanceLoading(); }));
        const qsizetype settledBefore = settlements().size();
        const qsizetype keysBefore = backend().requests(QStringLiteral("/acp/instant-appkey")).size();
        const qsizetype balanceLoadsBefore = backend().requests(QStringLiteral("/credits/balance")).size();
        backend().script(c.script);
        model.sessionBanners().remove(sessionID);

        model.startRecognition(false, false);
        ASSERT_TRUE(eventually([&] { return model.statusLine().text() == QStringLiteral("音声認識を開始できませんでした"); }, 30s));
        // The reservation held when the key failed was handed back before the banner came.
        const QJsonArray settled = settlements();
        ASSERT_EQ(settled.size() - settledBefore, c.cancelsReservation ? 1 : 0);
        if (c.cancelsReservation) {
            EXPECT_EQ(settled.last()[QStringLiteral("action")].toString(), QStringLiteral("cancel"));
            EXPECT_EQ(settled.last()[QStringLiteral("consumedMilliseconds")].toInt(-1), 0);
        }
        ASSERT_TRUE(model.currentSessionBanner().has_value());
        EXPECT_EQ(model.currentSessionBanner()->message, c.banner);
        EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("入力設定を確認して再度開始してください"));
        EXPECT_EQ(backend().requests(QStringLiteral("/acp/instant-appkey")).size() - keysBefore, c.asksForKey ? 1 : 0);
        // The balance is asked for again.
        EXPECT_TRUE(eventually([&] {
            return backend().requests(QStringLiteral("/credits/balance")).size() > balanceLoadsBefore;
        }));
        EXPECT_FALSE(model.isRecognizing());
        expectRolledBack(model, prepared.session, reservedRunID(i));
        EXPECT_TRUE(startCommands().isEmpty()) << "no client started";
    }
}

TEST_F(LiveRecognitionStartTest, ARefusedClientStartRollsTheRunBack)
{
    // The second connection's start is refused by the service.
    startStandin({{"rules", QJsonArray{QJsonObject{{"on", "start"}, {"connection", 2},
                                                   {"send", QJsonArray{"s 認識を開始できません。"}}}}}});
    MainViewModel &model = launchAndRestore();
    const Prepared prepared = prepareSession(model, 2);

    model.startRecognition(false, false);
    ASSERT_TRUE(eventually([&] { return model.statusLine().text() == QStringLiteral("音声認識を開始できませんでした"); }, 30s));
    const QUuid runID = reservedRunID(0);
    ASSERT_TRUE(model.currentSessionBanner().has_value());
    EXPECT_TRUE(model.currentSessionBanner()->message.contains(QStringLiteral("認識を開始できません。")))
        << model.currentSessionBanner()->message.toStdString();
    expectRolledBack(model, prepared.session, runID);
    EXPECT_TRUE(model.activeSession()->recognitionRuns.isEmpty());
    EXPECT_TRUE(model.activeSession()->recordings.isEmpty());
    EXPECT_TRUE(model.sessionWaveforms().levels().isEmpty());

    // The reservation is handed back with nothing consumed.
    ASSERT_TRUE(eventually([&] { return !model.usageSettlement().hasSettlementsInFlight(); }));
    const QJsonArray settled = settlements();
    ASSERT_EQ(settled.size(), 1);
    EXPECT_EQ(settled[0][QStringLiteral("action")].toString(), QStringLiteral("cancel"));
    EXPECT_EQ(settled[0][QStringLiteral("consumedMilliseconds")].toInt(-1), 0);
}

TEST_F(LiveRecognitionStartTest, ALateClientFailureRewritesTheSessionAlreadySavedWithTheRunOffScreen)
{
    // The first connection starts and delivers a result (saved in the background with the run);
    // the second never answers its start, which fails after the client's 15 s.
    startStandin({{"silent", true},
                  {"rules", QJsonArray{QJsonObject{{"on", "start"}, {"connection", 1},
                                                   {"send", QJsonArray{"s", acpFinalResult(QStringLiteral("途中の発話"), 0, 700)}}},
                                       QJsonObject{{"on", "end"}, {"send", QJsonArray{"e"}}}}}});
    MainViewModel &model = launchAndRestore();
    const Prepared prepared = prepareSession(model, 2);
    const QUuid sessionID = prepared.session.id;
    const VoxlaneSession other = storedLiveSession(model, QStringLiteral("別の会議"), {}, false);

    model.startRecognition(false, false);
    // The window goes to another session while the start runs.
    selectSessionAndWait(model, other.id);
    ASSERT_EQ(model.activeSession()->id, other.id);
    ASSERT_TRUE(eventually([&] {
        const VoxlaneSession onDisk = storedSession(sessionID);
        return !onDisk.transcripts.isEmpty() && !onDisk.recognitionRuns.isEmpty();
    }, 15s)) << "the result was saved with the running run";

    ASSERT_TRUE(eventually([&] { return !model.liveRecognition().run(sessionID); }, 40s));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("音声認識を開始できませんでした"));
    expectRolledBack(model, prepared.session, reservedRunID(0));
    // The window still shows the other session, untouched.
    EXPECT_EQ(model.activeSession()->id, other.id);
    EXPECT_TRUE(model.transcripts().isEmpty());
}

TEST_F(LiveRecognitionStartTest, ARefusedAudioFeedGetsANewKeyOnceWithinThirtySeconds)
{
    const QString refusal = QStringLiteral("p can't feed audio data to recognizer server");
    startStandin({{"rules", QJsonArray{QJsonObject{{"on", "frame"}, {"nth", 10}, {"send", QJsonArray{refusal}}},
                                       QJsonObject{{"on", "frame"}, {"nth", 40}, {"send", QJsonArray{refusal}}}}}});
    MainViewModel &model = launchAndRestore();
    const Prepared prepared = prepareSession(model, 1);
    const QUuid sessionID = prepared.session.id;

    model.startRecognition(false, false);
    ASSERT_TRUE(eventually([&] { return model.statusLine().text() == QStringLiteral("音声認識中"); }, 30s));
    const QList<QJsonObject> reservations = reservationsOf(sessionID);
    ASSERT_EQ(reservations.size(), 1);
    const QString reservationID = reservations[0][QStringLiteral("id")].toString();

    // The first refusal: a second key for the same reservation, and a new connection with it.
    ASSERT_TRUE(eventually([&] { return startCommands().size() == 2; }, 30s));
    const QList<QJsonObject> keyRequests = backend().requests(QStringLiteral("/acp/instant-appkey"));
    ASSERT_EQ(keyRequests.size(), 2);
    EXPECT_EQ(bodyOf(keyRequests[1]), (QJsonObject{{"reservationID", reservationID}, {"purpose", "realtime"}}));
    const QJsonArray keys = reservationsOf(sessionID)[0][QStringLiteral("instantKeys")].toArray();
    ASSERT_EQ(keys.size(), 2);
    const QString secondKey = keys[1][QStringLiteral("appKey")].toString();
    EXPECT_TRUE(startCommands().value(2).contains(QStringLiteral(" authorization=") + secondKey + u' '));

    // The second within 30 s ends that input's recognition with its text; recording goes on.
    ASSERT_TRUE(eventually([&] { return model.statusLine().text() == QStringLiteral("音声認識停止・録音継続中"); }, 30s))
        << model.statusLine().text().toStdString();
    ASSERT_TRUE(model.currentSessionBanner().has_value());
    EXPECT_TRUE(model.currentSessionBanner()->message.contains(ACPClientError::recoveryRejectedText))
        << model.currentSessionBanner()->message.toStdString();
    EXPECT_EQ(backend().requests(QStringLiteral("/acp/instant-appkey")).size(), 2);
    EXPECT_TRUE(model.liveRecognition().run(sessionID) != nullptr);

    model.stopRecognition(false);
    ASSERT_TRUE(eventually([&] { return !model.liveRecognition().run(sessionID); }, 60s));
}

TEST_F(LiveRecognitionStartTest, StopsDuringTheStart)
{
    // Before the run is registered: the start reports the stop and hands its reservation back.
    startStandin({{"silent", true}, {"rules", QJsonArray{QJsonObject{{"on", "end"}, {"send", QJsonArray{"e"}}}}}});
    MainViewModel &model = launchAndRestore();
    const Prepared prepared = prepareSession(model, 1);
    const QUuid sessionID = prepared.session.id;

    model.startRecognition(false, false);
    model.stopRecognition(false);
    ASSERT_TRUE(eventually([&] { return model.statusLine().text() == QStringLiteral("音声認識を停止しました"); }, 30s))
        << model.statusLine().text().toStdString();
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("入力元を確認して「文字起こしを開始」を押してください"));
    EXPECT_FALSE(model.currentSessionBanner().has_value());
    EXPECT_FALSE(model.isRecognizing());
    EXPECT_EQ(model.liveRecognition().run(sessionID), nullptr);
    ASSERT_TRUE(eventually([&] { return settlements().size() == 1; }));
    EXPECT_EQ(settlements()[0][QStringLiteral("action")].toString(), QStringLiteral("cancel"));
    EXPECT_EQ(settlements()[0][QStringLiteral("consumedMilliseconds")].toInt(-1), 0);
    EXPECT_TRUE(storedSession(sessionID).recognitionRuns.isEmpty());

    // While the clients connect (the service never answers the start): the run holds the
    // reservation, so the stop settles it and the start hands nothing back.
    model.startRecognition(false, false);
    ASSERT_TRUE(eventually([&] { return model.recognitionStatusText() == QStringLiteral("録音中・ACPへ接続中…"); }, 30s));
    ASSERT_TRUE(eventually([&] { return !startCommands().isEmpty(); }));
    model.stopRecognition(false);
    ASSERT_TRUE(eventually([&] { return !model.liveRecognition().run(sessionID); }, 60s));
    EXPECT_NE(model.statusLine().text(), QStringLiteral("音声認識を開始できませんでした"));
    ASSERT_TRUE(eventually([&] { return !model.usageSettlement().hasSettlementsInFlight(); }));
    const QJsonArray settled = settlements();
    ASSERT_EQ(settled.size(), 2) << "the second run settled once";
    EXPECT_EQ(settled[1][QStringLiteral("action")].toString(), QStringLiteral("complete"));
    QString secondReservation;
    for (const QJsonObject &reservation : reservationsOf(sessionID)) {
        if (reservation[QStringLiteral("recognitionRunID")].toString() == upperUuid(reservedRunID(1)))
            secondReservation = reservation[QStringLiteral("id")].toString();
    }
    EXPECT_EQ(settled[1][QStringLiteral("reservationID")].toString(), secondReservation);
}

} // namespace
} // namespace voxlane::test
