// Stopping live recognitions and saving the stopped sessions: the stop requests, the stop of a
// run and of a start still pending, the final save with its texts and figures, a final save that
// fails, and the end of all recognition before the program quits.

#include "ViewModelTestSupport.h"
#include "LiveRunPlacement.h"
#include "viewmodel/UsageSettlement.h"

#include "StandinProcess.h"

#include "backend/BackendBaseURL.h"
#include "recognition/ACPRecognitionClient.h"
#include "recognition/BoundedACPAudioSender.h"

#include "model/SessionOperations.h"
#include "model/SortOrders.h"
#include "model/StoredJson.h"

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

class LiveRecognitionStopTest : public ViewModelTest
{
protected:
    // Returns once the balance has arrived and no load is under way, so that request does not
    // overlap the test. The check is an EXPECT because a fatal assertion cannot be used in a
    // function that returns a value.
    MainViewModel &signedIn()
    {
        storeSignedInAccount();
        MainViewModel &model = launchAndRestore();
        EXPECT_TRUE(waitUntil([&] { return model.usageBalance().creditBalance().has_value() && !model.usageBalance().isCreditBalanceLoading(); }));
        return model;
    }

    // A stored live session with a run in progress since `runningFor` (registered as a context),
    // shown or not.
    std::shared_ptr<LiveRecognitionContext> running(MainViewModel &model, const QString &title, bool shown,
                                                     std::chrono::milliseconds runningFor = 90s)
    {
        VoxlaneSession session = makeStoredSession(title);
        session.durationMilliseconds = 5'000;
        // Saved before the run is added: the file starts with no run and 5,000 ms, so a run found
        // in it later was written by the stop.
        EXPECT_TRUE(openStore()->save(session).ok());
        if (shown)
            model.activateSession(session);
        LiveRecognitionContext context;
        context.sessionID = session.id;
        context.runID = QUuid::createUuid();
        // Counted back from the test's clock: the default puts the start 90 s in the past, and a
        // negative value puts it in the future.
        context.startedAt = m_clock.now().addMSecs(-runningFor.count());
        // The length before the run is kept apart because the final length is this plus the time
        // the run took: 5,000 + 90,000 with the defaults.
        context.durationBeforeRun = session.durationMilliseconds;
        RecognitionRun run;
        run.id = context.runID;
        run.mode = RecognitionRunMode::realtime;
        run.state = RecognitionRunState::running;
        run.startedAt = context.startedAt;
        session.recognitionRuns.append(run);
        session.state = VoxlaneSessionState::recognizing;
        context.session = session;
        placeLiveRun(model, context);
        // Looked up in the registry, so that what a test changes through the pointer, such as
        // added items, reaches the context the stop works on.
        return model.liveRecognition().run(session.id);
    }

    // An item of the run on one input, added as a final result would add it.
    void addItem(LiveRecognitionContext &context, const QUuid &inputID, qint64 start, qint64 end)
    {
        TranscriptItem item = newUtterance(QStringLiteral("発話"), start, end, m_clock.now());
        // Both IDs decide the figures: speech time is counted for one run, and overlaps are merged
        // within one input but not across inputs.
        item.recognitionRunID = context.runID;
        item.inputID = inputID;
        context.session.transcripts.append(item);
    }

