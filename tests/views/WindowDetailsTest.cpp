// Details of the main window a person notices: the notice banner draws the program's own symbols,
// and an utterance's time of day reads the same while its session runs and after the session is
// opened again.

#include "ViewsTestSupport.h"
#include "TestPaths.h"

#include "RecordBuilders.h"

#include "model/SessionBanner.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/mainwindow/SessionNoticeBanner.h"
#include "views/toolkit/PhosphorIconStore.h"
#include "views/transcript/TranscriptTimeFormats.h"
#include "views/windowstate/MainWindowState.h"

#include <QLabel>
#include <QMessageBox>
#include <QToolButton>

namespace voxlane::test {
namespace {

// Checks what is visible by comparing results: rendered pixels for symbols and formatted text for
// times. One test builds a banner on its own and holds its pictures against renderings from the
// shared icon store. The other saves a session, loads it back, and formats the utterance still in
// memory beside the loaded one.
class WindowDetailsTest : public ShellTest
{
protected:
    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }
};

TEST_F(WindowDetailsTest, TheNoticeBannerDrawsTheProgramsOwnSymbols)
{
    SessionNoticeBanner banner;
    banner.resize(600, 80);
    PhosphorIconStore &icons = PhosphorIconStore::shared();
    // Icons are compared as pixels because QIcon has no equality operator; both sides must be
    // rendered at the same size.
    const auto image = [](const QIcon &icon, int size) { return icon.pixmap(QSize(size, size)).toImage(); };

    auto *dismiss = banner.findChild<QToolButton *>(QStringLiteral("dismissSessionNotice"));
    ASSERT_NE(dismiss, nullptr);
    EXPECT_EQ(image(dismiss->icon(), dismiss->iconSize().width()),
              image(icons.icon(PhosphorIcon::x, PhosphorIconWeight::bold), dismiss->iconSize().width()))
        << "the close button does not draw the icon set's ×";

    // Takes the first label whose pixmap is set. If there is none, the null image returned cannot
    // equal a real rendering, so the comparison fails.
    const auto shownSymbol = [&]() -> QImage {
        for (QLabel *label : banner.findChildren<QLabel *>()) {
            if (!label->pixmap().isNull())
                return label->pixmap().toImage();
        }
        return {};
    };
    banner.setBanner(SessionBanner{QStringLiteral("翻訳を開始しました。"), SessionBanner::Kind::information});
    EXPECT_EQ(shownSymbol(), image(icons.icon(PhosphorIcon::info, PhosphorIconWeight::fill,
                                              banner.palette().color(QPalette::Highlight)),
                                   16))
        << "a notice does not draw the icon set's information symbol";
    // Nothing below is asserted: the picture is left for a person to look at, and a failed save
    // does not fail the test.
    banner.show();
    const QString folder = buildPath(QStringLiteral("test-artifacts"));
    QDir().mkpath(folder);
    banner.grab().save(folder + QStringLiteral("/session-notice-banner-information.png"));
}

TEST_F(WindowDetailsTest, AnUtterancesTimeReadsTheSameWhileRunningAndAfterReopening)
{
    // Started 02:40:40.700 local time; the utterance begins half a second into the recognition.
    const QDateTime started = QDateTime(QDate(2026, 12, 16), QTime(2, 40, 40, 700), Qt::LocalTime);
    VoxlaneSession session = makeStoredSession(QStringLiteral("夜間会議"), QStringLiteral("user-demo"));
    TranscriptItem item = utterance(1, QStringLiteral("始めます。"), 500, 1500, started);
    session.transcripts = {item};
    ASSERT_TRUE(openStore()->save(session).ok());
    const SessionStoreResult<VoxlaneSession> reopened = openStore()->loadSession(session.id);
    ASSERT_TRUE(reopened.ok());
    // Must hold before first() is called, which is not allowed on an empty list.
    ASSERT_EQ(reopened.value().transcripts.size(), 1);
    const TranscriptItem &stored = reopened.value().transcripts.first();

    EXPECT_EQ(formatTranscriptRowTime(item, false), formatTranscriptRowTime(stored, false));
    EXPECT_EQ(formatTranscriptItemTime(item, VoxlaneSessionType::live),
              formatTranscriptItemTime(stored, VoxlaneSessionType::live));
    // Equality alone would also pass with both times wrong in the same way, so the text is pinned.
    // With milliseconds kept, 40.700 + 0.500 gives 02:40:41; from the stored whole second, 40 +
    // 0.500 stays at 02:40:40.
    EXPECT_EQ(formatTranscriptRowTime(stored, false), QStringLiteral("02:40:40"));
}

} // namespace
} // namespace voxlane::test
