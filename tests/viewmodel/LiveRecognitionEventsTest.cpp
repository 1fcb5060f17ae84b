// Events of a running live recognition's inputs, from the run's real clients against
// tools/acp-standin: client errors and interruptions of two inputs, and the vocabulary states
// that make the user's words count as applied only once every client has them.

#include "LiveRunTestSupport.h"

#include <QJsonDocument>

namespace voxlane::test {
namespace {

class LiveRecognitionEventsTest : public LiveRunSetUpTest
{
protected:
    void TearDown() override
    {
        qunsetenv("VOXLANE_ACP_REALTIME_URL");
        LiveRunSetUpTest::TearDown();
    }

    // The stand-in with a script; the run's clients connect to it.
    void startStandin(const QJsonObject &script)
    {
        const QString scriptPath = m_standinFolder.filePath(QStringLiteral("script.json"));
        QFile file(scriptPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(script).toJson());
        file.close();
        ASSERT_TRUE(m_standin.start(QStringLiteral("tools/acp-standin/acp_standin.py"),
                                    {QStringLiteral("--script"), scriptPath, QStringLiteral("--log"),
                                     m_standinFolder.filePath(QStringLiteral("log.jsonl"))},
                                    30000))
            << m_standin.errorText().toStdString();
        qputenv("VOXLANE_ACP_REALTIME_URL", QStringLiteral("ws://127.0.0.1:%1/v1/nolog/").arg(m_standin.port()).toUtf8());
    }

    // A shown session with two captured inputs, set up; its context.
    LiveRecognitionContext *runTwoInputs(MainViewModel &model, VoxlaneSession &session, InputConfiguration &first,
                                         InputConfiguration &second)
    {
        m_microphones[0] = addMicrophone(model, QStringLiteral("events-mic-a"));
        m_microphones[1] = addMicrophone(model, QStringLiteral("events-mic-b"));
        first = deviceInput(QStringLiteral("マイク"), m_microphones[0]->node->name(), QStringLiteral("10B981"));
        second = deviceInput(QStringLiteral("ゲスト"), m_microphones[1]->node->name(), QStringLiteral("8B5CF6"));
        session = storedLiveSession(model, QStringLiteral("会議"), {first, second}, true);
        const auto outcome = runSetUp(model, session, {first, second}, QUuid::createUuid());
        EXPECT_FALSE(outcome->error.has_value());
        LiveRecognitionContext *context = model.liveRecognition().run(session.id).get();
        EXPECT_NE(context, nullptr);
        EXPECT_EQ(context ? context->clients.size() : 0, 2);
        // Some audio of both inputs (a recording without any has no segment to show at the end).
        EXPECT_TRUE(context && eventually([&] {
            return context->waveforms.value(first.id).size() >= 3 && context->waveforms.value(second.id).size() >= 3;
        }));
        return context;
    }

    // What the supervision will do: start an input's client with the run's offset.
    static void startClient(LiveRecognitionContext &context, const QUuid &inputID, qint64 revision, bool *ended)
    {
        context.clients.value(inputID)->start(QStringLiteral("test-key"), QString(), revision,
                                              context.sourceOffsets.value(inputID), RecognitionLanguage::japanese, {},
                                              [ended](const std::optional<ACPFailure> &) { *ended = true; });
    }

    void recordBanners(MainViewModel &model, const QUuid &sessionID)
    {
        QObject::connect(&model.sessionBanners(), &SessionBanners::changed, [this, &model, sessionID] {
            const auto banner = model.sessionBanners().all().constFind(sessionID);
            if (banner != model.sessionBanners().all().cend() &&
                (m_banners.isEmpty() || m_banners.last() != banner->message))
                m_banners.append(banner->message);
        });
    }

    QTemporaryDir m_standinFolder;
    StandinProcess m_standin;
    std::unique_ptr<Microphone> m_microphones[2];
    QStringList m_banners;
};

TEST_F(LiveRecognitionEventsTest, TwoInputsLoseTheirConnectionOneAfterTheOther)
{
    // Every start is answered by dropping the connection.
    startStandin({{QStringLiteral("rules"), QJsonArray{QJsonObject{{QStringLiteral("on"), QStringLiteral("start")},
                                                                   {QStringLiteral("drop"), true}}}}});
    MainViewModel &model = launchAndRestore();
    // The clients start with the revision before the current one, so their vocabulary states are
    // not current and stay out of the banners.
    model.wordDictionaries().applyUserDictionaryToRecognition(UserDictionarySnapshot{5, clock().now(), {}});
    const qint64 older = model.wordDictionaries().recognitionDictionaryRevision() - 1;
    VoxlaneSession session;
    InputConfiguration first, second;
    LiveRecognitionContext *context = runTwoInputs(model, session, first, second);
    ASSERT_NE(context, nullptr);
    recordBanners(model, session.id);

    bool firstEnded = false;
    startClient(*context, first.id, older, &firstEnded);
    ASSERT_TRUE(eventually([&] { return context->failedRecognitionInputs.contains(first.id); }));
    processPendingEvents();
    ASSERT_EQ(m_banners.size(), 2) << m_banners.join(u'|').toStdString();
    // The client's error first, then the interruption that replaces it.
    ASSERT_TRUE(m_banners[0].startsWith(QStringLiteral("「会議」: ")));
    const QString message = m_banners[0].mid(QStringLiteral("「会議」: ").size());
    EXPECT_FALSE(message.isEmpty());
    const QString interrupted = QStringLiteral("音声認識の接続が中断しました（") + message
        + QStringLiteral("）。録音は継続しています。停止して保存した後、認識を再開してください。");
    EXPECT_EQ(m_banners[1], interrupted);
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("一部の音声認識停止・録音継続中"));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("一部の音声認識停止・録音継続中"));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::action);
    EXPECT_EQ(model.recognitionControl().title(), QStringLiteral("文字起こしを終了"));

    // The second input fails later: an input has failed already, so no client error shows; its
    // interruption does. Capture and recording go on.
    bool secondEnded = false;
    startClient(*context, second.id, older, &secondEnded);
    ASSERT_TRUE(eventually([&] { return context->failedRecognitionInputs.contains(second.id); }));
    processPendingEvents();
    // (The recorder keeps a message once while it stays: a client error in between would show.)
    EXPECT_EQ(m_banners, (QStringList{m_banners[0], interrupted}));
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("音声認識停止・録音継続中"));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("音声認識停止・録音継続中"));
    EXPECT_EQ(model.recognitionControl().title(), QStringLiteral("録音を終了"));
    EXPECT_EQ(context->captures.size(), 2);
    EXPECT_EQ(model.wordDictionaries().userDictionaryApplicationStatus(), UserDictionaryApplicationStatus::saved);

    // While the run stops, a late interruption of an input changes nothing.
    const QStringList before = m_banners;
    context->isStopping = true;
    ACPRecognitionHandlers handlers =
        model.liveRecognition().makeRecognitionHandlers(session.id, context->runID, first);
    handlers.connectionFailed(QStringLiteral("遅い切断"));
    handlers.error(QStringLiteral("遅いエラー"));
    processPendingEvents();
    EXPECT_EQ(m_banners, before);
    finishRecordings(model, *context);
}

