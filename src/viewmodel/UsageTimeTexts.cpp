/*
 * Turns balance and allowance figures into the Japanese lines shown to the user, and estimates a
 * balance after speech used locally. The functions keep no state and work only on their arguments,
 * so they can be called in any order.
 */
#include "UsageTimeTexts.h"

#include "ViewModelError.h"

namespace voxlane {

std::optional<QString> creditStatusText(const CreditStatusInputs &inputs)
{
    if (!inputs.isAuthenticated)
        return std::nullopt;
    // Comparing with true keeps a flag that is not set from counting as corporate or unlimited.
    const bool isCorporate = inputs.balance && inputs.balance->isCorporate == true;
    const bool isUnlimited = inputs.balance && inputs.balance->isUnlimited == true;
    // Corporate is decided first, so its text wins over unlimited, offline and any remaining time.
    if (isCorporate) {
        if (inputs.balance->usageAllowed == false)
            return QStringLiteral("法人利用の上限に達しました");
        return QStringLiteral("法人向けで利用");
    }
    if (isUnlimited)
        return inputs.isAuthenticationOffline ? QStringLiteral("オフライン・時間無制限") : QStringLiteral("時間無制限");
    // Without a figure, being offline outranks loading; with one, the time is shown even while a
    // reload is running.
    if (!inputs.remainingMilliseconds) {
        if (inputs.isAuthenticationOffline)
            return QStringLiteral("オフライン");
        if (inputs.isCreditBalanceLoading)
            return QStringLiteral("残時間を確認中…");
        return QStringLiteral("残時間 未取得");
    }
    const QString remaining = QStringLiteral("残り ") + durationText(*inputs.remainingMilliseconds);
    return inputs.isAuthenticationOffline ? QStringLiteral("オフライン・") + remaining : remaining;
}

QString freeRecognitionTimeText(const VoxlaneServiceConfiguration &configuration)
{
    const qint64 allowance = configuration.monthlyFreeAllowanceMilliseconds;
    const qint64 minutes = allowance / 60'000;
    // 7,200,000 ms is 120 minutes and reads as 2 hours; 5,400,000 ms is 90 minutes, not a multiple
    // of 60, and stays in minutes.
    if (allowance >= 3'600'000 && minutes % 60 == 0)
        return QStringLiteral("毎月") + QString::number(minutes / 60) + QStringLiteral("時間の音声認識を無料で利用できます");
    return QStringLiteral("毎月") + QString::number(minutes) + QStringLiteral("分の音声認識を無料で利用できます");
}

CreditBalance balanceAfterLocalConsumption(const CreditBalance &balance, qint64 milliseconds)
{
    if (balance.isCorporate == true || milliseconds <= 0)
        return balance;
    CreditBalance result = balance;
    result.grants.clear();
    qint64 left = milliseconds;
    // Using 3,000 ms on grants of 1,000 and 5,000 empties and drops the first, then leaves 3,000
    // in the second. The clamp at 0 keeps a negative grant from adding to `left`.
    for (CreditGrantBalance grant : balance.grants) {
        const qint64 taken = std::max<qint64>(0, std::min(left, grant.remainingMilliseconds));
        left -= taken;
        grant.remainingMilliseconds -= taken;
        if (grant.remainingMilliseconds >= 1)
            result.grants.append(grant);
    }
    result.availableMilliseconds = std::max<qint64>(0, balance.availableMilliseconds - milliseconds);
    result.expiringMilliseconds = 0;
    result.purchasedMilliseconds = 0;
    for (const CreditGrantBalance &grant : result.grants) {
        // A purchased grant that has an expiry date counts as expiring only, so no time is summed
        // twice.
        if (grant.expiresAt)
            result.expiringMilliseconds += grant.remainingMilliseconds;
        else if (grant.type == QStringLiteral("purchased"))
            result.purchasedMilliseconds += grant.remainingMilliseconds;
    }
    return result;
}

} // namespace voxlane
