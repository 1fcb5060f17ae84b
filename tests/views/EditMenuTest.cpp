// The Edit menu of the main window, offscreen on a real view model: undo and redo act on the
// session's edit history from an utterance editor and on a field's own typing elsewhere; cut,
// copy, paste and select all act on the focused field; the standard keys do each thing once.

#include "ViewsTestSupport.h"

#include "RecordBuilders.h"

#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/mainwindow/StatusLineView.h"
#include "views/shell/MenuCommands.h"
#include "views/sidebar/SessionSidebarView.h"
#include "views/transcript/TranscriptEditingPane.h"
#include "views/transcript/TranscriptEditingTableView.h"
#include "views/transcript/TranscriptEditingTextView.h"
#include "views/windowstate/MainWindowState.h"

#include <QClipboard>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

namespace voxlane::test {
namespace {

// Drives a real main window through its menu bar and through synthetic keys, then compares what
// the focused field, the clipboard, the view model's transcripts and the status line hold. The
// accessors look widgets up anew on each call and dereference the window, so a test has to start
// the shell before using them. Focus decides what an entry acts on, so the tests wait for it
// before the first menu choice. Menu choices go through one helper, whose result tells a disabled
// or absent entry from one that was triggered.
class EditMenuTest : public ShellTest
{
protected:
    MainWindow &window() { return *m_shell->mainWindow(); }
    MainContentView &content() { return *qobject_cast<MainContentView *>(window().content()); }
    MainWindowState &state() { return content().state(); }
    QString statusLine() { return window().findChild<StatusLineView *>()->textLabel()->text(); }

    // Matches the visible title, mnemonic ampersand included, so a reworded title gives null here.
    QMenu *editMenu()
    {
        for (QAction *action : window().menuBar()->actions()) {
            if (action->menu() && action->text() == QStringLiteral("編集(&E)"))
                return action->menu();
        }
        return nullptr;
    }
    // Opens the Edit menu and chooses the entry, as a click would; false when it is not offered.
    bool chooseFromEditMenu(const QString &title)
    {
        QMenu *menu = editMenu();
        if (!menu)
            return false;
        // popup() returns at once, where exec() would block the test. Processing events then lets
        // the menu finish opening before the entries are read.
        menu->popup(window().mapToGlobal(QPoint(40, 10)));
        QCoreApplication::processEvents();
        QAction *entry = nullptr;
        // There is no break, so if two entries shared a title the last one would be chosen.
        for (QAction *action : menu->actions()) {
            if (action->text() == title)
                entry = action;
        }
        // Read while the menu is still open and kept, so closing it cannot change the answer.
        const bool offered = entry && entry->isEnabled();
        // The popup is closed before the trigger, so the action runs with the menu out of the way.
        menu->close();
        if (offered)
            entry->trigger();
        QCoreApplication::processEvents();
        return offered;
    }

    // Null when nothing has focus or the focused widget is of another type, which lets callers
    // poll it.
    TranscriptEditingTextView *focusedEditor() { return qobject_cast<TranscriptEditingTextView *>(QApplication::focusWidget()); }
    TranscriptEditingTableView *table()
    {
        // The cast gives null while the slot holds no editing pane, so table() can be polled until
        // the editing mode has built it.
        auto *pane = qobject_cast<TranscriptEditingPane *>(content().detailColumn()->slotContent(DetailSlot::transcriptEditingTable));
        return pane ? pane->tableView() : nullptr;
    }
    QStringList texts()
    {
        QStringList result;
        for (const TranscriptItem &item : m_viewModel->sortedTranscripts())
            result.append(item.displayText());
        return result;
    }
};

TEST_F(EditMenuTest, TheEntriesActOnTheFocusedFieldAndTheKeysActOnce)
{
    startShell(true);
    window().resize(1180, 780);
    showActive(window());
    QMenu *menu = editMenu();
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    for (QAction *action : menu->actions()) {
        // PortableText keeps the shortcut spelling the same on every platform and locale, as in
        // "元に戻す Ctrl+Z".
        if (!action->isSeparator())
            titles.append(action->text() + QLatin1Char(' ') + action->shortcut().toString(QKeySequence::PortableText));
    }
    // Only the first six entries are fixed, in this order. Later ones may be added freely, and a
    // shorter list fails the comparison.
    EXPECT_EQ(titles.mid(0, 6), (QStringList{QStringLiteral("元に戻す Ctrl+Z"), QStringLiteral("やり直す Ctrl+Shift+Z"),
                                             QStringLiteral("カット Ctrl+X"), QStringLiteral("コピー Ctrl+C"),
                                             QStringLiteral("ペースト Ctrl+V"), QStringLiteral("すべてを選択 Ctrl+A")}));

    // The sidebar's search field: what was typed is undone and redone from the menu.
    QLineEdit &field = *content().sidebar()->searchField();
    field.setFocus();
    ASSERT_TRUE(waitUntil([&] { return field.hasFocus(); }));
    QTest::keyClicks(&field, QStringLiteral("abc"));
    ASSERT_EQ(field.text(), QStringLiteral("abc"));
    EXPECT_FALSE(chooseFromEditMenu(QStringLiteral("やり直す"))) << "nothing to redo yet";
    // The three typed keys form a single undo step, so one undo empties the field.
    ASSERT_TRUE(chooseFromEditMenu(QStringLiteral("元に戻す")));
    EXPECT_EQ(field.text(), QString());
    ASSERT_TRUE(chooseFromEditMenu(QStringLiteral("やり直す")));
    EXPECT_EQ(field.text(), QStringLiteral("abc"));

    // Select all, copy, cut and paste.
    EXPECT_FALSE(chooseFromEditMenu(QStringLiteral("コピー"))) << "nothing selected";
    ASSERT_TRUE(chooseFromEditMenu(QStringLiteral("すべてを選択")));
    EXPECT_EQ(field.selectedText(), QStringLiteral("abc"));
    ASSERT_TRUE(chooseFromEditMenu(QStringLiteral("コピー")));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("abc"));
    ASSERT_TRUE(chooseFromEditMenu(QStringLiteral("カット")));
    EXPECT_EQ(field.text(), QString());
    // The cut left "abc" on the clipboard. Pasting twice gives "abcabc" in two undo steps, which
    // the key check below relies on.
    ASSERT_TRUE(chooseFromEditMenu(QStringLiteral("ペースト")));
    ASSERT_TRUE(chooseFromEditMenu(QStringLiteral("ペースト")));
    EXPECT_EQ(field.text(), QStringLiteral("abcabc"));

