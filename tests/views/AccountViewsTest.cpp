// The sign-in gate over and in place of window content, the account tab and the deletion sheet,
// against a real view model and the backend stand-in.

#include "AccountViewsTestSupport.h"
#include "LiveRunPlacement.h"

namespace voxlane::test {
namespace {

// The sheet is 48 lower than its container, held between 320 and 680. So 500 gives 452, 300 would
// give 252 and is raised to 320, and 900 would give 852 and is cut to 680. The containers 368 and
// 728 land exactly on the two limits. The sum is checked on the static function first and then on
// a shown gate.
TEST_F(AccountViewsTest, SheetHeightFollowsTheGate)
{
    struct Case {
        int container;
        int sheet;
    };
    for (const Case c : {Case{500, 452}, Case{300, 320}, Case{900, 680}, Case{368, 320}, Case{728, 680}})
        EXPECT_EQ(AuthenticationGateView::sheetHeight(c.container), c.sheet) << c.container;

    MainViewModel &model = launchAndRestore();
    AuthenticationGateView gate(model.account(), true, [] { return new QLabel(QStringLiteral("内容")); });
    gate.show();
    for (const Case c : {Case{500, 452}, Case{300, 320}, Case{900, 680}}) {
        gate.resize(1000, c.container);
        // The new size has to be worked through before the sheet is measured. Its width stays 560
        // inside the gate's 1000 while only the height follows.
        QCoreApplication::processEvents();
        EXPECT_EQ(gate.sheet()->size(), QSize(560, c.sheet)) << c.container;
    }
}

// The held token refresh keeps the view model restoring for as long as the test needs. Meanwhile
// neither kind of gate may show a form or call its content factory. After the release each factory
// runs once, which is why the gates are given functions and not finished widgets.
TEST_F(AccountViewsTest, WhileRestoringNoWindowBuildsItsContent)
{
    // Has to come before the launch, since the stored account is what the program tries to
    // restore.
    storeSignedInAccount();
    // Held until release is called with the same name. It is scripted before the launch because
    // the refresh goes out during the restore, and its answer carries the tokens and the user
    // needed to end up signed in.
    backend().script({{"method", "POST"}, {"path", "/auth/refresh"}, {"hold", "refresh"}, {"status", 200},
                      {"json", QJsonObject{{"accessToken", "at-1"}, {"refreshToken", "rt-2"}, {"expiresIn", 3600},
                                           {"user", QJsonObject{{"id", "user-demo"}, {"email", "demo@example.com"},
                                                                {"emailVerified", true}}}}}});
    MainViewModel &model = launch();
    // Stops the test here if the restore is already over, as the checks below would then say
    // nothing about this state.
    ASSERT_TRUE(model.account().isRestoringAuthentication());
    // Both counters are declared before the gates, whose factories hold references to them.
    int overBuilt = 0;
    int inPlaceBuilt = 0;
    AuthenticationGateView over(model.account(), true, [&] {
        ++overBuilt;
        return new QLabel(QStringLiteral("内容"));
    });
    AuthenticationGateView inPlace(model.account(), false, [&] {
        ++inPlaceBuilt;
        return new QLabel(QStringLiteral("内容"));
    });
    for (AuthenticationGateView *gate : {&over, &inPlace}) {
        gate->resize(600, 400);
        gate->show();
        EXPECT_EQ(gate->state(), AuthenticationGateView::State::restoring);
        EXPECT_EQ(gate->form(), nullptr);
        EXPECT_TRUE(child<QLabel>(*gate, "authenticationRestoringText")->isVisible());
    }
    // The panel exists already but stays hidden, so a person whose session is about to come back
    // is not asked to sign in.
    EXPECT_FALSE(over.sheet()->isVisible());
    saveArtifact(over, QStringLiteral("account-gate-restoring"));
    EXPECT_EQ(overBuilt + inPlaceBuilt, 0);

    backend().release(QStringLiteral("refresh"));
    ASSERT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
    ASSERT_TRUE(model.account().isAuthenticated());
    // Exactly 1 also rules out a second build during the change from restoring to signed in, which
    // would leave the window with two contents.
    EXPECT_EQ(overBuilt, 1);
    EXPECT_EQ(inPlaceBuilt, 1);
    EXPECT_TRUE(over.content()->isVisible());
    EXPECT_TRUE(inPlace.content()->isVisible());
    EXPECT_FALSE(over.sheet()->isVisible());
}

// Runs as one story from signed out through a failed login to a successful one, each part resting
// on the state the part before left. The main window has the panel over its content, while the
// settings and word windows have the form in its place. All gates share one account model, so what
// is typed, refused or accepted in one window has to show in the others.
TEST_F(AccountViewsTest, GateOverTheMainWindowAndInPlaceOfTheOtherWindows)
{
    ApplicationShell &shell = startShell();
    MainWindow &main = *shell.mainWindow();
    main.resize(1180, 780);
    auto *content = new QLineEdit;
    content->setObjectName(QStringLiteral("transcriptStandIn"));
    main.setContent(content);
    AuthenticationGateView *mainGate = gateOf(&main);
    ASSERT_NE(mainGate, nullptr);
    EXPECT_EQ(mainGate->state(), AuthenticationGateView::State::signedOut);
    // The content stays visible but cannot be used; the panel over it has no way to close it.
    EXPECT_TRUE(content->isVisible());
    // Visible and disabled are separate checks: the panel leaves the content in sight, so
    // disabling is what keeps it from being used.
    EXPECT_FALSE(content->isEnabled());
    EXPECT_FALSE(main.toolbar()->isEnabled());
    EXPECT_TRUE(mainGate->sheet()->isVisible());
    AccountAuthenticationForm *sheetForm = mainGate->form();
    ASSERT_NE(sheetForm, nullptr);
    EXPECT_TRUE(sheetForm->options().requiresAuthentication);
    EXPECT_TRUE(child<QLabel>(*sheetForm, "accountHeadline")->isVisible());
    // These two buttons must not exist at all, instead of being merely hidden: findChild returns
    // null only when there is no match.
    EXPECT_EQ(sheetForm->findChild<QPushButton *>(QStringLiteral("accountCancel")), nullptr);
    EXPECT_EQ(sheetForm->findChild<QPushButton *>(QStringLiteral("accountClose")), nullptr);
    EXPECT_EQ(field(*sheetForm, "accountEmailField")->placeholderText(), QStringLiteral("name@example.com"));
    // Each appearance prepares the form for registration.
    EXPECT_EQ(m_viewModel->account().accountMode(), AccountMode::registerAccount);
    EXPECT_EQ(button(*sheetForm, "accountSubmit")->text(), QStringLiteral("アカウント作成"));
    // Escape has no effect here, in contrast to the closable account sheet, since the window is of
    // no use before a sign-in.
    QTest::keyClick(field(*sheetForm, "accountEmailField"), Qt::Key_Escape);
    EXPECT_TRUE(mainGate->sheet()->isVisible());
    saveArtifact(main, QStringLiteral("account-gate-main-register"));

    // Settings and word windows show the form in place of their content.
    shell.openSettings();
    SettingsWindow &settings = *shell.settingsWindow();
    AuthenticationGateView *settingsGate = gateOf(&settings);
    ASSERT_NE(settingsGate, nullptr);
    EXPECT_FALSE(settings.tabs()->isVisible());
    ASSERT_NE(settingsGate->form(), nullptr);
    // The option is on for the panel over the main window and off here, where the
    // authenticationIntro label stands in the window beside the form.
    EXPECT_FALSE(settingsGate->form()->options().requiresAuthentication);
    EXPECT_TRUE(child<QLabel>(settings, "authenticationIntro")->isVisible());
    EXPECT_EQ(settings.size(), QSize(680, 520));
    shell.openUserDictionaryWindow();
    AuthenticationGateView *wordsGate = gateOf(shell.userDictionaryWindow());
    ASSERT_NE(wordsGate, nullptr);
    EXPECT_EQ(wordsGate->state(), AuthenticationGateView::State::signedOut);
    EXPECT_FALSE(shell.userDictionaryWindow()->contentHost()->isVisible());

    // Several forms show one state: typing in one shows in the other.
    AccountAuthenticationForm &inline_ = *settingsGate->form();
    click(button(inline_, "accountModeLogin"));
    type(field(inline_, "accountEmailField"), QStringLiteral("demo@example.com"));
    EXPECT_EQ(field(*sheetForm, "accountEmailField")->text(), QStringLiteral("demo@example.com"));
    // The mode is shared as well: choosing login in the settings window changes the submit button
    // of the panel over the main window.
    EXPECT_EQ(button(*sheetForm, "accountSubmit")->text(), QStringLiteral("ログイン"));
    saveArtifact(settings, QStringLiteral("account-gate-settings-login"));

    // A wrong password: the backend's message in the error banner, nothing else changes.
    type(field(inline_, "accountPasswordField"), QStringLiteral("wrong-password"));
    EXPECT_EQ(field(inline_, "accountPasswordField")->echoMode(), QLineEdit::Password);
    QTest::keyClick(field(inline_, "accountPasswordField"), Qt::Key_Return);
    // Checked straight after the key press, while the request is open. The submit button and the
    // fields are off for that time, so the request cannot be sent twice or its address changed
    // under it.
    EXPECT_TRUE(m_viewModel->account().isAccountRequestRunning());
    EXPECT_FALSE(button(inline_, "accountSubmit")->isEnabled());
    EXPECT_FALSE(field(inline_, "accountEmailField")->isEnabled());
    EXPECT_EQ(child<QLabel>(inline_, "accountRequestText")->text(), QStringLiteral("ログイン中…"));
    ASSERT_TRUE(waitForRequest());
    EXPECT_EQ(bannerText(inline_, "accountErrorBanner"), QStringLiteral("メールアドレスまたはパスワードが正しくありません。"));
    EXPECT_EQ(bannerText(*sheetForm, "accountErrorBanner"), QStringLiteral("メールアドレスまたはパスワードが正しくありません。"));
    EXPECT_FALSE(m_viewModel->account().isAuthenticated());
    saveArtifact(main, QStringLiteral("account-gate-main-error"));

    // The right one, from the settings window: every gate opens.
    type(field(inline_, "accountPasswordField"), QStringLiteral("password1234"));
    // Only the password was typed again. The address of the failed attempt has to be still in
    // place for this login to succeed.
    click(button(inline_, "accountSubmit"));
    ASSERT_TRUE(waitForRequest());
    ASSERT_TRUE(m_viewModel->account().isAuthenticated());
    QCoreApplication::processEvents();
    EXPECT_EQ(mainGate->state(), AuthenticationGateView::State::signedIn);
    EXPECT_FALSE(mainGate->sheet()->isVisible());
    EXPECT_TRUE(content->isEnabled());
    EXPECT_TRUE(main.toolbar()->isEnabled());
    EXPECT_TRUE(settings.tabs()->isVisible());
    EXPECT_TRUE(shell.userDictionaryWindow()->contentHost()->isVisible());
    // The gate drops its form on sign-in, so sheetForm, and likewise inline_ of the settings
    // window, must not be used after this point.
    EXPECT_EQ(mainGate->form(), nullptr);
}

TEST_F(AccountViewsTest, TheSignInPanelNeverHoldsUpQuitting)
{
    ApplicationShell &shell = startShell();
    ASSERT_TRUE(gateOf(shell.mainWindow())->sheet()->isVisible());
    shell.lifecycle().requestQuit();
    QCoreApplication::processEvents();
    // Exactly 1: the quit goes through at once, though nobody signed in and the panel has no
    // button to close it, and it is not carried out twice.
    EXPECT_EQ(m_terminations, 1);
}

// Sets up a balance, compares the rows and totals the tab makes of it, then checks its buttons.
// The expected rows depend on the grants' values, so a change to one of them has to be carried
// through to the lists below.
TEST_F(AccountViewsTest, AccountTabListsTheTimeOfTheAccount)
{
    // Each grant meets a different rule. b has a blank label and a no label, so both take the
    // title of their type; the label of c is trimmed. d has nothing left and gets no row, though
    // it expires first. e never expires and is not bought, so its 5 minutes join the purchased 60.
    // f is bought time without expiry, and its 15 minutes are not added again, or the total would
    // read 80 minutes instead of 65.
    setBalance({{"availableMilliseconds", 9'000'000},
                {"expiringMilliseconds", 5'400'000},
                {"purchasedMilliseconds", 3'600'000},
                {"grants", QJsonArray{
                     QJsonObject{{"id", "b"}, {"type", "campaign"}, {"label", "  "}, {"remainingMilliseconds", 600'000},
                                 {"expiresAt", "2099-03-01T00:00:00Z"}},
                     QJsonObject{{"id", "a"}, {"type", "adjustment"}, {"remainingMilliseconds", 1'200'000},
                                 {"expiresAt", "2099-03-01T00:00:00Z"}},
                     QJsonObject{{"id", "c"}, {"type", "monthlyFree"}, {"label", " 今月の無料時間 "},
                                 {"remainingMilliseconds", 1'800'000}, {"expiresAt", "2099-01-01T00:00:00Z"}},
                     QJsonObject{{"id", "d"}, {"type", "campaign"}, {"remainingMilliseconds", 0},
                                 {"expiresAt", "2098-01-01T00:00:00Z"}},
                     QJsonObject{{"id", "e"}, {"type", "campaign"}, {"remainingMilliseconds", 300'000}},
                     QJsonObject{{"id", "f"}, {"type", "purchased"}, {"remainingMilliseconds", 900'000}},
                 }}});
    ApplicationShell &shell = startShell(true);
    // A value alone is not enough, as a further load could still be running. It would change the
    // tab while it is read and upset the request count taken further down.
    ASSERT_TRUE(waitUntil([&] { return m_viewModel->usageBalance().creditBalance().has_value() && !m_viewModel->usageBalance().isCreditBalanceLoading(); }));
    shell.openSettings(VoxlaneSettingsSection::account);
    SettingsWindow &settings = *shell.settingsWindow();
    auto *tab = qobject_cast<AccountSettingsView *>(settings.sectionTab(VoxlaneSettingsSection::account));
    ASSERT_NE(tab, nullptr);
    QCoreApplication::processEvents();
    EXPECT_EQ(child<QLabel>(*tab, "accountSettingsEmail")->text(), QStringLiteral("demo@example.com"));
    EXPECT_TRUE(child(*tab, "accountSettingsVerified")->isVisible());
    EXPECT_FALSE(child(*tab, "accountSettingsOffline")->isVisible());
    EXPECT_FALSE(child(*tab, "accountSettingsKind")->isVisible());

    QStringList rows;
    for (QWidget *row : child(*tab, "accountSettingsBreakdown")->findChildren<QWidget *>(QStringLiteral("accountGrantRow")))
        rows.append(row->accessibleName());
    // Sorted by expiry: c ends in January and comes first. a and b end at the same moment, and a
    // stands before b although the backend lists them the other way round.
    EXPECT_EQ(rows, (QStringList{"今月の無料時間", "特別付与", "キャンペーン"}));
    QStringList times;
    for (QLabel *time : tab->findChildren<QLabel *>(QStringLiteral("accountGrantTime")))
        times.append(time->text());
    // In the same order as the titles: 1,800,000 ms are 30 minutes, 1,200,000 are 20 and 600,000
    // are 10.
    EXPECT_EQ(times, (QStringList{"30分", "20分", "10分"}));
    // Bought time plus the grants without expiry that are not bought: 60 + 5 minutes.
    EXPECT_EQ(child<QLabel>(*tab, "accountPurchasedTime")->text(), QStringLiteral("1時間5分"));
    // Only the ending is compared, because the date before it depends on the time zone and locale
    // of the machine.
    EXPECT_TRUE(tab->findChild<QLabel *>(QStringLiteral("accountGrantExpiry"))->text().endsWith(QStringLiteral("まで")));
    EXPECT_TRUE(child(*tab, "accountSettingsCharge")->isVisible());
    QStringList products;
    for (QPushButton *product : tab->findChildren<QPushButton *>(QStringLiteral("accountProduct")))
        products.append(product->accessibleName());
    QStringList offered;
    for (const CreditPurchaseProduct &product : m_viewModel->account().serviceConfiguration().products)
        offered.append(product.durationText() + QLatin1Char(' ') + product.priceText());
    // Two empty lists would compare equal, so without this check the comparison would pass with no
    // product on offer.
    ASSERT_FALSE(offered.isEmpty());
    EXPECT_EQ(products, offered);
    saveArtifact(settings, QStringLiteral("account-tab-signed-in"));

    // The remaining-time refresh asks the backend again.
    const qsizetype loads = backend().requests(QStringLiteral("/credits/balance")).size();
    // The requests were counted just before this press, as starting up has already loaded the
    // balance. The wait looks for exactly one more.
    click(button(*tab, "accountSettingsRefresh"));
    ASSERT_TRUE(waitUntil([&] { return backend().requests(QStringLiteral("/credits/balance")).size() == loads + 1; }));

    // While a live recognition runs, neither sign-out nor deletion can be chosen.
    LiveRecognitionContext context;
    context.sessionID = QUuid::createUuid();
    placeLiveRun(*m_viewModel, context);
    // The run was placed in the view model directly, so its change is announced by hand for the
    // tab to look at it again.
    emit m_viewModel->recognitionActivityChanged();
    EXPECT_FALSE(button(*tab, "accountSettingsLogout")->isEnabled());
    EXPECT_FALSE(button(*tab, "accountSettingsDelete")->isEnabled());
}

// Two special accounts show their kind and offer no purchase. With a balance that failed to load
// the kind is unknown, so its row stays hidden, the purchase stays on offer and the error text
// appears. Each pass resets the backend, stores the account, launches a new view model and clears
// the credentials at its end, so that no case sees the state of the one before.
TEST_F(AccountViewsTest, SpecialAccountsAndAMissingBalance)
{
    struct Case {
        const char *name;
        QJsonObject balance; // empty: the balance cannot be loaded
        const char *kind;    // nullptr: no kind row
        bool showsCharge;
    };
    // The shared base has no time and no grants, which leaves the breakdown nothing to list. The
    // copies below add only the flags that make an account special.
    const QJsonObject none{{"availableMilliseconds", 0}, {"expiringMilliseconds", 0}, {"purchasedMilliseconds", 0},
                           {"grants", QJsonArray()}};
    QJsonObject unlimited = none;
    unlimited.insert(QStringLiteral("isUnlimited"), true);
    QJsonObject corporate = none;
    corporate.insert(QStringLiteral("isCorporate"), true);
    // The limit is reached and the kind row still has to stay, with no purchase offered: running
    // out does not turn a corporate account into an ordinary one.
    corporate.insert(QStringLiteral("usageAllowed"), false);
    const Case cases[] = {
        {"unlimited", unlimited, "招待ユーザー", false},
        {"corporate at its limit", corporate, "法人向けで利用", false},
        {"no balance", QJsonObject(), nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Has to come before the answers are set up below, since a reset after them would take
        // them away again.
        backend().reset();
        // An empty object is the table's sign for a balance that cannot be loaded, which is
        // scripted as a 500 with a message.
        if (c.balance.isEmpty()) {
            backend().script({{"method", "GET"}, {"path", "/credits/balance"}, {"status", 500},
                              {"json", envelope("INTERNAL", "残り時間を取得できませんでした。")}});
        } else {
            setBalance(c.balance);
        }
        storeSignedInAccount();
        MainViewModel &model = launchAndRestore();
        ASSERT_TRUE(model.account().isAuthenticated());
        // Waits for a value or an error. In the failing case no value ever comes, and waiting for
        // it alone would run into the timeout.
        ASSERT_TRUE(waitUntil([&] {
            return (model.usageBalance().creditBalance().has_value() || model.usageBalance().creditBalanceError().has_value())
                && !model.usageBalance().isCreditBalanceLoading();
        }));
        // Lives for one pass only, so it is destroyed before the next pass launches another view
        // model.
        AccountSettingsView tab(model, [] {});
        tab.resize(680, 480);
        tab.show();
        EXPECT_EQ(child(tab, "accountSettingsKind")->isVisible(), c.kind != nullptr);
        if (c.kind) {
            EXPECT_EQ(child<PhosphorIconLabel>(tab, "accountSettingsKind")->title(), QString::fromUtf8(c.kind));
        }
        // The expected text comes from the view model, with 未取得 where it has no status text to
        // give.
        EXPECT_EQ(child<QLabel>(tab, "accountSettingsRemaining")->text(),
                  model.usageBalance().creditStatusText().value_or(QStringLiteral("未取得")));
        EXPECT_FALSE(child(tab, "accountSettingsBreakdown")->isVisible());
        EXPECT_EQ(child(tab, "accountSettingsCharge")->isVisible(), c.showsCharge);
        auto *error = child<QLabel>(tab, "accountSettingsBalanceError");
        EXPECT_EQ(error->isVisible(), c.balance.isEmpty());
        if (c.balance.isEmpty()) {
            EXPECT_EQ(error->text(), model.usageBalance().creditBalanceErrorText());
        }
        // Blanks become hyphens for the artifact's name, so the second case is saved as
        // account-tab-corporate-at-its-limit.
        saveArtifact(tab, QStringLiteral("account-tab-") + QString::fromUtf8(c.name).replace(QLatin1Char(' '), QLatin1Char('-')));
        (void)AccountKeychainStore(SystemKeychain::shared(), m_clock, m_keychainService).clearStoredCredentials();
    }
}

// A label wins over the type's title only if something is left after trimming: the blanks and the
// lone line break fall back to the type, while 春の特典 loses its surrounding white space and is used.
// The type other falls back to a general title.
TEST_F(AccountViewsTest, GrantTitlesAndExpiryTexts)
{
    struct Case {
        const char *type;
        // Optional, because a missing label and a blank one are different inputs that have to give
        // the same kind of title.
        std::optional<QString> label;
        const char *title;
    };
    const Case cases[] = {
        {"monthlyFree", std::nullopt, "毎月の無料時間"}, {"campaign", QStringLiteral("  "), "キャンペーン"},
        {"adjustment", QStringLiteral("\n"), "特別付与"},   {"purchased", std::nullopt, "期限付き購入分"},
        {"other", std::nullopt, "期限付き時間"},          {"campaign", QStringLiteral(" 春の特典\n"), "春の特典"},
    };
    for (const Case &c : cases) {
        CreditGrantBalance grant;
        grant.type = QString::fromUtf8(c.type);
        grant.label = c.label;
        EXPECT_EQ(AccountSettingsView::grantTitle(grant), QString::fromUtf8(c.title)) << c.type;
    }
    // Converted to local time, and the expected text is made from that same value, so the test
    // holds in every time zone. In UTC the two texts are 2026/03/05 07:04 and 03/05/2026 07:04,
    // where single-digit parts show that zeros are filled in.
    const QDateTime date = QDateTime(QDate(2026, 3, 5), QTime(7, 4), Qt::UTC).toLocalTime();
    EXPECT_EQ(AccountSettingsView::expiryDateText(date, QLocale(QLocale::Japanese, QLocale::Japan)),
              date.toString(QStringLiteral("yyyy/MM/dd HH:mm")));
    // The locale decides the order of year, month and day only. The 24-hour clock stays, even for
    // the United States.
    EXPECT_EQ(AccountSettingsView::expiryDateText(date, QLocale(QLocale::English, QLocale::UnitedStates)),
              date.toString(QStringLiteral("MM/dd/yyyy HH:mm")));
}

// Asks to sign out twice, first to cancel and then to confirm, so that the second round starts
// from an account and a settings window that the first left alone. Afterwards the main window
// stays open under the sign-in panel.
TEST_F(AccountViewsTest, SignOutFromTheAccountTab)
{
    ApplicationShell &shell = startShell(true);
    shell.openSettings(VoxlaneSettingsSection::account);
    SettingsWindow &settings = *shell.settingsWindow();
    auto *tab = qobject_cast<AccountSettingsView *>(settings.sectionTab(VoxlaneSettingsSection::account));
    ASSERT_NE(tab, nullptr);

    click(button(*tab, "accountSettingsLogout"));
    QMessageBox *confirmation = tab->logoutConfirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->text(), QStringLiteral("ログアウトしますか？"));
    saveArtifact(*confirmation, QStringLiteral("account-logout-confirmation"));
    // "キャンセル" does nothing.
    for (QAbstractButton *choice : confirmation->buttons()) {
        // Found by its text and not by its place, as the order of buttons in a message box differs
        // between platforms.
        if (choice->text() == QStringLiteral("キャンセル"))
            click(choice);
    }
    QCoreApplication::processEvents();
    EXPECT_TRUE(m_viewModel->account().isAuthenticated());
    EXPECT_TRUE(settings.isVisible());

    click(button(*tab, "accountSettingsLogout"));
    // Fetched again after the second press, since the box from the first press has been answered
    // and its pointer may no longer be good.
    confirmation = tab->logoutConfirmation();
    ASSERT_NE(confirmation, nullptr);
    for (QAbstractButton *choice : confirmation->buttons()) {
        if (choice->text() == QStringLiteral("ログアウト"))
            click(choice);
    }
    ASSERT_TRUE(waitUntil([&] { return !m_viewModel->account().isAuthenticated(); })); // once the keychain let go
    // The settings window closes with the sign-out while the main window stays. This differs from
    // a deletion, after which the settings window remains open with the sign-in form.
    EXPECT_FALSE(settings.isVisible());
    MainWindow &main = *shell.mainWindow();
    EXPECT_TRUE(main.isVisible());
    AuthenticationGateView *gate = gateOf(&main);
    EXPECT_TRUE(gate->sheet()->isVisible());
    // A new appearance of the panel starts in registration, even for a person who was signed in a
    // moment ago.
    EXPECT_EQ(m_viewModel->account().accountMode(), AccountMode::registerAccount);
}

// Goes through three outcomes in order: a cancelled sheet, a deletion the backend refuses and one
// that succeeds. The refused attempt leaves the sheet ticked and ready, and the last attempt
// depends on that, as it presses the button without ticking again.
TEST_F(AccountViewsTest, DeletionThroughTheDeletionSheet)
{
    ApplicationShell &shell = startShell(true);
    shell.openSettings(VoxlaneSettingsSection::account);
    SettingsWindow &settings = *shell.settingsWindow();
    auto *tab = qobject_cast<AccountSettingsView *>(settings.sectionTab(VoxlaneSettingsSection::account));
    ASSERT_NE(tab, nullptr);
    // Cancelled, the sheet goes; opened again, it starts afresh.
    click(button(*tab, "accountSettingsDelete"));
    // Held in a QPointer, which becomes null when the sheet is destroyed. The wait below uses that
    // to tell a destroyed sheet from one that is merely hidden.
    QPointer<DeleteAccountConfirmationView> cancelled = tab->deletionSheet();
    ASSERT_NE(cancelled, nullptr);
    // Ticked before cancelling so that a sheet used again would give itself away: the next one has
    // to open unticked, with its button off.
    tick(child<QCheckBox>(*cancelled, "deleteAccountAcknowledgement"));
    QTest::keyClick(cancelled, Qt::Key_Escape);
    EXPECT_FALSE(cancelled->isVisible());
    // Escape hides the sheet at once, but its destruction may need the event loop, so it is waited
    // for.
    ASSERT_TRUE(waitUntil([&] { return cancelled.isNull(); }));
    click(button(*tab, "accountSettingsDelete"));
    QPointer<DeleteAccountConfirmationView> sheet = tab->deletionSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_EQ(sheet->width(), 500);
    QPushButton *remove = button(*sheet, "deleteAccountConfirm");
    auto *acknowledgement = child<QCheckBox>(*sheet, "deleteAccountAcknowledgement");
    EXPECT_FALSE(remove->isEnabled());
    tick(acknowledgement);
    EXPECT_TRUE(remove->isEnabled());
    tick(acknowledgement);
    EXPECT_FALSE(remove->isEnabled());
    // Left ticked for the deletion below, after one round of on and off has shown that the button
    // follows the checkbox both ways.
    tick(acknowledgement);
    // The consequences wrap inside the sheet.
    for (QLabel *line : sheet->findChildren<QLabel *>(QStringLiteral("deleteAccountConsequence")))
        EXPECT_LE(line->geometry().right(), sheet->width() - 24);

    // A failure shows the backend's message under the checkbox; the sheet stays, ticked.
    backend().script({{"method", "DELETE"}, {"path", "/me"}, {"delaySeconds", 0.3}, {"status", 500},
                      {"json", envelope("INTERNAL", "削除できませんでした。")}});
    click(remove);
    // The scripted delay of 0.3 seconds holds the request open here. During it both buttons are
    // off and Escape is refused, so the sheet cannot go before the answer that it has to show.
    ASSERT_TRUE(m_viewModel->account().isAccountRequestRunning());
    EXPECT_FALSE(remove->isEnabled());
    EXPECT_FALSE(button(*sheet, "deleteAccountCancel")->isEnabled());
    QTest::keyClick(sheet, Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    ASSERT_TRUE(waitForRequest());
    EXPECT_EQ(sheet->errorMessage(), QStringLiteral("削除できませんでした。"));
    EXPECT_TRUE(child(*sheet, "deleteAccountError")->isVisible());
    EXPECT_TRUE(sheet->hasAcknowledgedEverything());
    EXPECT_TRUE(remove->isEnabled());
    saveArtifact(*sheet, QStringLiteral("account-deletion-failed"));

    // The second attempt deletes: the sheet goes with the signed-in content, the settings window
    // shows the sign-in form.
    click(remove);
    ASSERT_TRUE(waitForRequest());
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_viewModel->account().isAuthenticated());
    EXPECT_TRUE(m_viewModel->statusLine().text().startsWith(QStringLiteral("アカウントを削除しました。")));
    // The sheet may be hidden or already destroyed by now. The null check has to come first, as
    // the pointer cannot be followed once the sheet is gone.
    EXPECT_TRUE(sheet.isNull() || !sheet->isVisible());
    EXPECT_FALSE(settings.tabs()->isVisible());
    ASSERT_NE(gateOf(&settings)->form(), nullptr);
    EXPECT_TRUE(gateOf(&settings)->form()->isVisible());
    // The account tab behind the gate builds no form of its own for nobody to see.
    QCoreApplication::processEvents();
    EXPECT_EQ(tab->form(), nullptr);
    saveArtifact(settings, QStringLiteral("account-gate-settings-after-deletion"));
}

// Here the tab stands alone with no gate in front of it, so it has to bring up the sign-in form
// itself. Behind the closed gate of the settings window it builds none.
TEST_F(AccountViewsTest, SignedOutAccountTabShowsTheForm)
{
    MainViewModel &model = launchAndRestore();
    // Set to login first, so that finding registerAccount below shows that the tab's appearance
    // changed the mode.
    model.account().setAccountMode(AccountMode::login);
    AccountSettingsView tab(model, [] {});
    tab.resize(680, 480);
    tab.show();
    ASSERT_NE(tab.form(), nullptr);
    EXPECT_TRUE(tab.form()->isVisible());
    EXPECT_EQ(model.account().accountMode(), AccountMode::registerAccount);
    // The form keeps the 430 of the account sheet instead of stretching to the tab's 680.
    EXPECT_EQ(tab.form()->width(), 430);
    saveArtifact(tab, QStringLiteral("account-tab-signed-out"));
}

} // namespace
} // namespace voxlane::test
