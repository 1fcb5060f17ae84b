#include "MeetingTranscript.h"
#include "ViewModelTestSupport.h"

#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionStore.h"
#include "model/VoxlaneSession.h"
#include "recognition/ACPRecognitionSplit.h"
#include "viewmodel/MCPSnapshotPublisher.h"

#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>
#include <QThread>

#include <condition_variable>
#include <mutex>


namespace voxlane::test {
namespace {

// The MCP bridge's clock: the test's, except that once held, the bridge's own thread stops at its
// next look at the time (it is then busy with a snapshot) until let go.
class HoldingClock : public Clock
{
public:
    explicit HoldingClock(const Clock &clock) : m_clock(clock) {}

    QDateTime now() const override
    {
        if (QThread::currentThread() != QCoreApplication::instance()->thread()) {
            std::unique_lock lock(m_mutex);
            if (m_holding) {
                ++m_heldThreads;
                m_released.wait(lock, [this] { return !m_holding; });
                --m_heldThreads;
            }
        }
        return m_clock.now();
    }
    TimePoint monotonicNow() const override { return m_clock.monotonicNow(); }
    ClockTimer *createTimer(QObject *parent) const override { return m_clock.createTimer(parent); }
    void waitUntil(std::unique_lock<std::mutex> &lock, std::condition_variable &condition,
                   TimePoint deadline) const override
    {
        m_clock.waitUntil(lock, condition, deadline);
    }

    void hold()
    {
        std::lock_guard lock(m_mutex);
        m_holding = true;
    }
    void release()
    {
        {
            std::lock_guard lock(m_mutex);
            m_holding = false;
        }
        m_released.notify_all();
    }
    bool holdsAThread() const
    {
        std::lock_guard lock(m_mutex);
        return m_heldThreads > 0;
    }

private:
    const Clock &m_clock;
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_released;
    bool m_holding = false;
    mutable int m_heldThreads = 0;
};

// Final results and interim texts reach a registered run through the handlers the run set-up
// installs in each client, over a real store in a temporary folder.
class LiveRecognitionResultsTest : public ViewModelTest
{
protected:
    void SetUp() override
    {
        ViewModelTest::SetUp();
        storeSignedInAccount();
    }

    static InputConfiguration input(const QString &label, const QString &color)
    {
        InputConfiguration input;
        input.id = QUuid::createUuid();
        input.label = label;
        input.colorHex = color;
        return input;
    }

    // A stored live session with two inputs, shown, and a run of it registered.
    std::shared_ptr<LiveRecognitionContext> startRun(MainViewModel &model, VoxlaneSession &session)
    {
        session = makeStoredSession(QStringLiteral("会議"));
        session.inputs = {input(QStringLiteral("マイク"), QStringLiteral("10B981")),
                          input(QStringLiteral("アプリ"), QStringLiteral("8B5CF6"))};
        EXPECT_TRUE(openStore()->save(session).ok());
        model.activateSession(session);
        auto context = std::make_shared<LiveRecognitionContext>();
        context->sessionID = session.id;
        context->runID = QUuid::createUuid();
        context->startedAt = m_clock.now().addSecs(-5);
        context->session = session;
        context->inputs = session.inputs;
        for (const InputConfiguration &configured : session.inputs)
            context->recordingIDsByInput.insert(configured.id, QUuid::createUuid());
        EXPECT_TRUE(model.liveRecognition().registerRun(context));
        return context;
    }

    // Outlives the view model (which TearDown destroys).
    std::unique_ptr<HoldingClock> m_bridgeClock;