    // A file that is missing or cannot be decoded gives a default session and no failure of its
    // own; it shows up as wrong values in the caller's checks.
    VoxlaneSession stored(const QUuid &sessionID)
    {
        // Read from the file: a second store would clean the view model's temporary files.
        QFile file(sessionsFolder() + QLatin1Char('/') + formatStoredUuid(sessionID) + QStringLiteral("/session.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const auto decoded = decodeSession(file.readAll());
        return decoded.ok() ? decoded.value() : VoxlaneSession{};
    }

    // A reservation at the backend for the run, recorded in its context as the start records it.
    void reserve(MainViewModel &model, LiveRecognitionContext &context)
    {
        // The token and the reservation both go through the view model's own services, so the
        // backend knows the reservation under the signed-in account when the settlement arrives.
        const auto token = awaitResult<AccountFlowResult<QString>>([&](auto done) { model.account().validAccessToken(done); });
        ASSERT_TRUE(token.ok());
        ReservationRequest body;
        body.clientSessionID = context.sessionID;
        body.recognitionRunID = context.runID;
        const auto reservation = awaitResult<CreditResult<CreditReservation>>([&](auto done) {
            model.usageSettlement().creditService().send<CreditReservation>(model.usageSettlement().creditService().makeReservationRequest(body, token.value()),
                                                          done);
        });
        ASSERT_TRUE(reservation.ok()) << reservation.errorDescription().toStdString();
        context.reservationID = reservation.value().id;
        context.creditAccessToken = token.value();
    }

    // What the backend itself has settled. A completion answered by a scripted response does not
    // enter this list; tests look for those among the logged requests.
    QJsonArray settlements() { return backend().state()[QStringLiteral("settlements")].toArray(); }

    // True once the stop has ended, whether or not its save worked: a run whose save failed leaves
    // the registry too.
    static bool stopped(MainViewModel &model, const QUuid &sessionID)
    {
        return waitUntil([&] { return !model.liveRecognition().run(sessionID); });
    }
};

TEST_F(LiveRecognitionStopTest, RepeatedStopSavesTheRunOnceWithItsFiguresAndTexts)
{
    MainViewModel &model = signedIn();
    const auto context = running(model, QStringLiteral("会議"), true);
    const QUuid first = QUuid::createUuid(), second = QUuid::createUuid();
    // Arrival order is not display order; two items of one input overlap.
    addItem(*context, first, 8'000, 9'000);
    addItem(*context, first, 0, 3'000);
    addItem(*context, first, 2'000, 5'000);
    addItem(*context, second, 1'000, 2'500);
    // Taken before the stop so that the end can show exactly one caption update for the whole stop
    // and save.
    const quint64 captionRevision = model.captionOutput().revision();

    int statusChanges = 0;
    QObject::connect(&model.statusLine(), &StatusLine::changed, [&] { ++statusChanges; });
    model.stopRecognition(false);
    // The stop sets the task before it returns. No events are processed from here to the count of
    // status changes, so these checks see the state between the request and the save.
    const TaskHandle stopTask = context->finishTask;
    ASSERT_TRUE(stopTask);
    EXPECT_TRUE(context->isStopping);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("音声認識を停止しています"));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::processing);
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("最後の認識結果を受信中…"));
    EXPECT_TRUE(model.isRecognizing()) << "until the save has removed the run";
    // Goes past the window's control straight to the coordinator: the repeat must keep the same
    // task and leave the status line untouched, or the run would be saved twice.
    model.liveRecognition().stop(context->sessionID);
    EXPECT_EQ(context->finishTask, stopTask) << "a second stop starts nothing";
    EXPECT_EQ(statusChanges, 1);

    ASSERT_TRUE(stopped(model, context->sessionID));
    EXPECT_TRUE(stopTask->isFinished());
    const VoxlaneSession onDisk = stored(context->sessionID);
    ASSERT_EQ(onDisk.recognitionRuns.size(), 1);
    EXPECT_EQ(onDisk.recognitionRuns[0].state, RecognitionRunState::completed);
    // The clock has not been advanced, so the completion time can be compared exactly.
    EXPECT_EQ(onDisk.recognitionRuns[0].completedAt, m_clock.now());
    // Input one: 0–5,000 merged and 8,000–9,000; input two: 1,500.
    EXPECT_EQ(onDisk.recognitionRuns[0].billableMilliseconds, 6'000 + 1'500);
    EXPECT_EQ(onDisk.state, VoxlaneSessionState::ready);
    // 90 s of run on top of the 5 s the session had before. The length follows the clock and not
    // the items, the last of which ends at 9,000.
    EXPECT_EQ(onDisk.durationMilliseconds, 90'000 + 5'000);
    QList<qint64> starts;
    for (const TranscriptItem &item : onDisk.transcripts)
        starts.append(item.startMilliseconds);
    // The items were added with starts 8,000, 0, 2,000 and 1,000; the save sorts them by time with
    // both inputs mixed.
    EXPECT_EQ(starts, (QList<qint64>{0, 1'000, 2'000, 8'000}));

    EXPECT_EQ(model.statusLine().text(), QStringLiteral("認識結果を保存しました"));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::result);
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("入力元を確認して「文字起こしを開始」を押してください"));
    EXPECT_FALSE(model.isRecognizing());
    EXPECT_EQ(model.activeSession()->recognitionRuns[0].state, RecognitionRunState::completed);
    // The shown session must take over the saved order too, or the window and the file would
    // differ until the next load.
    EXPECT_EQ(model.transcripts(), onDisk.transcripts);
    // One step up from the revision before the stop: the two stop requests and the save together
    // refresh the captions once.
    EXPECT_EQ(model.captionOutput().revision(), captionRevision + 1);
    EXPECT_EQ(model.sessionSummaries().size() > 0, true);

    // After the save a stop finds nothing to do.
    model.liveRecognition().stop(context->sessionID);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("認識結果を保存しました"));
}

