// The windows at the desktop's text size one and a half times the usual (a font DPI of 144, as
// QT_FONT_DPI or a desktop's text scaling sets it, the screen not scaled) on a 1,366 × 768
// screen: the main window's minimum fits the screen, and at that minimum and at its usual size
// every text shows whole (the layout checker, with no surface let off), with a low balance (the
// header's charge button) and on the settings' account tab (the charge buttons). It runs in a child
// process of this test program, as the font DPI and the screen are fixed when the application
// starts. Pictures of both appearances go to build/test-artifacts/desktop-font-*-{light,dark}.png
// and scaled-screen-minimum-main-window-{light,dark}.png.

#include "ViewsTestSupport.h"

#include "RecordBuilders.h"

#include "views/captions/CaptionOutputWindowManager.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/session/NewSessionSheet.h"
#include "views/settings/SettingsWindow.h"
#include "views/subtitles/SubtitleExportSheet.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QButtonGroup>
#include <QComboBox>
#include <QDir>
#include <QJsonArray>
#include <QLineEdit>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>

namespace voxlane::test {
namespace {

const char kChildVariable[] = "VOXLANE_DESKTOP_FONT_CHILD";

class DesktopFontLayout : public ShellTest
{
protected:
    void SetUp() override
    {
        if (qEnvironmentVariableIsEmpty(kChildVariable))
            GTEST_SKIP() << "run by DesktopFontLayoutTest on a screen of its own";
        ShellTest::SetUp();
    }

    // The main window signed in, with sessions, a transcript and a balance low enough that the
    // header offers to charge.
    MainWindow &signedInMainWindow()
    {
        storeSignedInAccount();
        backend().mergeState({{QStringLiteral("balances"),
                               QJsonObject{{QStringLiteral("user-demo"),
                                            QJsonObject{{QStringLiteral("availableMilliseconds"), 3 * 60000},
                                                        {QStringLiteral("expiringMilliseconds"), 0},
                                                        {QStringLiteral("purchasedMilliseconds"), 3 * 60000},
                                                        {QStringLiteral("grants"), QJsonArray()}}}}}});
        QUuid first;
        for (const QString &title : {QStringLiteral("定例会議"), QStringLiteral("インタビュー")}) {
            m_clock.shiftDate(std::chrono::seconds(10));
            VoxlaneSession session = makeStoredSession(title, QStringLiteral("user-demo"));
            for (int i = 0; i < 3; ++i)
                session.transcripts.append(utterance(quint32(i + 1), QStringLiteral("発話%1です。").arg(i), i * 2000,
                                                     i * 2000 + 1500, m_clock.now()));
            EXPECT_TRUE(openStore()->save(session).ok());
            if (first.isNull())
                first = session.id;
        }
        m_shownSession = first;
        ApplicationShell &shell = startShell();
        m_viewModel->loadSessions();
        selectSessionAndWait(*m_viewModel, first);
        m_viewModel->usageBalance().refreshCreditBalance();
        EXPECT_TRUE(waitUntil([&] {
            return !m_viewModel->usageBalance().isCreditBalanceLoading() && m_viewModel->usageBalance().creditBalance();
        }));
        return *shell.mainWindow();
    }

    // Whether the window, its frame included, can lie within the screen's available area.
    static ::testing::AssertionResult fitsTheScreen(QWidget &window, const QSize &size)
    {
        const QRect available = window.screen()->availableGeometry();
        const QMargins frame(window.geometry().left() - window.frameGeometry().left(),
                             window.geometry().top() - window.frameGeometry().top(),
                             window.frameGeometry().right() - window.geometry().right(),
                             window.frameGeometry().bottom() - window.geometry().bottom());
        const QSize framed = size.grownBy(frame);
        if (framed.width() <= available.width() && framed.height() <= available.height())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << size.width() << "×" << size.height() << " with its frame is "
                                             << framed.width() << "×" << framed.height() << ", the screen's area "
                                             << available.width() << "×" << available.height();
    }

