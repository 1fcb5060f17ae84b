// Opening a day-long meeting from the sidebar: the file is read and decoded off the window's
// thread, the sidebar marks the choice at once and the transcript shows nothing of the previous
// session meanwhile; a later choice wins over one still being read.

#include "EventLoopStallDetector.h"
#include "MeetingTranscript.h"
#include "ViewsTestSupport.h"

#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SessionSidebarView.h"
#include "views/transcript/TranscriptBrowsingPane.h"
#include "views/transcript/TranscriptBrowsingTable.h"
#include "views/transcript/TranscriptBrowsingTableView.h"

#include <QListView>
#include <QTest>

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

// The window must not freeze: kStallBound is far below the read of the session (the figure is in
// the test's output).
constexpr int kOpenedUtterances = 40'000;

class SessionOpeningStallTest : public ShellTest
{
protected:
    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }
    SessionSidebarView &sidebar() { return *content().sidebar(); }
    TranscriptBrowsingPane &pane()
    {
        return *qobject_cast<TranscriptBrowsingPane *>(
            content().detailColumn()->slotContent(DetailSlot::transcriptBrowsingList));
    }
    // The utterance rows the browsing table shows.
    int shownUtterances()
    {
        const TranscriptBrowsingModel &model = *pane().tableView()->model();
        int count = 0;
        for (int row = 0; row < model.rowCount(); ++row)
            count += model.entry(row)->kind == TranscriptBrowsingEntry::Kind::transcript;
        return count;
    }

    VoxlaneSession storeSession(const QString &title, int utterances)
    {
        m_clock.shiftDate(std::chrono::seconds(10));
        VoxlaneSession session = makeStoredSession(title);
        appendMeetingUtterances(session, utterances, m_clock.now());
        EXPECT_TRUE(openStore()->save(session).ok());
        return session;
    }

    // A click on the session's row, as a person chooses it.
    void clickRow(const QUuid &sessionID)
    {
        QListView &list = *sidebar().list();
        const QModelIndex index = sidebar().model()->index(sidebar().model()->rowOf(sessionID));
        ASSERT_TRUE(index.isValid());
        list.scrollTo(index);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(index).center());
    }
    bool rowSelected(const QUuid &sessionID)
    {
        const QModelIndexList selected = sidebar().list()->selectionModel()->selectedIndexes();
        return selected.size() == 1 && selected.first().row() == sidebar().model()->rowOf(sessionID);
    }
};

TEST_F(SessionOpeningStallTest, ALargeSessionOpensFromTheSidebarWithoutFreezingTheWindow)
{
    storeSignedInAccount();
    const VoxlaneSession large = storeSession(QStringLiteral("終日の会議"), kOpenedUtterances);
    const VoxlaneSession small = storeSession(QStringLiteral("短い会議"), 3);
    const VoxlaneSession other = storeSession(QStringLiteral("朝会"), 2);
    startShell();
    MainWindow &window = *m_shell->mainWindow();
    window.resize(1180, 780);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    selectSessionAndWait(*m_viewModel, other.id);
    ASSERT_EQ(m_viewModel->selectedSessionID(), other.id);
    ASSERT_TRUE(waitUntil([&] { return pane().tableView() && shownUtterances() == 2; }));

    EventLoopStallDetector stalls;
    stalls.start();
    clickRow(large.id);
    // The choice shows at once; the transcript shows nothing of the session still shown, until
    // the chosen one is there.
    ASSERT_TRUE(waitUntil([&] { return m_viewModel->isOpeningSession(); }));
    EXPECT_TRUE(rowSelected(large.id));
    EXPECT_TRUE(waitUntil([&] { return shownUtterances() == 0 || m_viewModel->selectedSessionID() == large.id; }));
    EXPECT_TRUE(m_viewModel->selectedSessionID() == large.id || shownUtterances() == 0);
    ASSERT_TRUE(waitUntil([&] { return shownUtterances() == kOpenedUtterances; }, 120s));
    stalls.stop();
    stalls.report("opening a session of 40,000 utterances from the sidebar");
    EXPECT_LT(stalls.longestGap(), kStallBound);
    EXPECT_EQ(m_viewModel->selectedSessionID(), large.id);
    EXPECT_FALSE(m_viewModel->isOpeningSession());
    EXPECT_TRUE(rowSelected(large.id));

    // A choice from the sidebar, then another (from the bridge) while the first is being read:
    // the later one is shown, and the sidebar follows it.
    clickRow(other.id);
    ASSERT_TRUE(waitUntil([&] { return m_viewModel->openingSessionID() == other.id || m_viewModel->selectedSessionID() == other.id; }));
    m_viewModel->selectSession(small.id);
    ASSERT_TRUE(waitUntil([&] { return !m_viewModel->isOpeningSession(); }, 120s));
    processPendingEvents();
    EXPECT_EQ(m_viewModel->selectedSessionID(), small.id);
    EXPECT_TRUE(waitUntil([&] { return shownUtterances() == 3; }));
    EXPECT_TRUE(rowSelected(small.id));
}

} // namespace
} // namespace voxlane::test
