// A settlement journal that cannot be read is set aside and a new one started; the main window
// tells the user where the old file was kept.

#include "ViewsTestSupport.h"

#include "backend/CreditCompletionJournal.h"
#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/mainwindow/SessionNoticeBanner.h"

#include <QDir>
#include <QLabel>

namespace voxlane::test {
namespace {

class SettlementJournalNoticeTest : public ShellTest
{
};

TEST_F(SettlementJournalNoticeTest, ADamagedJournalFoundAfterTheLaunchIsNamedInTheMainWindow)
{
    const QByteArray damaged = "[{\"id\": 7";
    const QString journalPath = dataFolder() + QStringLiteral("/pending-credit-completions.json");
    ASSERT_TRUE(QDir().mkpath(dataFolder()));
    {
        QFile file(journalPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(damaged);
    }
    startShell(true);
    auto &content = *qobject_cast<MainContentView *>(m_shell->mainWindow()->content());
    DetailColumnView &detail = *content.detailColumn();
    SessionNoticeBanner &banner = *detail.noticeBanner();
    ASSERT_TRUE(m_viewModel->selectedSessionID());
    EXPECT_FALSE(banner.isVisibleTo(&detail));

    // The resend loop reads the journal half a minute after the launch.
    m_clock.advance(std::chrono::seconds(30));
    ASSERT_TRUE(waitUntil([&] { return banner.isVisibleTo(&detail); }));

    const QStringList setAside = QDir(dataFolder()).entryList({QStringLiteral("pending-credit-completions.unreadable-*.json")});
    ASSERT_EQ(setAside.size(), 1);
    const QString keptAt = dataFolder() + QLatin1Char('/') + setAside.first();
    EXPECT_EQ(banner.messageLabel()->text(),
              QStringLiteral("未送信の利用時間の記録を読み取れなかったため、別名で保存して新しく始めました: ") + keptAt);
    QFile kept(keptAt);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), damaged);
    QFile journal(journalPath);
    ASSERT_TRUE(journal.open(QIODevice::ReadOnly));
    EXPECT_EQ(journal.readAll(), QByteArray("[]"));
}

} // namespace
} // namespace voxlane::test
