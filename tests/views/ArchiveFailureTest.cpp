// What the archive tab of the settings window says when its restore or deletion of a session family
// does not happen: the operation's own failure, never a banner another flow raised meanwhile.

#include "ViewsTestSupport.h"
#include "LiveRunPlacement.h"

#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/settings/ArchiveSettingsView.h"
#include "views/settings/SettingsWindow.h"
#include "views/windowstate/MainWindowState.h"

#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

namespace voxlane::test {
namespace {

const QString kUnrelated = QStringLiteral("無関係な処理の失敗");

class ArchiveFailureTest : public ShellTest
{
protected:
    // A source session of the signed-in account with a subtitle child, archived from the window.
    std::pair<VoxlaneSession, VoxlaneSession> storeArchivedFamily(const QString &title)
    {
        m_clock.shiftDate(std::chrono::seconds(10));
        VoxlaneSession parent = makeStoredSession(title);
        EXPECT_TRUE(openStore()->save(parent).ok());
        m_clock.shiftDate(std::chrono::seconds(10));
        VoxlaneSession child = makeStoredSession(title + QStringLiteral("の字幕"));
        child.sessionRole = VoxlaneSessionRole::subtitle;
        child.subtitleMetadata = SubtitleSessionMetadata{parent.id, parent.id};
        EXPECT_TRUE(openStore()->save(child).ok());
        return {parent, child};
    }

    void archive(const QUuid &sourceID, qsizetype archivedAfter)
    {
        state().archiveSession(sourceID);
        ASSERT_TRUE(waitUntil([&] { return m_viewModel->archivedSessions().size() == archivedAfter; }));
    }

    MainWindowState &state() { return qobject_cast<MainContentView *>(m_shell->mainWindow()->content())->state(); }

    ArchiveSettingsView &archiveTab()
    {
        m_shell->openSettings(VoxlaneSettingsSection::archive);
        auto *tab = qobject_cast<ArchiveSettingsView *>(m_shell->settingsWindow()->sectionTab(VoxlaneSettingsSection::archive));
        EXPECT_NE(tab, nullptr);
        return *tab;
    }

    static QPushButton *rowButton(ArchiveSettingsView &tab, const QString &title, const char *name)
    {
        for (QWidget *row : tab.rows()) {
            if (row->accessibleName().startsWith(title + QStringLiteral("、")))
                return row->findChild<QPushButton *>(QString::fromLatin1(name));
        }
        ADD_FAILURE() << "no row " << title.toStdString();
        return nullptr;
    }
};

TEST_F(ArchiveFailureTest, ARestoreShowsItsOwnFailureAndNeverABannerRaisedWhileItRan)
{
    const auto [kept, keptChild] = storeArchivedFamily(QStringLiteral("戻せる会議"));
    const auto [damaged, damagedChild] = storeArchivedFamily(QStringLiteral("壊れた会議"));
    startShell(true);
    archive(kept.id, 2);
    archive(damaged.id, 4);
    ArchiveSettingsView &tab = archiveTab();
    ASSERT_EQ(tab.rows().size(), 2);

    // A restore that succeeds while another flow raises its banner: no alert.
    rowButton(tab, QStringLiteral("戻せる会議"), "archiveRestore")->click();
    m_viewModel->setErrorBannerOnSelectedSession(kUnrelated);
    ASSERT_TRUE(waitUntil([&] { return m_viewModel->archivedSessions().size() == 2; }));
    EXPECT_EQ(tab.presentedAlert(), nullptr);

    // A restore of a session whose file can no longer be read: its own error, although another
    // banner went up after it started.
    {
        QFile file(sessionsFolder() + QLatin1Char('/') + formatStoredUuid(damaged.id) + QStringLiteral("/session.json"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write("{");
    }
    rowButton(tab, QStringLiteral("壊れた会議"), "archiveRestore")->click();
    m_viewModel->setErrorBannerOnSelectedSession(kUnrelated);
    ASSERT_TRUE(waitUntil([&] { return tab.presentedAlert() != nullptr; }));
    const QString shown = tab.presentedAlert()->text();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("アーカイブを変更できません: "))) << shown.toStdString();
    EXPECT_EQ(m_viewModel->currentSessionBanner()->message, shown) << "the window's banner says the same";
    EXPECT_EQ(m_viewModel->archivedSessions().size(), 2);
}

TEST_F(ArchiveFailureTest, ADeletionRefusedWhileItRanShowsNoOtherFlowsBanner)
{
    const auto [parent, child] = storeArchivedFamily(QStringLiteral("消す会議"));
    startShell(true);
    archive(parent.id, 2);
    ArchiveSettingsView &tab = archiveTab();

    rowButton(tab, QStringLiteral("消す会議"), "archiveDelete")->click();
    QMessageBox *confirmation = tab.presentedAlert();
    ASSERT_NE(confirmation, nullptr);
    for (QAbstractButton *button : confirmation->buttons()) {
        if (button->text() == QStringLiteral("削除"))
            button->click();
    }
    // A second deletion asked after it: its answer comes after the tab's, so that the test knows
    // when the tab has heard its own.
    bool answered = false;
    m_viewModel->deleteArchivedSessionFamily(parent.id, [&](const SessionChangeResult &) {
        QTimer::singleShot(0, [&] { answered = true; });
    });
    // Meanwhile the child starts recognising, and another flow raises its banner.
    LiveRecognitionContext context;
    context.sessionID = child.id;
    context.runID = QUuid::createUuid();
    placeLiveRun(*m_viewModel, context);
    m_viewModel->setErrorBannerOnSelectedSession(kUnrelated);
    ASSERT_TRUE(waitUntil([&] { return answered; }));

    // Refused for the recognition, with nothing of its own to say.
    EXPECT_EQ(tab.presentedAlert(), nullptr) << tab.presentedAlert()->text().toStdString();
    EXPECT_TRUE(sessionFileExists(parent.id));
    EXPECT_TRUE(sessionFileExists(child.id));
}

} // namespace
} // namespace voxlane::test