TEST_F(LiveRecognitionEventsTest, WordsCountAsAppliedOnlyWhenEveryClientHasTheRevision)
{
    startStandin({});
    MainViewModel &model = launchAndRestore();
    model.wordDictionaries().applyUserDictionaryToRecognition(UserDictionarySnapshot{3, clock().now(), {}});
    const qint64 current = model.wordDictionaries().recognitionDictionaryRevision();
    const qint64 older = current - 1;
    VoxlaneSession session;
    InputConfiguration first, second;
    LiveRecognitionContext *context = runTwoInputs(model, session, first, second);
    ASSERT_NE(context, nullptr);
    ACPRecognitionHandlers firstHandlers =
        model.liveRecognition().makeRecognitionHandlers(session.id, context->runID, first);
    ACPRecognitionHandlers staleRun =
        model.liveRecognition().makeRecognitionHandlers(session.id, QUuid::createUuid(), first);
    using Kind = ACPVocabularyApplicationState::Kind;

    // States of a revision that is not current, or of another run, change nothing.
    firstHandlers.vocabularyState({Kind::Pending, older, {}});
    staleRun.vocabularyState({Kind::Pending, current, {}});
    processPendingEvents();
    EXPECT_EQ(model.wordDictionaries().userDictionaryApplicationStatus(), UserDictionaryApplicationStatus::saved);
    firstHandlers.vocabularyState({Kind::Pending, current, {}});
    processPendingEvents();
    EXPECT_EQ(model.wordDictionaries().userDictionaryApplicationStatus(), UserDictionaryApplicationStatus::pending);

    // The first client starts with the revision: recorded, but the second has not reached it.
    bool firstStarted = false;
    startClient(*context, first.id, current, &firstStarted);
    ASSERT_TRUE(eventually([&] { return context->vocabularyRevisionsByInput.value(first.id, -1) == current; }));
    processPendingEvents();
    EXPECT_EQ(model.wordDictionaries().userDictionaryApplicationStatus(), UserDictionaryApplicationStatus::pending);
    // "saved" while a run is running changes nothing.
    firstHandlers.vocabularyState({Kind::Saved, current, {}});
    processPendingEvents();
    EXPECT_EQ(model.wordDictionaries().userDictionaryApplicationStatus(), UserDictionaryApplicationStatus::pending);

    bool secondStarted = false;
    startClient(*context, second.id, current, &secondStarted);
    ASSERT_TRUE(eventually([&] { return model.wordDictionaries().userDictionaryApplicationStatus() == UserDictionaryApplicationStatus::applied; }));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("登録単語を認識へ反映しました"));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::result);

    // An older revision is ignored; a failure of the current one shows on the selected session.
    firstHandlers.vocabularyState({Kind::Applied, older, {}});
    processPendingEvents();
    EXPECT_EQ(context->vocabularyRevisionsByInput.value(first.id), current);
    firstHandlers.vocabularyState({Kind::Failed, current, QStringLiteral("辞書が大きすぎます")});
    processPendingEvents();
    EXPECT_EQ(model.wordDictionaries().userDictionaryApplicationStatus(), UserDictionaryApplicationStatus::failed);
    EXPECT_EQ(model.currentSessionBanner()->message, QStringLiteral("登録単語を認識へ反映できませんでした: 辞書が大きすぎます"));
    // From failed, an applied state is recorded but leaves the status.
    firstHandlers.vocabularyState({Kind::Applied, current, {}});
    processPendingEvents();
    EXPECT_EQ(model.wordDictionaries().userDictionaryApplicationStatus(), UserDictionaryApplicationStatus::failed);

    for (const auto &client : std::as_const(context->clients))
        client->finish();
    finishRecordings(model, *context);
}

} // namespace
} // namespace voxlane::test
