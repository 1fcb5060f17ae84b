// The longest stall of the window's thread during the account operations on a store of many
// sessions, through the real view model and main window (offscreen) against the backend's stand-in:
// deleting an account of 2,000 sessions from the account tab, signing out from it while the launch
// still reads a store of 3,000 sessions, and a token refresh that answers for another account
// while 3,000 sessions without an owner wait to be given one. Measured as bench_views_stalls
// measures (StallMeasure.h): the goal is 50 ms.

#include "BackendTestSupport.h"
#include "BenchLiveApp.h"
#include "RatioReporter.h"
#include "StallMeasure.h"

#include "views/account/DeleteAccountConfirmationView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/settings/AccountSettingsView.h"
#include "views/settings/SettingsWindow.h"
#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SessionSidebarView.h"

#include <benchmark/benchmark.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QMessageBox>

using namespace voxlane;
using namespace voxlane::bench;

namespace {

const int kSessions = isSmokeRun() ? 200 : 3'000;
const int kDeletedSessions = isSmokeRun() ? 200 : 2'000;
constexpr int kWait = 180'000;
const QString kOtherAccount = QStringLiteral("bench-other-account");

test::BackendStandin *standin = nullptr;

// The program signed in to the bench account, with `count` small sessions of `owner` (none: left
// without an owner by an earlier version) in its store.
struct AccountWindow {
    LiveApp app{false};

