#pragma once

// Widget tests on a real view model (temporary folders, test keyring, backend stand-in) with the
// real shell around it; the program is never really ended (the shell's terminate step is
// replaced). Pictures of the windows go to build/test-artifacts/ for a person to look at, each
// measured for readable colours and clipping as it is saved.

#include "ViewModelTestSupport.h"
#include "LayoutChecker.h"
#include "TextContrastChecker.h"
#include "TestPaths.h"

#include "viewmodel/AppUpdateService.h"
#include "views/shell/AppLifecycleController.h"
#include "views/shell/Appearance.h"
#include "views/shell/ApplicationShell.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QTest>
#include <QWidget>

#include <memory>

namespace voxlane::test {

// The texts of the widget that do not read (contrast against what is behind them), in the light
// and in the dark appearance, as lines naming the appearance; the appearance in use before is put
// back.
inline QStringList unreadableInEitherAppearance(QWidget &widget)
{
    const QPalette before = QApplication::palette();
    QStringList lines;
    for (const bool dark : {false, true}) {
        setApplicationPalette(appearancePalette(dark));
        QCoreApplication::processEvents();
        const QList<UnreadableText> findings = findUnreadableText(widget);
        if (!findings.isEmpty())
            lines.append((dark ? QStringLiteral("dark:\n") : QStringLiteral("light:\n")) + describe(findings));
    }
    setApplicationPalette(before);
    QCoreApplication::processEvents();
    return lines;
}

// Fails the test when a text of the widget does not read in the light or the dark appearance.
inline void expectReadableInBothAppearances(QWidget &widget, const QString &name)
{
    const QStringList findings = unreadableInEitherAppearance(widget);
    EXPECT_TRUE(findings.isEmpty()) << name.toStdString() << ":\n" << findings.join(u'\n').toStdString();
}

// Saves the widget as build/test-artifacts/<name>.png and fails the test when the surface does not
// read or does not show everything it holds: every text reads in the light and the dark appearance
// (see TextContrastChecker.h), and at the window's minimum and present size, with the application
// font as it is and 1.5 times as large, no text is cut or elided, no widget reaches outside its
// parent and no scroll bar shows where the content should fit (see LayoutChecker.h). What was found
// is also written beside the picture as <name>.contrast.txt and <name>.layout.txt.
// The surfaces whose layout faults are known and not yet mended (tests/data/open-layout-faults.txt,
// one name a line, '#' starts a comment): their faults are written beside the picture but do not
// fail the test; a listed surface that shows none fails, so that the list only shrinks.
inline bool layoutFaultsAreOpen(const QString &name)
{
    static const QSet<QString> names = [] {
        QSet<QString> listed;
        QFile file(testDataPath(QStringLiteral("open-layout-faults.txt")));
        if (file.open(QIODevice::ReadOnly))
            for (const QString &line : QString::fromUtf8(file.readAll()).split(u'\n')) {
                const QString entry = line.section(u'#', 0, 0).trimmed();
                if (!entry.isEmpty())
                    listed.insert(entry);
            }
        return listed;
    }();
    return names.contains(name);
}

inline void saveArtifact(QWidget &widget, const QString &name)
{
    const QString folder = buildPath(QStringLiteral("test-artifacts"));
    QDir().mkpath(folder);
    QCoreApplication::processEvents();
    EXPECT_TRUE(widget.grab().save(folder + QLatin1Char('/') + name + QStringLiteral(".png")));
    const auto report = [&](const QString &suffix, const QStringList &findings) {
        QFile file(folder + QLatin1Char('/') + name + suffix);
        if (findings.isEmpty())
            file.remove();
        else if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(findings.join(u'\n').toUtf8() + '\n');
    };
    const QStringList unreadable = unreadableInEitherAppearance(widget);
    report(QStringLiteral(".contrast.txt"), unreadable);
    EXPECT_TRUE(unreadable.isEmpty()) << name.toStdString() << ":\n" << unreadable.join(u'\n').toStdString();
    const QStringList clipped = layoutFaultsAtEverySize(widget);
    report(QStringLiteral(".layout.txt"), clipped);
    if (layoutFaultsAreOpen(name))
        EXPECT_FALSE(clipped.isEmpty()) << name.toStdString()
                                        << " shows everything now: take it off tests/data/open-layout-faults.txt";
    else
        EXPECT_TRUE(clipped.isEmpty()) << name.toStdString() << ":\n" << clipped.join(u'\n').toStdString();
}

// Shows a top-level widget and makes it the active window: keyboard focus only moves inside the
// active window, offscreen as on a desktop.
inline void showActive(QWidget &window)
{
    window.show();
    window.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
}

// An update service whose state a test sets.
class SettableUpdateService : public AppUpdateService
{
public:
    SettableUpdateService() : AppUpdateService(InstalledAppVersion::fromText(QStringLiteral("1.4.2"))) {}
    using AppUpdateService::setAvailableUpdate;
    using AppUpdateService::setCheckStatus;
    int userChecks = 0;
};

class ShellTest : public ViewModelTest
{
protected:
    void TearDown() override
    {
        m_shell.reset();
        ViewModelTest::TearDown();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The shell around a launched view model (signed in when `signedIn`), started: the main
    // window is open.
    ApplicationShell &startShell(bool signedIn = false)
    {
        if (signedIn)
            storeSignedInAccount();
        MainViewModel &model = launchAndRestore();
        m_shell = std::make_unique<ApplicationShell>(model, m_updates);
        m_shell->lifecycle().terminate = [this] { ++m_terminations; };
        m_shell->start();
        QCoreApplication::processEvents();
        return *m_shell;
    }

    SettableUpdateService m_updates;
    std::unique_ptr<ApplicationShell> m_shell;
    int m_terminations = 0;
};

} // namespace voxlane::test