    // Read straight from the file: opening a second store would clear the temporary file of a
    // write the view model has in flight and make that write fail.
    QList<TranscriptItem> storedTranscripts(const QUuid &sessionID)
    {
        QFile file(sessionsFolder() + QLatin1Char('/') + formatStoredUuid(sessionID) + QStringLiteral("/session.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        auto decoded = decodeSession(file.readAll());
        return decoded.ok() ? decoded.value().transcripts : QList<TranscriptItem>();
    }
};

ACPRecognition result(const QString &text, qint64 start, qint64 end)
{
    ACPRecognition recognition;
    recognition.text = text;
    recognition.startMilliseconds = start;
    recognition.endMilliseconds = end;
    recognition.confidence = 0.9;
    recognition.acp.eventType = QStringLiteral("A");
    return recognition;
}

TEST_F(LiveRecognitionResultsTest, ResultsBecomeItemsAndOneCoalescedSave)
{
    MainViewModel &model = launchAndRestore();
    VoxlaneSession session;
    const auto context = startRun(model, session);
    const InputConfiguration microphone = session.inputs[0];
    const InputConfiguration application = session.inputs[1];
    ACPRecognitionHandlers handlers =
        model.liveRecognition().makeRecognitionHandlers(session.id, context->runID, microphone);
    ACPRecognitionHandlers english =
        model.liveRecognition().makeRecognitionHandlers(session.id, context->runID, application);
    ACPRecognitionHandlers stale =
        model.liveRecognition().makeRecognitionHandlers(session.id, QUuid::createUuid(), microphone);
    // The input was renamed after the handlers were made: the items take the run's current label.
    context->inputs[0].label = QStringLiteral("司会");

    const ACPRecognition japanese = result(
        QStringLiteral("今日は朝から雨が降っていて、駅までの道がとても混んでいました。会議は十時に始まります。"
                       "資料は昨日のうちに共有しておきましたので、各自ご確認ください。"),
        -300, 9000);
    const QList<ACPRecognition> pieces = split(japanese);
    ASSERT_GE(pieces.size(), 2);
    const quint64 revisionBefore = model.captionOutput().revision();
    handlers.result(japanese, RecognitionLanguage::japanese);
    english.result(result(QStringLiteral("Hello. How are you?"), 9500, -1), RecognitionLanguage::english);
    stale.result(result(QStringLiteral("古い結果"), 100, 200), RecognitionLanguage::japanese);
    ASSERT_TRUE(waitUntil([&] { return model.transcripts().size() == pieces.size() + 1; }));
    // The stale result, queued after the others, has been handled too (and must have been dropped).
    processPendingEvents();

    const QList<TranscriptItem> items = model.transcripts();
    ASSERT_EQ(items.size(), pieces.size() + 1);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(items[i].text, pieces[i].text);
        EXPECT_EQ(items[i].startMilliseconds, std::max<qint64>(0, pieces[i].startMilliseconds));
        EXPECT_EQ(items[i].endMilliseconds, pieces[i].endMilliseconds);
        EXPECT_EQ(items[i].inputID, microphone.id);
        EXPECT_EQ(items[i].recordingID, context->recordingIDsByInput.value(microphone.id));
        EXPECT_EQ(items[i].recognitionRunID, context->runID);
        EXPECT_EQ(items[i].recognitionLanguage, RecognitionLanguage::japanese);
        EXPECT_EQ(items[i].label, QStringLiteral("司会"));
        EXPECT_EQ(items[i].colorHex, QStringLiteral("10B981"));
        EXPECT_EQ(items[i].recognitionStartedAt, context->startedAt);
        EXPECT_FALSE(items[i].edit.has_value());
    }
    EXPECT_EQ(items.first().startMilliseconds, 0);
    // English stays whole, whatever its punctuation; a negative end becomes 0.
    const TranscriptItem &last = items.last();
    EXPECT_EQ(last.text, QStringLiteral("Hello. How are you?"));
    EXPECT_EQ(last.endMilliseconds, 0);
    EXPECT_EQ(last.label, QStringLiteral("アプリ"));
    EXPECT_EQ(last.recognitionLanguage, RecognitionLanguage::english);
    // The stale result counts nothing.
    EXPECT_EQ(model.captionOutput().revision(), revisionBefore + 2);
    EXPECT_EQ(context->session.transcripts, items);
    EXPECT_EQ(model.activeSession()->transcripts, items);

    // Nothing is written before the 0.75 s wait has passed; then one save holds every item.
    // (Other components may have timers of their own pending on the clock meanwhile.)
    ASSERT_TRUE(waitUntil([&] { return m_clock.hasTimerDueIn(LiveSessionSaveCoordinator::saveDelay); }));
    m_clock.advance(LiveSessionSaveCoordinator::saveDelay - std::chrono::milliseconds(1));
    EXPECT_TRUE(storedTranscripts(session.id).isEmpty());
    m_clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return storedTranscripts(session.id).size() == items.size(); }));
    EXPECT_EQ(storedTranscripts(session.id), items);
}

