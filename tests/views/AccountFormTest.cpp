// The account form typed into with QTest against a real view model and the backend stand-in: registration
// with the e-mail code step, the message that ends a verification, password reset, and the closable
// account sheet.

#include "AccountViewsTestSupport.h"

namespace voxlane::test {
namespace {

using AccountFormTest = AccountViewsTest;

// Follows one new account from registration to a signed-in state. Each waitForRequest has to end
// before the next step is checked, because the form moves on only with the backend's answer. The
// number of resend requests goes 1, 1, 2 along the way, which tells a press that sends from a
// press that only asks for the password.
TEST_F(AccountFormTest, RegistrationThroughTheEmailCodeStep)
{
    MainViewModel &model = launchAndRestore();
    // Declared before the form so that it outlives it: the callback in the options counts through
    // a reference.
    int completions = 0;
    AccountAuthenticationForm::Options options;
    options.onAuthenticationCompleted = [&] { ++completions; };
    AccountAuthenticationForm form(model.account(), options);
    form.resize(430, 760);
    form.show();
    model.account().presentAccountSheet(AccountMode::registerAccount);
    // Registration is a mode of the signIn step, not a step of its own. The step stays signIn
    // while the confirmation field appears and the forgotten-password button goes.
    EXPECT_EQ(form.step(), AccountAuthenticationForm::Step::signIn);
    EXPECT_TRUE(child(form, "accountConfirmationField")->isVisible());
    EXPECT_FALSE(child(form, "accountForgotPassword")->isVisible());
    saveArtifact(form, QStringLiteral("account-form-register"));

    type(field(form, "accountEmailField"), QStringLiteral("New@Example.com"));
    type(field(form, "accountPasswordField"), QStringLiteral("pw-123456"));
    type(field(form, "accountConfirmationField"), QStringLiteral("pw-123456"));
    EXPECT_EQ(model.account().accountPasswordConfirmation(), QStringLiteral("pw-123456"));
    click(button(form, "accountSubmit"));
    // Read before waitForRequest, as the text belongs to the running request and has to be there
    // right after the click.
    EXPECT_EQ(child<QLabel>(form, "accountRequestText")->text(), QStringLiteral("作成中…"));
    ASSERT_TRUE(waitForRequest());
    ASSERT_EQ(form.step(), AccountAuthenticationForm::Step::emailCode);
    EXPECT_EQ(child<QLabel>(form, "accountCodeEmail")->text(), QStringLiteral("new@example.com"));
    // No default action in the code step.
    QTest::keyClick(field(form, "accountCodeField"), Qt::Key_Return);
    EXPECT_TRUE(backend().requests(QStringLiteral("/auth/verify-email")).isEmpty());

    // Pasting a code written with a space and a hyphen leaves the six digits; a seventh is dropped.
    QLineEdit *code = field(form, "accountCodeField");
    paste(code, QStringLiteral("12 34-56 7"));
    EXPECT_EQ(code->text(), QStringLiteral("123456"));
    // The cleaned text has to reach the view model too, since a model that kept the raw paste
    // would hold something other than what the field shows.
    EXPECT_EQ(model.account().accountVerificationCode(), QStringLiteral("123456"));
    struct Case {
        const char *typed;
        const char *kept;
    };
    // From 12a3b4c5 the letters go and five digits stay. Full-width digits count as digits and
    // stay full-width instead of becoming ASCII, and abc leaves the field empty. The field is
    // already full with 123456 before the first case, so these results also need a paste that
    // replaces the old text instead of adding to it.
    for (const Case c : {Case{"12a3b4c5", "12345"}, Case{"１２３４５６", "１２３４５６"}, Case{"abc", ""}}) {
        paste(code, QString::fromUtf8(c.typed));
        EXPECT_EQ(code->text(), QString::fromUtf8(c.kept)) << c.typed;
    }
    type(code, QStringLiteral("12345"));
    // Five digits are one short, so the button stays off. The single key 6 that follows adds to
    // the field instead of replacing it, and the sixth digit turns the button on.
    EXPECT_FALSE(button(form, "accountVerify")->isEnabled());
    QTest::keyClick(code, Qt::Key_6);
    EXPECT_TRUE(button(form, "accountVerify")->isEnabled());

    // With the password still typed, the first press sends the code again at once.
    QPushButton *resend = button(form, "accountResend");
    EXPECT_EQ(resend->text(), QStringLiteral("コードを再送"));
    click(resend);
    ASSERT_TRUE(waitForRequest());
    EXPECT_EQ(backend().requests(QStringLiteral("/auth/verification/resend")).size(), 1);
    // Without one, the press only asks for it.
    model.account().setAccountPasswordInput(QString());
    // The password was emptied in the view model and not in a widget, so this press has to go by
    // the model's present value to know that it is gone.
    click(resend);
    EXPECT_TRUE(form.showsResendPassword());
    EXPECT_EQ(resend->text(), QStringLiteral("コードを再送する"));
    // The same button now sends the typed password, so it is off while that field is empty. The
    // request count still at 1 shows that the press before sent nothing.
    EXPECT_FALSE(resend->isEnabled());
    EXPECT_EQ(backend().requests(QStringLiteral("/auth/verification/resend")).size(), 1);
    type(field(form, "accountResendPasswordField"), QStringLiteral("pw-123456"));
    saveArtifact(form, QStringLiteral("account-form-code"));
    click(resend);
    ASSERT_TRUE(waitForRequest());
    EXPECT_EQ(backend().requests(QStringLiteral("/auth/verification/resend")).size(), 2);

    // The mailed code signs in; the host hears of it once.
    type(code, mailedCode(QStringLiteral("new@example.com")));
    click(button(form, "accountVerify"));
    ASSERT_TRUE(waitForRequest());
    EXPECT_TRUE(model.account().isAuthenticated());
    // Counted over the whole test: registration and the two resends must not report a completion,
    // so 1 leaves only the verification.
    EXPECT_EQ(completions, 1);
}

// Covers a verification that succeeds without giving a session. With no password in the view model
// there is nothing to sign in with, so the form has to go back to the signIn step in login mode
// and carry the message across that change.
TEST_F(AccountFormTest, AVerificationThatAsksToSignInKeepsItsMessageOnTheSignInForm)
{
    MainViewModel &model = launchAndRestore();
    AccountAuthenticationForm form(model.account(), {});
    form.show();
    model.account().presentAccountSheet(AccountMode::registerAccount);
    type(field(form, "accountEmailField"), QStringLiteral("second@example.com"));
    type(field(form, "accountPasswordField"), QStringLiteral("pw-abcdef"));
    type(field(form, "accountConfirmationField"), QStringLiteral("pw-abcdef"));
    click(button(form, "accountSubmit"));
    ASSERT_TRUE(waitForRequest());
    ASSERT_EQ(form.step(), AccountAuthenticationForm::Step::emailCode);

    // Back to registration and forward again leaves the form's own flags as they were.
    click(button(form, "accountBackToRegister"));
    EXPECT_EQ(form.step(), AccountAuthenticationForm::Step::signIn);
    EXPECT_FALSE(form.showsResendPassword());
    // Only the two password fields are typed again. The address is not, so it has to survive the
    // way back for the second registration to reach the code step.
    type(field(form, "accountPasswordField"), QStringLiteral("pw-abcdef"));
    type(field(form, "accountConfirmationField"), QStringLiteral("pw-abcdef"));
    click(button(form, "accountSubmit"));
    ASSERT_TRUE(waitForRequest());
    ASSERT_EQ(form.step(), AccountAuthenticationForm::Step::emailCode);

    // Verified without a session and without a typed password: the sign-in form with its message.
    model.account().setAccountPasswordInput(QString());
    backend().script({{"method", "POST"}, {"path", "/auth/verify-email"}, {"status", 200}, {"json", QJsonObject{{"verified", true}}}});
    type(field(form, "accountCodeField"), QStringLiteral("246810"));
    click(button(form, "accountVerify"));
    ASSERT_TRUE(waitForRequest());
    EXPECT_EQ(form.step(), AccountAuthenticationForm::Step::signIn);
    // The test began in registerAccount, so the mode has to change along with the step: the
    // account exists now and registering again would be the wrong offer.
    EXPECT_EQ(model.account().accountMode(), AccountMode::login);
    EXPECT_EQ(bannerText(form, "accountErrorBanner"),
              QStringLiteral("メール認証が完了しました。パスワードを入力してログインしてください。"));
    // The person's own change of mode clears it.
    click(button(form, "accountModeRegister"));
    EXPECT_TRUE(bannerText(form, "accountErrorBanner").isEmpty());
    // The message has to leave the view model as well as the banner, because other forms on the
    // same model show it too.
    EXPECT_TRUE(model.account().accountErrorMessageText().isEmpty());
}

// One address in the view model serves both steps. It stays as typed in the fields, with its
// leading space and capitals, is cleaned only for the request, and an edit made in the reset field
// is still there back on the sign-in form.
TEST_F(AccountFormTest, PasswordResetAndBack)
{
    MainViewModel &model = launchAndRestore();
    AccountAuthenticationForm form(model.account(), {});
    form.resize(430, 600);
    form.show();
    model.account().presentAccountSheet(AccountMode::registerAccount);
    // The forgotten-password button is hidden during registration, so login has to be chosen
    // first.
    click(button(form, "accountModeLogin"));
    type(field(form, "accountEmailField"), QStringLiteral(" Demo@Example.com"));
    type(field(form, "accountPasswordField"), QStringLiteral("secret"));
    click(button(form, "accountForgotPassword"));
    ASSERT_EQ(form.step(), AccountAuthenticationForm::Step::passwordReset);
    EXPECT_TRUE(model.account().accountPasswordInput().isEmpty());
    // The same address as the sign-in form, both ways.
    EXPECT_EQ(field(form, "accountResetEmailField")->text(), QStringLiteral(" Demo@Example.com"));
    // Unlike the code step, the reset step does have a default action: Return sends the request.
    QTest::keyClick(field(form, "accountResetEmailField"), Qt::Key_Return);
    ASSERT_TRUE(waitForRequest());
    EXPECT_EQ(bannerText(form, "accountNoticeBanner"), QStringLiteral("パスワード再設定用のメールを送信しました。"));
    EXPECT_EQ(backend().state()[QStringLiteral("passwordResets")].toArray(), (QJsonArray{"demo@example.com"}));
    type(field(form, "accountResetEmailField"), QStringLiteral("demo@example.com"));
    saveArtifact(form, QStringLiteral("account-form-reset"));

    click(button(form, "accountBackToLogin"));
    EXPECT_EQ(form.step(), AccountAuthenticationForm::Step::signIn);
    EXPECT_EQ(model.account().accountMode(), AccountMode::login);
    EXPECT_TRUE(bannerText(form, "accountNoticeBanner").isEmpty());
    EXPECT_EQ(field(form, "accountEmailField")->text(), QStringLiteral("demo@example.com"));

    // The other segment clears a message and leaves the reset step.
    type(field(form, "accountPasswordField"), QStringLiteral("wrong"));
    click(button(form, "accountSubmit"));
    ASSERT_TRUE(waitForRequest());
    EXPECT_FALSE(bannerText(form, "accountErrorBanner").isEmpty());
    saveArtifact(form, QStringLiteral("account-form-login-error"));
    click(button(form, "accountModeRegister"));
    EXPECT_TRUE(bannerText(form, "accountErrorBanner").isEmpty());
    click(button(form, "accountModeLogin"));
    click(button(form, "accountForgotPassword"));
    // Changed on the view model and not with a click, so the form has to leave the reset step on
    // the model's change alone.
    model.account().setAccountMode(AccountMode::registerAccount);
    EXPECT_EQ(form.step(), AccountAuthenticationForm::Step::signIn);
    EXPECT_FALSE(form.showsPasswordReset());
}

// The presented flag in the view model decides whether the sheet exists: setting it makes the
// presenter build one, and closing goes back through the flag. The test holds a failing login open
// to show that closing is refused meanwhile, then closes the sheet once the answer is in.
TEST_F(AccountFormTest, TheClosableAccountSheet)
{
    // Started signed in, as the gate of a signed-out main window would lay its own panel over it,
    // one without a cancel button.
    ApplicationShell &shell = startShell(true);
    MainWindow &main = *shell.mainWindow();
    AccountSheetPresenter *presenter = AccountSheetPresenter::install(m_viewModel->account(), &main);
    // A second install for the same window has to return the first presenter, or one flag would
    // bring up two sheets.
    EXPECT_EQ(AccountSheetPresenter::install(m_viewModel->account(), &main), presenter);
    m_viewModel->account().presentAccountSheet(AccountMode::registerAccount);
    m_viewModel->account().setAccountSheetPresented(true);
    QCoreApplication::processEvents();
    AccountAuthenticationView *sheet = presenter->sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet->width(), 430);
    AccountAuthenticationForm &form = *sheet->form();
    EXPECT_TRUE(button(form, "accountCancel")->isVisible());
    saveArtifact(*sheet, QStringLiteral("account-sheet-register"));

