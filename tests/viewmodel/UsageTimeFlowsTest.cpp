/*
 * Drives the view model through usage-time scenarios against a scripted test backend and a clock
 * moved by hand, and checks what was sent, stored and shown. A typical test signs the demo account
 * in, places a live run that holds a backend reservation, starts the heartbeat and then advances
 * the clock. The results are read from the backend's request log and its recorded settlements,
 * from the completion journal on disk, and from the status line, banners and balance of the model.
 * The order matters: a timer has to be waiting and requests have to be finished before the clock
 * jumps. The later tests cover balance loading, its change signal and the checkout flow.
 */
#include "ViewModelTestSupport.h"
#include "LiveRunPlacement.h"
#include "viewmodel/UsageSettlement.h"

#include "backend/BackendBaseURL.h"

namespace voxlane::test {
namespace {

// The helpers build on one another: signedIn() gives a model with a loaded balance, startRun()
// needs that model for its token and active session, and waitForWake() needs a heartbeat already
// started. Helpers that return a value check with EXPECT, because GoogleTest's ASSERT macros
// compile only in functions returning void.
class UsageTimeFlowsTest : public ViewModelTest
{
protected:
    // The heartbeat wakes every 5 s and sends once a minute has passed since its last success;
    // the resend loop runs every 30 s.
    static constexpr std::chrono::seconds kWake{5};
    static constexpr std::chrono::seconds kResendInterval{30};

    // Waits until the heartbeat sits in its next wake and no balance load is under way (a
    // request's time-out runs on the clock too: the clock only moves while nothing is in flight).
    void waitForWake(MainViewModel &model)
    {
        // A deadline of at most 5 s tells the heartbeat's wake apart from the 30 s resend timer,
        // except in the last 5 s of a resend round. That is why tests that need a particular wake
        // first wait for the effect that precedes it.
        ASSERT_TRUE(waitUntil([&] {
            const auto next = m_clock.nextDeadlineIn();
            return next && *next <= kWake && !model.usageBalance().isCreditBalanceLoading();
        }));
    }

    // The demo account signed in, its first balance loaded.
    MainViewModel &signedIn(MainViewModelServices services)
    {
        // The account has to be stored before launch, since the model restores its sign-in from
        // there. Waiting for the first balance as well keeps that load from mixing with the
        // requests a test counts later.
        storeSignedInAccount();
        MainViewModel &model = launch(std::move(services));
        EXPECT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
        EXPECT_TRUE(waitUntil([&] { return model.usageBalance().creditBalance().has_value() && !model.usageBalance().isCreditBalanceLoading(); }));
        return model;
    }
    MainViewModel &signedIn() { return signedIn(makeServices()); }

    QString accessToken(MainViewModel &model)
    {
        // A failure is recorded by EXPECT and an empty string returned, so the caller goes on and
        // the test still ends as failed.
        const auto token = awaitResult<AccountFlowResult<QString>>([&](auto done) { model.account().validAccessToken(done); });
        EXPECT_TRUE(token.ok());
        return token.ok() ? token.value() : QString();
    }

    // A live run of the shown session with a reservation at the backend and `speech` ms of speech.
    LiveRecognitionContext &startRun(MainViewModel &model, qint64 speech)
    {
        // The same token is used for the reservation and kept in the context, so a test can
        // compare it with the Authorization header of a later heartbeat.
        const QString token = accessToken(model);
        ReservationRequest body;
        body.clientSessionID = model.activeSession()->id;
        body.recognitionRunID = QUuid::createUuid();
        // A real reservation is made at the backend first, because heartbeats and settlements are
        // addressed by its ID. The run ID in the request is the one the context gets below, which
        // ties the two together.
        const auto reservation = awaitResult<CreditResult<CreditReservation>>([&](auto done) {
            model.usageSettlement().creditService().send<CreditReservation>(model.usageSettlement().creditService().makeReservationRequest(body, token), done);
        });
        EXPECT_TRUE(reservation.ok()) << reservation.errorDescription().toStdString();

        LiveRecognitionContext context;
        context.session = *model.activeSession();
        context.sessionID = context.session.id;
        context.runID = body.recognitionRunID;
        context.reservationID = reservation.ok() ? reservation.value().id : QString();
        context.creditAccessToken = token;
        // Speech goes into the context that placeLiveRun returns, not into the local one, which
        // ends with this function. The returned reference is meant for use while the run lives;
        // tests that stop the run and look at it afterwards copy the session ID first.
        LiveRecognitionContext &added = placeLiveRun(model, context);
        addSpeech(added, speech);
        return added;
    }