TEST_F(LiveRecognitionResultsTest, InterimTextsAndTheGuardsOfAStoppingRun)
{
    MainViewModel &model = launchAndRestore();
    VoxlaneSession session;
    const auto context = startRun(model, session);
    const InputConfiguration microphone = session.inputs[0];
    const InputConfiguration application = session.inputs[1];
    ACPRecognitionHandlers handlers =
        model.liveRecognition().makeRecognitionHandlers(session.id, context->runID, microphone);
    ACPRecognitionHandlers other =
        model.liveRecognition().makeRecognitionHandlers(session.id, context->runID, application);

    handlers.interim(QStringLiteral("今日は"));
    ASSERT_TRUE(waitUntil([&] { return model.interimText().value(microphone.id) == QStringLiteral("今日は"); }));
    // The empty text after a final result clears it in effect; the entry stays.
    handlers.interim(QString());
    ASSERT_TRUE(waitUntil([&] { return model.interimText().value(microphone.id, QStringLiteral("x")).isEmpty(); }));
    EXPECT_TRUE(model.interimText().contains(microphone.id));

    // An interrupted input keeps its final results but not its interim texts.
    context->failedRecognitionInputs.insert(application.id);
    other.interim(QStringLiteral("無視"));
    other.result(result(QStringLiteral("残る"), 10, 20), RecognitionLanguage::japanese);
    ASSERT_TRUE(waitUntil([&] { return model.transcripts().size() == 1; }));
    EXPECT_FALSE(model.interimText().contains(application.id));

    // While stopping: final results still count, interim texts do not.
    context->isStopping = true;
    handlers.interim(QStringLiteral("止まる"));
    handlers.result(result(QStringLiteral("最後"), 30, 40), RecognitionLanguage::japanese);
    ASSERT_TRUE(waitUntil([&] { return model.transcripts().size() == 2; }));
    EXPECT_TRUE(model.interimText().value(microphone.id).isEmpty());

    // A result of an input the run does not know, or without a recording, changes nothing.
    InputConfiguration unknown = microphone;
    unknown.id = QUuid::createUuid();
    model.liveRecognition().handleFinalResult(result(QStringLiteral("誰"), 0, 1), unknown,
                                                   RecognitionLanguage::japanese, session.id);
    context->recordingIDsByInput.remove(application.id);
    model.liveRecognition().handleFinalResult(result(QStringLiteral("誰"), 0, 1), application,
                                                   RecognitionLanguage::japanese, session.id);
    EXPECT_EQ(context->session.transcripts.size(), 2);
}

TEST_F(LiveRecognitionResultsTest, ResultsOfASessionNotOnScreenUpdateOnlyItsRunAndList)
{
    MainViewModel &model = launchAndRestore();
    VoxlaneSession session;
    const auto context = startRun(model, session);
    const InputConfiguration microphone = session.inputs[0];
    // Another session is shown now.
    VoxlaneSession shown = makeStoredSession(QStringLiteral("別"));
    ASSERT_TRUE(openStore()->save(shown).ok());
    model.activateSession(shown);
    const quint64 contentRevision = model.mcpBridge().contentRevision();

    ACPRecognitionHandlers handlers =
        model.liveRecognition().makeRecognitionHandlers(session.id, context->runID, microphone);
    handlers.interim(QStringLiteral("途中"));
    handlers.result(result(QStringLiteral("English words"), 100, 900), RecognitionLanguage::english);
    ASSERT_TRUE(waitUntil([&] { return context->session.transcripts.size() == 1; }));
    EXPECT_EQ(context->interimText.value(microphone.id), QStringLiteral("途中"));
    EXPECT_TRUE(model.interimText().isEmpty());
    EXPECT_TRUE(model.transcripts().isEmpty());
    EXPECT_EQ(model.activeSession()->id, shown.id);
    EXPECT_EQ(model.mcpBridge().contentRevision(), contentRevision);
    // The coordinator arms its wait on its own thread, after the hand-over; other timers of the run
    // may come due sooner, so wait for the save's own before moving the clock.
    ASSERT_TRUE(waitUntil([&] { return m_clock.hasTimerDueIn(LiveSessionSaveCoordinator::saveDelay); }));
    m_clock.advance(LiveSessionSaveCoordinator::saveDelay);
    ASSERT_TRUE(waitUntil([&] { return storedTranscripts(session.id).size() == 1; }));
}