    explicit AccountWindow(int count, const std::optional<QString> &owner = kAccount)
    {
        standin->reset();
        standin->mergeState(
            {{QStringLiteral("accounts"), QJsonObject{{QStringLiteral("bench@example.com"),
                                                       QJsonObject{{QStringLiteral("id"), kAccount},
                                                                   {QStringLiteral("password"), QStringLiteral("password1234")},
                                                                   {QStringLiteral("emailVerified"), true}}}}},
             {QStringLiteral("refreshTokens"), QJsonObject{{QStringLiteral("bench-refresh-token"), kAccount}}}});
        writeSessions(count, owner);
    }
    void writeSessions(int count, const std::optional<QString> &owner, quint32 first = 100) const
    {
        for (int n = 0; n < count; ++n) {
            VoxlaneSession session = makeLiveSession(first + quint32(n), 3);
            session.ownerAccountID = owner;
            writeStoredSession(app.storeRoot(), session);
        }
    }
    MainContentView &content() const { return *qobject_cast<MainContentView *>(app.shell->mainWindow()->content()); }
    qsizetype listedCount() const { return content().sidebar()->model()->rows().size(); }
    AccountSettingsView *accountTab() const
    {
        app.shell->openSettings(VoxlaneSettingsSection::account);
        return qobject_cast<AccountSettingsView *>(app.shell->settingsWindow()->sectionTab(VoxlaneSettingsSection::account));
    }
    static bool click(QWidget *parent, const char *name)
    {
        auto *button = parent ? parent->findChild<QAbstractButton *>(QString::fromLatin1(name)) : nullptr;
        if (!button || !button->isEnabled())
            return false;
        button->click();
        return true;
    }
    // Launched and signed in, the list complete and settled.
    bool launch(qsizetype listed)
    {
        app.start();
        app.shell->mainWindow()->resize(1180, 780);
        app.shell->mainWindow()->show();
        if (!runEventsUntil(
                [&] {
                    return app.model->account().isAuthenticated() && !app.model->account().isRestoringAuthentication()
                           && !app.model->isOpeningStoreAtLaunch() && listedCount() >= listed;
                },
                kWait))
            return false;
        runEventsFor(500);
        return true;
    }
};

void BM_DeleteAccount(benchmark::State &state)
{
    for (auto _ : state) {
        AccountWindow window(kDeletedSessions);
        if (!window.launch(kDeletedSessions)) {
            state.SkipWithError("not launched");
            return;
        }
        AccountSettingsView *tab = window.accountTab();
        if (!tab || !AccountWindow::click(tab, "accountSettingsDelete") || !tab->deletionSheet()) {
            state.SkipWithError("no deletion sheet");
            return;
        }
        QPointer<DeleteAccountConfirmationView> sheet = tab->deletionSheet();
        if (auto *acknowledgement = sheet->findChild<QCheckBox *>(QStringLiteral("deleteAccountAcknowledgement")))
            acknowledgement->setChecked(true);
        runEventsFor(300); // the sheet drawn: what is measured is the deletion
        measure(state, [&] {
            return AccountWindow::click(sheet, "deleteAccountConfirm")
                   && runEventsUntil(
                       [&] { return !window.app.model->account().isAccountRequestRunning() && !window.app.model->account().isAuthenticated(); },
                       kWait);
        });
    }
}

void BM_SignOutDuringLaunch(benchmark::State &state)
{
    for (auto _ : state) {
        AccountWindow window(kSessions);
        window.app.start();
        window.app.shell->mainWindow()->resize(1180, 780);
        window.app.shell->mainWindow()->show();
        // Signed in, the store still being read.
        if (!runEventsUntil([&] { return window.app.model->account().isAuthenticated() && window.listedCount() > 0; }, kWait)) {
            state.SkipWithError("not signed in");
            return;
        }
        // The account tab open and drawn: what is measured is the sign-out.
        AccountSettingsView *tab = window.accountTab();
        runEventsFor(100);
        state.counters["listedAtSignOut"] = double(window.listedCount());
        measure(state, [&] {
            if (!tab || !AccountWindow::click(tab, "accountSettingsLogout") || !tab->logoutConfirmation())
                return false;
            for (QAbstractButton *choice : tab->logoutConfirmation()->buttons()) {
                if (choice->text() == QStringLiteral("ログアウト"))
                    choice->click();
            }
            return runEventsUntil(
                [&] { return !window.app.model->account().isAuthenticated() && !window.app.model->isOpeningStoreAtLaunch(); }, kWait);
        });
    }
}

void BM_RefreshForAnotherAccount(benchmark::State &state)
{
    for (auto _ : state) {
        AccountWindow window(0);
        // The launch's refresh gives a token that the program takes as run out three seconds
        // later (a minute before its end); the next refresh answers for the other account.
        const auto refreshAnswer = [](const QString &account, int lifetime) {
            return QJsonObject{{QStringLiteral("method"), QStringLiteral("POST")},
                               {QStringLiteral("path"), QStringLiteral("/auth/refresh")},
                               {QStringLiteral("status"), 200},
                               {QStringLiteral("json"),
                                QJsonObject{{QStringLiteral("accessToken"), test::makeAccessToken(account)},
                                            {QStringLiteral("refreshToken"), QStringLiteral("rt-") + account},
                                            {QStringLiteral("expiresIn"), lifetime},
                                            {QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), account},
                                                                                 {QStringLiteral("email"), account + QStringLiteral("@example.com")},
                                                                                 {QStringLiteral("emailVerified"), true}}}}}};
        };
        standin->script(refreshAnswer(kAccount, 63));
        standin->script(refreshAnswer(kOtherAccount, 3600));
        if (!window.launch(1) || window.app.model->account().currentAccountID() != kAccount) {
            state.SkipWithError("not launched as the bench account");
            return;
        }
        runEventsFor(3500);
        // Sessions without an owner, put there after the launch read the store: the other
        // account's activation reads each and makes it the owner.
        window.writeSessions(kSessions, std::nullopt, 10'000);
        std::optional<bool> answered;
        measure(state, [&] {
            window.app.model->account().validAccessToken([&](AccountFlowResult<QString> token) { answered = token.ok(); });
            return runEventsUntil(
                [&] {
                    return answered.has_value() && window.app.model->account().currentAccountID() == kOtherAccount
                           && window.app.model->activeSession() && window.listedCount() >= kSessions;
                },
                kWait);
        });
    }
}

} // namespace

BENCHMARK(BM_DeleteAccount)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_SignOutDuringLaunch)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_RefreshForAnotherAccount)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Voxlane"));
    QApplication::setApplicationName(QStringLiteral("Voxlane"));
    test::BackendStandin backend;
    if (!backend.start())
        return 1;
    standin = &backend;
    voxlane::bench::initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    standin = nullptr;
    return 0;
}
