// A settlement goes to the backend once, whichever of the program's senders takes it up: the stop
// of a live run, the resend before a start's reservation, and the resend loop. Each case lets one
// of them send while the backend stand-in holds its answer back, and another sender comes while it
// waits (a start, a round of the loop); the stand-in records every settlement it accepts, repeats
// included. The end of the program waits for the settlements under way and starts no resend after
// it began: what is still journalled then is sent once, at the next start.

#include "ViewModelTestSupport.h"
#include "LiveRunPlacement.h"
#include "viewmodel/UsageSettlement.h"

#include "backend/BackendBaseURL.h"

namespace voxlane::test {
namespace {

enum class Sender { stop, start, resendLoop };

struct SenderCase {
    const char *name;
    Sender first;  // sends the settlement that waits for its answer
    Sender second; // comes while it waits
};

void PrintTo(const SenderCase &senders, std::ostream *out) { *out << senders.name; }

class SettlementTest : public ViewModelTest
{
protected:
    static constexpr std::chrono::seconds kResendInterval{30};

    // An open live reservation of the demo account, as a start takes it, beside those it holds.
    static void openReservation(const QString &id)
    {
        QJsonObject reservations = backend().state()[QStringLiteral("reservations")].toObject();
        reservations.insert(id, QJsonObject{{"account", "user-demo"}, {"mode", "realtime"}, {"state", "open"},
                                            {"requestedMilliseconds", 0}, {"trackCount", 1},
                                            {"heartbeats", QJsonArray()}, {"instantKeys", QJsonArray()},
                                            {"consumedMilliseconds", 0}});
        backend().mergeState({{QStringLiteral("reservations"), reservations}});
    }

    // A settlement waiting in the journal, as the recovery of a killed run or a failed send leaves it.
    static void journalSettlement(MainViewModel &model, const QString &reservationID, qint64 consumed)
    {
        openReservation(reservationID);
        CreditService &credit = model.usageSettlement().creditService();
        ASSERT_TRUE(credit.completionJournal()
                        .recordCompletion(backendServerText(credit.baseURL()), QStringLiteral("user-demo"), reservationID,
                                          consumed, false)
                        .ok());
    }

    QList<PendingCreditCompletion> journalled(MainViewModel &model)
    {
        CreditService &credit = model.usageSettlement().creditService();
        const auto pending = credit.completionJournal().pendingCompletions(backendServerText(credit.baseURL()),
                                                                           QStringLiteral("user-demo"));
        EXPECT_TRUE(pending.ok());
        return pending.ok() ? pending.value() : QList<PendingCreditCompletion>();
    }

    static int settlementsOf(const QString &reservationID)
    {
        int count = 0;
        for (const QJsonValue &settlement : backend().state()[QStringLiteral("settlements")].toArray())
            count += settlement[QStringLiteral("reservationID")].toString() == reservationID;
        return count;
    }

    static QString completionPath(const QString &reservationID)
    {
        return QStringLiteral("/usage/") + reservationID + QStringLiteral("/complete");
    }