TEST_F(LiveRecognitionResultsTest, CaptureSourceAndStartOrder)
{
    MainViewModel &model = launchAndRestore();
    InputConfiguration none = input(QStringLiteral("声"), QStringLiteral("10B981"));
    const auto missing = model.liveRecognition().captureSource(none);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().errorDescription(), QStringLiteral("「声」の入力元を選択してください。"));
    none.sourceID = QStringLiteral("no-such-device");
    const auto gone = model.liveRecognition().captureSource(none);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().errorDescription(),
              QStringLiteral("「声」の入力元が見つかりません。入力元を開いて選び直してください。"));

    // Reference application first, then inputs with an echo canceller, then the rest.
    InputConfiguration app = input(QStringLiteral("アプリ"), QStringLiteral("8B5CF6"));
    app.kind = InputKind::application;
    const InputConfiguration cancelled = input(QStringLiteral("A"), QStringLiteral("10B981"));
    const InputConfiguration plain = input(QStringLiteral("B"), QStringLiteral("10B981"));
    QList<InputConfiguration> inputs = {plain, cancelled, app};
    std::stable_sort(inputs.begin(), inputs.end(), [&](const auto &a, const auto &b) {
        return LiveRecognition::isSetUpBefore(a, b, app, QSet<QUuid>{cancelled.id});
    });
    EXPECT_EQ(inputs, (QList<InputConfiguration>{app, cancelled, plain}));
    // Without a reference no input ranks first.
    EXPECT_FALSE(LiveRecognition::isSetUpBefore(app, plain, std::nullopt, QSet<QUuid>{}));
}

// A long live session opened from the list takes a run's results into the list it was read into:
// the first result after the opening does not move every utterance into a larger block on the
// window's thread (a list read from its file is exactly full).
TEST_F(LiveRecognitionResultsTest, TheFirstResultsAfterOpeningALongSessionGrowItsListInPlace)
{
    MainViewModel &model = launchAndRestore();
    VoxlaneSession session = makeStoredSession(QStringLiteral("長い会議"));
    session.inputs = {input(QStringLiteral("マイク"), QStringLiteral("10B981"))};
    appendMeetingUtterances(session, 3000, m_clock.now().addDays(-1));
    ASSERT_TRUE(openStore()->save(session).ok());
    selectSessionAndWait(model, session.id);
    ASSERT_EQ(model.transcripts().size(), 3000);

    // The run is built on the shown session, as the run set-up builds it.
    auto context = std::make_shared<LiveRecognitionContext>();
    context->sessionID = session.id;
    context->runID = QUuid::createUuid();
    context->startedAt = m_clock.now();
    context->session = *model.activeSession();
    context->inputs = session.inputs;
    context->recordingIDsByInput.insert(session.inputs[0].id, QUuid::createUuid());
    ASSERT_TRUE(model.liveRecognition().registerRun(context));
    ACPRecognitionHandlers handlers =
        model.liveRecognition().makeRecognitionHandlers(session.id, context->runID, session.inputs[0]);

    const TranscriptItem *block = model.transcripts().constData();
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        handlers.result(result(QStringLiteral("続きの発言 %1").arg(n), n * 1000, n * 1000 + 800), RecognitionLanguage::english);
        ASSERT_TRUE(waitUntil([&] { return model.transcripts().size() == 3000 + n; }));
        EXPECT_EQ(model.transcripts().constData(), block);
        EXPECT_EQ(model.transcripts().constLast().text, QStringLiteral("続きの発言 %1").arg(n));
        // The list row, followed from the row before and the new utterance, is the whole session's.
        const auto row = std::find_if(model.sessionSummaries().cbegin(), model.sessionSummaries().cend(),
                                      [&](const SessionSummary &summary) { return summary.id == session.id; });
        ASSERT_NE(row, model.sessionSummaries().cend());
        EXPECT_EQ(*row, makeSessionSummary(*model.activeSession()));
        EXPECT_EQ(row->transcriptCount, 3000 + n);
    }
}