    void addSpeech(LiveRecognitionContext &context, qint64 milliseconds)
    {
        // The new utterance starts where the run's speech so far ends, so the lengths simply add
        // up. With 10,000 ms present, adding 5,000 makes an utterance from 10,000 to 15,000 and a
        // total of 15,000.
        const qint64 start = speechMilliseconds(context.session.transcripts, context.runID);
        // Its own input: nothing overlaps.
        TranscriptItem item = newUtterance(QStringLiteral("発話"), start, start + milliseconds, m_clock.now());
        // Speech is counted by run ID, so an utterance without this one would not add to the run's
        // total.
        item.recognitionRunID = context.runID;
        context.session.transcripts.append(item);
    }

    QList<QJsonObject> heartbeats(const QString &reservationID)
    {
        // Taken from the request log, so a heartbeat that the backend refused counts as well as
        // one it accepted. The refusal test relies on that when it expects one entry after an
        // error answer.
        QList<QJsonObject> bodies;
        for (const QJsonObject &entry : backend().requests(QStringLiteral("/usage/") + reservationID + QStringLiteral("/heartbeat")))
            bodies.append(loggedJsonBody(entry));
        return bodies;
    }

    // What the backend has recorded, not what the client tried to send: during an outage this
    // stays empty although the client has already attempted a settlement.
    QJsonArray settlements() { return backend().state()[QStringLiteral("settlements")].toArray(); }

    void setBalance(const QJsonObject &balance)
    {
        // Call this before signedIn(), whose first balance load is what brings the values into the
        // model.
        backend().mergeState({{QStringLiteral("balances"), QJsonObject{{QStringLiteral("user-demo"), balance}}}});
    }

    // Lets the event loop run for a while, to show that no request goes out.
    static void idle(int milliseconds) { runEventsFor(std::chrono::milliseconds(milliseconds)); }