// The status line belongs to the whole window, while the recognition status and the transcript
// belong to the shown session. A background stop may change the first but not the other two.
TEST_F(LiveRecognitionStopTest, StopOfASessionNotShownLeavesTheWindowAloneWhileAnotherRuns)
{
    MainViewModel &model = signedIn();
    const auto background = running(model, QStringLiteral("裏"), false);
    const auto shown = running(model, QStringLiteral("表"), true);
    addItem(*shown, QUuid::createUuid(), 0, 1'000);
    // Snapshots from before the stop, compared again once the background run is gone.
    const QString recognitionStatus = model.recognitionStatusText();
    const auto transcripts = model.transcripts();

    model.liveRecognition().stop(background->sessionID);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("音声認識を停止しています"));
    EXPECT_EQ(model.recognitionStatusText(), recognitionStatus);
    ASSERT_TRUE(stopped(model, background->sessionID));
    // Because another run is left, the closing text says so and its kind stays "processing"; the
    // plain "saved" text comes with the last run, as the end of this test shows.
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("他のセッションは認識を継続中です"));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::processing);
    EXPECT_EQ(model.recognitionStatusText(), recognitionStatus);
    EXPECT_EQ(model.activeSession()->id, shown->sessionID);
    EXPECT_EQ(model.transcripts(), transcripts);
    EXPECT_TRUE(model.isRecognizing());
    EXPECT_EQ(stored(background->sessionID).recognitionRuns[0].state, RecognitionRunState::completed);
    EXPECT_FALSE(shown->isStopping) << "the other run goes on";

    model.stopRecognition(true); // a live session: confirmed plays no part
    ASSERT_TRUE(stopped(model, shown->sessionID));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("認識結果を保存しました"));
}

// The window's stop control acts on the shown session. The background run is there to show that
// neither form of the request reaches past it.
TEST_F(LiveRecognitionStopTest, StopRequestsThatStopNothing)
{
    MainViewModel &model = signedIn();
    // Another session recognises, the shown one does not: the control stops nothing.
    const auto background = running(model, QStringLiteral("裏"), false);
    VoxlaneSession media = makeStoredSession(QStringLiteral("ファイル"), QStringLiteral("user-demo"), VoxlaneSessionType::media);
    ASSERT_TRUE(openStore()->save(media).ok());
    // The media session has to be the shown one before the control is used, since the shown
    // session decides which kind of stop applies.
    selectSessionAndWait(model, media.id);
    const QString status = model.statusLine().text();
    model.stopRecognition(true);
    model.stopRecognition(false);
    EXPECT_FALSE(background->isStopping);
    EXPECT_EQ(model.statusLine().text(), status);

    // A file recognition is stopped only when confirmed.
    model.mediaRecognition().markRecognizing(media.id);
    // Marking the session is enough to make it count as recognising; no file is being processed in
    // this test.
    ASSERT_TRUE(model.isRecognizing());
    model.stopRecognition(false);
    // Without confirmation the request ends in a banner on the shown session, and the status line
    // keeps its earlier text.
    ASSERT_TRUE(model.currentSessionBanner().has_value());
    EXPECT_EQ(model.currentSessionBanner()->message,
              QStringLiteral("ファイル認識は、停止後に消費する時間を画面で確認してから停止してください。"));
    EXPECT_EQ(model.statusLine().text(), status);
    model.stopRecognition(true);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ファイル認識を停止しています"));
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("ファイル認識を停止しています…"));
    // Checked again after the confirmed stop, which must end the file recognition alone.
    EXPECT_FALSE(background->isStopping);
}

