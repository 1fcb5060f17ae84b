#include "ViewModelTestSupport.h"
#include "model/SettingsWriter.h"

namespace voxlane::test {
namespace {

// Adds the steps the sheet tests repeat to the shared view-model fixture. waitForRequest() hands
// back a bool instead of asserting, so that the calling test can stop itself with ASSERT_TRUE.
class AccountSheetTest : public ViewModelTest
{
protected:
    // Signed out, the launch restore over.
    MainViewModel &signedOut()
    {
        MainViewModel &model = launchAndRestore();
        // EXPECT, not ASSERT: a fatal assertion returns without a value, which a function
        // returning a reference does not allow.
        EXPECT_FALSE(model.account().isAuthenticated());
        return model;
    }

    // Sets all three fields on every call. Without a confirmation that field becomes empty, so
    // nothing typed for an earlier case can remain in it.
    void fill(MainViewModel &model, const QString &email, const QString &password, const QString &confirmation = {})
    {
        model.account().setAccountEmailInput(email);
        model.account().setAccountPasswordInput(password);
        model.account().setAccountPasswordConfirmation(confirmation);
    }

    bool waitForRequest(MainViewModel &model)
    {
        // Also true at once when no request was started, as after a form refused locally. A true
        // result therefore says that nothing is running, not that anything was sent; tests that
        // care count the backend's log.
        return waitUntil([&] { return !model.account().isAccountRequestRunning(); });
    }

    // The verification code the stand-in mailed to the address.
    QString mailedCode(const QString &email)
    {
        // The address is the key and must be spelled as the backend stored it, in lower case for
        // the registration test. An unknown address gives an empty string, not a failure, so the
        // caller checks the length.
        return backend().state()[QStringLiteral("accounts")][email][QStringLiteral("verificationCode")].toString();
    }