    std::unique_ptr<CreditCompletionJournal> journal()
    {
        // Opens a separate journal object on the file in the data folder for each call, so a test
        // sees what has been stored there and not a state held inside the model.
        return std::make_unique<CreditCompletionJournal>(dataFolder() + QStringLiteral("/pending-credit-completions.json"),
                                                         m_clock);
    }
};

TEST_F(UsageTimeFlowsTest, HeartbeatsEverySixtySecondsWithSequenceAndCumulativeTime)
{
    MainViewModel &model = signedIn();
    LiveRecognitionContext &context = startRun(model, 10'000);
    const QString reservationID = *context.reservationID;
    model.usageSettlement().startLiveHeartbeat(model.liveRecognition().run(context.sessionID));

    // The loop must already be waiting on the clock when it jumps. A wait set after the jump would
    // count from the later time, and the 59 s and 60 s checks would no longer hit the boundary.
    waitForWake(model);
    m_clock.advance(std::chrono::seconds(59));
    idle(300);
    EXPECT_TRUE(heartbeats(reservationID).isEmpty()) << "nothing before a minute has passed";
    m_clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return heartbeats(reservationID).size() == 1; }));
    // Numbering starts at 1, and the amount is the whole speech of the run so far.
    EXPECT_EQ(heartbeats(reservationID)[0], (QJsonObject{{"sequence", 1}, {"consumedMilliseconds", 10'000}}));
    const QJsonObject logged = backend().requests(QStringLiteral("/usage/") + reservationID + QStringLiteral("/heartbeat"))[0];
    EXPECT_EQ(logged[QStringLiteral("headers")][QStringLiteral("authorization")].toString(),
              QStringLiteral("Bearer ") + *context.creditAccessToken);

    // The next wake is set when the answer came back, and the minute counts from there: wait for
    // that, not for whichever timer comes first.
    ASSERT_TRUE(waitUntil([&] {
        const auto *live = model.liveRecognition().run(context.sessionID).get();
        return live && live->creditHeartbeatTask && live->creditHeartbeatTask->reportedSpeechMilliseconds == 10'000;
    }));
    addSpeech(*model.liveRecognition().run(context.sessionID).get(), 5'000);
    waitForWake(model);
    m_clock.advance(std::chrono::seconds(59));
    idle(300);
    EXPECT_EQ(heartbeats(reservationID).size(), 1) << "59 s after the last success";
    m_clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(waitUntil([&] { return heartbeats(reservationID).size() == 2; }));
    // The second heartbeat carries 10,000 + 5,000 = 15,000, the running total and not the 5,000
    // added since the first one.
    EXPECT_EQ(heartbeats(reservationID)[1], (QJsonObject{{"sequence", 2}, {"consumedMilliseconds", 15'000}}));

    // Settling the run ends the heartbeat.
    const QUuid sessionID = context.sessionID;
    model.liveRecognition().stop(sessionID);
    ASSERT_TRUE(waitUntil([&] { return !model.liveRecognition().run(sessionID); }));
    // Five minutes would be time for several more heartbeats if the loop were still alive, so an
    // unchanged count of 2 shows that it ended with the run.
    m_clock.advance(std::chrono::minutes(5));
    idle(300);
    EXPECT_EQ(heartbeats(reservationID).size(), 2);
}

TEST_F(UsageTimeFlowsTest, AnotherAccountEndsTheHeartbeatButNotTheRun)
{
    MainViewModel &model = signedIn();
    LiveRecognitionContext &context = startRun(model, 10'000);
    const QString reservationID = *context.reservationID;
    model.usageSettlement().startLiveHeartbeat(model.liveRecognition().run(context.sessionID));
    // The run's session belongs to an account that is no longer the signed-in one.
    model.liveRecognition().run(context.sessionID).get()->session.ownerAccountID = QStringLiteral("user-other");
    // The owner was changed after the heartbeat had started, so the account has to be compared at
    // the wake and not just at the start. A full minute then passes, which would otherwise make a
    // heartbeat due.
    waitForWake(model);
    m_clock.advance(std::chrono::seconds(60));
    idle(300);
    EXPECT_TRUE(heartbeats(reservationID).isEmpty());
    // The mismatch silences the heartbeat and nothing more: recognition is still active and the
    // reservation has been neither completed nor cancelled.
    EXPECT_TRUE(model.hasActiveRecognition());
    EXPECT_TRUE(settlements().isEmpty());
}

TEST_F(UsageTimeFlowsTest, NearlyUsedUpTimeSendsAtEveryWake)
{
    // 90,000 ms left: 30,000 ms unreported leaves 60,000 and reports at once; 29,999 does not.
    for (const auto &[speech, sendsAtOnce] : {std::pair<qint64, bool>{30'000, true}, {29'999, false}}) {
        SCOPED_TRACE(speech);
        backend().reset();
        setBalance({{"availableMilliseconds", 90'000}, {"expiringMilliseconds", 90'000}, {"purchasedMilliseconds", 0},
                    {"grants", QJsonArray()}});
        MainViewModel &model = signedIn();
        // Guards the arithmetic of the test: with another balance loaded, the two speech lengths
        // would no longer lie on either side of the limit.
        ASSERT_EQ(model.usageBalance().creditBalance()->availableMilliseconds, 90'000);
        LiveRecognitionContext &context = startRun(model, speech);
        const QString reservationID = *context.reservationID;
        model.usageSettlement().startLiveHeartbeat(model.liveRecognition().run(context.sessionID));
        waitForWake(model);
        // Just 5 s pass, far less than the regular minute, so a heartbeat seen here can come only
        // from the low remaining time.
        m_clock.advance(kWake);
        if (sendsAtOnce) {
            ASSERT_TRUE(waitUntil([&] { return heartbeats(reservationID).size() == 1; }));
            EXPECT_EQ(heartbeats(reservationID)[0][QStringLiteral("consumedMilliseconds")].toInteger(), speech);
        } else {
            idle(300);
            EXPECT_TRUE(heartbeats(reservationID).isEmpty());
        }
        // Ends the round's run before the next round resets the backend. The stored credentials
        // are cleared too, so that the next signedIn() starts from its own stored account.
        model.liveRecognition().stop(context.sessionID);
        (void)AccountKeychainStore(SystemKeychain::shared(), m_clock, m_keychainService).clearStoredCredentials();
    }
}

TEST_F(UsageTimeFlowsTest, BackendRefusalsStopTheRunOrAreRetried)
{
    // One backend answer to a heartbeat and its expected effect. The code matters beside the HTTP
    // status: both 402 rows stop the run, but with different texts.
    struct Case {
        const char *name;
        int status;
        const char *code;
        std::optional<QString> statusText; // none: the status line is not changed
        bool stopsRun;
    };
    const Case cases[] = {
        {"used up", 402, "INSUFFICIENT_CREDIT", QStringLiteral("利用時間終了のため認識を停止しました"), true},
        {"corporate limit", 402, "CORPORATE_LIMIT_REACHED", QStringLiteral("法人利用の上限に達したため認識を停止しました"), true},
        {"reservation gone", 404, "RESERVATION_NOT_FOUND", std::nullopt, true},
        {"reservation closed", 409, "RESERVATION_CLOSED", std::nullopt, true},
        {"other code", 503, "BUSY", std::nullopt, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        backend().reset();
        MainViewModel &model = signedIn();
        LiveRecognitionContext &context = startRun(model, 20'000);
        const QString reservationID = *context.reservationID;
        const QUuid sessionID = context.sessionID;
        // Scripted after startRun(), because the path contains the reservation ID that the backend
        // has just given out.
        backend().script({{"method", "POST"}, {"path", QStringLiteral("/usage/") + reservationID + QStringLiteral("/heartbeat")},
                          {"status", c.status}, {"json", envelope(c.code, "拒否しました。")}});
        model.usageSettlement().startLiveHeartbeat(model.liveRecognition().run(context.sessionID));
        const QString statusBefore = model.statusLine().text();
        // Collects the texts as they change, since looking at the status line at the end would
        // show the last one and miss the order.
        QStringList statuses;
        const auto watch = QObject::connect(&model.statusLine(), &StatusLine::changed,
                                            [&] { statuses.append(model.statusLine().text()); });
        waitForWake(model);
        m_clock.advance(std::chrono::seconds(60));
        if (c.stopsRun) {
            // Recognition ends before the stop has finished its work, so the banner is awaited
            // separately. Once it is there, the list of status texts can be compared as complete.
            ASSERT_TRUE(waitUntil([&] { return !model.hasActiveRecognition(); }));
            // The refusal's text (if any) comes first; then the stop's own texts; then the
            // refusal's text again, so that the reason is what stays.
            ASSERT_TRUE(
                waitUntil([&] { return model.sessionBanners().all().contains(sessionID); }));
            ASSERT_FALSE(statuses.isEmpty());
            // With a refusal text the list has four entries: reason, stopping, saved, reason. For
            // the two reservation cases there is no such text and just the middle two remain.
            QStringList expected{QStringLiteral("音声認識を停止しています"), QStringLiteral("認識結果を保存しました")};
            if (c.statusText)
                expected = QStringList{*c.statusText} + expected + QStringList{*c.statusText};
            EXPECT_EQ(statuses, expected);
            // The reason stays on the session: the status text, or the backend's own words.
            EXPECT_EQ(model.sessionBanners().all().value(sessionID).message,
                      c.statusText.value_or(QStringLiteral("拒否しました。")));
            // The stop settles what was used.
            ASSERT_TRUE(waitUntil([&] { return !settlements().isEmpty(); }));
            EXPECT_EQ(settlements()[0][QStringLiteral("consumedMilliseconds")].toInteger(), 20'000);
            // Time for a further heartbeat to show up. The count stays at 1 because a refusal that
            // stops the run is not retried.
            idle(300);
            EXPECT_EQ(heartbeats(reservationID).size(), 1);
        } else {
            // Tried again at the next wake with the next number; the run goes on. That wake is
            // set only once the refusal came back, so wait for it rather than for any timer.
            ASSERT_TRUE(waitUntil([&] { return model.usageBalance().creditBalanceError().has_value(); }));
            EXPECT_EQ(heartbeats(reservationID).size(), 1);
            waitForWake(model);
            // A 5 s step is enough for the retry: the minute counts from the last success, and the
            // refused attempt at 60 s was none, so the heartbeat is still due at 65 s.
            m_clock.advance(kWake);
            ASSERT_TRUE(waitUntil([&] { return heartbeats(reservationID).size() == 2; }));
            // The refused request used up number 1; the retry takes a new number and does not
            // repeat the old one.
            EXPECT_EQ(heartbeats(reservationID)[1][QStringLiteral("sequence")].toInt(), 2);
            EXPECT_TRUE(model.hasActiveRecognition());
            EXPECT_EQ(model.statusLine().text(), statusBefore);
            // The error goes away once the second heartbeat has been answered, so a passing
            // refusal leaves no lasting message.
            ASSERT_TRUE(waitUntil([&] { return !model.usageBalance().creditBalanceError().has_value(); }));
            model.liveRecognition().stop(sessionID);
            ASSERT_TRUE(waitUntil([&] { return !model.liveRecognition().run(sessionID); }));
        }
        // The connected lambda refers to the status list and model of this round, which go out of
        // scope here, while the status line may still emit afterwards.
        QObject::disconnect(watch);
        (void)AccountKeychainStore(SystemKeychain::shared(), m_clock, m_keychainService).clearStoredCredentials();
    }
}

TEST_F(UsageTimeFlowsTest, SettlementWithTheBackendDownIsResentOnceItIsBack)
{
    MainViewModel &model = signedIn();
    LiveRecognitionContext &context = startRun(model, 42'000);
    const QString reservationID = *context.reservationID;
    model.usageSettlement().startLiveHeartbeat(model.liveRecognition().run(context.sessionID));

    // The outage starts before the stop, so the settlement that the stop sends is the request that
    // fails.
    backend().mergeState({{QStringLiteral("outage"), true}});
    const QUuid sessionID = context.sessionID;
    model.liveRecognition().stop(sessionID);
    // The run goes away even though its settlement cannot be delivered; the second wait is for
    // that attempt to end. Only then is the journal read, with no request still open.
    ASSERT_TRUE(waitUntil([&] { return !model.liveRecognition().run(sessionID); }));
    ASSERT_TRUE(waitUntil([&] { return !model.usageSettlement().hasSettlementsInFlight(); }));
    EXPECT_TRUE(model.usageBalance().creditBalanceError().has_value());
    // Pending completions are looked up by server and account together, so the test has to name
    // the same pair that the model used.
    const auto pending = journal()->pendingCompletions(backendServerText(apiBaseURL()), QStringLiteral("user-demo"));
    ASSERT_TRUE(pending.ok());
    ASSERT_EQ(pending.value().size(), 1);
    // The entry holds what a later resend needs without the run: the reservation, the 42,000 ms
    // used, and that it is a completion and not a cancellation.
    EXPECT_EQ(pending.value()[0].reservationID, reservationID);
    EXPECT_EQ(pending.value()[0].consumedMilliseconds, 42'000);
    EXPECT_FALSE(pending.value()[0].cancelled);
    // While it is down the resend loop reports that the time is kept.
    m_clock.advance(kResendInterval);
    ASSERT_TRUE(waitUntil([&] {
        return model.usageBalance().creditBalanceErrorText().startsWith(QStringLiteral("利用時間を保存済みです。再送を待っています: "));
    }));

    // Back up: the loop's next round sends it and the journal empties.
    backend().mergeState({{QStringLiteral("outage"), false}});
    m_clock.advance(kResendInterval);
    ASSERT_TRUE(waitUntil([&] { return !settlements().isEmpty(); }));
    EXPECT_EQ(settlements()[0].toObject(),
              (QJsonObject{{"reservationID", reservationID}, {"account", "user-demo"}, {"action", "complete"},
                           {"consumedMilliseconds", 42'000}}));
    // The backend records the settlement before the client has handled the answer, so the emptied
    // journal needs a wait of its own.
    ASSERT_TRUE(waitUntil([&] {
        return journal()->pendingCompletions(backendServerText(apiBaseURL()), QStringLiteral("user-demo")).value().isEmpty();
    }));
    // The two resend rounds moved the clock 2 × 30 s = 60 s, a full heartbeat interval. No
    // heartbeat went out in that time, because the loop ended when the run was stopped.
    EXPECT_TRUE(heartbeats(reservationID).isEmpty());
}

TEST_F(UsageTimeFlowsTest, CancelledRunGivesTheReservationBack)
{
    MainViewModel &model = signedIn();
    LiveRecognitionContext &context = startRun(model, 42'000);
    // Settles the run directly, without a stop. Although 42,000 ms of speech are present, a
    // cancellation must reach the backend with 0 ms consumed.
    model.usageSettlement().settleLiveRun(context, UsageSettlement::Settlement::cancelled, 0);
    ASSERT_TRUE(waitUntil([&] { return !settlements().isEmpty(); }));
    EXPECT_EQ(settlements()[0][QStringLiteral("action")].toString(), QStringLiteral("cancel"));
    EXPECT_EQ(settlements()[0][QStringLiteral("consumedMilliseconds")].toInteger(), 0);
}

TEST_F(UsageTimeFlowsTest, TheResendLoopLeavesASettlementInFlightToItself)
{
    MainViewModel &model = signedIn();
    LiveRecognitionContext &context = startRun(model, 12'000);
    const QString path = QStringLiteral("/usage/") + *context.reservationID + QStringLiteral("/complete");
    // The hold keeps the answer back under a name until release() is called with the same one.
    // Until then the settlement counts as in flight.
    backend().script({{"method", "POST"}, {"path", path}, {"hold", "complete"}, {"status", 204}});
    model.liveRecognition().stop(context.sessionID);
    // A round of the resend loop while the stand-in holds the answer back.
    ASSERT_TRUE(waitUntil([&] { return backend().requests(path).size() == 1; }));
    // A resend round falls due while the first request is unanswered. It must pass over that
    // settlement, or the backend would get the same completion twice.
    m_clock.advance(kResendInterval);
    processPendingEvents();
    backend().release(QStringLiteral("complete"));
    ASSERT_TRUE(waitUntil([&] { return !model.usageSettlement().hasSettlementsInFlight(); }));
    // Leaves time after the release for a late duplicate, which would raise the count to 2.
    idle(300);
    EXPECT_EQ(backend().requests(path).size(), 1);
}

TEST_F(UsageTimeFlowsTest, BalanceRefreshesAreFoldedIntoOneMoreLoad)
{
    MainViewModel &model = signedIn();
    const qsizetype before = backend().requests(QStringLiteral("/credits/balance")).size();
    // The delay of 0.3 s keeps the first load open long enough for the next three refresh calls to
    // arrive while it runs.
    backend().script({{"method", "GET"}, {"path", "/credits/balance"}, {"delaySeconds", 0.3}, {"status", 200},
                      {"json", QJsonObject{{"availableMilliseconds", 5'400'000}, {"expiringMilliseconds", 0},
                                           {"purchasedMilliseconds", 0}, {"grants", QJsonArray()}}}});
    model.usageBalance().refreshCreditBalance();
    EXPECT_TRUE(model.usageBalance().isCreditBalanceLoading());
    EXPECT_EQ(model.usageBalance().creditStatusForMCPSnapshot(), QStringLiteral("loading"));
    for (int i = 0; i < 3; ++i)
        model.usageBalance().refreshCreditBalance();
    // Four calls make two requests: the first starts a load, and the three made meanwhile are
    // remembered as a single further one. With a count of 1 before, the log ends at 3 and not at
    // 5.
    ASSERT_TRUE(waitUntil([&] { return backend().requests(QStringLiteral("/credits/balance")).size() == before + 2; }));
    ASSERT_TRUE(waitUntil([&] { return !model.usageBalance().isCreditBalanceLoading(); }));
    idle(200);
    EXPECT_EQ(backend().requests(QStringLiteral("/credits/balance")).size(), before + 2);
    EXPECT_EQ(model.usageBalance().creditStatusForMCPSnapshot(), QStringLiteral("available"));

    // A failed refresh keeps the older balance and reports the error.
    backend().script({{"method", "GET"}, {"path", "/credits/balance"}, {"status", 500},
                      {"json", envelope("INTERNAL", "残時間を取得できませんでした。")}});
    // After the failure the status reads "error" although a balance is still held, so the error
    // takes precedence over "available" while the older figures stay readable.
    model.usageBalance().refreshCreditBalance();
    ASSERT_TRUE(waitUntil([&] { return !model.usageBalance().isCreditBalanceLoading(); }));
    EXPECT_EQ(model.usageBalance().creditBalanceError(), QStringLiteral("残時間を取得できませんでした。"));
    EXPECT_TRUE(model.usageBalance().creditBalance().has_value());
    EXPECT_EQ(model.usageBalance().creditStatusForMCPSnapshot(), QStringLiteral("error"));
}

// Each change reaches the windows once, in a state they can show: a refresh its loading and then
// its answer (never the answer while still loading), a sign-out the signed-out state.
TEST_F(UsageTimeFlowsTest, EachChangeOfTheBalanceIsAnnouncedOnce)
{
    MainViewModel &model = signedIn();
    UsageBalance &balance = model.usageBalance();
    const qint64 before = balance.creditBalance()->availableMilliseconds;
    QStringList seen;
    // Each signal adds one entry of status and milliseconds, with -1 for no balance, so a doubled
    // or badly timed signal shows up as an extra or different entry.
    QObject::connect(&balance, &UsageBalance::creditChanged, [&] {
        seen.append(balance.creditStatusForMCPSnapshot() + QLatin1Char(' ')
                    + QString::number(balance.creditBalance() ? balance.creditBalance()->availableMilliseconds : -1));
    });

    backend().script({{"method", "GET"}, {"path", "/credits/balance"}, {"status", 200},
                      {"json", QJsonObject{{"availableMilliseconds", 5'400'000}, {"expiringMilliseconds", 0},
                                           {"purchasedMilliseconds", 0}, {"grants", QJsonArray()}}}});
    balance.refreshCreditBalance();
    ASSERT_TRUE(waitUntil([&] { return !balance.isCreditBalanceLoading(); }));
    // While loading, the older balance is still shown, which is why the first entry carries the
    // figure from before the refresh.
    EXPECT_EQ(seen.join(u'|').toStdString(), "loading " + std::to_string(before) + "|available 5400000");

    seen.clear();
    model.account().logout();
    ASSERT_TRUE(waitUntil([&] { return !model.account().isAuthenticated(); }));
    // A single entry means that balance and status are already in their signed-out state when the
    // signal is sent, with no step in between.
    EXPECT_EQ(seen.join(u'|').toStdString(), "signedOut -1");
}

TEST_F(UsageTimeFlowsTest, ABalanceForAnAccountThatSignedOutIsDropped)
{
    MainViewModel &model = signedIn();
    backend().script({{"method", "GET"}, {"path", "/credits/balance"}, {"delaySeconds", 0.3}, {"status", 200},
                      {"json", QJsonObject{{"availableMilliseconds", 5'400'000}, {"expiringMilliseconds", 0},
                                           {"purchasedMilliseconds", 0}, {"grants", QJsonArray()}}}});
    // The sign-out comes while the delayed answer is still on its way. The 5,400,000 ms must not
    // appear afterwards, and dropping them is not reported as an error either.
    model.usageBalance().refreshCreditBalance();
    model.account().logout();
    ASSERT_TRUE(waitUntil([&] { return !model.usageBalance().isCreditBalanceLoading(); }));
    EXPECT_FALSE(model.usageBalance().creditBalance().has_value());
    EXPECT_FALSE(model.usageBalance().creditBalanceError().has_value());
    EXPECT_EQ(model.usageBalance().creditStatusForMCPSnapshot(), QStringLiteral("signedOut"));

    // Asking for a load while signed out must still call back, with a failure that tells the user
    // to log in.
    const auto load = awaitResult<AccountFlowResult<CreditBalance>>([&](auto done) { model.usageBalance().loadCreditBalance(done); });
    ASSERT_FALSE(load.ok());
    EXPECT_EQ(load.errorDescription(), QStringLiteral("音声認識の残時間を確認するにはログインしてください。"));
}

TEST_F(UsageTimeFlowsTest, CheckoutOpensTheHttpsPageAndRefreshesOnReturn)
{
    QList<QUrl> opened;
    MainViewModelServices services = makeServices();
    // Replaces the opening of a browser and records the address. Returning true stands for a page
    // that was opened, which the model needs to report success.
    services.openURL = [&opened](const QUrl &url) {
        opened.append(url);
        return true;
    };
    MainViewModel &model = signedIn(std::move(services));
    const CreditPurchaseProduct product = model.account().serviceConfiguration().products[0];
    model.usageBalance().startCheckout(product);
    EXPECT_TRUE(model.usageBalance().isCheckoutStarting());
    model.usageBalance().startCheckout(product); // the first one is still starting
    ASSERT_TRUE(waitUntil([&] { return !model.usageBalance().isCheckoutStarting(); }));
    // Two calls to startCheckout led to one request, because the second was ignored while the
    // first was under way.
    ASSERT_EQ(backend().requests(QStringLiteral("/billing/checkout-session")).size(), 1);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0].scheme(), QStringLiteral("https"));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("購入ページを開きました"));

    // Back in the application: the balance now and 3 s later; a later return does nothing.
    const qsizetype before = backend().requests(QStringLiteral("/credits/balance")).size();
    model.handleApplicationDidBecomeActive();
    ASSERT_TRUE(waitUntil([&] { return backend().requests(QStringLiteral("/credits/balance")).size() == before + 1; }));
    // The first load has to finish before the clock moves, since a request's time-out runs on the
    // same clock.
    ASSERT_TRUE(waitUntil([&] { return !model.usageBalance().isCreditBalanceLoading(); }));
    // 2,999 ms bring no request and one more millisecond does, which places the second refresh
    // exactly 3 s after the return.
    m_clock.advance(std::chrono::milliseconds(2999));
    idle(300);
    EXPECT_EQ(backend().requests(QStringLiteral("/credits/balance")).size(), before + 1);
    m_clock.advance(std::chrono::milliseconds(1));
    ASSERT_TRUE(waitUntil([&] { return backend().requests(QStringLiteral("/credits/balance")).size() == before + 2; }));
    // The pending return from the checkout has been used up, so coming back again must not load
    // the balance once more.
    model.handleApplicationDidBecomeActive();
    idle(300);
    EXPECT_EQ(backend().requests(QStringLiteral("/credits/balance")).size(), before + 2);
}

TEST_F(UsageTimeFlowsTest, CheckoutPagesThatCannotBeOpenedAreReported)
{
    // The flag browserOpens is what the opener would answer if asked. The first two rows set it to
    // true to show that the address itself is turned down, not the browser.
    struct Case {
        const char *name;
        const char *url;
        bool browserOpens;
    };
    const Case cases[] = {
        {"not https", "http://checkout.example.invalid/pay/1", true},
        {"a local file", "file:///etc/passwd", true},
        {"browser fails", "https://checkout.example.invalid/pay/1", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        backend().reset();
        QList<QUrl> opened;
        MainViewModelServices services = makeServices();
        services.openURL = [&opened, &c](const QUrl &url) {
            opened.append(url);
            return c.browserOpens;
        };
        MainViewModel &model = signedIn(std::move(services));
        backend().script({{"method", "POST"}, {"path", "/billing/checkout-session"}, {"status", 200},
                          {"json", QJsonObject{{"checkoutSessionID", "cs_1"}, {"url", QString::fromUtf8(c.url)}}}});
        const QString status = model.statusLine().text();
        model.usageBalance().startCheckout(model.account().serviceConfiguration().products[0]);
        ASSERT_TRUE(waitUntil([&] { return !model.usageBalance().isCheckoutStarting(); }));
        // Zero calls for the addresses that are not https, as they are rejected before the opener
        // is reached; one call for the https address, whose opener then returns false.
        EXPECT_EQ(opened.size(), c.browserOpens ? 0 : 1);
        EXPECT_EQ(model.usageBalance().creditBalanceError(), QStringLiteral("購入ページをブラウザで開けませんでした。"));
        ASSERT_TRUE(model.currentSessionBanner().has_value());
        EXPECT_EQ(model.currentSessionBanner()->message, QStringLiteral("購入ページをブラウザで開けませんでした。"));
        // The failure is told through the balance error and the session banner, while the status
        // line keeps its earlier text.
        EXPECT_EQ(model.statusLine().text(), status);
        (void)AccountKeychainStore(SystemKeychain::shared(), m_clock, m_keychainService).clearStoredCredentials();
    }
}

TEST_F(UsageTimeFlowsTest, UnlimitedAccountsHaveNothingToBuy)
{
    // Zero milliseconds together with the unlimited flag: the flag has to win, or the account
    // would look used up.
    setBalance({{"availableMilliseconds", 0}, {"expiringMilliseconds", 0}, {"purchasedMilliseconds", 0},
                {"grants", QJsonArray()}, {"isUnlimited", true}});
    MainViewModel &model = signedIn();
    EXPECT_EQ(model.usageBalance().creditStatusText(), QStringLiteral("時間無制限"));
    model.usageBalance().startCheckout(model.account().serviceConfiguration().products[0]);
    // Checked directly after the call, so the purchase is refused at once and not after a request;
    // the short idle then confirms that none follows.
    EXPECT_FALSE(model.usageBalance().isCheckoutStarting());
    idle(50);
    EXPECT_TRUE(backend().requests(QStringLiteral("/billing/checkout-session")).isEmpty());
}

} // namespace
} // namespace voxlane::test
