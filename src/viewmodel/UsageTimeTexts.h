#pragma once

#include "backend/CreditRecords.h"
#include "backend/ServiceConfiguration.h"

#include <QString>

#include <optional>

namespace voxlane {

// What the remaining-time line of the session header and the account tab depends on.
struct CreditStatusInputs {
    bool isAuthenticated = false;
    bool isAuthenticationOffline = false;
    bool isCreditBalanceLoading = false;
    std::optional<CreditBalance> balance;
    // The live remaining time, else the balance's available time, else none.
    std::optional<qint64> remainingMilliseconds;
};

// The remaining-time line: none while signed out; "法人向けで利用", "法人利用の上限に達しました",
// "オフライン・時間無制限", "時間無制限", "オフライン", "残時間を確認中…", "残時間 未取得", or
// "残り <duration>" (prefixed with "オフライン・" while offline). Only a true flag of the balance
// counts as corporate or unlimited. Pure.
std::optional<QString> creditStatusText(const CreditStatusInputs &inputs);

// The form's line about the free monthly time: "毎月<h>時間の音声認識を無料で利用できます" when the
// allowance is whole hours of at least one, else "毎月<m>分の音声認識を無料で利用できます". Pure.
QString freeRecognitionTimeText(const VoxlaneServiceConfiguration &configuration);

// The balance after `milliseconds` of speech were used locally, until the backend's next answer:
// the grants are drained in their order (a grant left with less than 1 ms is dropped), the
// available time goes down by the amount (never below 0), the expiring and bought time are summed
// again from the kept grants; everything else is kept. A corporate balance and an amount of 0 or
// less leave it unchanged. Pure.
CreditBalance balanceAfterLocalConsumption(const CreditBalance &balance, qint64 milliseconds);

} // namespace voxlane
