// The account as an object of its own: driven through its public interface against the backend
// stand-in, with a recording workspace in place of the view model.

#include "ViewModelTestSupport.h"

#include "viewmodel/Account.h"
#include "viewmodel/AccountWorkspace.h"

namespace voxlane::test {
namespace account_room_test {

// Records what the account asks of the window; what keeps the account in place is set by the test.
class RecordingWorkspace final : public AccountWorkspace
{
public:
    // The writer wraps the test's store, so changes of account go through a real store owner even
    // though the window is only recorded.
    explicit RecordingWorkspace(SessionStore &store) : writer(store) {}

    TranscriptPersistenceWriter &storeOwner() override { return writer; }
    void resetForAccountChange() override { calls << QStringLiteral("reset"); }
    bool isShowingSession() const override { return false; }
    void showAccountSessions(const std::optional<SessionListing> &listing, std::function<void()> opened) override
    {
        calls << QStringLiteral("sessions");
        shownListing = listing;
        // The callback may be empty, and calling an empty std::function would throw.
        if (opened)
            opened();
    }
    void saveShownSession(std::function<void(const SessionStoreStatus &)> saved) override
    {
        calls << QStringLiteral("save");
        // Reports success at once, so a sign-out that waits for the save goes on within the same
        // call.
        saved(storeSuccess());
    }
    void closeDeletedAccount(std::function<void()> closed) override
    {
        calls << QStringLiteral("close");
        closed();
    }
    void forgetSessionViewSettings(const QSet<QUuid> &) override {}
    void showStatus(const QString &text, ApplicationStatusKind) override { status = text; }
    void showErrorBanner(const QString &message) override { banners << message; }
    bool hasActiveRecognition() const override { return recognising; }
    bool isImportingOrTranslating() const override { return importing; }
    bool isCheckoutStarting() const override { return false; }
    void stopRecognitionsForAccountReset() override { calls << QStringLiteral("stop"); }
    // Answers directly, as if no settlement were open; otherwise whoever waits for this would
    // never go on.
    void whenSettlementsFinish(std::function<void()> done) override { done(); }
    std::optional<QString> takeSignedInAccountData(const QString &accountID) override
    {
        calls << QStringLiteral("data ") + accountID;
        // No value means that the account's data were taken on, and a text is the reason why they
        // were not.
        return dataFailure;
    }
    void releaseAccountData(AccountDeparture how, const std::optional<QString> &) override { departure = how; }
    void showAccountOffline(const QString &) override { calls << QStringLiteral("offline"); }
    std::optional<QString> launchAccountID() const override { return std::nullopt; }
    void cancelLaunchAccountActivation() override {}
    void openStoredAccount(const QString &accountID) override { calls << QStringLiteral("stored ") + accountID; }
    void storedAccountRead() override { calls << QStringLiteral("read"); }
    void settleLaunchStoreOpening() override {}

    TranscriptPersistenceWriter writer;
    // Holds the calls in the order they came, which lets a test check both what was asked and in
    // which sequence.
    QStringList calls;
    std::optional<SessionListing> shownListing;
    QString status;
    QStringList banners;
    // Empty until the account leaves, so a test can tell that no departure happened from each kind
    // of departure.
    std::optional<AccountDeparture> departure;
    bool recognising = false;
    bool importing = false;
    std::optional<QString> dataFailure;
};

// Builds the account on real services with only the window replaced, so sign-in goes through the
// backend, the keyring and the store.
class AccountRoomTest : public ViewModelTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes first, since the services are made from what it prepares.
        ViewModelTest::SetUp();
        m_services = makeServices();
        m_workspace = std::make_unique<RecordingWorkspace>(*m_services.store);
        // The account is given the services and the workspace by dereferencing their pointers, so
        // both have to outlive it.
        m_account = std::make_unique<Account>(
            Account::Services{*m_services.authenticationService, *m_services.accountKeychain, *m_services.store,
                              *m_services.creditService, *m_services.userDictionaryStore, clock()},
            *m_workspace);
    }
    void TearDown() override
    {
        // Taken down in the reverse order of building: the account goes while the workspace and
        // the services it was given still exist.
        m_account.reset();
        m_workspace.reset();
        ViewModelTest::TearDown();
    }

    // Signs in with the stand-in's demo account through the form; the form's error line, empty on
    // success.
    QString signIn()
    {
        m_account->presentAccountSheet(AccountMode::login);
        m_account->setAccountEmailInput(QStringLiteral("demo@example.com"));
        m_account->setAccountPasswordInput(QStringLiteral("password1234"));
        m_account->submitAccountForm();
        // Submitting returns before the backend has answered, so the form's error line is final
        // only once the request has ended.
        EXPECT_TRUE(waitUntil([&] { return !m_account->isAccountRequestRunning(); }));
        return m_account->accountErrorMessageText();
    }

    MainViewModelServices m_services;
    std::unique_ptr<RecordingWorkspace> m_workspace;
    std::unique_ptr<Account> m_account;
};

