/*
 * Keeps a tool button and its pull-down in step with the word dictionaries held by the view model.
 * Change signals lead to refresh(), which redoes the title, tooltip and enabled state and, while
 * the menu is closed, the items through rebuildItems(). Opening the menu rebuilds the items once
 * more, so an open menu shows the state of the moment it opened. Choosing an account only calls
 * the view model; the title follows when a change signal comes back.
 */
#include "WordDictionaryMenu.h"

#include "viewmodel/MainViewModel.h"
#include "views/toolkit/PhosphorIconStore.h"

#include <QLocale>
#include <QMenu>

namespace voxlane {

namespace {

// A line of text in the menu that does nothing.
void addTextItem(QMenu &menu, const QString &text)
{
    QAction *item = menu.addAction(text);
    item->setEnabled(false);
}

} // namespace

WordDictionaryMenuButton::WordDictionaryMenuButton(MainViewModel &viewModel, std::function<void()> openDictionarySettings,
                                                   QWidget *parent)
    : QToolButton(parent), m_viewModel(viewModel), m_openDictionarySettings(std::move(openDictionarySettings)),
      m_menu(new QMenu(this))
{
    setObjectName(QStringLiteral("wordDictionaryMenu"));
    setAutoRaise(true); // borderless
    setPopupMode(QToolButton::InstantPopup);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize({16, 16});
    setIcon(PhosphorIconStore::shared().icon(PhosphorIcon::books, PhosphorIconWeight::regular));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_menu->setObjectName(QStringLiteral("wordDictionaryMenuItems"));
    setMenu(m_menu);
    connect(m_menu, &QMenu::aboutToShow, this, &WordDictionaryMenuButton::rebuildItems);
    // The braced list compiles only while both signals have the same signature, since `auto`
    // deduces one member pointer type for the two.
    for (auto signal : {&WordDictionaries::lingleDictionaryChanged, &WordDictionaries::userDictionaryChanged})
        connect(&viewModel.wordDictionaries(), signal, this, &WordDictionaryMenuButton::refresh);
    // refresh() asks isBusy() again on this signal and the next; without them the button would
    // keep its old enabled state until a dictionary changed.
    connect(&viewModel, &MainViewModel::recognizingChanged, this, &WordDictionaryMenuButton::refresh);
    connect(&viewModel.mediaImportExport(), &MediaImportExport::mediaImportProgressChanged, this,
            &WordDictionaryMenuButton::refresh);
    refresh();
}

void WordDictionaryMenuButton::refresh()
{
    const qsizetype selected = m_viewModel.wordDictionaries().selectedLingleDictionaryAccountIDs().size();
    setText(selected == 0 ? QStringLiteral("辞書") : QStringLiteral("辞書 ") + QString::number(selected));
    setAccessibleName(text());
    setToolTip(m_viewModel.wordDictionaries().lingleSelectionSummary());
    setEnabled(!m_viewModel.recognitionControl().isBusy());
    // Clearing a menu that is on screen would delete the items under the pointer. The next
    // aboutToShow brings them up to date instead.
    if (!m_menu->isVisible())
        rebuildItems();
}

void WordDictionaryMenuButton::rebuildItems()
{
    // Deletes the old actions together with their connections, so rebuilding does not pile up
    // handlers.
    m_menu->clear();
    const QLocale locale;
    addTextItem(*m_menu, QStringLiteral("Voxlane単語 ") + locale.toString(m_viewModel.wordDictionaries().enabledRegisteredWordCount())
                             + QStringLiteral("語（常に使用）"));
    m_menu->addSeparator();
    const QList<LingleDictionaryAccount> &accounts = m_viewModel.wordDictionaries().lingleDictionaryAccounts();
    if (accounts.isEmpty()) {
        addTextItem(*m_menu, QStringLiteral("リングル辞書は未取得です"));
    } else {
        const QSet<QString> &selected = m_viewModel.wordDictionaries().selectedLingleDictionaryAccountIDs();
        PhosphorIconStore &icons = PhosphorIconStore::shared();
        for (const LingleDictionaryAccount &account : accounts) {
            const bool isSelected = selected.contains(account.account);
            QAction *item = m_menu->addAction(
                isSelected ? icons.icon(PhosphorIcon::checkCircle, PhosphorIconWeight::fill)
                           : icons.icon(PhosphorIcon::circle, PhosphorIconWeight::regular),
                account.displayName + QStringLiteral("（") + locale.toString(account.wordCount) + QStringLiteral("語）"));
            item->setData(account.account);
            // The handler needs a copy of its own: the loop's reference is gone by the time of a
            // click.
            const QString accountID = account.account;
            connect(item, &QAction::triggered, this, [this, accountID] { m_viewModel.wordDictionaries().toggleLingleDictionaryAccount(accountID); });
        }
        // Only tells the limit: the items stay enabled whatever the count, and each click goes on
        // to the view model.
        addTextItem(*m_menu, QStringLiteral("最大") + QString::number(2) + QStringLiteral("アカウント"));
    }
    m_menu->addSeparator();
    QAction *settings = m_menu->addAction(PhosphorIconStore::shared().icon(PhosphorIcon::gear, PhosphorIconWeight::regular),
                                          QStringLiteral("リングル辞書を設定…"));
    connect(settings, &QAction::triggered, this, [this] {
        // Calling an empty std::function throws, so without a handler the item does nothing.
        if (m_openDictionarySettings)
            m_openDictionarySettings();
    });
}

} // namespace voxlane
