// Renaming, archiving and deleting a day-long meeting from its row's menu in the sidebar: the file
// is read, written, removed and listed again off the window's thread; the sidebar, the file and
// what is shown end as before.

#include "EventLoopStallDetector.h"
#include "MeetingTranscript.h"
#include "ViewsTestSupport.h"

#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SessionSidebarView.h"
#include "views/windowstate/MainWindowState.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QTest>

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

// The window must not freeze: kStallBound is far below a read or a write of the session (the
// figures are in the test's output).
constexpr int kUtterances = 40'000;

class SessionCommandStallTest : public ShellTest
{
protected:
    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }
    SessionSidebarView &sidebar() { return *content().sidebar(); }

    VoxlaneSession storeSession(const QString &title, int utterances)
    {
        m_clock.shiftDate(std::chrono::seconds(10));
        VoxlaneSession session = makeStoredSession(title);
        appendMeetingUtterances(session, utterances, m_clock.now());
        EXPECT_TRUE(openStore()->save(session).ok());
        return session;
    }

    // The window open at its default size with the session shown.
    void showInTheWindow(const QUuid &sessionID)
    {
        startShell();
        MainWindow &window = *m_shell->mainWindow();
        window.resize(1180, 780);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        selectSessionAndWait(*m_viewModel, sessionID);
        ASSERT_EQ(m_viewModel->selectedSessionID(), sessionID);
        ASSERT_EQ(m_viewModel->transcripts().size(), kUtterances);
    }

    const SessionSummary *listed(const QUuid &id)
    {
        for (const SessionSidebarRow &row : sidebar().model()->rows())
            if (row.summary->id == id)
                return row.summary;
        return nullptr;
    }

    // Chooses the command of that title in the row's menu, as a person does.
    bool chooseFromRowMenu(const QUuid &sessionID, const QString &title)
    {
        const SessionSummary *summary = listed(sessionID);
        if (!summary)
            return false;
        std::unique_ptr<QMenu> menu(sidebar().makeSessionMenu(*summary, m_shell->mainWindow()));
        for (QAction *action : menu->actions()) {
            if (action->text() == title && action->isEnabled()) {
                action->trigger();
                return true;
            }
        }
        return false;
    }

    QLineEdit *renameField(const QUuid &sessionID)
    {
        const int row = sidebar().model()->rowOf(sessionID);
        return row < 0 ? nullptr : qobject_cast<QLineEdit *>(sidebar().list()->indexWidget(sidebar().model()->index(row)));
    }

    bool answerAlert(const QString &buttonText)
    {
        QMessageBox *alert = content().presentedAlert();
        if (!alert)
            return false;
        for (QAbstractButton *button : alert->buttons()) {
            if (button->text() == buttonText) {
                button->click();
                return true;
            }
        }
        return false;
    }
};

TEST_F(SessionCommandStallTest, ALargeShownSessionIsRenamedThenArchivedFromItsRowWithoutFreezingTheWindow)
{
    storeSignedInAccount();
    const VoxlaneSession other = storeSession(QStringLiteral("朝会"), 2);
    const VoxlaneSession large = storeSession(QStringLiteral("終日の会議"), kUtterances);
    showInTheWindow(large.id);
    if (HasFatalFailure())
        return;

    // Renamed in place from the row's menu.
    EventLoopStallDetector renaming;
    renaming.start();
    ASSERT_TRUE(chooseFromRowMenu(large.id, QStringLiteral("名前を変更…")));
    ASSERT_TRUE(waitUntil([&] { return renameField(large.id) != nullptr; }));
    // Typed as a person types (the draft follows what is typed, not what is set).
    renameField(large.id)->selectAll();
    QTest::keyClicks(renameField(large.id), QStringLiteral("All-day meeting (final)"));
    QTest::keyClick(renameField(large.id), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return m_viewModel->statusLine().text() == QStringLiteral("セッション名を変更しました"); }, 120s));
    ASSERT_TRUE(waitUntil([&] { return listed(large.id) && listed(large.id)->title == QStringLiteral("All-day meeting (final)"); }, 120s));
    renaming.stop();
    renaming.report("renaming a session of 40,000 utterances from its row");
    EXPECT_LT(renaming.longestGap(), kStallBound);
    EXPECT_EQ(m_viewModel->activeSession()->title, QStringLiteral("All-day meeting (final)"));
    EXPECT_EQ(m_viewModel->selectedSessionID(), large.id);
    {
        const auto stored = openStore()->loadSession(large.id);
        ASSERT_TRUE(stored.ok());
        EXPECT_EQ(stored.value().title, QStringLiteral("All-day meeting (final)"));
        EXPECT_EQ(stored.value().transcripts.size(), kUtterances);
    }

    // Archived from the row's menu after its confirmation: another session is shown.
    EventLoopStallDetector archiving;
    archiving.start();
    ASSERT_TRUE(chooseFromRowMenu(large.id, QStringLiteral("アーカイブ")));
    ASSERT_TRUE(waitUntil([&] { return content().presentedAlert() != nullptr; }));
    ASSERT_TRUE(answerAlert(QStringLiteral("アーカイブ")));
    ASSERT_TRUE(waitUntil([&] {
        return m_viewModel->archivedSessions().size() == 1 && m_viewModel->selectedSessionID()
            && m_viewModel->selectedSessionID() != large.id;
    }, 120s)) << m_viewModel->archivedSessions().size() << " archived";
    archiving.stop();
    archiving.report("archiving a shown session of 40,000 utterances from its row");
    EXPECT_LT(archiving.longestGap(), kStallBound);
    // The list's newest session is shown in its place (the default one the launch made).
    EXPECT_NE(listed(*m_viewModel->selectedSessionID()), nullptr);
    EXPECT_EQ(m_viewModel->activeSession()->id, *m_viewModel->selectedSessionID());
    EXPECT_EQ(listed(large.id), nullptr);
    EXPECT_NE(listed(other.id), nullptr);
    EXPECT_EQ(m_viewModel->archivedSessions().first().id, large.id);
}

TEST_F(SessionCommandStallTest, ALargeShownSessionIsDeletedFromItsRowWithoutFreezingTheWindow)
{
    storeSignedInAccount();
    const VoxlaneSession other = storeSession(QStringLiteral("朝会"), 2);
    const VoxlaneSession large = storeSession(QStringLiteral("終日の会議"), kUtterances);
    showInTheWindow(large.id);
    if (HasFatalFailure())
        return;

    // Deleted from the row's menu after its confirmation: its row goes and another session is shown.
    EventLoopStallDetector deleting;
    deleting.start();
    ASSERT_TRUE(chooseFromRowMenu(large.id, QStringLiteral("削除…")));
    ASSERT_TRUE(waitUntil([&] { return content().presentedAlert() != nullptr; }));
    ASSERT_TRUE(answerAlert(QStringLiteral("削除")));
    ASSERT_TRUE(waitUntil([&] {
        return listed(large.id) == nullptr && m_viewModel->activeSession() && m_viewModel->activeSession()->id != large.id;
    }, 120s));
    deleting.stop();
    deleting.report("deleting a shown session of 40,000 utterances from its row");
    EXPECT_LT(deleting.longestGap(), kStallBound);
    EXPECT_FALSE(sessionFileExists(large.id));
    EXPECT_NE(listed(other.id), nullptr);
    EXPECT_EQ(m_viewModel->selectedSessionID(), m_viewModel->activeSession()->id);
    EXPECT_EQ(m_viewModel->statusLine().text(), QStringLiteral("セッションを削除しました"));
}

} // namespace
} // namespace voxlane::test
