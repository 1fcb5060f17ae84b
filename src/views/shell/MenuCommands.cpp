/*
 * Builds the menu bar and keeps its entries in step with the focused widget and the view model.
 * Entries are made by addCommand, which ties a closure to an action; the edit closures look up the
 * focused widget when they run, so they hold no pointer to an editor. Text commands reach the
 * field through its Qt slots by name, utterance commands through the SubtitleEditCommandTarget
 * interface. Focus changes, opening menus and changes in the view model all lead to refresh, which
 * recomputes the enabled states.
 */
#include "MenuCommands.h"

#include "viewmodel/MainViewModel.h"
#include "views/toolkit/PhosphorIconStore.h"
#include "views/toolkit/SessionHistoryCommandTarget.h"
#include "views/toolkit/SubtitleEditCommandTarget.h"
#include "views/transcript/TranscriptEditingTextView.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMetaMethod>

namespace voxlane {
namespace {

// Null when nothing has the focus, since dynamic_cast passes null through, and when the focused
// widget does not implement the interface.
SubtitleEditCommandTarget *focusedEditor()
{
    return dynamic_cast<SubtitleEditCommandTarget *>(QApplication::focusWidget());
}

// The focused widget's own slot of that name (undo, redo, cut, copy, paste, selectAll), if any.
QMetaMethod focusedSlot(const char *name)
{
    QWidget *widget = QApplication::focusWidget();
    if (!widget)
        return {};
    // The lookup compares whole signatures, so callers pass "cut()" with its parentheses; the bare
    // name would not be found.
    const int index = widget->metaObject()->indexOfSlot(QMetaObject::normalizedSignature(name).constData());
    return index < 0 ? QMetaMethod() : widget->metaObject()->method(index);
}

// Whether the focused widget can do the text command now: a field's own undo and redo only
// while it has a step, cut and copy only with a selection, cut and paste only when editable.
bool focusedFieldCan(const char *slot)
{
    QWidget *widget = QApplication::focusWidget();
    if (!widget || !focusedSlot(slot).isValid())
        return false;
    const QByteArray name(slot);
    const QVariant readOnly = widget->property("readOnly");
    // A widget without a readOnly property counts as editable; QLineEdit, QTextEdit and
    // QPlainTextEdit have the property and answer for themselves.
    const bool editable = !readOnly.isValid() || !readOnly.toBool();
    if (name == "undo()" || name == "redo()") {
        const bool isUndo = name == "undo()";
        if (auto *line = qobject_cast<QLineEdit *>(widget))
            return editable && (isUndo ? line->isUndoAvailable() : line->isRedoAvailable());
        if (auto *text = qobject_cast<QTextEdit *>(widget))
            return editable && (isUndo ? text->document()->isUndoAvailable() : text->document()->isRedoAvailable());
        if (auto *plain = qobject_cast<QPlainTextEdit *>(widget))
            return editable && (isUndo ? plain->document()->isUndoAvailable() : plain->document()->isRedoAvailable());
        // Another class that offers the slot cannot be asked for its undo steps here, so being
        // editable is enough.
        return editable;
    }
    // QLineEdit has the property hasSelectedText; QTextEdit and QPlainTextEdit do not, so their
    // text cursor is asked instead. A widget of another class without the property counts as
    // having a selection, which keeps copy available there.
    const QVariant hasSelection = widget->property("hasSelectedText");
    bool selected = !hasSelection.isValid() || hasSelection.toBool();
    if (auto *text = qobject_cast<QTextEdit *>(widget))
        selected = text->textCursor().hasSelection();
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(widget))
        selected = plain->textCursor().hasSelection();
    // For a read-only field with selected text, editable is false and selected is true: cut and
    // paste give false, copy gives true.
    if (name == "cut()")
        return editable && selected;
    if (name == "copy()")
        return selected;
    if (name == "paste()")
        return editable;
    // Of the slots the menu uses, only selectAll() gets here; it needs neither a selection nor an
    // editable field.
    return true;
}

// Checks again at the moment of running, because the enabled state dates from the last refresh and
// the selection or the undo steps may have changed since. The check also makes sure that
// focusedSlot returns a valid method to invoke.
void runFocusedSlot(const char *slot)
{
    if (!focusedFieldCan(slot))
        return;
    focusedSlot(slot).invoke(QApplication::focusWidget());
}

SessionHistoryCommandTarget *focusedHistoryTarget()
{
    // A target that cannot act now counts as none, so undoOrRedo falls back to the field's own
    // undo and refresh judges the entry by the field.
    auto *target = dynamic_cast<SessionHistoryCommandTarget *>(QApplication::focusWidget());
    return target && target->canPerformSessionHistoryAction() ? target : nullptr;
}

// Undo and redo: the session's edit history where the focused widget keeps its changes there,
// else the focused field's own.
void undoOrRedo(bool redo)
{
    if (SessionHistoryCommandTarget *target = focusedHistoryTarget())
        target->performSessionHistoryAction(redo);
    else
        runFocusedSlot(redo ? "redo()" : "undo()");
}

QAction *addCommand(QMenu *menu, const QString &title, const QKeySequence &shortcut, std::function<void()> action)
{
    QAction *command = menu->addAction(title);
    if (!shortcut.isEmpty())
        command->setShortcut(shortcut);
    // Holding the keys down runs the command once; otherwise a held Ctrl+D would trigger the
    // deletion again and again.
    command->setAutoRepeat(false);
    QObject::connect(command, &QAction::triggered, command, [action = std::move(action)] {
        // Calling an empty std::function throws, so an Actions member that was left unset gives an
        // entry that does nothing.
        if (action)
            action();
    });
    return command;
}

} // namespace