    // A start's reservation for a session of its own; `prepared` is set when the start has its key.
    void startReserving(MainViewModel &model, std::shared_ptr<std::optional<bool>> prepared)
    {
        const VoxlaneSession session = makeStoredSession(QStringLiteral("次の会議"));
        model.usageSettlement().reserve(session, 1, QUuid::createUuid(),
                                        [prepared](AccountFlowResult<UsageSettlement::PreparedRecognition> result) {
                                            *prepared = result.ok();
                                        });
    }
};

class SettlementSendersTest : public SettlementTest, public ::testing::WithParamInterface<SenderCase>
{
};

TEST_P(SettlementSendersTest, ASettlementWaitingForItsAnswerIsNotSentAgainByAnotherSender)
{
    const SenderCase senders = GetParam();
    storeSignedInAccount();
    MainViewModel &model = launchAndRestore();
    ASSERT_TRUE(model.account().isAuthenticated());
    ASSERT_TRUE(waitUntil([&] { return !model.usageBalance().isCreditBalanceLoading(); }));

    // The first sender's settlement, held at the backend until the second sender has had its go.
    QString waiting = QStringLiteral("res-waiting");
    std::vector<std::shared_ptr<std::optional<bool>>> starts;
    const auto start = [&] {
        starts.push_back(std::make_shared<std::optional<bool>>());
        startReserving(model, starts.back());
    };
    if (senders.first == Sender::stop) {
        // A live run of the shown session, stopped: its settlement is journalled and sent.
        const auto held = model.account().heldAccessToken();
        ASSERT_TRUE(held.has_value());
        const QString token = *held;
        ReservationRequest body;
        body.clientSessionID = model.activeSession()->id;
        body.recognitionRunID = QUuid::createUuid();
        const auto reservation = awaitResult<CreditResult<CreditReservation>>([&](auto done) {
            model.usageSettlement().creditService().send<CreditReservation>(
                model.usageSettlement().creditService().makeReservationRequest(body, token), done);
        });
        ASSERT_TRUE(reservation.ok()) << reservation.errorDescription().toStdString();
        waiting = reservation.value().id;
        LiveRecognitionContext context;
        context.session = *model.activeSession();
        context.sessionID = context.session.id;
        context.runID = body.recognitionRunID;
        context.reservationID = waiting;
        context.creditAccessToken = token;
        placeLiveRun(model, context);
        backend().script({{"method", "POST"}, {"path", completionPath(waiting)}, {"hold", "first"}});
        model.liveRecognition().stop(context.sessionID);
    } else {
        journalSettlement(model, waiting, 7'000);
        backend().script({{"method", "POST"}, {"path", completionPath(waiting)}, {"hold", "first"}});
        if (senders.first == Sender::start)
            start();
        else
            m_clock.advance(kResendInterval);
    }
    ASSERT_TRUE(waitUntil([&] { return backend().requests(completionPath(waiting)).size() == 1; }));

    // Meanwhile another run's settlement is journalled, and the second sender sends what it finds.
    const QString other = QStringLiteral("res-other");
    journalSettlement(model, other, 3'000);
    if (senders.second == Sender::start)
        start();
    else
        m_clock.advance(kResendInterval);
    ASSERT_TRUE(waitUntil([&] {
        const QList<PendingCreditCompletion> left = journalled(model);
        return settlementsOf(other) > 0
            && std::none_of(left.cbegin(), left.cend(), [&](const PendingCreditCompletion &entry) { return entry.reservationID == other; });
    })) << "the second sender did not send the settlement it found";

    backend().release(QStringLiteral("first"));
    ASSERT_TRUE(waitUntil([&] { return journalled(model).isEmpty() && !model.usageSettlement().hasSettlementsInFlight(); }));
    for (const auto &prepared : starts) {
        ASSERT_TRUE(waitUntil([&] { return prepared->has_value(); }));
        EXPECT_TRUE(**prepared) << "a start waited for nothing or failed";
    }
    for (const QString &reservationID : {waiting, other}) {
        EXPECT_EQ(backend().requests(completionPath(reservationID)).size(), 1) << reservationID.toStdString();
        EXPECT_EQ(settlementsOf(reservationID), 1) << reservationID.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Senders, SettlementSendersTest,
    ::testing::Values(SenderCase{"AStopThenAStart", Sender::stop, Sender::start},
                      SenderCase{"AStopThenTheResendLoop", Sender::stop, Sender::resendLoop},
                      SenderCase{"AStartThenAnotherStart", Sender::start, Sender::start},
                      SenderCase{"AStartThenTheResendLoop", Sender::start, Sender::resendLoop},
                      SenderCase{"TheResendLoopThenAStart", Sender::resendLoop, Sender::start}),
    [](const ::testing::TestParamInfo<SenderCase> &info) { return std::string(info.param.name); });

// How a round of the resend loop meets the end of the program.
enum class RoundAtTheEnd {
    dueAfterTheEndBegan,  // its timer runs out once the end has begun
    waitingForItsToken,   // it began before and waits for a token refresh when the end begins
};

struct EndCase {
    const char *name;
    RoundAtTheEnd round;
};

void PrintTo(const EndCase &end, std::ostream *out) { *out << end.name; }

class ResendAtTheEndTest : public SettlementTest, public ::testing::WithParamInterface<EndCase>
{
};

TEST_P(ResendAtTheEndTest, NoRoundSendsOnceTheEndBegan)
{
    storeSignedInAccount();
    MainViewModel &model = launchAndRestore();
    ASSERT_TRUE(model.account().isAuthenticated());
    ASSERT_TRUE(waitUntil([&] { return !model.usageBalance().isCreditBalanceLoading(); }));
    const QString journalledID = QStringLiteral("res-journalled");
    journalSettlement(model, journalledID, 5'000);

    const std::optional<QString> tokenBefore = model.account().heldAccessToken();
    if (GetParam().round == RoundAtTheEnd::waitingForItsToken) {
        // The held token is near its end: the round asks for a new one, and the answer waits.
        const qsizetype refreshes = backend().requests(QStringLiteral("/auth/refresh")).size();
        backend().script({{"method", "POST"}, {"path", "/auth/refresh"}, {"hold", "refresh"}, {"times", 1}});
        m_clock.shiftDate(std::chrono::hours(1));
        m_clock.advance(kResendInterval);
        ASSERT_TRUE(waitUntil([&] { return backend().requests(QStringLiteral("/auth/refresh")).size() > refreshes; }));
    }

    bool ended = false;
    model.stopAllRecognitionForTermination([&] { ended = true; });
    ASSERT_TRUE(waitUntil([&] { return ended; }));

    // Between the end's last step and the program's exit the event loop still runs.
    if (GetParam().round == RoundAtTheEnd::waitingForItsToken) {
        backend().release(QStringLiteral("refresh"));
        ASSERT_TRUE(waitUntil([&] { return model.account().heldAccessToken() != tokenBefore; }));
    } else {
        m_clock.advance(kResendInterval);
    }
    EXPECT_FALSE(model.usageSettlement().hasSettlementsInFlight())
        << "a settlement went out after the end had waited for them all";
    ASSERT_TRUE(waitUntil([&] { return !model.usageSettlement().hasSettlementsInFlight(); }));
    EXPECT_TRUE(backend().requests(completionPath(journalledID)).isEmpty());
    const QList<PendingCreditCompletion> left = journalled(model);
    ASSERT_EQ(left.size(), 1) << "kept for the next start";
    EXPECT_EQ(left[0].reservationID, journalledID);
}

INSTANTIATE_TEST_SUITE_P(
    EndOfProgram, ResendAtTheEndTest,
    ::testing::Values(EndCase{"ARoundDueAfterTheEndBegan", RoundAtTheEnd::dueAfterTheEndBegan},
                      EndCase{"ARoundWaitingForItsTokenWhenTheEndBegan", RoundAtTheEnd::waitingForItsToken}),
    [](const ::testing::TestParamInfo<EndCase> &info) { return std::string(info.param.name); });

} // namespace
} // namespace voxlane::test