    void addUnverifiedAccount(const QString &email, const QString &password)
    {
        // Starts from the accounts already there, so that they are still part of the value handed
        // to mergeState(). An account with the same address is replaced.
        QJsonObject accounts = backend().state()[QStringLiteral("accounts")].toObject();
        // The code is fixed, so a test can type it without reading it back from the state.
        accounts.insert(email, QJsonObject{{"id", "user-unverified"}, {"password", password}, {"emailVerified", false},
                                           {"verificationCode", "246810"}});
        backend().mergeState({{QStringLiteral("accounts"), accounts}});
    }
};

// The address is typed with blanks, capitals and a line end. The logged body must hold it trimmed
// and in lower case, with the password unchanged.
TEST_F(AccountSheetTest, SignInWithTheDemoAccountStoresTheCredentialsAndLoadsTheAccount)
{
    MainViewModel &model = signedOut();
    model.account().presentAccountSheet(AccountMode::login);
    model.account().setAccountSheetPresented(true);
    fill(model, QStringLiteral("  Demo@Example.COM \n"), QStringLiteral("password1234"));
    model.account().submitAccountForm();
    // The flag must be up as soon as the submit returns, before any event is processed. The two
    // refusals that follow depend on it.
    EXPECT_TRUE(model.account().isAccountRequestRunning());
    model.account().submitAccountForm(); // refused while the first request runs
    model.account().dismissAccountSheet(); // likewise
    EXPECT_TRUE(model.account().isAccountSheetPresented());
    ASSERT_TRUE(waitForRequest(model));

    const QList<QJsonObject> logins = backend().requests(QStringLiteral("/auth/login"));
    // One logged request shows that the second submit sent nothing. The assertion is fatal because
    // the first entry is read next.
    ASSERT_EQ(logins.size(), 1);
    EXPECT_EQ(loggedJsonBody(logins[0]),
              (QJsonObject{{"email", "demo@example.com"}, {"password", "password1234"}}));
    EXPECT_TRUE(model.account().isAuthenticated());
    EXPECT_FALSE(model.account().isAuthenticationOffline());
    EXPECT_EQ(model.account().currentAccountID(), QStringLiteral("user-demo"));
    EXPECT_EQ(model.account().accountEmail(), QStringLiteral("demo@example.com"));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ログインしました"));
    EXPECT_FALSE(model.account().isAccountSheetPresented());
    EXPECT_TRUE(model.account().accountPasswordInput().isEmpty());
    // The account's session is read off the window's thread and shown once it is read.
    ASSERT_TRUE(waitUntil([&] { return model.activeSession().has_value(); }));
    EXPECT_EQ(model.activeSession()->ownerAccountID, QStringLiteral("user-demo"));
    // Checked a second time because the session arrives after the sign-in: loading it must not
    // replace the message.
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ログインしました"));

    // The keyring holds the refresh token the backend issued and the account.
    const QByteArray refreshToken = keyringItem(QStringLiteral("firebase-refresh-token"));
    // The token is looked up among those the backend issued, not compared with a fixed text, so it
    // passes only if the keyring item came from this backend.
    EXPECT_TRUE(backend().state()[QStringLiteral("refreshTokens")].toObject().contains(QString::fromUtf8(refreshToken)));
    EXPECT_EQ(QJsonDocument::fromJson(keyringItem(QStringLiteral("account-user"))).object()[QStringLiteral("id")],
              QStringLiteral("user-demo"));
    // And the balance follows.
    ASSERT_TRUE(waitUntil([&] { return model.usageBalance().creditBalance().has_value() && !model.usageBalance().isCreditBalanceLoading(); }));
    // The wait before this needs both a value and a lowered loading flag, so the text is read
    // after the load has settled. It says that 30 minutes remain.
    EXPECT_EQ(model.usageBalance().creditStatusText(), QStringLiteral("残り 30分"));
}

// Covers two kinds of refusal with one table: three forms stopped locally and one turned down by
// the backend. Either way the message appears and the typed text stays for correction.
TEST_F(AccountSheetTest, FormErrorsKeepTheInputs)
{
    struct Case {
        const char *name;
        AccountMode mode;
        const char *email;
        const char *password;
        const char *confirmation;
        const char *message;
        // False means that the form must be refused before anything reaches the network.
        bool sendsRequest;
    };
    const Case cases[] = {
        {"blank e-mail", AccountMode::login, "   ", "secret", "", "メールアドレスとパスワードを入力してください。", false},
        {"no password", AccountMode::registerAccount, "a@example.com", "", "", "メールアドレスとパスワードを入力してください。", false},
        {"confirmation differs", AccountMode::registerAccount, "a@example.com", "secret1", "secret2",
         "確認用パスワードが一致しません。", false},
        {"wrong password", AccountMode::login, "demo@example.com", "wrong", "",
         "メールアドレスまたはパスワードが正しくありません。", true},
    };
    MainViewModel &model = signedOut();
    for (const Case &c : cases) {
        // The backend starts afresh for each case but the model is the same one throughout, so
        // each message must also replace the one from the case before.
        backend().reset();
        model.account().presentAccountSheet(c.mode);
        fill(model, QString::fromUtf8(c.email), QString::fromUtf8(c.password), QString::fromUtf8(c.confirmation));
        model.account().submitAccountForm();
        ASSERT_TRUE(waitForRequest(model));
        EXPECT_EQ(model.account().accountErrorMessageText(), QString::fromUtf8(c.message)) << c.name;
        // The field is compared with the raw text. For the blank address it must still hold three
        // spaces, so a refused form is not trimmed in place.
        EXPECT_EQ(model.account().accountEmailInput(), QString::fromUtf8(c.email)) << c.name;
        EXPECT_EQ(model.account().accountPasswordInput(), QString::fromUtf8(c.password)) << c.name;
        // Both endpoints are counted together, so a request sent to the one that does not belong
        // to the mode would show up too.
        const qsizetype requests = backend().requests(QStringLiteral("/auth/login")).size()
            + backend().requests(QStringLiteral("/auth/register")).size();
        EXPECT_EQ(requests, c.sendsRequest ? 1 : 0) << c.name;
        EXPECT_FALSE(model.account().isAuthenticated()) << c.name;
    }
}

// Follows one registration through its states: form sent, code too short, code wrong, code right.
// The pending item appears in the keyring with the first step and must last until the right code
// is accepted.
TEST_F(AccountSheetTest, RegistrationGoesThroughTheEmailCodeStep)
{
    MainViewModel &model = signedOut();
    model.account().presentAccountSheet(AccountMode::registerAccount);
    fill(model, QStringLiteral("New@Example.com"), QStringLiteral("pw-123456"), QStringLiteral("pw-123456"));
    model.account().submitAccountForm();
    ASSERT_TRUE(waitForRequest(model));
    EXPECT_TRUE(model.account().isVerificationEmailSent());
    EXPECT_EQ(model.account().accountEmailInput(), QStringLiteral("new@example.com"));
    EXPECT_TRUE(model.account().accountErrorMessageText().isEmpty());
    EXPECT_FALSE(model.account().isAuthenticated());
    // The pending verification survives in the keyring.
    EXPECT_EQ(QJsonDocument::fromJson(keyringItem(QStringLiteral("pending-email-verification"))).object()[QStringLiteral("email")],
              QStringLiteral("new@example.com"));

    // Five digits send nothing.
    model.account().setAccountVerificationCode(QStringLiteral("123-45"));
    model.account().verifyEmailCode();
    EXPECT_EQ(model.account().accountErrorMessageText(), QStringLiteral("メールに記載された6桁の認証コードを入力してください。"));
    EXPECT_TRUE(backend().requests(QStringLiteral("/auth/verify-email")).isEmpty());

    // A wrong code keeps the step and the pending item.
    const QString code = mailedCode(QStringLiteral("new@example.com"));
    // The code is later split after its third digit. An empty one, from an address the backend
    // does not know, would make those steps meaningless.
    ASSERT_EQ(code.size(), 6);
    // Picks a code sure to be wrong: 000000, or 111111 should the mailed code happen to be 000000.
    model.account().setAccountVerificationCode(code == QStringLiteral("000000") ? QStringLiteral("111111") : QStringLiteral("000000"));
    model.account().verifyEmailCode();
    ASSERT_TRUE(waitForRequest(model));
    EXPECT_EQ(model.account().accountErrorMessageText(), QStringLiteral("確認コードが正しくありません。"));
    EXPECT_TRUE(model.account().isVerificationEmailSent());
    EXPECT_FALSE(keyringItem(QStringLiteral("pending-email-verification")).isEmpty());

    // The mailed code typed as "123-456" is sent as six digits; the answer's tokens sign in.
    model.account().setAccountVerificationCode(code.left(3) + QLatin1Char('-') + code.mid(3));
    model.account().verifyEmailCode();
    ASSERT_TRUE(waitForRequest(model));
    const QList<QJsonObject> verifications = backend().requests(QStringLiteral("/auth/verify-email"));
    // Two requests, for the wrong code and the right one. The five-digit attempt is not among
    // them, so index 1 is the accepted code.
    ASSERT_EQ(verifications.size(), 2);
    EXPECT_EQ(loggedJsonBody(verifications[1]), (QJsonObject{{"email", "new@example.com"}, {"code", code}}));
    EXPECT_TRUE(model.account().isAuthenticated());
    EXPECT_FALSE(model.account().isVerificationEmailSent());
    // The pending item must go once the sign-in succeeds; otherwise a later opening of the sheet
    // could resume a step that is already finished.
    EXPECT_TRUE(keyringItem(QStringLiteral("pending-email-verification")).isEmpty());
    EXPECT_FALSE(keyringItem(QStringLiteral("firebase-refresh-token")).isEmpty());
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ログインしました"));
}

// Registering an address that already exists is no dead end when the password is right: an
// unverified account goes to the code step, a verified one is signed in.
TEST_F(AccountSheetTest, AnExistingAddressResendsTheCodeOrSignsIn)
{
    MainViewModel &model = signedOut();
    // Registered but not verified: the code is sent again and the step opens without a message.
    addUnverifiedAccount(QStringLiteral("late@example.com"), QStringLiteral("pw-late-1"));
    model.account().presentAccountSheet(AccountMode::registerAccount);
    fill(model, QStringLiteral("late@example.com"), QStringLiteral("pw-late-1"), QStringLiteral("pw-late-1"));
    model.account().submitAccountForm();
    ASSERT_TRUE(waitForRequest(model));
    EXPECT_EQ(backend().requests(QStringLiteral("/auth/verification/resend")).size(), 1);
    EXPECT_TRUE(model.account().isVerificationEmailSent());
    EXPECT_TRUE(model.account().accountErrorMessageText().isEmpty());
    // The step closes at once, but the keyring item is removed asynchronously, hence the wait
    // below. Opening the sheet again before that could find the old item and resume the step.
    model.account().cancelPendingEmailVerification();
    EXPECT_FALSE(model.account().isVerificationEmailSent());
    processPendingEvents(); // the keychain's answer
    ASSERT_TRUE(waitUntil([&] { return keyringItem(QStringLiteral("pending-email-verification")).isEmpty(); }));

    // Registered and verified, with the right password: signed in directly.
    model.account().presentAccountSheet(AccountMode::registerAccount);
    fill(model, QStringLiteral("demo@example.com"), QStringLiteral("password1234"), QStringLiteral("password1234"));
    model.account().submitAccountForm();
    ASSERT_TRUE(waitForRequest(model));
    EXPECT_TRUE(model.account().isAuthenticated());
    EXPECT_EQ(model.account().currentAccountID(), QStringLiteral("user-demo"));
}

// The refusal carries the code email_exists in lower case, which must not count as the
// existing-address case. The server's own text is then shown and no code is resent. The same
// address and password sign in directly when the backend answers unscripted, as the test above
// shows.
TEST_F(AccountSheetTest, ServerCodesAreComparedExactly)
{
    MainViewModel &model = signedOut();
    backend().script({{"method", "POST"}, {"path", "/auth/register"}, {"status", 409},
                      {"json", envelope("email_exists", "登録済みです（小文字）。")}});
    model.account().presentAccountSheet(AccountMode::registerAccount);
    fill(model, QStringLiteral("demo@example.com"), QStringLiteral("password1234"), QStringLiteral("password1234"));
    model.account().submitAccountForm();
    ASSERT_TRUE(waitForRequest(model));
    EXPECT_EQ(model.account().accountErrorMessageText(), QStringLiteral("登録済みです（小文字）。"));
    EXPECT_TRUE(backend().requests(QStringLiteral("/auth/verification/resend")).isEmpty());
}

// The code step can also begin from a sign-in. The test then checks that it survives closing the
// sheet, what it lacks after that, and how it ends when the verification brings no tokens.
TEST_F(AccountSheetTest, UnverifiedSignInOpensTheCodeStepWhichResumesOnTheNextOpening)
{
    MainViewModel &model = signedOut();
    addUnverifiedAccount(QStringLiteral("late@example.com"), QStringLiteral("pw-late-1"));
    model.account().presentAccountSheet(AccountMode::login);
    fill(model, QStringLiteral("late@example.com"), QStringLiteral("pw-late-1"));
    model.account().submitAccountForm();
    ASSERT_TRUE(waitForRequest(model));
    EXPECT_TRUE(model.account().isVerificationEmailSent());
    EXPECT_FALSE(keyringItem(QStringLiteral("pending-email-verification")).isEmpty());

    // Closing and opening again (register mode) resumes the step with empty password fields.
    model.account().dismissAccountSheet();
    model.account().presentAccountSheet(AccountMode::registerAccount);
    // The sheet was opened in register mode although the step began from a sign-in: the pending
    // item in the keyring decides, not the mode.
    ASSERT_TRUE(waitUntil([&] { return model.account().isVerificationEmailSent(); })); // once the keychain answered
    EXPECT_EQ(model.account().accountEmailInput(), QStringLiteral("late@example.com"));
    EXPECT_TRUE(model.account().accountPasswordInput().isEmpty());

    // Resending needs the password.
    model.account().resendVerificationCode();
    // Refused locally, so the message is there without a wait. The resumed step has the address
    // but no password.
    EXPECT_EQ(model.account().accountErrorMessageText(), QStringLiteral("認証コードの再送にはメールアドレスとパスワードが必要です。"));

    // A verification whose answer has no tokens, without a typed password: back to sign-in.
    backend().script({{"method", "POST"}, {"path", "/auth/verify-email"}, {"status", 200}, {"json", QJsonObject{{"verified", true}}}});
    // The answer is scripted, so this code only has to pass the local check: with the blank
    // dropped, 246 810 counts as six digits.
    model.account().setAccountVerificationCode(QStringLiteral("246 810"));
    model.account().verifyEmailCode();
    ASSERT_TRUE(waitForRequest(model));
    EXPECT_FALSE(model.account().isAuthenticated());
    EXPECT_FALSE(model.account().isVerificationEmailSent());
    // The sheet was opened for registration, so the switch to sign-in mode is a result of the
    // verification.
    EXPECT_EQ(model.account().accountMode(), AccountMode::login);
    EXPECT_EQ(model.account().accountErrorMessageText(), QStringLiteral("メール認証が完了しました。パスワードを入力してログインしてください。"));
    // Removed although nobody is signed in: the address is verified, and the next opening must not
    // ask for a code again.
    EXPECT_TRUE(keyringItem(QStringLiteral("pending-email-verification")).isEmpty());
}

TEST_F(AccountSheetTest, PasswordResetShowsTheServersNotice)
{
    MainViewModel &model = signedOut();
    model.account().presentAccountSheet(AccountMode::login);
    model.account().requestPasswordReset();
    EXPECT_EQ(model.account().accountErrorMessageText(), QStringLiteral("パスワードを再設定するメールアドレスを入力してください。"));

    model.account().setAccountEmailInput(QStringLiteral(" Demo@Example.com"));
    model.account().requestPasswordReset();
    ASSERT_TRUE(waitForRequest(model));
    // The missing-address error from the first attempt must be cleared, and the server's text must
    // land in the notice, not in the error.
    EXPECT_TRUE(model.account().accountErrorMessageText().isEmpty());
    EXPECT_EQ(model.account().accountNoticeMessageText(), QStringLiteral("パスワード再設定用のメールを送信しました。"));
    // Exactly one entry, trimmed and in lower case: the first attempt without an address never
    // reached the backend.
    EXPECT_EQ(backend().state()[QStringLiteral("passwordResets")].toArray(), (QJsonArray{"demo@example.com"}));

    // A failed sign-in afterwards keeps the notice beside its error.
    model.account().setAccountPasswordInput(QStringLiteral("wrong"));
    model.account().submitAccountForm();
    ASSERT_TRUE(waitForRequest(model));
    EXPECT_EQ(model.account().accountNoticeMessageText(), QStringLiteral("パスワード再設定用のメールを送信しました。"));
    EXPECT_FALSE(model.account().accountErrorMessageText().isEmpty());
}

TEST_F(AccountSheetTest, ServiceConfigurationFromTheBackendIsTakenOnlyWhenValid)
{
    MainViewModel &model = signedOut();
    // The stand-in's configuration (60 free minutes) arrives after launch.
    ASSERT_TRUE(waitUntil([&] { return model.account().serviceConfiguration().monthlyFreeAllowanceMilliseconds == 3'600'000; }));
    // 3,600,000 ms are 60 minutes, which the text gives as one hour.
    EXPECT_EQ(model.account().freeRecognitionTimeText(), QStringLiteral("毎月1時間の音声認識を無料で利用できます"));

    // A product in another currency: not taken, not cached.
    QJsonObject configuration = backend().state()[QStringLiteral("configuration")].toObject();
    // The new allowance, 90 minutes, is valid in itself and serves as a marker: were any part of
    // the refused configuration taken, the 3,600,000 checked below would change.
    configuration[QStringLiteral("monthlyFreeAllowanceMilliseconds")] = 5'400'000;
    QJsonArray products = configuration[QStringLiteral("products")].toArray();
    QJsonObject first = products[0].toObject();
    first[QStringLiteral("currency")] = QStringLiteral("USD");
    // Qt's JSON containers hand out copies, so the edited product has to be put back into the
    // array and the array into the object before the merge.
    products[0] = first;
    configuration[QStringLiteral("products")] = products;
    backend().mergeState({{QStringLiteral("configuration"), configuration}});
    model.account().presentAccountSheet(AccountMode::registerAccount);
    ASSERT_TRUE(waitUntil([&] {
        const QList<QJsonObject> loads = backend().requests(QStringLiteral("/configuration"));
        return loads.size() >= 2 && loads.last()[QStringLiteral("finished")].toBool();
    }));
    runEventsFor(std::chrono::milliseconds(200)); // for the answer to reach the view model
    EXPECT_EQ(model.account().serviceConfiguration().monthlyFreeAllowanceMilliseconds, 3'600'000);
    // Settings are written through SettingsWriter, so pending writes must end before the cache is
    // read; a wrongly cached configuration could otherwise arrive after the check.
    SettingsWriter::shared().waitForWrites();
    QSettings settings;
    EXPECT_EQ(VoxlaneServiceConfiguration::loadCached(settings)->monthlyFreeAllowanceMilliseconds, 3'600'000);
}

} // namespace
} // namespace voxlane::test