TEST_F(LiveRecognitionStopTest, StopDuringTheStartCancelsItAndSavesNothing)
{
    MainViewModel &model = signedIn();
    VoxlaneSession session = makeStoredSession(QStringLiteral("会議"));
    ASSERT_TRUE(openStore()->save(session).ok());
    model.activateSession(session);
    // A bare task takes the place of the start, so the test decides when it ends. No run context
    // exists yet, which is the case where a stop has nothing to save.
    const TaskHandle start = makeTask();
    model.liveRecognition().markStarting(session.id, start);
    ASSERT_TRUE(model.isRecognizing());

    model.liveRecognition().stop(session.id);
    // Cancelling is only a request: the pending entry stays, and the session counts as
    // recognising, until the start itself takes the entry away.
    EXPECT_TRUE(start->isCancelled());
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("音声認識の開始を取り消しています"));
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("安全に停止しています…"));
    EXPECT_TRUE(model.isRecognizing()) << "while the pending entry exists";
    // Gives a save that was wrongly queued the chance to run before the file is looked at.
    processPendingEvents();
    // The file still carries the time from when the test stored it, which is the sign that the
    // stop wrote nothing.
    EXPECT_EQ(stored(session.id).updatedAt, session.updatedAt);
    // Does what the start would do on its way out. The same task is handed in as was marked.
    model.liveRecognition().endStarting(session.id, start);
}

// Covers the moment when the start has already registered its run but has not returned. The stop
// must cancel the start and then wait for it, because the start could still be changing the
// context that is about to be saved.
TEST_F(LiveRecognitionStopTest, StopWaitsForTheStartTaskThatRegisteredTheRun)
{
    MainViewModel &model = signedIn();
    const auto context = running(model, QStringLiteral("会議"), true);
    const TaskHandle start = makeTask();
    model.liveRecognition().markStarting(context->sessionID, start);
    model.liveRecognition().stop(context->sessionID);
    EXPECT_TRUE(start->isCancelled());
    runEventsFor(200ms); // for a stop that would not wait for the start
    EXPECT_TRUE(model.liveRecognition().run(context->sessionID)) << "the start has not ended yet";
    model.liveRecognition().endStarting(context->sessionID, start);
    // Cancellation alone did not release the stop, as the check above shows. The save goes on once
    // the pending entry is removed and the task has finished.
    start->finish();
    ASSERT_TRUE(stopped(model, context->sessionID));
}

