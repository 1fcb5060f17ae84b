// Which segment of a segmented picker is chosen reads by more than a shade: measured on the
// rendered window, the chosen segment's fill stands 3:1 or more from each other segment's, in the
// light and the dark appearance, on every surface with such a picker. The toggles that tell their
// state by their icon alone show it 3:1 or more from their button in either state. The pictures of
// both appearances go to build/test-artifacts/chosen-*.png and state-icons-*.png.

#include "TestPaths.h"
#include "ViewsTestSupport.h"

#include "RecordBuilders.h"
#include "StateIndicatorChecker.h"

#include "viewmodel/InputDefaults.h"
#include "views/account/AccountAuthenticationForm.h"
#include "views/captions/CaptionOutputWindowManager.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/session/InputChannelPane.h"
#include "views/settings/SettingsWindow.h"
#include "views/subtitles/SubtitleExportSheet.h"
#include "views/windowstate/MainWindowState.h"

namespace voxlane::test {
namespace {

class ChosenStateContrastTest : public ShellTest
{
protected:
    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }

    // The surface's findings in both appearances, its pictures saved; the appearance is put back.
    QStringList faintInEitherAppearance(QWidget &surface, const QString &name)
    {
        const QPalette before = QApplication::palette();
        const QString folder = buildPath(QStringLiteral("test-artifacts"));
        QDir().mkpath(folder);
        QStringList lines;
        for (const bool dark : {false, true}) {
            setApplicationPalette(appearancePalette(dark));
            QCoreApplication::processEvents();
            const QString appearance = dark ? QStringLiteral("dark") : QStringLiteral("light");
            surface.grab().save(folder + QStringLiteral("/chosen-") + name + QLatin1Char('-') + appearance + QStringLiteral(".png"));
            const QList<FaintStateIndicator> findings = findFaintStateIndicators(surface);
            if (!findings.isEmpty())
                lines.append(name + QLatin1Char(' ') + appearance + QStringLiteral(":\n") + describe(findings));
        }
        setApplicationPalette(before);
        QCoreApplication::processEvents();
        return lines;
    }
};

TEST_F(ChosenStateContrastTest, TheChosenSegmentStandsOutOnEverySurfaceInBothAppearances)
{
    startShell(true);
    VoxlaneSession session = makeStoredSession(QStringLiteral("定例会議"), QStringLiteral("user-demo"));
    session.inputs = defaultInputConfigurations();
    ASSERT_TRUE(openStore()->save(session).ok());
    MainWindow &window = *m_shell->mainWindow();
    window.resize(1280, 800);
    showActive(window);
    m_viewModel->loadSessions();
    selectSessionAndWait(*m_viewModel, session.id);
    QCoreApplication::processEvents();
    QStringList findings;

    // The input strip (アプリ / デバイス) and 閲覧 / 編集 in the main window.
    findings += faintInEitherAppearance(window, QStringLiteral("main-window"));

    // The session type of the new-session sheet.
    m_viewModel->presentNewSessionSheet();
    ASSERT_TRUE(waitUntil([&] { return content().presentedNewSessionSheet() != nullptr; }));
    findings += faintInEitherAppearance(*content().presentedNewSessionSheet(), QStringLiteral("new-session-sheet"));
    m_viewModel->newSessionForm().dismiss();

    // The appearance picker of the settings.
    m_shell->openSettings(VoxlaneSettingsSection::general);
    ASSERT_TRUE(waitUntil([&] { return m_shell->settingsWindow() && m_shell->settingsWindow()->isVisible(); }));
    findings += faintInEitherAppearance(*m_shell->settingsWindow(), QStringLiteral("settings-general"));
    m_shell->settingsWindow()->close();

    // The caption settings: every tab's pickers.
    CaptionOutputWindowManager::shared().openSettingsWindow(session.id);
    QWidget *captions = CaptionOutputWindowManager::shared().settingsWindow(session.id);
    ASSERT_TRUE(waitUntil([&] { return captions && captions->isVisible(); }));
    findings += faintInEitherAppearance(*captions, QStringLiteral("caption-settings"));
    captions->close();

    // SRT / SBV and the language of the subtitle sheet.
    SubtitleExportSheet sheet(&window);
    sheet.setPurpose(SubtitleExportSheet::Purpose::forExport(std::nullopt));
    sheet.open();
    ASSERT_TRUE(waitUntil([&] { return sheet.isVisible(); }));
    findings += faintInEitherAppearance(sheet, QStringLiteral("subtitle-export-sheet"));
    sheet.reject();

    EXPECT_TRUE(findings.isEmpty()) << findings.join(u'\n').toStdString();
}

// The input strip's echo cancellation (a waveform, struck through when off) and mute (a
// microphone, struck through and red when muted) tell their state by their icon alone: in each
// state, clicked into it, the icon stands 3:1 or more from its button in both appearances.
TEST_F(ChosenStateContrastTest, TheInputTogglesIconsStandOutInEitherStateAndAppearance)
{
    startShell(true);
    VoxlaneSession session = makeStoredSession(QStringLiteral("定例会議"), QStringLiteral("user-demo"));
    session.inputs = defaultInputConfigurations();
    ASSERT_TRUE(openStore()->save(session).ok());
    MainWindow &window = *m_shell->mainWindow();
    window.resize(1280, 800);
    showActive(window);
    m_viewModel->loadSessions();
    selectSessionAndWait(*m_viewModel, session.id);
    QCoreApplication::processEvents();
    auto *strip = window.findChild<InputChannelPane *>();
    ASSERT_NE(strip, nullptr);
    QList<QAbstractButton *> toggles;
    for (InputChannelRow *row : strip->rows()) {
        for (QAbstractButton *button : {static_cast<QAbstractButton *>(row->echoCancellationButton()),
                                        static_cast<QAbstractButton *>(row->muteButton())})
            if (button->isVisibleTo(&window))
                toggles.append(button);
    }
    ASSERT_GE(toggles.size(), 3) << "a device input's echo cancellation and mute, an application's mute";

    const QPalette before = QApplication::palette();
    const QString folder = buildPath(QStringLiteral("test-artifacts"));
    QDir().mkpath(folder);
    QStringList findings;
    for (const char *state : {"as-made", "clicked"}) {
        for (const bool dark : {false, true}) {
            setApplicationPalette(appearancePalette(dark));
            QCoreApplication::processEvents();
            const QString name = QStringLiteral("state-icons-") + QString::fromLatin1(state)
                                 + (dark ? QStringLiteral("-dark") : QStringLiteral("-light"));
            strip->grab().save(folder + u'/' + name + QStringLiteral(".png"));
            const QList<FaintStateIndicator> faint = findFaintStateIcons(*strip, toggles);
            if (!faint.isEmpty())
                findings.append(name + QStringLiteral(":\n") + describe(faint));
        }
        setApplicationPalette(before);
        QCoreApplication::processEvents();
        // Each toggle into its other state, as a click does: the icon changes with it.
        for (QAbstractButton *toggle : std::as_const(toggles)) {
            const QString help = toggle->toolTip();
            QTest::mouseClick(toggle, Qt::LeftButton);
            EXPECT_TRUE(waitUntil([&] { return toggle->toolTip() != help; })) << describeWidget(toggle).toStdString();
        }
    }
    EXPECT_TRUE(findings.isEmpty()) << findings.join(u'\n').toStdString();
}

TEST_F(ChosenStateContrastTest, TheSignInModeStandsOutInBothAppearances)
{
    startShell(false);
    MainWindow &window = *m_shell->mainWindow();
    showActive(window);
    auto *form = window.findChild<AccountAuthenticationForm *>();
    ASSERT_NE(form, nullptr);
    const QStringList findings = faintInEitherAppearance(*form, QStringLiteral("sign-in-form"));
    EXPECT_TRUE(findings.isEmpty()) << findings.join(u'\n').toStdString();
}

} // namespace
} // namespace voxlane::test
