/*
 * Checks when a leased API key is reused, when a new one is requested, and how callers who arrive
 * during a request share its outcome. The provider here parks each request until the test answers
 * it, and time moves only through a manual clock, so both the age of a key and the moment a
 * refresh ends are under the test's control.
 */
#include "recognition/ACPAsyncAPIKeyLease.h"

#include "ManualClock.h"

#include <gtest/gtest.h>

namespace voxlane {
namespace {

using namespace std::chrono_literals;

// A provider whose answers the test gives by hand.
struct ManualProvider {
    // Unanswered requests, oldest first. calls keeps counting even after an answer removes its
    // entry here.
    QList<std::function<void(ACPAsyncAPIKeyLease::KeyResult)>> pending;
    int calls = 0;

    ACPAsyncAPIKeyLease::Provider provider()
    {
        return [this](std::function<void(ACPAsyncAPIKeyLease::KeyResult)> answer) {
            ++calls;
            pending.append(std::move(answer));
        };
    }
    void answer(const ACPAsyncAPIKeyLease::KeyResult &result)
    {
        ASSERT_FALSE(pending.isEmpty());
        // The entry leaves the list before it is called, so a callback that asks for another key
        // can append safely.
        pending.takeFirst()(result);
    }
};

struct Answers {
    QList<ACPAsyncAPIKeyLease::Answer> received;
    std::function<void(ACPAsyncAPIKeyLease::Answer)> callback()
    {
        // Captures this, so the Answers object must outlive every callback handed out.
        return [this](ACPAsyncAPIKeyLease::Answer answer) { received.append(std::move(answer)); };
    }
    QString lastKey() const { return received.last().value(); }
};

class ACPAsyncAPIKeyLeaseTest : public ::testing::Test
{
protected:
    // A negative duration yields a key whose expiry has already passed.
    ACPAsyncAPIKey keyExpiringIn(const QString &value, std::chrono::seconds in) const
    {
        return {value, clock.now().addSecs(in.count())};
    }

    // Members are built in this order: lease is constructed from clock and source, so both must
    // stand before it.
    test::ManualClock clock;
    ManualProvider source;
    ACPAsyncAPIKeyLease lease{source.provider(), clock};
};

TEST_F(ACPAsyncAPIKeyLeaseTest, ReusesAKeyWithMoreThanThirtySecondsLeft)
{
    Answers answers;
    lease.key(false, answers.callback());
    source.answer(keyExpiringIn(QStringLiteral("k1"), 31s));
    EXPECT_EQ(answers.lastKey(), QStringLiteral("k1"));
    lease.key(false, answers.callback());
    // Still one request but two answers: the second caller was served from the stored key, without
    // waiting.
    EXPECT_EQ(source.calls, 1);
    EXPECT_EQ(answers.received.size(), 2);

    clock.advance(1s); // exactly 30 s left: stale
    lease.key(false, answers.callback());
    EXPECT_EQ(source.calls, 2);
    source.answer(ACPAsyncAPIKey{QStringLiteral("k2"), std::nullopt});
    EXPECT_EQ(answers.lastKey(), QStringLiteral("k2"));

    // Without an expiry the key serves the whole run, unless a refresh is forced.
    clock.advance(10h);
    lease.key(false, answers.callback());
    EXPECT_EQ(source.calls, 2);
    lease.key(true, answers.callback());
    EXPECT_EQ(source.calls, 3);
    source.answer(keyExpiringIn(QStringLiteral("k3"), -5s)); // already expired when it comes
    // The waiting caller gets even an expired key instead of triggering another request; the next
    // unforced call then asks again, which makes four.
    EXPECT_EQ(answers.lastKey(), QStringLiteral("k3"));
    lease.key(false, answers.callback());
    EXPECT_EQ(source.calls, 4);
}

TEST_F(ACPAsyncAPIKeyLeaseTest, CallersOfAStaleKeyShareOneRefresh)
{
    Answers answers;
    for (int i = 0; i < 10; ++i)
        lease.key(false, answers.callback());
    lease.key(true, answers.callback()); // a forced refresh joins the one in flight
    EXPECT_EQ(source.calls, 1);
    EXPECT_TRUE(answers.received.isEmpty());
    source.answer(keyExpiringIn(QStringLiteral("shared"), 300s));
    // Ten ordinary callers plus the forced one.
    ASSERT_EQ(answers.received.size(), 11);
    for (const auto &answer : answers.received)
        EXPECT_EQ(answer.value(), QStringLiteral("shared"));
    EXPECT_FALSE(lease.isRefreshing());
}

TEST_F(ACPAsyncAPIKeyLeaseTest, AFailedRefreshReachesEveryJoinedCallerAndKeepsTheOldKey)
{
    Answers answers;
    lease.key(false, answers.callback());
    // Twenty seconds is under the limit, so the first caller receives "old" but the next two calls
    // share a second request.
    source.answer(keyExpiringIn(QStringLiteral("old"), 20s));
    lease.key(false, answers.callback());
    lease.key(false, answers.callback());
    source.answer(FileRecognitionFailure::other(QStringLiteral("backend down")));
    ASSERT_EQ(answers.received.size(), 3);
    EXPECT_EQ(answers.received[1].error().description(), QStringLiteral("backend down"));
    EXPECT_EQ(answers.received[2].error().description(), QStringLiteral("backend down"));
    // The failure went to the two waiting callers only; the stored key was not cleared.
    EXPECT_EQ(lease.current()->value, QStringLiteral("old"));
    lease.key(false, answers.callback()); // the next call tries again
    EXPECT_EQ(source.calls, 3);
}

} // namespace
} // namespace voxlane
