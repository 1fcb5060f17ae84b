/*
 * Checks the arithmetic and wording behind the remaining-time display, and the clean-up of what a
 * user types into the account form. The first group takes recognised time off a cached credit
 * balance and compares the new balance with the old. The later groups run tables of inputs through
 * the text functions and compare whole Japanese strings, so a change of wording must be made here
 * too. The tests share no state: each builds its values with the two helpers below or from
 * literals.
 */
#include "viewmodel/AccountFormState.h"
#include "viewmodel/UsageTimeTexts.h"

#include <gtest/gtest.h>

namespace voxlane {
namespace {

// The expiry flag and the type are set separately because the totals treat them separately: a
// grant without an expiry is not thereby a purchased one.
CreditGrantBalance grant(const char *id, const char *type, qint64 remaining, bool expires)
{
    CreditGrantBalance value;
    value.id = QString::fromUtf8(id);
    value.type = QString::fromUtf8(type);
    value.remainingMilliseconds = remaining;
    if (expires)
        value.expiresAt = QDateTime(QDate(2099, 1, 1), QTime(0, 0), Qt::UTC);
    return value;
}

// The flags stay optional so that a case can tell an absent value from false. The available time
// is not derived from grants; a test that adds grants picks a figure that matches their sum, such
// as 220'000 for 60'000 + 60'000 + 100'000.
CreditBalance balance(qint64 available, std::optional<bool> corporate = {}, std::optional<bool> unlimited = {},
                      std::optional<bool> usageAllowed = {})
{
    CreditBalance value;
    value.availableMilliseconds = available;
    value.isCorporate = corporate;
    value.isUnlimited = unlimited;
    value.usageAllowed = usageAllowed;
    return value;
}

TEST(LocalCreditConsumption, DrainsGrantsInOrderAndSumsTheKeptOnes)
{
    CreditBalance before = balance(220'000);
    before.grants = {grant("monthly", "monthlyFree", 60'000, true), grant("bought", "purchased", 60'000, false),
                     grant("gift", "adjustment", 100'000, false)};
    before.usageBlockedReason = QStringLiteral("none");
    before.serverTime = QDateTime(QDate(2025, 4, 1), QTime(9, 0), Qt::UTC);

    // The 90'000 empties "monthly" (60'000) and takes the other 30'000 from "bought", so "gift" is
    // never reached.
    const CreditBalance after = balanceAfterLocalConsumption(before, 90'000);
    ASSERT_EQ(after.grants.size(), 2) << "the emptied grant is dropped";
    EXPECT_EQ(after.grants[0].id, QStringLiteral("bought"));
    EXPECT_EQ(after.grants[0].remainingMilliseconds, 30'000);
    EXPECT_EQ(after.grants[1], before.grants[2]) << "grants after the amount is used up lose nothing";
    EXPECT_EQ(after.availableMilliseconds, 130'000);
    EXPECT_EQ(after.expiringMilliseconds, 0);
    // "gift" has no expiry either, yet its 100'000 counts towards the available time and not the
    // purchased time: the type decides.
    EXPECT_EQ(after.purchasedMilliseconds, 30'000);
    EXPECT_EQ(after.usageBlockedReason, before.usageBlockedReason);
    EXPECT_EQ(after.serverTime, before.serverTime);

    // More than is left: never below zero; every grant emptied goes.
    const CreditBalance drained = balanceAfterLocalConsumption(after, 500'000);
    EXPECT_EQ(drained.availableMilliseconds, 0);
    EXPECT_TRUE(drained.grants.isEmpty());
}

TEST(LocalCreditConsumption, LeavesCorporateBalancesAndNonPositiveAmountsAlone)
{
    CreditBalance corporate = balance(100'000, true);
    corporate.grants = {grant("g", "monthlyFree", 100'000, true)};
    EXPECT_EQ(balanceAfterLocalConsumption(corporate, 50'000), corporate);
    CreditBalance personal = balance(100'000);
    personal.grants = {grant("g", "monthlyFree", 100'000, true)};
    EXPECT_EQ(balanceAfterLocalConsumption(personal, 0), personal);
    // Subtracting -5 without a check would add time to the balance.
    EXPECT_EQ(balanceAfterLocalConsumption(personal, -5), personal);
}

TEST(LocalCreditConsumption, AGrantWithANegativeRemainderGivesNothingBack)
{
    // The available 40'000 is -20'000 + 60'000. Were the negative remainder consumed like a normal
    // one, the 10'000 still to take would grow to 30'000 and "g" would end at 30'000 instead of
    // 50'000. The available time falls from its own old value, 40'000 - 10'000, and is not summed
    // again from the kept grant.
    CreditBalance before = balance(40'000);
    before.grants = {grant("odd", "adjustment", -20'000, false), grant("g", "monthlyFree", 60'000, true)};
    const CreditBalance after = balanceAfterLocalConsumption(before, 10'000);
    ASSERT_EQ(after.grants.size(), 1);
    EXPECT_EQ(after.grants[0].remainingMilliseconds, 50'000);
    EXPECT_EQ(after.availableMilliseconds, 30'000);
}

TEST(CreditStatusText, FirstMatchingRowDecides)
{
    struct Case {
        const char *name;
        CreditStatusInputs inputs;
        std::optional<QString> text;
    };
    // Without a live figure the remaining time is the cached balance's own; with neither it stays
    // empty, which the loading and not-fetched rows need.
    const auto signedIn = [](std::optional<CreditBalance> cached, bool offline = false, bool loading = false,
                             std::optional<qint64> live = {}) {
        CreditStatusInputs inputs;
        inputs.isAuthenticated = true;
        inputs.isAuthenticationOffline = offline;
        inputs.isCreditBalanceLoading = loading;
        inputs.balance = cached;
        inputs.remainingMilliseconds = live ? live : (cached ? std::optional(cached->availableMilliseconds) : std::nullopt);
        return inputs;
    };
    // Several cases satisfy more than one row to fix the order. An unlimited balance holds 0 and
    // would otherwise read as 0 minutes left, the corporate limit wins over the unlimited flag,
    // and offline wins over a running first load. Minutes round down: 3'599'999 is 59, not an
    // hour.
    const Case cases[] = {
        {"signed out", CreditStatusInputs{}, std::nullopt},
        {"corporate", signedIn(balance(0, true)), QStringLiteral("法人向けで利用")},
        {"corporate allowed", signedIn(balance(0, true, {}, true)), QStringLiteral("法人向けで利用")},
        {"corporate at its limit", signedIn(balance(0, true, true, false)), QStringLiteral("法人利用の上限に達しました")},
        {"not corporate when absent", signedIn(balance(60'000, std::nullopt, std::nullopt, false)), QStringLiteral("残り 1分")},
        {"unlimited", signedIn(balance(0, false, true)), QStringLiteral("時間無制限")},
        {"unlimited offline", signedIn(balance(0, false, true), true), QStringLiteral("オフライン・時間無制限")},
        {"offline without balance", signedIn(std::nullopt, true, true), QStringLiteral("オフライン")},
        {"first load running", signedIn(std::nullopt, false, true), QStringLiteral("残時間を確認中…")},
        {"no balance", signedIn(std::nullopt), QStringLiteral("残時間 未取得")},
        {"hours and minutes", signedIn(balance(5'400'000)), QStringLiteral("残り 1時間30分")},
        {"just under an hour", signedIn(balance(3'599'999)), QStringLiteral("残り 59分")},
        {"under a minute", signedIn(balance(59'999)), QStringLiteral("残り 0分")},
        {"offline with balance", signedIn(balance(600'000), true), QStringLiteral("オフライン・残り 10分")},
        {"live time first", signedIn(balance(600'000), false, false, 120'000), QStringLiteral("残り 2分")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(creditStatusText(c.inputs), c.text) << c.name;
}

TEST(FreeRecognitionTimeText, WholeHoursOrMinutes)
{
    // The allowance is cut to whole minutes first, and hours are used if those divide by 60:
    // 3'659'999 gives 60 minutes, so 1 hour, while 5'400'000 gives 90 and stays in minutes.
    const std::pair<qint64, const char *> cases[] = {
        {1'800'000, "毎月30分の音声認識を無料で利用できます"},
        {5'400'000, "毎月90分の音声認識を無料で利用できます"},
        {3'659'999, "毎月1時間の音声認識を無料で利用できます"},
        {7'200'000, "毎月2時間の音声認識を無料で利用できます"},
        {3'540'000, "毎月59分の音声認識を無料で利用できます"},
    };
    for (const auto &[allowance, text] : cases) {
        VoxlaneServiceConfiguration configuration = VoxlaneServiceConfiguration::builtIn();
        configuration.monthlyFreeAllowanceMilliseconds = allowance;
        EXPECT_EQ(freeRecognitionTimeText(configuration), QString::fromUtf8(text)) << allowance;
    }
}

TEST(AccountFormState, EmailAndCodeAsTheyAreSent)
{
    EXPECT_EQ(AccountFormState::normalizedAccountEmail(QStringLiteral("  Demo@Example.COM\n")),
              QStringLiteral("demo@example.com"));
    EXPECT_EQ(AccountFormState::normalizedAccountEmail(QStringLiteral(" \t \n")), QString());
    // Letters, hyphens and spaces are dropped. Full-width digits count as digits and are kept as
    // typed, not turned into ASCII ones.
    const std::pair<const char *, const char *> codes[] = {
        {"123-456", "123456"}, {"123 456", "123456"}, {"12a3b4", "1234"}, {"１２３４５６", "１２３４５６"}, {"", ""},
    };
    for (const auto &[typed, sent] : codes)
        EXPECT_EQ(AccountFormState::verificationCodeDigits(QString::fromUtf8(typed)), QString::fromUtf8(sent)) << typed;
}

} // namespace
} // namespace voxlane
