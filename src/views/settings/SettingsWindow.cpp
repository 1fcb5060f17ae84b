/*
 * Hosts the settings pages in a tab widget and ties the current tab to the section held by the
 * view model. Each page carries its section as a property, from which setSectionTab() finds its
 * place and the currentChanged handler learns what was chosen. A choice goes to the view model,
 * whose change signal leads to showSelectedSection(). Tab changes made by the code itself run
 * under m_isSyncingSelection, so they are not written back as a choice.
 */
#include "SettingsWindow.h"

#include "AboutSettingsView.h"
#include "AccountSettingsView.h"
#include "GeneralSettingsView.h"
#include "MCPSettingsView.h"

#include "viewmodel/MainViewModel.h"
#include "views/toolkit/PhosphorIconStore.h"

#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <array>

namespace voxlane {
namespace {

// The order of the tabs on screen (not the order the sections are declared in).
constexpr std::array<VoxlaneSettingsSection, 6> kTabOrder = {
    VoxlaneSettingsSection::general, VoxlaneSettingsSection::account, VoxlaneSettingsSection::userDictionary,
    VoxlaneSettingsSection::mcp,     VoxlaneSettingsSection::archive, VoxlaneSettingsSection::about,
};

// Set by setSectionTab() before a page goes in; a page without it would read as section 0.
const char *kSectionProperty = "voxlaneSettingsSection";

int orderOf(VoxlaneSettingsSection section)
{
    for (size_t i = 0; i < kTabOrder.size(); ++i) {
        if (kTabOrder[i] == section)
            return int(i);
    }
    // A section missing from kTabOrder sorts after all the listed ones.
    return int(kTabOrder.size());
}

// The tabs: 680 × 520, larger where the content needs it (large text).
class SettingsTabs : public QTabWidget
{
public:
    using QTabWidget::QTabWidget;

    // Width and height are raised separately: a hint of 700 × 400 becomes 700 × 520.
    QSize minimumSizeHint() const override { return QTabWidget::minimumSizeHint().expandedTo(kMinimumSize); }
    QSize sizeHint() const override { return QTabWidget::sizeHint().expandedTo(kMinimumSize); }

private:
    static constexpr QSize kMinimumSize{680, 520};
};

} // namespace

SettingsWindow::SettingsWindow(MainViewModel &viewModel, AppUpdateService &appUpdateService, QWidget *parent)
    : QWidget(parent, Qt::Window), m_viewModel(viewModel), m_tabs(new SettingsTabs(this))
{
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(QStringLiteral("設定"));
    // Every tab's title shows whole: the tab bar neither scrolls nor elides, and the window is at
    // least as wide as it.
    m_tabs->setIconSize(QSize(16, 16));
    m_tabs->setDocumentMode(false);
    m_tabs->setUsesScrollButtons(false);
    m_tabs->setElideMode(Qt::ElideNone);
    m_tabs->setAccessibleName(QStringLiteral("設定"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_tabs);
    resize(680, 520);

    PhosphorIconStore &icons = PhosphorIconStore::shared();
    setSectionTab(VoxlaneSettingsSection::general, QStringLiteral("一般"),
                  icons.icon(PhosphorIcon::gear, PhosphorIconWeight::regular), new GeneralSettingsView);
    setSectionTab(VoxlaneSettingsSection::account, QStringLiteral("アカウント"),
                  icons.icon(PhosphorIcon::userCircle, PhosphorIconWeight::regular),
                  new AccountSettingsView(viewModel, [this] { finishSignOut(); }));
    setSectionTab(VoxlaneSettingsSection::mcp, QStringLiteral("MCP"),
                  icons.icon(PhosphorIcon::plugsConnected, PhosphorIconWeight::regular), new MCPSettingsView(viewModel.mcpBridge()));
    setSectionTab(VoxlaneSettingsSection::about, QStringLiteral("アプリについて"),
                  icons.icon(PhosphorIcon::appWindow, PhosphorIconWeight::regular),
                  new AboutSettingsView(appUpdateService));

    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        // The signal also comes when code adds, removes or selects a tab, and with index -1 when
        // no tab is left; neither is a choice by the user.
        if (m_isSyncingSelection || index < 0)
            return;
        const auto section = VoxlaneSettingsSection(m_tabs->widget(index)->property(kSectionProperty).toInt());
        m_viewModel.setSelectedSettingsSection(section);
    });
    connect(&m_viewModel, &MainViewModel::selectedSettingsSectionChanged, this, &SettingsWindow::showSelectedSection);
    showSelectedSection();
}

// Needs a new widget as content: the page it replaces is deleted, so passing that same page again
// would lose it.
void SettingsWindow::setSectionTab(VoxlaneSettingsSection section, const QString &title, const QIcon &icon,
                                   QWidget *content)
{
    m_isSyncingSelection = true;
    if (QWidget *old = sectionTab(section)) {
        // removeTab() only takes the page out and does not delete it; deleteLater() lets a call
        // coming from the old page finish first.
        m_tabs->removeTab(m_tabs->indexOf(old));
        old->deleteLater();
    }
    // Counts past the tabs that belong before this one. With general, account, MCP and about
    // present, the archive section (order 4) passes 0, 1 and 3 and stops at about (5), so it goes
    // in at index 3.
    int index = 0;
    while (index < m_tabs->count()
           && orderOf(VoxlaneSettingsSection(m_tabs->widget(index)->property(kSectionProperty).toInt()))
                  < orderOf(section)) {
        ++index;
    }
    content->setProperty(kSectionProperty, int(section));
    m_tabs->insertTab(index, content, icon, title);
    m_tabs->setTabToolTip(index, title);
    m_isSyncingSelection = false;
    // The new tab may be the one the view model was waiting for, and inserting or removing may
    // have moved the current tab.
    showSelectedSection();
}

QWidget *SettingsWindow::sectionTab(VoxlaneSettingsSection section) const
{
    for (int i = 0; i < m_tabs->count(); ++i) {
        QWidget *tab = m_tabs->widget(i);
        if (tab->property(kSectionProperty).toInt() == int(section))
            return tab;
    }
    return nullptr;
}

void SettingsWindow::showSelectedSection()
{
    // A section whose tab is not part of this build shows the first tab, without changing the
    // section the view model holds.
    QWidget *tab = sectionTab(m_viewModel.selectedSettingsSection());
    // If the selected section has no tab yet, tab 0 is shown; without the flag the handler would
    // store that tab's section, and the wanted one would not come up when added later.
    m_isSyncingSelection = true;
    m_tabs->setCurrentIndex(tab ? m_tabs->indexOf(tab) : 0);
    m_isSyncingSelection = false;
}

void SettingsWindow::finishSignOut()
{
    // Reached through the callback given to the account page; everything that follows the sign-out
    // hangs on this signal.
    emit signOutFinished();
}

} // namespace voxlane