// With the MCP bridge on, the bridge holds no share of the shown list while it is busy with a
// snapshot: the results that come meanwhile grow the list in place (a shared list is copied whole
// on the window's thread by each append), and what the bridge writes once free is the whole
// session byte for byte, also when its file was taken away meanwhile and the whole session has to
// be encoded again.
TEST_F(LiveRecognitionResultsTest, WithTheBridgeBusyTheFirstResultsAfterOpeningALongSessionGrowItsListInPlace)
{
    QSettings().setValue(QStringLiteral("mcp.enabled"), true);
    m_bridgeClock = std::make_unique<HoldingClock>(clock());
    MainViewModelServices services = makeServices();
    services.mcpBridgeService = std::make_unique<MCPBridgeService>(QString(), m_bridgeClock.get());
    MainViewModel &model = launch(std::move(services));
    ASSERT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
    VoxlaneSession session = makeStoredSession(QStringLiteral("長い会議"));
    session.inputs = {input(QStringLiteral("マイク"), QStringLiteral("10B981"))};
    appendMeetingUtterances(session, 3000, m_clock.now().addDays(-1));
    ASSERT_TRUE(openStore()->save(session).ok());
    selectSessionAndWait(model, session.id);
    ASSERT_EQ(model.transcripts().size(), 3000);
    // The bridge has written the whole session once.
    ASSERT_TRUE(waitUntil([&] {
        return readSnapshot()[QStringLiteral("activeSession")][QStringLiteral("transcripts")].toArray().size() == 3000;
    }));

    auto context = std::make_shared<LiveRecognitionContext>();
    context->sessionID = session.id;
    context->runID = QUuid::createUuid();
    context->startedAt = m_clock.now();
    context->session = *model.activeSession();
    context->inputs = session.inputs;
    context->recordingIDsByInput.insert(session.inputs[0].id, QUuid::createUuid());
    ASSERT_TRUE(model.liveRecognition().registerRun(context));
    ACPRecognitionHandlers handlers =
        model.liveRecognition().makeRecognitionHandlers(session.id, context->runID, session.inputs[0]);
    const MCPSnapshotPublisher *publisher = model.findChild<MCPSnapshotPublisher *>();
    ASSERT_NE(publisher, nullptr);
    // Each result, and its snapshot handed to the bridge.
    const auto feed = [&](int n) {
        handlers.result(result(QStringLiteral("続きの発言 %1").arg(n), n * 1000, n * 1000 + 800), RecognitionLanguage::english);
        return waitUntil([&] { return model.transcripts().size() == 3000 + n && !publisher->isScheduled(); });
    };

    // The bridge busy with the first result's snapshot; the next results come meanwhile.
    m_bridgeClock->hold();
    const auto release = qScopeGuard([&] { m_bridgeClock->release(); });
    ASSERT_TRUE(feed(1));
    ASSERT_TRUE(waitUntil([&] { return m_bridgeClock->holdsAThread(); }));
    const TranscriptItem *block = model.transcripts().constData();
    for (int n = 2; n <= 4; ++n) {
        SCOPED_TRACE(n);
        ASSERT_TRUE(feed(n));
        EXPECT_EQ(model.transcripts().constData(), block);
    }

    // Its file taken away meanwhile: the utterances it wrote are gone with it.
    ASSERT_TRUE(QFile::remove(snapshotPath()));
    m_bridgeClock->release();
    const auto written = [&] {
        const MCPAppSnapshot now = model.mcpBridge().snapshot();
        QFile file(snapshotPath());
        return now.activeSession && file.open(QIODevice::ReadOnly)
            && file.readAll() == MCPBridgeService::snapshotFileBytes(now, now.activeSession->toCompactJsonText(), m_clock.now());
    };
    ASSERT_TRUE(waitUntil(written));
    EXPECT_EQ(model.mcpBridge().snapshot().activeSession->transcripts.size(), 3004);

    // The next result: only it is handed over, and the file is again the whole session.
    ASSERT_TRUE(feed(5));
    ASSERT_TRUE(waitUntil(written));
    EXPECT_EQ(model.transcripts().constData(), block);
}

} // namespace
} // namespace voxlane::test
