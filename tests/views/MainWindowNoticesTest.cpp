// The main window's notices as a person meets them: the notice banners, the update banner, the
// account guidance and the alerts.

#include "MainWindowTestSupport.h"

#include "model/StoredJson.h"
#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainToolbar.h"
#include "views/mainwindow/MainWindow.h"
#include "views/mainwindow/SessionNoticeBanner.h"
#include "views/mainwindow/StatusLineView.h"
#include "views/mainwindow/UpdateBannerView.h"
#include "views/settings/ArchiveSettingsView.h"
#include "views/settings/SettingsWindow.h"
#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SessionMenuItems.h"
#include "views/sidebar/SessionSidebarView.h"
#include "views/subtitles/ExportFlowController.h"
#include "views/subtitles/SubtitleExportSheet.h"
#include "views/windowstate/MainWindowState.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

namespace voxlane::test {
namespace {

// Drives the main window through its real widgets and view model, checking each notice from both
// sides: what is shown, and the state left behind once it is answered. Each test starts the shell
// signed in or signed out, then raises a notice through the view model, the update state or the
// window state. It next clicks, presses a key or answers an alert, and reads the widgets and state
// again. Presenting and closing can finish in later event loop turns, so some checks come only
// after events are processed or a condition is awaited.
TEST_F(MainWindowTest, BannersShowTheirKindAndDismissingOneKeepsTheOthers)
{
    const VoxlaneSession a = storeSession(QStringLiteral("A"));
    const VoxlaneSession b = storeSession(QStringLiteral("B"));
    startShell(true);
    selectSessionAndWait(*m_viewModel, a.id);
    DetailColumnView &detail = *content().detailColumn();
    SessionNoticeBanner &banner = *detail.noticeBanner();

    // Eight copies of a 20-character sentence make 160 characters, enough to show how a long
    // message wraps in the saved picture.
    const QString longText = QStringLiteral("保存先のフォルダに書き込めませんでした。") .repeated(8);
    m_viewModel->sessionBanners().setError(longText, a.id);
    // B's error comes later but B is not selected, so the banner must go on showing A's text:
    // errors are kept per session and the newest does not win.
    m_viewModel->sessionBanners().setError(QStringLiteral("Bの失敗"), b.id);
    // isVisibleTo asks whether the banner would show if the detail column did, so the answer does
    // not depend on the window itself being on screen.
    EXPECT_TRUE(banner.isVisibleTo(&detail));
    EXPECT_TRUE(banner.titleLabel()->isVisibleTo(&banner));
    EXPECT_EQ(banner.titleLabel()->text(), QStringLiteral("処理できませんでした"));
    EXPECT_EQ(banner.messageLabel()->text(), longText);
    EXPECT_TRUE(banner.messageLabel()->wordWrap());
    EXPECT_TRUE(banner.messageLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(banner.dismissButton()->accessibleName(), QStringLiteral("通知を閉じる"));
    m_shell->mainWindow()->resize(1180, 780);
    saveArtifact(*m_shell->mainWindow(), QStringLiteral("main-window-error-banner"));

    QTest::mouseClick(banner.dismissButton(), Qt::LeftButton);
    EXPECT_FALSE(banner.isVisibleTo(&detail));
    // Dismissing has to remove the stored entry as well as hide the widget; otherwise A's error
    // would still be held for its session.
    EXPECT_FALSE(m_viewModel->sessionBanners().all().contains(a.id));
    EXPECT_TRUE(m_viewModel->sessionBanners().all().contains(b.id));
    // The same banner widget now has to pick up B's entry, which waited unseen while A was
    // selected.
    selectSessionAndWait(*m_viewModel, b.id);
    EXPECT_TRUE(banner.isVisibleTo(&detail));
    EXPECT_EQ(banner.messageLabel()->text(), QStringLiteral("Bの失敗"));

    // An information banner: the message alone, no title.
    SessionNoticeBanner information;
    information.setBanner(SessionBanner{QStringLiteral("取り込みが終わりました"), SessionBanner::Kind::information});
    EXPECT_FALSE(information.titleLabel()->isVisibleTo(&information));
    EXPECT_EQ(information.messageLabel()->text(), QStringLiteral("取り込みが終わりました"));
}

TEST_F(MainWindowTest, TheBannerOfNoSessionUsesTheEmptyKey)
{
    startShell(false); // signed out: no session is selected
    ASSERT_FALSE(m_viewModel->selectedSessionID());
    m_viewModel->sessionBanners().setError(QStringLiteral("選択なしの失敗"), std::nullopt);
    // uuid(77) belongs to no stored session; its entry is there to show that dismissing under the
    // empty key leaves other keys alone.
    m_viewModel->sessionBanners().setError(QStringLiteral("他の失敗"), uuid(77));
    SessionNoticeBanner &banner = *content().detailColumn()->noticeBanner();
    EXPECT_TRUE(banner.isVisibleTo(content().detailColumn()));
    EXPECT_EQ(banner.messageLabel()->text(), QStringLiteral("選択なしの失敗"));
    // (Signed out, the gate covers the window: the button's action is taken directly.)
    banner.dismissButton()->click();
    // Runs after the button's click and before the checks, so a repeated dismissal must not spill
    // over to the entry of uuid(77).
    state().dismissSessionNotice();
    EXPECT_FALSE(m_viewModel->sessionBanners().all().contains(std::nullopt));
    EXPECT_TRUE(m_viewModel->sessionBanners().all().contains(uuid(77)));
    EXPECT_FALSE(banner.isVisibleTo(content().detailColumn()));
}

TEST_F(MainWindowTest, UpdateBannerOpensTheLinkAndGoesForThisLaunch)
{
    // No automatic check: its answer (no newer release) would take the release away mid-test.
    m_updates.setHasAttemptedAutomaticCheckThisLaunch(true);
    startShell(true);
    UpdateBannerView &bar = *content().detailColumn()->updateBanner();
    QList<QUrl> opened;
    // Replaces the opening of links with a recorder, so the clicks below start no browser. It
    // refers to the local list, which must outlive those clicks.
    bar.openURL = [&](const QUrl &url) { opened.append(url); };
    m_updates.setAvailableUpdate(AppUpdateRelease{QStringLiteral("1.6"), QStringLiteral("1.6.3"),
                                                  QUrl(QStringLiteral("https://example.com/voxlane-1.6.3")), QString()});
    EXPECT_TRUE(bar.isVisibleTo(content().detailColumn()));
    // The text uses the release's first field, 1.6, and not the fuller 1.6.3 beside it.
    EXPECT_EQ(bar.detailLabel()->text(), QStringLiteral("バージョン 1.6 — "));
    m_shell->mainWindow()->resize(1180, 780);
    saveArtifact(*m_shell->mainWindow(), QStringLiteral("main-window-update-banner"));
    // Clicked twice because downloading neither hides the banner nor uses up the button: two
    // clicks give two opened links.
    bar.downloadButton()->click();
    bar.downloadButton()->click();
    EXPECT_EQ(opened.size(), 2);
    EXPECT_TRUE(bar.isVisibleTo(content().detailColumn()));
    bar.laterButton()->click();
    EXPECT_FALSE(bar.isVisibleTo(content().detailColumn()));
    EXPECT_TRUE(m_updates.isBannerDismissedForCurrentLaunch());
    // With an empty first field and an empty link, the title is still the fixed phrase, without a
    // version number.
    EXPECT_EQ(updateBannerTitle(AppUpdateRelease{QString(), QStringLiteral("2.0.1"), QUrl(), QStringLiteral("m")}),
              QStringLiteral("新しいバージョン"));
}

TEST_F(MainWindowTest, AccountGuidanceLeadsToTheAccountSheetOnlyWhenAsked)
{
    startShell(false);
    MainWindowState &s = state();
    EXPECT_FALSE(s.hasCompletedFirstLaunchAccountGuidance());
    s.presentAccountGuidance(AccountGuidanceContext::firstLaunch);
    AccountGuidanceView *guidance = content().presentedAccountGuidance();
    ASSERT_NE(guidance, nullptr);
    // Being the default button, it is the one that Enter presses in a dialog.
    EXPECT_TRUE(guidance->createAccountButton()->isDefault());
    saveArtifact(*guidance, QStringLiteral("main-window-account-guidance"));

    // "後でする" (Escape): closes, opens nothing.
    QTest::keyClick(guidance, Qt::Key_Escape);
    QCoreApplication::processEvents();
    // The state is cleared by now, while the view may take longer to go, hence the wait for a null
    // pointer below.
    EXPECT_FALSE(s.accountGuidanceContext());
    EXPECT_TRUE(s.hasCompletedFirstLaunchAccountGuidance());
    ASSERT_TRUE(waitUntil([&] { return content().presentedAccountGuidance() == nullptr; }));
    EXPECT_FALSE(m_viewModel->account().isAccountSheetPresented());

    // "無料アカウントを作成": closes, then the account sheet in registration mode.
    s.presentAccountGuidance(AccountGuidanceContext::firstLaunch);
    ASSERT_NE(content().presentedAccountGuidance(), nullptr);
    content().presentedAccountGuidance()->createAccountButton()->click();
    ASSERT_TRUE(waitUntil([&] { return m_viewModel->account().isAccountSheetPresented(); }));
    EXPECT_EQ(m_viewModel->account().accountMode(), AccountMode::registerAccount);
    EXPECT_EQ(content().presentedAccountGuidance(), nullptr);
}

TEST_F(MainWindowTest, SigningInClosesTheGuidanceWithoutTheAccountSheet)
{
    startShell(false);
    MainWindowState &s = state();
    s.presentAccountGuidance(AccountGuidanceContext::firstLaunch);
    // A change to signed out must leave the guidance open; only the change to signed in below
    // closes it and marks it completed.
    s.handleAuthenticationChange(false);
    EXPECT_TRUE(s.accountGuidanceContext());
    s.handleAuthenticationChange(true);
    EXPECT_FALSE(s.accountGuidanceContext());
    EXPECT_TRUE(s.hasCompletedFirstLaunchAccountGuidance());
    // Lets queued work run first, so that an account sheet opened a turn later would be caught by
    // the next check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_viewModel->account().isAccountSheetPresented());
}

TEST_F(MainWindowTest, AlertMessagesAndTheTopUpAlert)
{
    startShell(true);
    MainWindowState &s = state();
    EXPECT_EQ(s.insufficientCreditMessage(),
              QStringLiteral("音声認識に使える時間が残っていません。設定から音声認識時間をチャージしてください。"));
    int opened = 0;
    std::optional<VoxlaneSettingsSection> section;
    s.openSettings = [&](VoxlaneSettingsSection chosen) {
        ++opened;
        section = chosen;
    };
    s.setInsufficientCreditAlertPresented(true);
    ASSERT_NE(content().presentedAlert(), nullptr);
    EXPECT_EQ(content().presentedAlert()->text(), QStringLiteral("音声認識時間が足りません"));
    ASSERT_TRUE(answerAlert(QStringLiteral("チャージする")));
    EXPECT_EQ(opened, 1);
    // The optional starts empty and an empty one equals no section, so this also fails if settings
    // were never opened.
    EXPECT_EQ(section, VoxlaneSettingsSection::account);
    EXPECT_FALSE(s.isInsufficientCreditAlertPresented());

    // Stopping a file recognition: the alert's texts and buttons ("停止" asks the view model to
    // stop without asking again; "音声認識を続ける" leaves everything as it is).
    s.setMediaRecognitionStopConfirmationPresented(true);
    EXPECT_EQ(content().presentedAlert()->informativeText(),
              QStringLiteral("途中で停止しても、有効範囲の 00:00:00を消費します。今回の認識結果は残りません。元の音声ファイルは残ります。"));
    ASSERT_TRUE(answerAlert(QStringLiteral("音声認識を続ける")));
    EXPECT_FALSE(s.isMediaRecognitionStopConfirmationPresented());
    // Answering cleared the flag, so it is set again to bring up a second alert for the other
    // button.
    s.setMediaRecognitionStopConfirmationPresented(true);
    ASSERT_TRUE(answerAlert(QStringLiteral("停止")));
    EXPECT_FALSE(s.isMediaRecognitionStopConfirmationPresented());
    EXPECT_EQ(content().presentedAlert(), nullptr);

    // A timing reset for a session that is no longer selected resets nothing.
    int commits = 0;
    s.commitTranscriptEditDrafts = [&] { ++commits; };
    // No session has the id uuid(4242), yet the alert still appears: whether the session is
    // selected matters only once the reset is confirmed.
    s.requestSubtitleTimingReset(SubtitleTimingResetRequest{uuid(4242), {uuid(1)}});
    ASSERT_TRUE(answerAlert(QStringLiteral("開始・終了時間をリセット")));
    EXPECT_EQ(commits, 0);
    // The request is cleared even though nothing was reset, so it cannot linger and act on a later
    // selection.
    EXPECT_FALSE(s.subtitleTimingResetRequest());
}

} // namespace
} // namespace voxlane::test
