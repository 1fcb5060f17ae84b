#include "MenuCommands.h"

#include "PhosphorIconStore.h"
#include "SubtitleEditCommandTarget.h"

#include "viewmodel/MainViewModel.h"
#include "views/transcript/TranscriptEditingTextView.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>

namespace voxlane {
namespace {

SubtitleEditCommandTarget *focusedEditor()
{
    return dynamic_cast<SubtitleEditCommandTarget *>(QApplication::focusWidget());
}

QAction *addCommand(QMenu *menu, const QString &title, const QKeySequence &shortcut, std::function<void()> action)
{
    QAction *command = menu->addAction(title);
    if (!shortcut.isEmpty())
        command->setShortcut(shortcut);
    command->setAutoRepeat(false);
    QObject::connect(command, &QAction::triggered, command, [action = std::move(action)] {
        if (action)
            action();
    });
    return command;
}

} // namespace

bool isWindowInFront(const QWidget *window)
{
    return window && window->isVisible() && !window->isMinimized() && window->isActiveWindow();
}

MenuCommands::MenuCommands(MainViewModel &viewModel, Actions actions, QMenuBar *menuBar, QObject *parent)
    : QObject(parent), m_viewModel(viewModel), m_menuBar(menuBar)
{
    QMenu *file = menuBar->addMenu(QStringLiteral("ファイル(&F)"));
    m_newSession = addCommand(file, QStringLiteral("新しいセッション"), QKeySequence(Qt::CTRL | Qt::Key_N),
                              [this] { m_viewModel.presentNewSessionSheet(); });
    file->addSeparator();
    m_settings = addCommand(file, QStringLiteral("設定…"), QKeySequence(Qt::CTRL | Qt::Key_Comma), actions.openSettings);
    m_settings->setIcon(PhosphorIconStore::shared().icon(PhosphorIcon::gear, PhosphorIconWeight::regular));
    file->addSeparator();
    m_quit = addCommand(file, QStringLiteral("Voxlaneを終了"), QKeySequence(Qt::CTRL | Qt::Key_Q), actions.quit);

    QMenu *edit = menuBar->addMenu(QStringLiteral("編集(&E)"));
    m_merge = addCommand(edit, QStringLiteral("前の発話と結合"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_H), [] {
        if (SubtitleEditCommandTarget *editor = focusedEditor())
            editor->performSubtitleEditCommand(SubtitleEditCommandTarget::Command::mergeWithPrevious);
    });
    m_split = addCommand(edit, QStringLiteral("カーソル位置で分割"), QKeySequence(Qt::CTRL | Qt::Key_B), [] {
        if (SubtitleEditCommandTarget *editor = focusedEditor())
            editor->performSubtitleEditCommand(SubtitleEditCommandTarget::Command::splitAtCursor);
    });
    m_delete = addCommand(edit, QStringLiteral("発話を削除"), QKeySequence(Qt::CTRL | Qt::Key_D), [] {
        if (SubtitleEditCommandTarget *editor = focusedEditor())
            editor->performSubtitleDeleteCommand();
    });

    QMenu *window = menuBar->addMenu(QStringLiteral("ウィンドウ(&W)"));
    m_openMain = addCommand(window, QStringLiteral("メイン画面を開く"), {}, actions.openMainWindow);
    m_openMain->setIcon(PhosphorIconStore::shared().icon(PhosphorIcon::appWindow, PhosphorIconWeight::regular));

    QMenu *help = menuBar->addMenu(QStringLiteral("ヘルプ(&H)"));
    m_about = addCommand(help, QStringLiteral("Voxlaneについて…"), {}, actions.showAbout);

    for (QMenu *menu : {file, edit, window, help}) {
        menu->setAccessibleName(menu->title().section(QLatin1Char('('), 0, 0));
        connect(menu, &QMenu::aboutToShow, this, &MenuCommands::refresh);
    }
    connect(qApp, &QApplication::focusChanged, this, &MenuCommands::refresh);
    connect(&SubtitleEditCommandState::shared(), &SubtitleEditCommandState::changed, this, &MenuCommands::refresh);
    connect(&m_viewModel, &MainViewModel::authenticationChanged, this, &MenuCommands::refresh);
    connect(&m_viewModel, &MainViewModel::mediaImportProgressChanged, this, &MenuCommands::refresh);
    refresh();
}

void MenuCommands::refresh()
{
    m_newSession->setEnabled(m_viewModel.canModifySessions());
    SubtitleEditCommandTarget *editor = focusedEditor();
    const bool canEdit = editor && editor->canPerformSubtitleEditCommand();
    for (QAction *command : {m_merge, m_split, m_delete})
        command->setEnabled(canEdit);
    // The menus belong to the main window: while it is shown and in front, opening it changes
    // nothing.
    const QWidget *window = m_menuBar ? m_menuBar->window() : nullptr;
    m_openMain->setEnabled(!isWindowInFront(window));
}

} // namespace voxlane