    // The standard keys reach the field once each: one undo takes back one paste.
    QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier);
    // If both the menu shortcut and the field handled the key, both pastes would be gone and the
    // text would be empty.
    EXPECT_EQ(field.text(), QStringLiteral("abc"));
    QTest::keyClick(&field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(field.text(), QStringLiteral("abcabc"));
    QTest::keyClick(&field, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(field.selectedText(), QStringLiteral("abcabc"));
}

TEST_F(EditMenuTest, UndoAndRedoFromAnUtteranceEditorWalkTheSessionsEditHistory)
{
    startShell(true);
    VoxlaneSession session = makeStoredSession(QStringLiteral("確認"), QStringLiteral("user-demo"), VoxlaneSessionType::media);
    session.durationMilliseconds = 60'000;
    session.state = VoxlaneSessionState::completed;
    // The utterances span 0 to 2500 ms and 3000 to 5500 ms, well inside the 60,000 ms duration, so
    // "きょうは" sorts first.
    for (int i = 0; i < 2; ++i)
        session.transcripts.append(newUtterance(i == 0 ? QStringLiteral("きょうは") : QStringLiteral("あした"), i * 3000,
                                                i * 3000 + 2500, m_clock.now()));
    // Stored before the selection below, which passes only the id.
    ASSERT_TRUE(openStore()->save(session).ok());
    window().resize(1180, 780);
    showActive(window());
    selectSessionAndWait(*m_viewModel, session.id);
    QCoreApplication::processEvents();
    state().setTranscriptDisplayMode(TranscriptDisplayMode::editing);
    ASSERT_TRUE(waitUntil([&] { return table() && focusedEditor() != nullptr; }));

    // A correction, saved when the next row takes the editor.
    TranscriptEditingTextView *first = table()->editorTextView(session.transcripts[0].id);
    ASSERT_EQ(focusedEditor(), first);
    // With the caret at the start, typing "Kyo " turns "きょうは" into "Kyo きょうは".
    first->setCaretPosition(0);
    QTest::keyClicks(first, QStringLiteral("Kyo "));
    TranscriptEditingTextView *second = table()->editorTextView(session.transcripts[1].id);
    // Text views of this kind take mouse input on their viewport, so the click goes there.
    QTest::mouseClick(second->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    ASSERT_TRUE(waitUntil([&] { return texts().value(0) == QStringLiteral("Kyo きょうは"); }));
    // The editor is looked up again on each poll, so the check does not depend on the earlier
    // pointer still being the row's editor.
    ASSERT_TRUE(waitUntil([&] { return focusedEditor() == table()->editorTextView(session.transcripts[1].id); }));

    // The menu's undo is the session's, not the editor's own typing.
    ASSERT_TRUE(chooseFromEditMenu(QStringLiteral("元に戻す")));
    ASSERT_TRUE(waitUntil([&] { return texts().value(0) == QStringLiteral("きょうは"); }));
    // (The status follows the background save.)
    EXPECT_TRUE(waitUntilAdvancing([&] { return statusLine() == QStringLiteral("字幕・本文の編集を取り消しました"); },
                                   std::chrono::seconds(5)));
    // Redo reaches the session's history only from an utterance editor, so one must hold focus
    // again after the undo.
    ASSERT_TRUE(waitUntil([&] { return focusedEditor() != nullptr; }));
    ASSERT_TRUE(chooseFromEditMenu(QStringLiteral("やり直す")));
    ASSERT_TRUE(waitUntil([&] { return texts().value(0) == QStringLiteral("Kyo きょうは"); }));
    EXPECT_TRUE(waitUntilAdvancing([&] { return statusLine() == QStringLiteral("字幕・本文の編集をやり直しました"); },
                                   std::chrono::seconds(5)));
}

} // namespace
} // namespace voxlane::test