// The menu bar owns the menus and the menus own the actions; the members only point to them, so
// the bar must exist whenever refresh can run. The view model is held by reference and must
// outlive this object too.
MenuCommands::MenuCommands(MainViewModel &viewModel, Actions actions, QMenuBar *menuBar, QObject *parent)
    : QObject(parent), m_viewModel(viewModel)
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
    // The keys reach a focused text field first (it takes its standard shortcuts itself); the
    // menu's shortcuts act where nothing else takes them, and the entries act on the field that
    // has the keyboard focus.
    m_undo = addCommand(edit, QStringLiteral("元に戻す"), QKeySequence(Qt::CTRL | Qt::Key_Z), [] { undoOrRedo(false); });
    m_redo = addCommand(edit, QStringLiteral("やり直す"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z),
                        [] { undoOrRedo(true); });
    edit->addSeparator();
    m_cut = addCommand(edit, QStringLiteral("カット"), QKeySequence(Qt::CTRL | Qt::Key_X), [] { runFocusedSlot("cut()"); });
    m_copy = addCommand(edit, QStringLiteral("コピー"), QKeySequence(Qt::CTRL | Qt::Key_C), [] { runFocusedSlot("copy()"); });
    m_paste = addCommand(edit, QStringLiteral("ペースト"), QKeySequence(Qt::CTRL | Qt::Key_V), [] { runFocusedSlot("paste()"); });
    m_selectAll = addCommand(edit, QStringLiteral("すべてを選択"), QKeySequence(Qt::CTRL | Qt::Key_A),
                             [] { runFocusedSlot("selectAll()"); });
    edit->addSeparator();
    // The editor is looked up when the command fires, not when the menu is built; without one in
    // focus this and the next two commands do nothing.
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
        // Keeps the text before the first bracket, so "編集(&E)" gets the accessible name "編集"
        // without its mnemonic.
        menu->setAccessibleName(menu->title().section(QLatin1Char('('), 0, 0));
        // A selection or an undo step can change while the focus stays where it is, so the states
        // are worked out again just before a menu is seen.
        connect(menu, &QMenu::aboutToShow, this, &MenuCommands::refresh);
    }
    connect(qApp, &QApplication::focusChanged, this, &MenuCommands::refresh);
    connect(&SubtitleEditCommandState::shared(), &SubtitleEditCommandState::changed, this, &MenuCommands::refresh);
    // Everything "新しいセッション" depends on: the sign-in, a running account request, a media import.
    for (auto signal : {&Account::authenticationChanged, &Account::accountFormChanged})
        connect(&m_viewModel.account(), signal, this, &MenuCommands::refresh);
    connect(&m_viewModel.mediaImportExport(), &MediaImportExport::mediaImportProgressChanged, this, &MenuCommands::refresh);
    // The connections above report changes only, so the first states are set here.
    refresh();
}

// Settings, quit, opening the main window and about are not touched here and stay enabled.
void MenuCommands::refresh()
{
    m_newSession->setEnabled(m_viewModel.canModifySessions());
    SubtitleEditCommandTarget *editor = focusedEditor();
    const bool canEdit = editor && editor->canPerformSubtitleEditCommand();
    for (QAction *command : {m_merge, m_split, m_delete})
        command->setEnabled(canEdit);
    // Follows the order of undoOrRedo: with a history target in focus both entries are on,
    // whatever steps the field itself holds.
    m_undo->setEnabled(focusedHistoryTarget() || focusedFieldCan("undo()"));
    m_redo->setEnabled(focusedHistoryTarget() || focusedFieldCan("redo()"));
    m_cut->setEnabled(focusedFieldCan("cut()"));
    m_copy->setEnabled(focusedFieldCan("copy()"));
    m_paste->setEnabled(focusedFieldCan("paste()"));
    m_selectAll->setEnabled(focusedFieldCan("selectAll()"));
}

} // namespace voxlane