TEST_F(AccountRoomTest, SignInActivatesTheStoreOnItsOwnerAndHandsTheAccountToTheWorkspace)
{
    // Counts the signals from before the sign-in; the check below asks for at least one and leaves
    // open how many steps report a change.
    int changes = 0;
    QObject::connect(m_account.get(), &Account::authenticationChanged, [&] { ++changes; });
    ASSERT_EQ(signIn(), QString());

    // The sign-in is judged by three separate facts: the flag, the account's ID and an access
    // token held in memory.
    EXPECT_TRUE(m_account->isAuthenticated());
    EXPECT_EQ(m_account->currentAccountID(), QStringLiteral("user-demo"));
    EXPECT_TRUE(m_account->heldAccessToken().has_value());
    EXPECT_GE(changes, 1);
    // The workspace was emptied before the store changed account, the list read on the store's
    // owner came with the request to show the account's sessions, and the other rooms took the
    // account.
    EXPECT_EQ(m_workspace->calls,
              (QStringList{QStringLiteral("reset"), QStringLiteral("sessions"), QStringLiteral("data user-demo")}));
    // The listing is optional in the call, so this shows that the sessions had really been read
    // and that the workspace need not read them itself.
    ASSERT_TRUE(m_workspace->shownListing.has_value());
    EXPECT_EQ(m_workspace->status, QStringLiteral("ログインしました"));
    // The token it holds is handed out without asking the backend again.
    const auto token = awaitResult<AccountFlowResult<QString>>([&](auto done) { m_account->validAccessToken(done); });
    ASSERT_TRUE(token.ok());
    // The same token as the held one comes back, while a refresh would have brought another.
    EXPECT_EQ(token.value(), *m_account->heldAccessToken());
}

TEST_F(AccountRoomTest, AnAccountTheOtherRoomsCannotTakeLeavesItsReasonOnTheForm)
{
    // Set before signing in, so the backend accepts the password and only the last step, handing
    // over the account's data, fails.
    m_workspace->dataFailure = QStringLiteral("辞書ファイルを開けません");
    EXPECT_EQ(signIn(), QStringLiteral("辞書ファイルを開けません"));
    // Shows that the error came from the workspace: the sign-in got far enough to offer it the
    // account.
    EXPECT_TRUE(m_workspace->calls.contains(QStringLiteral("data user-demo")));
}

TEST_F(AccountRoomTest, SignOutAndDeletionWaitForWhatTheWorkspaceHasUnderWay)
{
    ASSERT_EQ(signIn(), QString());
    // Only the importing case shows this banner. A sign-out refused because of a recognition shows
    // none, so its expected list is empty.
    const QString importBanner = QStringLiteral("取り込み・翻訳が終わってからログアウトしてください。");
    struct Case {
        const char *name;
        bool recognising;
        bool importing;
        QStringList banners;
        // Deletion gives its reason as an error to the caller and not as a banner, so each case
        // needs an expectation of its own for it.
        AccountFlowError deletionError;
    };
    const QList<Case> cases{
        {"recognising", true, false, {}, AccountFlowError{ViewModelError::recognitionInProgress()}},
        {"importing or translating", false, true, {importBanner}, AccountFlowError{ViewModelError::accountDeletionBusy()}},
    };
    for (const Case &busy : cases) {
        // Both flags are set in each round, so the second case does not inherit the recognition of
        // the first.
        m_workspace->recognising = busy.recognising;
        m_workspace->importing = busy.importing;
        // Each case compares the whole list, so banners from the round before must not remain.
        m_workspace->banners.clear();
        m_account->logout();
        EXPECT_TRUE(m_account->isAuthenticated()) << busy.name;
        EXPECT_EQ(m_workspace->banners, busy.banners) << busy.name;
        const auto deleted =
            awaitResult<AccountFlowResult<std::monostate>>([&](auto done) { m_account->deleteAccount(done); });
        ASSERT_FALSE(deleted.ok()) << busy.name;
        // The error may hold no client error, in which case the pointer is null and the next line
        // could not follow it.
        ASSERT_NE(deleted.error().clientError(), nullptr) << busy.name;
        EXPECT_EQ(*deleted.error().clientError(), busy.deletionError) << busy.name;
        // A refused deletion must not leave the account marked as busy.
        EXPECT_FALSE(m_account->isAccountRequestRunning()) << busy.name;
    }

    // Nothing under way: the shown session is written, then the account leaves.
    m_workspace->recognising = false;
    m_workspace->importing = false;
    // Drops the entries of the sign-in, so the list checked below starts with the sign-out.
    m_workspace->calls.clear();
    const quint64 generation = m_account->authenticationGeneration();
    m_account->logout();
    ASSERT_TRUE(waitUntil([&] { return !m_account->isAuthenticated(); }));
    EXPECT_EQ(m_account->authenticationGeneration(), generation + 1);
    EXPECT_FALSE(m_account->currentAccountID().has_value());
    EXPECT_FALSE(m_account->heldAccessToken().has_value());
    // The save has to come before the reset, because after the reset the shown session is no
    // longer there to be written.
    EXPECT_EQ(m_workspace->calls, (QStringList{QStringLiteral("save"), QStringLiteral("reset")}));
    // The departure tells the other rooms that the account signed out and was not deleted.
    EXPECT_EQ(m_workspace->departure, AccountDeparture::signedOut);
    EXPECT_EQ(m_workspace->status, QStringLiteral("ログアウトしました"));
    EXPECT_TRUE(keyringItem(QStringLiteral("account-user")).isEmpty());
}

} // namespace account_room_test
} // namespace voxlane::test