// Two odd states in one stop: a start time later than now, and a context whose session no longer
// lists the run.
TEST_F(LiveRecognitionStopTest, ClockSetBackAndAMissingRun)
{
    MainViewModel &model = signedIn();
    // The run "started" a minute from now: the clock was set back meanwhile.
    const auto context = running(model, QStringLiteral("会議"), true, -60s);
    addItem(*context, QUuid::createUuid(), 0, 2'000);
    // With the entry gone there is nothing to mark as completed, yet the texts and the session's
    // state must still be saved.
    context->session.recognitionRuns.clear();
    model.liveRecognition().stop(context->sessionID);
    ASSERT_TRUE(stopped(model, context->sessionID));
    const VoxlaneSession onDisk = stored(context->sessionID);
    // The elapsed time is -60,000 ms here. Added as it is, it would give 5,000 - 60,000 = -55,000;
    // counted as zero, it leaves the earlier length.
    EXPECT_EQ(onDisk.durationMilliseconds, 5'000);
    EXPECT_TRUE(onDisk.recognitionRuns.isEmpty());
    EXPECT_EQ(onDisk.transcripts.size(), 1);
    EXPECT_EQ(onDisk.state, VoxlaneSessionState::ready);
}

// A failed save must not lose the run: it leaves the registry, but its session is kept aside and
// written by a later attempt. The session is not the shown one, so this must work without the
// window.
TEST_F(LiveRecognitionStopTest, FailedFinalSaveSaysSoAndIsSavedAgainOffScreen)
{
    MainViewModel &model = signedIn();
    const auto context = running(model, QStringLiteral("裏"), false);
    addItem(*context, QUuid::createUuid(), 0, 2'000);
    const QString file = sessionsFolder() + QLatin1Char('/') + formatStoredUuid(context->sessionID)
        + QStringLiteral("/session.json");
    // The session file can no longer be replaced: a folder stands in its place.
    ASSERT_TRUE(QFile::remove(file));
    ASSERT_TRUE(QDir().mkpath(file));

    model.liveRecognition().stop(context->sessionID);
    ASSERT_TRUE(stopped(model, context->sessionID));
    const auto banner = model.sessionBanners().all().constFind(context->sessionID);
    ASSERT_NE(banner, model.sessionBanners().all().cend());
    // Only the beginning is compared, since the rest is the reason given by the failed write.
    EXPECT_TRUE(banner->message.startsWith(QStringLiteral("セッションを保存できません: "))) << banner->message.toStdString();
    EXPECT_EQ(banner->kind, SessionBanner::Kind::error);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("認識結果を保存できませんでした"));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::action);
    // The flag and the registry differ on purpose: recognition is over for this session, while its
    // final state is still waiting to be written.
    EXPECT_TRUE(model.liveRecognition().hasUnsavedStoppedSessions());

    // Once the file can be written again, the next attempt saves the stopped run.
    ASSERT_TRUE(QDir(file).removeRecursively());
    // The next attempt waits on the test's clock, so without this step the loop below would pump
    // events and nothing would be saved.
    m_clock.advance(30s);
    ASSERT_TRUE(waitUntil([&] { return !model.liveRecognition().hasUnsavedStoppedSessions(); }));
    const VoxlaneSession onDisk = stored(context->sessionID);
    ASSERT_EQ(onDisk.recognitionRuns.size(), 1);
    EXPECT_EQ(onDisk.recognitionRuns[0].state, RecognitionRunState::completed);
    EXPECT_EQ(onDisk.transcripts.size(), 1);
    // The banner goes away with the save that succeeds; left standing, it would report a loss that
    // did not happen.
    EXPECT_FALSE(model.sessionBanners().all().contains(context->sessionID));
}

// The completion callback may come only when both sessions are on disk and both settlements have
// been answered, because the program quits after it.
TEST_F(LiveRecognitionStopTest, QuitWithTwoRunningSessionsSavesAndSettlesBothBeforeItReturns)
{
    MainViewModel &model = signedIn();
    const auto first = running(model, QStringLiteral("一"), true);
    const auto second = running(model, QStringLiteral("二"), false);
    reserve(model, *first);
    reserve(model, *second);
    addItem(*first, QUuid::createUuid(), 0, 3'000);
    addItem(*second, QUuid::createUuid(), 0, 4'000);
    // The backend answers the first settlement late: the quit still waits for it.
    backend().script({{"method", "POST"}, {"path", QStringLiteral("/usage/") + *first->reservationID + QStringLiteral("/complete")},
                      {"delaySeconds", 0.4}, {"status", 204}});

    bool done = false;
    bool settledWhenDone = false;
    QList<RecognitionRunState> storedWhenDone;
    // The readings are taken inside the callback, at the moment the quit would go on. Taken after
    // the wait, they could hide a callback that came too early.
    model.stopAllRecognitionForTermination([&] {
        done = true;
        settledWhenDone = !model.usageSettlement().hasSettlementsInFlight();
        for (const auto &context : {first, second})
            storedWhenDone.append(stored(context->sessionID).recognitionRuns.value(0).state);
    });
    // Both runs are marked in the same call, before events are processed: the second does not wait
    // for the first to finish.
    EXPECT_TRUE(first->isStopping);
    EXPECT_TRUE(second->isStopping);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(storedWhenDone, (QList<RecognitionRunState>{RecognitionRunState::completed, RecognitionRunState::completed}));
    EXPECT_TRUE(settledWhenDone) << "both settlements had their answers";
    EXPECT_FALSE(model.hasActiveRecognition());
    // The first went to the scripted answer, the second to the backend's own settlement.
    const auto firstSent = backend().requests(QStringLiteral("/usage/") + *first->reservationID + QStringLiteral("/complete"));
    ASSERT_EQ(firstSent.size(), 1);
    // One item from 0 to 3,000, so 3,000 ms are charged and not the 90 s the run lasted.
    EXPECT_EQ(loggedJsonBody(firstSent[0])[QStringLiteral("consumedMilliseconds")].toInteger(), 3'000);
    const QJsonArray settled = settlements();
    ASSERT_EQ(settled.size(), 1);
    EXPECT_EQ(settled[0][QStringLiteral("reservationID")].toString(), *second->reservationID);
    EXPECT_EQ(settled[0][QStringLiteral("consumedMilliseconds")].toInteger(), 4'000);
}

// Settlements in flight must be counted one by one. If they were kept per session, the quick
// second one would clear the entry of the first, and a quit could go ahead while that one is
// unanswered.
TEST_F(LiveRecognitionStopTest, ASecondSettlementOfASessionDoesNotHideTheFirst)
{
    MainViewModel &model = signedIn();
    const auto context = running(model, QStringLiteral("会議"), true);
    reserve(model, *context);
    // Copied because the second reservation below overwrites the ID in the context.
    const QString slow = *context->reservationID;
    backend().script({{"method", "POST"}, {"path", QStringLiteral("/usage/") + slow + QStringLiteral("/complete")},
                      {"delaySeconds", 0.6}, {"status", 204}});
    model.usageSettlement().settleLiveRun(*context, UsageSettlement::Settlement::completed, 1'000);
    // A second reservation of the same session, settled at once.
    reserve(model, *context);
    model.usageSettlement().settleLiveRun(*context, UsageSettlement::Settlement::completed, 2'000);
    // The one entry is the second settlement; the first has its scripted answer and does not
    // appear here. That gives a moment when the second is known to be done while the first is
    // still delayed.
    ASSERT_TRUE(waitUntil([&] { return settlements().size() == 1; }));
    EXPECT_TRUE(model.usageSettlement().hasSettlementsInFlight()) << "the first settlement is still under way";
    ASSERT_TRUE(waitUntil([&] { return !model.usageSettlement().hasSettlementsInFlight(); }));
    EXPECT_EQ(backend().requests(QStringLiteral("/usage/") + slow + QStringLiteral("/complete")).size(), 1);
    // This run was never stopped and is still registered, so the reservation it has already
    // settled is taken off it before the test ends.
    model.liveRecognition().run(context->sessionID)->reservationID.reset();
}

// The speech stand-in answers the start but never the end command.
class LiveRecognitionStopWithSpeechTest : public LiveRecognitionStopTest
{
protected:
    void SetUp() override
    {
        LiveRecognitionStopTest::SetUp();
        const QString scriptPath = m_standinFolder.filePath(QStringLiteral("script.json"));
        QFile script(scriptPath);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write(QJsonDocument(QJsonObject{{QStringLiteral("rules"), QJsonArray{QJsonObject{
                                                   {QStringLiteral("on"), QStringLiteral("end")},
                                                   {QStringLiteral("send"), QJsonArray()}}}}})
                         .toJson());
        // Closed before the process starts, so that the whole script is on disk when it is read.
        script.close();
        ASSERT_TRUE(m_standin.start(QStringLiteral("tools/acp-standin/acp_standin.py"),
                                    {QStringLiteral("--script"), scriptPath, QStringLiteral("--log"), logPath()}, 30000))
            << m_standin.errorText().toStdString();
        qputenv("VOXLANE_ACP_REALTIME_URL", QStringLiteral("ws://127.0.0.1:%1/v1/nolog/").arg(m_standin.port()).toUtf8());
    }
    void TearDown() override
    {
        qunsetenv("VOXLANE_ACP_REALTIME_URL");
        LiveRecognitionStopTest::TearDown();
    }

    QString logPath() const { return m_standinFolder.filePath(QStringLiteral("log.jsonl")); }
    QList<QJsonObject> log() const
    {
        QList<QJsonObject> entries;
        QFile file(logPath());
        if (file.open(QIODevice::ReadOnly)) {
            for (const QByteArray &line : file.readAll().split('\n')) {
                if (!line.trimmed().isEmpty())
                    entries.append(QJsonDocument::fromJson(line).object());
            }
        }
        return entries;
    }
    // An empty text matches an entry with any text, so binary frames can be asked for by event
    // alone.
    bool logged(const QString &event, const QString &text = {}) const
    {
        const auto entries = log();
        return std::any_of(entries.cbegin(), entries.cend(), [&](const QJsonObject &entry) {
            return entry[QStringLiteral("event")].toString() == event
                && (text.isEmpty() || entry[QStringLiteral("text")].toString() == text);
        });
    }

    QTemporaryDir m_standinFolder;
    StandinProcess m_standin;
};

TEST_F(LiveRecognitionStopWithSpeechTest, AnEndThatIsNeverAnsweredGivesUpAndTheRunIsSavedAndSettled)
{
    MainViewModel &model = signedIn();
    const auto context = running(model, QStringLiteral("会議"), true);
    reserve(model, *context);
    InputConfiguration input;
    input.id = QUuid::createUuid();
    input.label = QStringLiteral("マイク");
    context->inputs = {input};
    // The input's client and sender as the run set-up makes them, on the test's clock.
    const auto deleteLater = [](QObject *object) { object->deleteLater(); };
    // The deleter hands destruction to the event loop. If the last reference is dropped inside one
    // of the object's own callbacks, the object still exists when that callback returns.
    std::shared_ptr<ACPRecognitionClient> client(
        new ACPRecognitionClient(
            model.liveRecognition().makeRecognitionHandlers(context->sessionID, context->runID, input),
            m_clock),
        deleteLater);
    // The sender gets a bare pointer, which does not keep the client alive; the client's shared
    // pointer has to be held for as long as the sender is used.
    std::shared_ptr<BoundedACPAudioSender> sender(new BoundedACPAudioSender(client.get(), {}, m_clock), deleteLater);
    context->clients.insert(input.id, client);
    context->audioSenders.insert(input.id, sender);
    bool started = false;
    client->start(QStringLiteral("test-key"), QString(), 0, 0, RecognitionLanguage::japanese, {},
                  [&](const std::optional<ACPFailure> &failure) { started = !failure; });
    ASSERT_TRUE(waitUntil([&] { return started; }));
    for (int i = 0; i < 5; ++i)
        sender->enqueue(QByteArray(3'200, '\0'));
    ASSERT_TRUE(waitUntil([&] { return log().size() >= 5 && logged(QStringLiteral("binary")); }));
    // The script has no rule that sends a result, so the item is added by hand; its 2,500 ms are
    // the figure the run and the settlement must show.
    addItem(*context, input.id, 0, 2'500);

    model.liveRecognition().stop(context->sessionID);
    ASSERT_TRUE(waitUntil([&] { return logged(QStringLiteral("text"), QStringLiteral("e")); }));
    runEventsFor(200ms); // for a stop that would not wait for the end's answer
    EXPECT_TRUE(model.liveRecognition().run(context->sessionID)) << "waiting for the end's answer";
    // Waits on the test's clock, not in real time: 14 s here and 20 s below make 34 s, exactly the
    // client's limit.
    m_clock.advance(14s);
    runEventsFor(200ms); // for a stop that would give up before the client's limit
    EXPECT_TRUE(model.liveRecognition().run(context->sessionID)) << "still waiting";
    // By the client's limit (2 × 15 s + 4 s) it has given up; the run is saved all the same.
    m_clock.advance(20s);
    ASSERT_TRUE(stopped(model, context->sessionID));
    // Shows that the run ended because the client gave up, and not because an answer came after
    // all.
    ASSERT_TRUE(client->terminalError().has_value());
    EXPECT_FALSE(model.sessionBanners().all().contains(context->sessionID))
        << "a stopping run shows no client error";
    const VoxlaneSession onDisk = stored(context->sessionID);
    ASSERT_EQ(onDisk.recognitionRuns.size(), 1);
    EXPECT_EQ(onDisk.recognitionRuns[0].state, RecognitionRunState::completed);
    EXPECT_EQ(onDisk.recognitionRuns[0].billableMilliseconds, 2'500);

    ASSERT_TRUE(waitUntil([&] { return !model.usageSettlement().hasSettlementsInFlight(); }));
    const QJsonArray settled = settlements();
    ASSERT_EQ(settled.size(), 1);
    // The whole object is compared, so an extra or missing field fails as well as a wrong amount.
    EXPECT_EQ(settled[0].toObject(), (QJsonObject{{"reservationID", *context->reservationID}, {"account", "user-demo"},
                                                  {"action", "complete"}, {"consumedMilliseconds", 2'500}}));
    // A fresh journal on the same file sees what a restarted program would see. Nothing may be
    // left for this server and account, or the completion would be sent a second time.
    CreditCompletionJournal journal(dataFolder() + QStringLiteral("/pending-credit-completions.json"), m_clock);
    const auto pending = journal.pendingCompletions(backendServerText(apiBaseURL()), QStringLiteral("user-demo"));
    ASSERT_TRUE(pending.ok());
    EXPECT_TRUE(pending.value().isEmpty());
}

} // namespace
} // namespace voxlane::test
