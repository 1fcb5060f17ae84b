#pragma once

#include "ViewModelError.h"

#include <QString>

#include <optional>

namespace voxlane {

// The one account form that the sign-in gate, the main window's account sheet and the signed-out
// account tab all show: which form, what was typed, whether a request runs and the form's two
// message lines. Account holds one; every window that shows the form shows this state.
// A plain value; main thread (as a member of the account).
struct AccountFormState {
    bool isSheetPresented = false;
    AccountMode mode = AccountMode::registerAccount;
    QString emailInput;
    QString passwordInput;
    QString passwordConfirmation;
    QString verificationCode;
    // A request of the form (or an account deletion) is under way; the form's operations do
    // nothing meanwhile.
    bool isRequestRunning = false;
    // The form shows the e-mail code step.
    bool isVerificationEmailSent = false;
    std::optional<QString> errorMessage;
    std::optional<QString> noticeMessage;

    // The address as it is sent: blanks and line breaks trimmed, lower case.
    QString normalizedEmail() const { return normalizedAccountEmail(emailInput); }

    static QString normalizedAccountEmail(const QString &typed);
    // The digits of a typed code: only the characters with a numeric type are kept, unchanged and
    // in order ("123-456" and "123 456" give "123456"; full-width digits stay full-width).
    static QString verificationCodeDigits(const QString &typed);

    bool operator==(const AccountFormState &) const = default;
};

} // namespace voxlane