    QUuid m_shownSession; // the session signedInMainWindow() shows
};

TEST_F(DesktopFontLayout, TheMainWindowFitsAndShowsEverything)
{
    MainWindow &window = signedInMainWindow();
    showActive(window);
    EXPECT_TRUE(fitsTheScreen(window, window.minimumSize()));
    if (qEnvironmentVariable(kChildVariable) != QStringLiteral("layout"))
        return;
    // The checker at this desktop font; the window at its minimum and at the size it opened at.
    ASSERT_TRUE(window.findChild<QWidget *>(QStringLiteral("chargeButton"))->isVisible());
    for (const auto &[preference, appearance] : {std::pair{VoxlaneAppearancePreference::light, "light"},
                                                 std::pair{VoxlaneAppearancePreference::dark, "dark"}}) {
        m_shell->appearance().applyApplicationAppearance(preference);
        const QString suffix = u'-' + QString::fromLatin1(appearance);
        saveArtifact(window, QStringLiteral("desktop-font-main-window") + suffix);
        for (const auto &[section, name] : {std::pair{VoxlaneSettingsSection::general, "desktop-font-settings"},
                                            std::pair{VoxlaneSettingsSection::account, "desktop-font-settings-account"}}) {
            m_shell->openSettings(section);
            SettingsWindow *settings = m_shell->settingsWindow();
            ASSERT_TRUE(waitUntil([&] { return settings && settings->isVisible(); }));
            EXPECT_TRUE(fitsTheScreen(*settings, settings->size()));
            saveArtifact(*settings, QString::fromLatin1(name) + suffix);
        }
    }
    m_shell->appearance().applyApplicationAppearance(VoxlaneAppearancePreference::system);

    // The sheets and windows of a session, at this desktop font.
    auto &content = *qobject_cast<MainContentView *>(window.content());
    m_viewModel->presentNewSessionSheet();
    ASSERT_TRUE(waitUntil([&] { return content.presentedNewSessionSheet() != nullptr; }));
    saveArtifact(*content.presentedNewSessionSheet(), QStringLiteral("desktop-font-new-session-sheet"));
    m_viewModel->newSessionForm().dismiss();
    CaptionOutputWindowManager::shared().openSettingsWindow(m_shownSession);
    QWidget *captions = CaptionOutputWindowManager::shared().settingsWindow(m_shownSession);
    ASSERT_TRUE(waitUntil([&] { return captions && captions->isVisible(); }));
    EXPECT_TRUE(fitsTheScreen(*captions, captions->size()));
    saveArtifact(*captions, QStringLiteral("desktop-font-caption-settings"));
    captions->close();
    SubtitleExportSheet sheet(&window);
    sheet.setPurpose(SubtitleExportSheet::Purpose::forExport(std::nullopt));
    sheet.open();
    ASSERT_TRUE(waitUntil([&] { return sheet.isVisible(); }));
    saveArtifact(sheet, QStringLiteral("desktop-font-subtitle-export-sheet"));
    sheet.reject();
}

// On a screen Qt scales by one and a half (a 1,366 × 768 screen is 911 × 512 of the program's
// pixels): the main window's minimum fits the screen, and at that minimum Tab reaches every
// control of the window, each where it can be seen, within the window and the screen.
TEST_F(DesktopFontLayout, TheMinimumWindowOnAScaledScreenShowsEveryControlTabReaches)
{
    if (qEnvironmentVariable(kChildVariable) != QStringLiteral("reach"))
        GTEST_SKIP() << "run on the scaled screen";
    MainWindow &window = signedInMainWindow();
    showActive(window);
    ASSERT_TRUE(fitsTheScreen(window, window.minimumSize()));
    window.resize(window.minimumSize());
    QCoreApplication::processEvents();
    // The pictures only: here the content scrolls on purpose, which the layout checker reports.
    QDir().mkpath(buildPath(QStringLiteral("test-artifacts")));
    for (const auto &[preference, appearance] : {std::pair{VoxlaneAppearancePreference::light, "light"},
                                                 std::pair{VoxlaneAppearancePreference::dark, "dark"}}) {
        m_shell->appearance().applyApplicationAppearance(preference);
        QCoreApplication::processEvents();
        EXPECT_TRUE(window.grab().save(buildPath(QStringLiteral("test-artifacts/scaled-screen-minimum-main-window-")
                                                 + QString::fromLatin1(appearance) + QStringLiteral(".png"))));
    }
    m_shell->appearance().applyApplicationAppearance(VoxlaneAppearancePreference::system);

    QList<QWidget *> controls;
    for (QWidget *widget : window.findChildren<QWidget *>()) {
        const bool control = qobject_cast<QAbstractButton *>(widget) || qobject_cast<QLineEdit *>(widget)
                             || qobject_cast<QComboBox *>(widget) || qobject_cast<QAbstractItemView *>(widget);
        if (control && widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus)
            && !qobject_cast<QAbstractItemView *>(widget->parentWidget() ? widget->parentWidget()->parentWidget() : nullptr))
            controls.append(widget);
    }
    ASSERT_FALSE(controls.isEmpty());
    const QRect screen = window.screen()->availableGeometry();
    const auto name = [](QWidget *widget) {
        const QString accessible = widget->accessibleName();
        return QString::fromLatin1(widget->metaObject()->className()) + u' ' + widget->objectName() + u' '
               + (accessible.isEmpty() ? widget->property("text").toString() : accessible);
    };
    QStringList hidden;
    QStringList order;
    QSet<QWidget *> reached;
    controls.first()->setFocus(Qt::TabFocusReason);
    for (int i = 0; i < 400; ++i) {
        QWidget *focus = QApplication::focusWidget();
        if (!focus || reached.contains(focus))
            break;
        reached.insert(focus);
        order.append(name(focus) + (qobject_cast<QAbstractButton *>(focus) && qobject_cast<QAbstractButton *>(focus)->isChecked() ? QStringLiteral(" (chosen)") : QString()));
        QCoreApplication::processEvents();
        // Shown where it can be seen, within what its parents let through, the window and the
        // screen: whole, or for a list or text larger than that, in part.
        QRect shown(focus->mapTo(&window, QPoint()), focus->size());
        for (QWidget *parent = focus->parentWidget(); parent && parent != &window; parent = parent->parentWidget())
            shown &= QRect(parent->mapTo(&window, QPoint()), parent->size());
        shown &= window.rect();
        shown &= QRect(window.mapFromGlobal(screen.topLeft()), screen.size());
        const bool whole = shown.size() == focus->size();
        if (shown.isEmpty() || (!whole && !qobject_cast<QAbstractScrollArea *>(focus)))
            hidden.append(name(focus));
        QTest::keyClick(focus, Qt::Key_Tab);
    }
    // Tab stops at one segment of a picker; the arrow keys go on to the others.
    const auto reachedOrItsSegment = [&](QWidget *control) {
        const auto *button = qobject_cast<QAbstractButton *>(control);
        if (!button || !button->group() || !button->group()->exclusive())
            return reached.contains(control);
        const QList<QAbstractButton *> segments = button->group()->buttons();
        return std::any_of(segments.begin(), segments.end(), [&](QAbstractButton *segment) { return reached.contains(segment); });
    };
    QStringList missed;
    for (QWidget *control : controls) {
        if (!reachedOrItsSegment(control))
            missed.append(name(control));
    }
    EXPECT_TRUE(hidden.isEmpty()) << "focused out of sight:\n" << hidden.join(u'\n').toStdString();
    EXPECT_TRUE(missed.isEmpty()) << "never reached with Tab:\n" << missed.join(u'\n').toStdString() << "\nTab went through:\n"
                                  << order.join(u'\n').toStdString();
}

TEST(DesktopFontLayoutTest, TheWindowsFitA1366By768ScreenAtOneAndAHalfTimesTheText)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    QFile screen(folder.filePath(QStringLiteral("screen.json")));
    ASSERT_TRUE(screen.open(QIODevice::WriteOnly));
    screen.write(R"({"screens": [{"name": "laptop", "x": 0, "y": 0, "width": 1366, "height": 768,
                     "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
    screen.close();
    struct Case {
        const char *name;
        QList<std::pair<QString, QString>> environment;
        const char *child; // "layout": the checker too; "size": the minimum only; "reach": Tab on a scaled screen
    };
    const Case cases[] = {
        // The text alone larger: the window keeps its size in pixels.
        {"desktop font 1.5", {{"QT_FONT_DPI", "144"}, {"QT_ENABLE_HIGHDPI_SCALING", "0"}}, "layout"},
        // The whole screen scaled: 911 × 512 of the program's pixels.
        {"screen scaled 1.5", {{"QT_SCALE_FACTOR", "1.5"}}, "reach"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"),
                           QStringLiteral("offscreen:configfile=") + screen.fileName());
        for (const auto &[variable, value] : c.environment)
            environment.insert(variable, value);
        environment.insert(QString::fromLatin1(kChildVariable), QString::fromLatin1(c.child));
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=DesktopFontLayout.*")});
        ASSERT_TRUE(child.waitForStarted());
        EXPECT_TRUE(waitUntil([&] { return child.state() == QProcess::NotRunning; }, std::chrono::seconds(240)));
        // The child's own skips are no skip of this test (the test runner reads that mark).
        const std::string output = QString::fromUtf8(child.readAll())
                                       .right(20000)
                                       .replace(QStringLiteral("[  SKIPPED ]"), QStringLiteral("[ skipped ]"))
                                       .toStdString();
        EXPECT_EQ(child.exitCode(), 0) << output;
        EXPECT_NE(output.find("[  PASSED  ]"), std::string::npos) << output;
        EXPECT_EQ(output.find("[  FAILED  ]"), std::string::npos) << output;
    }
}

} // namespace
} // namespace voxlane::test
