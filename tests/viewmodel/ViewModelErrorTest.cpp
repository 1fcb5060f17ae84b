/*
 * Fixes the wording of the view-model errors, the strings that stand for the account modes, the
 * server codes that count as a failed sign-in, and the rounding of durations. Each test passes
 * fixed input to plain functions and compares the result, with no fixture or event loop.
 */
#include "viewmodel/ViewModelError.h"

#include "backend/AuthenticationError.h"

#include <gtest/gtest.h>

namespace voxlane {
namespace {

TEST(ViewModelError, DescriptionsNameTheInput)
{
    EXPECT_EQ(ViewModelError::sourceMissing(QStringLiteral("マイク")).errorDescription(),
              QStringLiteral("「マイク」の入力元を選択してください。"));
    EXPECT_EQ(ViewModelError::outputUnavailable(QStringLiteral("アプリ")).errorDescription(),
              QStringLiteral("「アプリ」のモニター出力が見つかりません。出力先を選び直してください。"));
    EXPECT_EQ(MediaRecognitionPersistenceError{QStringLiteral("ディスクがいっぱいです")}.errorDescription(),
              QStringLiteral("認識結果を保存できません: ディスクがいっぱいです"));
}

TEST(ViewModelError, AccountModeRawValues)
{
    EXPECT_EQ(accountModeFromRawValue(QStringLiteral("ログイン")), AccountMode::login);
    EXPECT_EQ(accountModeFromRawValue(QStringLiteral("アカウント作成")), AccountMode::registerAccount);
    // The raw value is the Japanese label, so the enumerator's own name is not accepted.
    EXPECT_EQ(accountModeFromRawValue(QStringLiteral("login")), std::nullopt);
    EXPECT_EQ(accountModeRawValue(AccountMode::login), QStringLiteral("ログイン"));
}

TEST(ViewModelError, AuthenticationFailuresAreTheSignInCodesInAnyCase)
{
    // The message is the same throughout, so the code alone decides the outcome.
    const auto server = [](std::optional<QString> code) {
        return AuthenticationError::server(std::move(code), QStringLiteral("x"));
    };
    EXPECT_TRUE(isAuthenticationFailure(server(QStringLiteral("token_expired"))));
    EXPECT_TRUE(isAuthenticationFailure(server(QStringLiteral("INVALID_REFRESH_TOKEN"))));
    EXPECT_TRUE(isAuthenticationFailure(server(QStringLiteral("Id_Token_Revoked"))));
    // Case is ignored but spaces are not trimmed: the trailing blank makes this a different code.
    EXPECT_FALSE(isAuthenticationFailure(server(QStringLiteral("TOKEN_EXPIRED "))));
    EXPECT_FALSE(isAuthenticationFailure(server(std::nullopt)));
    EXPECT_FALSE(isAuthenticationFailure(server(QStringLiteral("RATE_LIMITED"))));
    EXPECT_FALSE(isAuthenticationFailure(AuthenticationError::invalidResponse()));
}

TEST(ViewModelError, DurationText)
{
    // Negative time is shown as zero, minutes round down, and hours do not roll over into days:
    // 90'000'000 / 3'600'000 is 25 hours. Zero minutes are still written after an hour.
    const QList<std::pair<qint64, QString>> cases = {
        {-1, QStringLiteral("0分")},           {59'999, QStringLiteral("0分")},
        {60'000, QStringLiteral("1分")},       {3'599'999, QStringLiteral("59分")},
        {3'600'000, QStringLiteral("1時間0分")}, {7'500'000, QStringLiteral("2時間5分")},
        {90'000'000, QStringLiteral("25時間0分")},
    };
    for (const auto &[milliseconds, text] : cases)
        EXPECT_EQ(durationText(milliseconds), text) << milliseconds;
}

} // namespace
} // namespace voxlane