    // While a request runs neither Escape nor the close button closes it.
    click(button(form, "accountModeLogin"));
    type(field(form, "accountEmailField"), QStringLiteral("demo@example.com"));
    type(field(form, "accountPasswordField"), QStringLiteral("wrong"));
    // The 0.3 seconds keep the request open for the three attempts to close the sheet. The 401
    // then ends it without a sign-in, so the sheet is still up for the last Escape.
    backend().script({{"method", "POST"}, {"path", "/auth/login"}, {"delaySeconds", 0.3}, {"status", 401},
                      {"json", envelope("INVALID_CREDENTIALS", "メールアドレスまたはパスワードが正しくありません。")}});
    click(button(form, "accountSubmit"));
    ASSERT_TRUE(m_viewModel->account().isAccountRequestRunning());
    // Three different ways out are tried, the key, reject() and close(), and both the flag and the
    // visible sheet have to withstand them all.
    QTest::keyClick(field(form, "accountEmailField"), Qt::Key_Escape);
    sheet->reject();
    sheet->close();
    EXPECT_TRUE(m_viewModel->account().isAccountSheetPresented());
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(waitForRequest());

    // Escape then closes it through the view model.
    QTest::keyClick(field(form, "accountEmailField"), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_viewModel->account().isAccountSheetPresented());
    // The presenter has let go of the sheet, so the sheet and form taken from it above must not be
    // used from here on.
    EXPECT_EQ(presenter->sheet(), nullptr);
}

} // namespace
} // namespace voxlane::test
