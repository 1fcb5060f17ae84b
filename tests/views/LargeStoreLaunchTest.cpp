// The launch on a store of many sessions: the window comes up while the store is read on a worker,
// the sidebar then lists every session, and the store's maintenance runs afterwards with the same
// outcome as at construction. Signing in to an account with many sessions, a token refresh that
// answers for another account with many sessions, and deleting an account with many sessions read
// and remove the store's files off the window's thread as well. The window's event loop keeps
// running meanwhile.

#include "EventLoopStallDetector.h"
#include "AccountViewsTestSupport.h"
#include "ViewsTestSupport.h"

#include "model/SessionStore.h"
#include "views/mainwindow/MainContentView.h"
#include "views/account/AuthenticationGateView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SessionSidebarView.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListView>
#include <QTest>

namespace voxlane::test {
namespace {

// The start should stall the window for less than 50 ms; kStallBound leaves room for a loaded
// machine (the figure is in the test's output).

// Whether a thread of this process runs under the name.
bool threadRuns(const QByteArray &name)
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
            return true;
    }
    return false;
}

class LargeStoreLaunchTest : public ShellTest
{
protected:
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    QString folderOf(const QUuid &id) const { return sessionsFolder() + QLatin1Char('/') + formatStoredUuid(id); }

    // A session of the account (none: ownerless, as an earlier version left it) with a few
    // utterances and one input, written as the store writes it.
    VoxlaneSession writeSession(int n, const std::optional<QString> &accountID = QStringLiteral("user-demo"))
    {
        m_clock.shiftDate(std::chrono::seconds(1));
        VoxlaneSession session = makeStoredSession(QStringLiteral("会議 %1").arg(n), accountID.value_or(QString()));
        session.ownerAccountID = accountID;
        InputConfiguration input;
        input.id = uuid(1);
        session.inputs = {input};
        for (quint32 i = 1; i <= 3; ++i)
            session.transcripts.append(utterance(i, QStringLiteral("発話 %1").arg(i), i * 1000, i * 1000 + 800,
                                                 session.createdAt));
        const StoredJsonResult text = encodeSession(session);
        EXPECT_TRUE(text.ok());
        writeFile(folderOf(session.id) + QStringLiteral("/session.json"), text.value());
        return session;
    }
};

