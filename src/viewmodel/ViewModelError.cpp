/*
 * Turns error kinds, account modes and usage times into the Japanese text the user sees, and picks
 * out the server errors that call for a new sign-in. The functions share no state: each result
 * depends on the arguments or on the error value itself.
 */
#include "ViewModelError.h"

#include "backend/AuthenticationError.h"

namespace voxlane {

QString ViewModelError::errorDescription() const
{
    // Built for every kind, though only the three input errors use it; for the others the label is
    // empty and this text is dropped.
    const QString quoted = QStringLiteral("「") + m_label + QStringLiteral("」");
    // There is no default case, so a compiler can warn when a new kind has no text. The empty
    // return after the switch covers a value outside the enumeration.
    switch (m_kind) {
    case Kind::sourceMissing:
        return quoted + QStringLiteral("の入力元を選択してください。");
    case Kind::sourceUnavailable:
        return quoted + QStringLiteral("の入力元が見つかりません。入力元を開いて選び直してください。");
    case Kind::outputUnavailable:
        return quoted + QStringLiteral("のモニター出力が見つかりません。出力先を選び直してください。");
    case Kind::noActiveChannel:
        return QStringLiteral("利用できるチャンネルを1つ以上設定してください。");
    case Kind::noActiveSession:
        return QStringLiteral("認識結果を保存するセッションがありません。");
    case Kind::missingAPPKey:
        return QStringLiteral("音声認識を開始するAPPKEYを取得できませんでした。サーバー接続を確認してください。");
    case Kind::authenticationUnavailable:
        return QStringLiteral("ログイン情報を更新できませんでした。もう一度ログインしてください。");
    case Kind::recognitionInProgress:
        return QStringLiteral("音声認識を終了してからアカウントを削除してください。");
    case Kind::accountDeletionBusy:
        return QStringLiteral("取り込み・翻訳・チャージ処理が終わってからアカウントを削除してください。");
    }
    return {};
}

QString MediaRecognitionPersistenceError::errorDescription() const
{
    return QStringLiteral("認識結果を保存できません: ") + underlyingDescription;
}

QString accountModeRawValue(AccountMode mode)
{
    // Whatever is not login gets the account creation text, so a third mode would need its own
    // branch here and in accountModeFromRawValue.
    return mode == AccountMode::login ? QStringLiteral("ログイン") : QStringLiteral("アカウント作成");
}

std::optional<AccountMode> accountModeFromRawValue(const QString &rawValue)
{
    if (rawValue == QStringLiteral("アカウント作成"))
        return AccountMode::registerAccount;
    if (rawValue == QStringLiteral("ログイン"))
        return AccountMode::login;
    return std::nullopt;
}

bool isAuthenticationFailure(const AuthenticationError &error)
{
    // The code is optional, and this test also guards the dereference in the last line of the
    // function.
    if (error.kind != AuthenticationError::Kind::Server || !error.code)
        return false;
    static const QStringList codes = {
        QStringLiteral("INVALID_REFRESH_TOKEN"), QStringLiteral("TOKEN_EXPIRED"), QStringLiteral("USER_NOT_FOUND"),
        QStringLiteral("USER_DISABLED"),         QStringLiteral("ID_TOKEN_REVOKED"),
    };
    return codes.contains(error.code->toUpper());
}

QString durationText(qint64 milliseconds)
{
    // Caught first, because the division below would otherwise turn -60,000 into "-1分".
    if (milliseconds < 0)
        return QStringLiteral("0分");
    if (milliseconds < 3'600'000)
        return QString::number(milliseconds / 60'000) + QStringLiteral("分");
    // Integer division drops the seconds. For 7,500,000 ms the hours are 2, the total minutes 125,
    // and 125 % 60 leaves 5, giving "2時間5分".
    return QString::number(milliseconds / 3'600'000) + QStringLiteral("時間") + QString::number((milliseconds / 60'000) % 60)
        + QStringLiteral("分");
}

} // namespace voxlane
