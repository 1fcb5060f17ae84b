#pragma once

#include "viewmodel/ViewModelTypes.h"

#include <QIcon>
#include <QWidget>

class QTabWidget;

namespace voxlane {

class AppUpdateService;
class MainViewModel;

// The settings window: a tab view of fixed 680 × 520 points whose selected tab is the view
// model's selectedSettingsSection in both directions, so the window reopens at the tab chosen
// last. Tabs are placed in the order general, account, word dictionary, MCP, archive, about,
// whichever is added first; the shell adds the general and about tabs, the other subsystems add
// theirs through setSectionTab().
class SettingsWindow : public QWidget
{
    Q_OBJECT

public:
    SettingsWindow(MainViewModel &viewModel, AppUpdateService &appUpdateService, QWidget *parent = nullptr);

    // Adds (or replaces) the tab of a section at its place.
    void setSectionTab(VoxlaneSettingsSection section, const QString &title, const QIcon &icon, QWidget *content);
    QTabWidget *tabs() const { return m_tabs; }
    QWidget *sectionTab(VoxlaneSettingsSection section) const;
    // The account tab calls this once the user has signed out: the window closes, the main window
    // comes to the front.
    void finishSignOut();

signals:
    void signOutFinished();

private:
    void showSelectedSection();

    MainViewModel &m_viewModel;
    QTabWidget *m_tabs;
    bool m_isSyncingSelection = false;
};

} // namespace voxlane