TEST_F(LargeStoreLaunchTest, TheWindowComesUpThenTheWholeListAndTheStoreIsMaintainedAfterwards)
{
    storeSignedInAccount();
    QList<VoxlaneSession> sessions;
    for (int n = 0; n < 1000; ++n)
        sessions.append(writeSession(n));

    // One document as an earlier version left it (an input without its recognition language), a
    // recording file no document names, and what a crash left of an unfinished recording.
    const VoxlaneSession &old = sessions.at(500);
    const QString oldPath = folderOf(old.id) + QStringLiteral("/session.json");
    {
        QFile file(oldPath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QJsonObject document = QJsonDocument::fromJson(file.readAll()).object();
        QJsonArray inputs = document.value(QStringLiteral("inputs")).toArray();
        QJsonObject input = inputs.at(0).toObject();
        input.remove(QStringLiteral("recognitionLanguage"));
        inputs.replace(0, input);
        document.insert(QStringLiteral("inputs"), inputs);
        file.close();
        writeFile(oldPath, QJsonDocument(document).toJson());
    }
    const QString unreferenced = folderOf(sessions.at(10).id) + QStringLiteral("/audio/left-over.m4a");
    const QString partial = folderOf(sessions.at(10).id) + QStringLiteral("/audio/run.partial.m4a");
    writeFile(unreferenced, "audio");
    writeFile(partial, "audio");
    {
        // Both left by an earlier run.
        for (const QString &path : {unreferenced, partial}) {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600),
                                         QFileDevice::FileModificationTime));
        }
    }
    // The account's remembered session.
    const VoxlaneSession &remembered = sessions.at(123);
    writeFile(sessionsFolder() + QStringLiteral("/account-current-sessions.json"),
              QJsonDocument(QJsonObject{{QStringLiteral("user-demo"), formatStoredUuid(remembered.id)}})
                  .toJson(QJsonDocument::Compact));

    MainViewModelServices services = makeServices();
    services.store = std::make_unique<SessionStore>(sessionsFolder(), dataFolder() + QStringLiteral("/SessionsV3"),
                                                    true, clock(), SessionStoreMaintenance::deferred);
    MainViewModel &model = launch(std::move(services));
    m_shell = std::make_unique<ApplicationShell>(model, m_updates);
    m_shell->lifecycle().terminate = [this] { ++m_terminations; };
    m_shell->start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_shell->mainWindow()));
    // From the first frame on, while the sessions are listed, the remembered one is opened and
    // the store is maintained.
    EventLoopStallDetector stalls;
    stalls.start();

    auto &content = *qobject_cast<MainContentView *>(m_shell->mainWindow()->content());
    const SessionListModel &list = *content.sidebar()->model();
    EXPECT_TRUE(waitUntil([&] { return list.rows().size() == 1000; }, std::chrono::seconds(60)))
        << list.rows().size();
    EXPECT_TRUE(waitUntil([&] { return model.activeSession() && model.activeSession()->id == remembered.id; }));
    // Newest first, as the complete list orders them.
    EXPECT_EQ(list.rows().first().summary->id, sessions.last().id);
    EXPECT_EQ(list.rows().last().summary->id, sessions.first().id);
    EXPECT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
    EXPECT_EQ(model.sessionSummaries().size(), 1000);

    // The maintenance: the language filled in, the unnamed file removed. The unfinished one is
    // kept by the maintenance, and removed by the recovery of recordings, as it belongs to no
    // recording of its session.
    EXPECT_TRUE(waitUntil([] { return !threadRuns("store-opening"); }, std::chrono::seconds(60)));
    stalls.stop();
    stalls.report("start with 1,000 stored sessions, from the first frame");
    EXPECT_LT(stalls.longestGap(), kStallBound);
    EXPECT_FALSE(QFile::exists(unreferenced));
    EXPECT_TRUE(waitUntil([&] { return !QFile::exists(partial); }));
    QFile file(oldPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject backfilled = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(backfilled.value(QStringLiteral("inputs")).toArray().at(0).toObject().value(
                  QStringLiteral("recognitionLanguage")),
              QJsonValue(QStringLiteral("ja")));
    // Every session still opens as it was stored.
    EXPECT_EQ(openStore()->loadSession(sessions.at(500).id).value().title, sessions.at(500).title);
}

