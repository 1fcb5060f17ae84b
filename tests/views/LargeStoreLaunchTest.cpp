// The launch on a store of many sessions: the window comes up while the store is read on a worker,
// the sidebar then lists every session, and the store's maintenance runs afterwards with the same
// outcome as at construction. Signing in to an account with many sessions reads its store off the
// window's thread as well. The window's event loop keeps running meanwhile.

#include "EventLoopStallDetector.h"
#include "AccountViewsTestSupport.h"
#include "ViewsTestSupport.h"

#include "model/SessionStore.h"
#include "views/mainwindow/MainContentView.h"
#include "views/account/AuthenticationGateView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SessionSidebarView.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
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

    // A session of the account with a few utterances and one input, written as the store writes it.
    VoxlaneSession writeSession(int n)
    {
        m_clock.shiftDate(std::chrono::seconds(1));
        VoxlaneSession session = makeStoredSession(QStringLiteral("会議 %1").arg(n));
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
    services.opensStoreInBackground = true;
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
    EXPECT_EQ(list.rows().first().summary.id, sessions.last().id);
    EXPECT_EQ(list.rows().last().summary.id, sessions.first().id);
    EXPECT_TRUE(waitUntil([&] { return !model.isRestoringAuthentication(); }));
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
    ASSERT_FALSE(m_viewModel->isAuthenticated());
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
    ASSERT_TRUE(waitUntil([&] { return !m_viewModel->isAccountRequestRunning(); }, std::chrono::seconds(120)));
    ASSERT_TRUE(waitUntil([&] {
        return m_viewModel->activeSession() && m_viewModel->activeSession()->id == remembered.id
            && list.rows().size() == kSessions;
    }, std::chrono::seconds(120))) << list.rows().size();
    stalls.stop();
    stalls.report("signing in to an account of 3,000 stored sessions");
    EXPECT_LT(stalls.longestGap(), kStallBound);
    EXPECT_TRUE(m_viewModel->isAuthenticated());
    EXPECT_EQ(m_viewModel->statusText(), QStringLiteral("ログインしました"));
    EXPECT_EQ(gate->state(), AuthenticationGateView::State::signedIn);
}

} // namespace
} // namespace voxlane::test
