#pragma once

#include <QString>

#include <optional>

namespace voxlane {

struct AuthenticationError;

// An error of the view model's own flows, with the text shown to the user. A plain value.
class ViewModelError
{
public:
    enum class Kind {
        sourceMissing,             // an input without a chosen device or application
        sourceUnavailable,         // an input whose device or application is gone
        outputUnavailable,         // a monitor output that is gone
        noActiveChannel,           // no input of a live run could be used
        noActiveSession,           // recognition started without an active session
        missingAPPKey,             // no speech-service key for a start
        authenticationUnavailable, // no valid access token
        recognitionInProgress,     // deleting the account while recognising
        accountDeletionBusy,       // deleting the account while importing, translating or checking out
    };

    static ViewModelError sourceMissing(QString label) { return {Kind::sourceMissing, std::move(label)}; }
    static ViewModelError sourceUnavailable(QString label) { return {Kind::sourceUnavailable, std::move(label)}; }
    static ViewModelError outputUnavailable(QString label) { return {Kind::outputUnavailable, std::move(label)}; }
    static ViewModelError noActiveChannel() { return {Kind::noActiveChannel, {}}; }
    static ViewModelError noActiveSession() { return {Kind::noActiveSession, {}}; }
    static ViewModelError missingAPPKey() { return {Kind::missingAPPKey, {}}; }
    static ViewModelError authenticationUnavailable() { return {Kind::authenticationUnavailable, {}}; }
    static ViewModelError recognitionInProgress() { return {Kind::recognitionInProgress, {}}; }
    static ViewModelError accountDeletionBusy() { return {Kind::accountDeletionBusy, {}}; }

    Kind kind() const { return m_kind; }
    // The input's label for the three input errors, empty otherwise.
    QString label() const { return m_label; }
    QString errorDescription() const;

    bool operator==(const ViewModelError &) const = default;

private:
    ViewModelError(Kind kind, QString label) : m_kind(kind), m_label(std::move(label)) {}

    Kind m_kind;
    QString m_label;
};

// The session with a file recognition's results could not be saved.
struct MediaRecognitionPersistenceError {
    QString underlyingDescription;
    // "認識結果を保存できません: " + the underlying error's text.
    QString errorDescription() const;
    bool operator==(const MediaRecognitionPersistenceError &) const = default;
};

// The mode of the account sheet; the raw values are the texts shown for the modes.
enum class AccountMode { registerAccount, login };
QString accountModeRawValue(AccountMode mode); // "アカウント作成", "ログイン"
// Exactly the two raw values; anything else gives none.
std::optional<AccountMode> accountModeFromRawValue(const QString &rawValue);

// Whether an account error means the user must sign in again: a server error whose code, upper-cased,
// is INVALID_REFRESH_TOKEN, TOKEN_EXPIRED, USER_NOT_FOUND, USER_DISABLED or ID_TOKEN_REVOKED.
bool isAuthenticationFailure(const AuthenticationError &error);

// Usage time as the account views show it: "59分", "2時間5分"; negative values give "0分".
QString durationText(qint64 milliseconds);

} // namespace voxlane