TEST_F(LargeStoreLaunchTest, SigningInToAnAccountWithManySessionsListsThemWithoutFreezingTheWindow)
{
    // Signed out at launch; the account's sessions are on disk.
    constexpr int kSessions = 3000;
    QList<VoxlaneSession> sessions;
    for (int n = 0; n < kSessions; ++n)
        sessions.append(writeSession(n));
    const VoxlaneSession &remembered = sessions.at(123);
    writeFile(sessionsFolder() + QStringLiteral("/account-current-sessions.json"),
              QJsonDocument(QJsonObject{{QStringLiteral("user-demo"), formatStoredUuid(remembered.id)}})
                  .toJson(QJsonDocument::Compact));
    startShell();
    MainWindow &window = *m_shell->mainWindow();
    window.resize(1180, 780);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    ASSERT_FALSE(m_viewModel->account().isAuthenticated());
    AuthenticationGateView *gate = window.findChild<AuthenticationGateView *>();
    ASSERT_NE(gate, nullptr);
    ASSERT_NE(gate->form(), nullptr);
    AccountAuthenticationForm &form = *gate->form();
    click(button(form, "accountModeLogin"));
    type(field(form, "accountEmailField"), QStringLiteral("demo@example.com"));
    type(field(form, "accountPasswordField"), QStringLiteral("password1234"));

    EventLoopStallDetector stalls;
    stalls.start();
    click(button(form, "accountSubmit"));
    auto &content = *qobject_cast<MainContentView *>(window.content());
    const SessionListModel &list = *content.sidebar()->model();
    ASSERT_TRUE(waitUntil([&] { return !m_viewModel->account().isAccountRequestRunning(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(waitUntil([&] {
        return m_viewModel->activeSession() && m_viewModel->activeSession()->id == remembered.id
            && list.rows().size() == kSessions;
    }, std::chrono::seconds(120))) << list.rows().size();
    stalls.stop();
    stalls.report("signing in to an account of 3,000 stored sessions");
    EXPECT_LT(stalls.longestGap(), kStallBound);
    EXPECT_TRUE(m_viewModel->account().isAuthenticated());
    EXPECT_EQ(m_viewModel->statusLine().text(), QStringLiteral("ログインしました"));
    EXPECT_EQ(gate->state(), AuthenticationGateView::State::signedIn);
}

TEST_F(LargeStoreLaunchTest, DeletingAnAccountWithManySessionsRemovesThemWithoutFreezingTheWindow)
{
    constexpr int kSessions = 2000;
    QList<VoxlaneSession> sessions;
    for (int n = 0; n < kSessions; ++n)
        sessions.append(writeSession(n));
    const VoxlaneSession foreign = writeSession(kSessions, QStringLiteral("user-other"));
    ApplicationShell &shell = startShell(true);
    ASSERT_TRUE(m_viewModel->account().isAuthenticated());
    ASSERT_EQ(m_viewModel->sessionSummaries().size(), kSessions + 1); // and the default session the launch made

    // Through the account tab's deletion sheet, as a person deletes the account.
    shell.openSettings(VoxlaneSettingsSection::account);
    auto *tab = qobject_cast<AccountSettingsView *>(shell.settingsWindow()->sectionTab(VoxlaneSettingsSection::account));
    ASSERT_NE(tab, nullptr);
    click(button(*tab, "accountSettingsDelete"));
    QPointer<DeleteAccountConfirmationView> sheet = tab->deletionSheet();
    ASSERT_NE(sheet, nullptr);
    tick(child<QCheckBox>(*sheet, "deleteAccountAcknowledgement"));
    EventLoopStallDetector stalls;
    stalls.start();
    click(button(*sheet, "deleteAccountConfirm"));
    ASSERT_TRUE(m_viewModel->account().isAccountRequestRunning());
    ASSERT_TRUE(waitUntil([&] { return !m_viewModel->account().isAccountRequestRunning(); }, std::chrono::seconds(120)));
    stalls.stop();
    stalls.report("deleting an account of 2,000 stored sessions");
    EXPECT_LT(stalls.longestGap(), kStallBound);

    EXPECT_FALSE(m_viewModel->account().isAuthenticated());
    EXPECT_TRUE(m_viewModel->statusLine().text().startsWith(QStringLiteral("アカウントを削除しました。")))
        << m_viewModel->statusLine().text().toStdString();
    int left = 0;
    for (const VoxlaneSession &session : std::as_const(sessions))
        left += QFileInfo::exists(folderOf(session.id)) ? 1 : 0;
    EXPECT_EQ(left, 0);
    EXPECT_TRUE(sessionFileExists(foreign.id)) << "another account's session stays";
    // The deletion is finished: nothing is left for the next launch to resume.
    QFile journal(sessionsFolder() + QStringLiteral("/pending-account-deletions.json"));
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    EXPECT_FALSE(QJsonDocument::fromJson(journal.readAll()).object().contains(QStringLiteral("user-demo")));
    EXPECT_TRUE(keyringItem(AccountKeychainStore::kRefreshTokenItem).isEmpty());
}

TEST_F(LargeStoreLaunchTest, ARefreshAnsweringForAnotherAccountShowsItsSessionsWithoutFreezingTheWindow)
{
    ApplicationShell &shell = startShell(true);
    ASSERT_TRUE(m_viewModel->account().isAuthenticated());
    ASSERT_EQ(m_viewModel->account().currentAccountID(), QStringLiteral("user-demo"));
    MainWindow &window = *shell.mainWindow();
    window.resize(1180, 780);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // Sessions an earlier version left without an owner, put here since the launch read the store:
    // the activation of the next account reads each and gives it that account as its owner.
    constexpr int kSessions = 3000;
    QList<VoxlaneSession> sessions;
    for (int n = 0; n < kSessions; ++n)
        sessions.append(writeSession(n, std::nullopt));

    // The token has run out; the backend's refresh answers for the other account.
    backend().script({{"method", "POST"}, {"path", "/auth/refresh"}, {"status", 200},
                      {"json", QJsonObject{{"accessToken", makeAccessToken(QStringLiteral("user-other"))},
                                           {"refreshToken", "rt-other"},
                                           {"expiresIn", 3600},
                                           {"user", QJsonObject{{"id", "user-other"},
                                                                {"email", "other@example.com"},
                                                                {"emailVerified", true}}}}}});
    m_clock.shiftDate(std::chrono::hours(2));
    EventLoopStallDetector stalls;
    stalls.start();
    std::optional<AccountFlowResult<QString>> token;
    m_viewModel->account().validAccessToken([&](AccountFlowResult<QString> answer) { token = answer; });
    auto &content = *qobject_cast<MainContentView *>(window.content());
    const SessionListModel &list = *content.sidebar()->model();
    ASSERT_TRUE(waitUntil([&] { return token.has_value(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(token->ok()) << token->errorDescription().toStdString();
    // Its sessions, and the default session made for it as at its first sign-in.
    ASSERT_TRUE(waitUntil([&] {
        return m_viewModel->activeSession() && list.rows().size() == kSessions + 1;
    }, std::chrono::seconds(120))) << list.rows().size();
    stalls.stop();
    stalls.report("a refresh answering for another account of 3,000 stored sessions");
    EXPECT_LT(stalls.longestGap(), kStallBound);
    EXPECT_EQ(m_viewModel->account().currentAccountID(), QStringLiteral("user-other"));
    EXPECT_EQ(m_viewModel->activeSession()->ownerAccountID, QStringLiteral("user-other"));
    QSet<QUuid> listed;
    for (const SessionSidebarRow &row : list.rows())
        listed.insert(row.summary->id);
    for (const VoxlaneSession &session : std::as_const(sessions))
        ASSERT_TRUE(listed.contains(session.id)) << session.title.toStdString();
    // Each row reads its session as the view model lists it now (the list changed again after the
    // rows were first built: the default session came in), and the selected row is the session
    // shown.
    const QList<SessionSummary> &summaries = m_viewModel->sessionSummaries();
    ASSERT_EQ(list.rowCount(), summaries.size());
    for (int row = 0; row < list.rowCount(); ++row) {
        ASSERT_EQ(list.index(row).data(SessionListModel::SessionIDRole).toUuid(), summaries.at(row).id) << row;
        ASSERT_EQ(list.index(row).data().toString(), summaries.at(row).title) << row;
    }
    const QListView &view = *content.sidebar()->list();
    ASSERT_TRUE(view.currentIndex().isValid());
    EXPECT_EQ(view.currentIndex().data(SessionListModel::SessionIDRole).toUuid(), m_viewModel->activeSession()->id);
    EXPECT_TRUE(view.selectionModel()->isSelected(view.currentIndex()));
    EXPECT_TRUE(m_viewModel->account().isAuthenticated());
    EXPECT_EQ(m_viewModel->account().accountEmail(), QStringLiteral("other@example.com"));
}

TEST_F(LargeStoreLaunchTest, SigningOutWhileTheLaunchReadsALargeStoreDoesNotFreezeTheWindow)
{
    storeSignedInAccount();
    constexpr int kSessions = 3000;
    for (int n = 0; n < kSessions; ++n)
        writeSession(n);
    MainViewModelServices services = makeServices();
    services.store = std::make_unique<SessionStore>(sessionsFolder(), dataFolder() + QStringLiteral("/SessionsV3"),
                                                    true, clock(), SessionStoreMaintenance::deferred);
    // Not waiting for the launch: the store is still being read when the sign-out comes.
    MainViewModel &model = construct(std::move(services));
    m_shell = std::make_unique<ApplicationShell>(model, m_updates);
    m_shell->lifecycle().terminate = [this] { ++m_terminations; };
    m_shell->start();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_shell->mainWindow()));
    auto &content = *qobject_cast<MainContentView *>(m_shell->mainWindow()->content());
    const SessionListModel &list = *content.sidebar()->model();
    ASSERT_TRUE(waitUntil([&] { return !list.rows().isEmpty(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(model.account().isAuthenticated());
    ASSERT_LT(list.rows().size(), kSessions) << "the store was read before the sign-out";

    // Signed out from the account tab, as a person does.
    EventLoopStallDetector stalls;
    stalls.start();
    m_shell->openSettings(VoxlaneSettingsSection::account);
    auto *tab = qobject_cast<AccountSettingsView *>(m_shell->settingsWindow()->sectionTab(VoxlaneSettingsSection::account));
    ASSERT_NE(tab, nullptr);
    click(button(*tab, "accountSettingsLogout"));
    QMessageBox *confirmation = tab->logoutConfirmation();
    ASSERT_NE(confirmation, nullptr);
    for (QAbstractButton *choice : confirmation->buttons()) {
        if (choice->text() == QStringLiteral("ログアウト"))
            click(choice);
    }
    ASSERT_TRUE(waitUntil([&] { return !model.account().isAuthenticated(); }, std::chrono::seconds(60)));
    stalls.stop();
    stalls.report("signing out while the launch reads 3,000 stored sessions");
    EXPECT_LT(stalls.longestGap(), kStallBound);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ログアウトしました"));
    // The launch's reading ends without showing the account again.
    EXPECT_TRUE(waitUntil([&] { return !model.isOpeningStoreAtLaunch(); }, std::chrono::seconds(60)));
    runEventsFor(std::chrono::milliseconds(100));
    EXPECT_TRUE(list.rows().isEmpty()) << list.rows().size();
    EXPECT_FALSE(model.account().currentAccountID().has_value());
}

TEST_F(LargeStoreLaunchTest, AnAccountDeletionLeftUnfinishedEndsOnAWorkerAtLaunch)
{
    storeSignedInAccount();
    const VoxlaneSession kept = writeSession(0);
    constexpr int kSessions = 2000;
    QList<VoxlaneSession> gone;
    for (int n = 1; n <= kSessions; ++n)
        gone.append(writeSession(n, QStringLiteral("user-gone")));
    // The journal as an interrupted deletion of that account left it: its sessions are still there.
    const QString journalPath = sessionsFolder() + QStringLiteral("/pending-account-deletions.json");
    writeFile(journalPath, QJsonDocument(QJsonObject{{QStringLiteral("user-gone"), QJsonArray()}})
                               .toJson(QJsonDocument::Compact));
    const auto journalNamesTheAccount = [&] {
        QFile journal(journalPath);
        return journal.open(QIODevice::ReadOnly)
            && QJsonDocument::fromJson(journal.readAll()).object().contains(QStringLiteral("user-gone"));
    };

    MainViewModelServices services = makeServices();
    services.store = std::make_unique<SessionStore>(sessionsFolder(), dataFolder() + QStringLiteral("/SessionsV3"),
                                                    true, clock(), SessionStoreMaintenance::deferred);
    // From the view model's construction on: the window's thread never deletes the sessions itself.
    EventLoopStallDetector stalls;
    stalls.start();
    MainViewModel &model = launch(std::move(services));
    ASSERT_TRUE(waitUntil([&] { return !journalNamesTheAccount(); }, std::chrono::seconds(60)));
    stalls.stop();
    stalls.report("finishing the deletion of an account of 2,000 sessions at launch");
    EXPECT_LT(stalls.longestGap(), kStallBound);
    int left = 0;
    for (const VoxlaneSession &session : std::as_const(gone))
        left += QFileInfo::exists(folderOf(session.id)) ? 1 : 0;
    EXPECT_EQ(left, 0);
    // The signed-in account's session stays and is listed as usual.
    EXPECT_TRUE(waitUntil([&] {
        return std::any_of(model.sessionSummaries().begin(), model.sessionSummaries().end(),
                           [&](const SessionSummary &summary) { return summary.id == kept.id; });
    }));
    EXPECT_TRUE(sessionFileExists(kept.id));
}

} // namespace
} // namespace voxlane::test
