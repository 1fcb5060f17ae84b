// The editing side of the transcript pane in the main window on a real view model: correcting an
// utterance in place (the draft saved once when another row takes the editor), subtitle actions
// and their undo and redo through the editor, and the search window. Pictures go to
// build/test-artifacts/.

#include "ViewsTestSupport.h"

#include "RecordBuilders.h"

#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/windowstate/MainWindowState.h"
#include "views/shell/MenuCommands.h"
#include "views/subtitles/TranscriptPaneToolbar.h"
#include "views/transcript/TranscriptEditingPane.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/transcript/TranscriptEditingTableCell.h"
#include "views/transcript/TranscriptNotifications.h"
#include "views/transcript/TranscriptSearchWindow.h"
#include "views/transcript/TranscriptSearchWindowModel.h"

#include <QAction>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

namespace voxlane::test {
namespace {

class TranscriptEditingPaneTest : public ShellTest
{
protected:
    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }
    MainWindowState &state() { return content().state(); }
    TranscriptEditingTableView *table()
    {
        auto *pane = qobject_cast<TranscriptEditingPane *>(content().detailColumn()->slotContent(DetailSlot::transcriptEditingTable));
        return pane ? pane->tableView() : nullptr;
    }

    VoxlaneSession storeSession(VoxlaneSessionRole role, const QStringList &texts)
    {
        VoxlaneSession session = makeStoredSession(QStringLiteral("字幕の確認"), QStringLiteral("user-demo"), VoxlaneSessionType::media);
        session.durationMilliseconds = 60'000;
        session.state = VoxlaneSessionState::completed;
        for (int i = 0; i < texts.size(); ++i) {
            TranscriptItem item = newUtterance(texts[i], i * 3000, i * 3000 + 2500, m_clock.now());
            item.colorHex = QStringLiteral("10B981");
            session.transcripts.append(item);
        }
        if (role == VoxlaneSessionRole::subtitle) {
            VoxlaneSession parent = makeStoredSession(QStringLiteral("元"), QStringLiteral("user-demo"), VoxlaneSessionType::media);
            EXPECT_TRUE(openStore()->save(parent).ok());
            session.sessionRole = role;
            session.subtitleMetadata = SubtitleSessionMetadata{parent.id, parent.id};
        }
        EXPECT_TRUE(openStore()->save(session).ok());
        return session;
    }

    MainWindow &showEditing(const VoxlaneSession &session)
    {
        MainWindow &window = *m_shell->mainWindow();
        window.resize(1180, 780);
        showActive(window);
        selectSessionAndWait(*m_viewModel, session.id);
        QCoreApplication::processEvents();
        state().setTranscriptDisplayMode(TranscriptDisplayMode::editing);
        EXPECT_TRUE(waitUntil([&] {
            return state().transcriptDisplayMode() == TranscriptDisplayMode::editing
                   && !state().isTranscriptEditTransitionPresented() && table()
                   && qobject_cast<TranscriptEditingTextView *>(QApplication::focusWidget());
        }));
        return window;
    }

    // Typing kana as an input method commits it (QTest types ASCII keys only).
    static void typeCommitted(QWidget *field, const QString &text)
    {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(field, &commit);
    }

    TranscriptEditingTextView *focusedEditor() { return qobject_cast<TranscriptEditingTextView *>(QApplication::focusWidget()); }
    QStringList texts()
    {
        QStringList result;
        for (const TranscriptItem &item : m_viewModel->sortedTranscripts())
            result.append(item.displayText());
        return result;
    }
};

TEST_F(TranscriptEditingPaneTest, ACorrectionIsADraftUntilAnotherRowTakesTheEditor)
{
    startShell(true);
    const VoxlaneSession session = storeSession(VoxlaneSessionRole::source, {QStringLiteral("きょうはいいてんき"),
                                                                             QStringLiteral("あしたもはれ"), QStringLiteral("さらいしゅう")});
    MainWindow &window = showEditing(session);
    ASSERT_EQ(focusedEditor(), table()->editorTextView(session.transcripts[0].id));
    // Typing changes the draft only.
    focusedEditor()->setCaretPosition(0);
    QTest::keyClicks(focusedEditor(), QStringLiteral("Kyo"));
    EXPECT_EQ(state().transcriptEditDrafts().draft(session.transcripts[0].id), QStringLiteral("Kyoきょうはいいてんき"));
    EXPECT_EQ(texts()[0], QStringLiteral("きょうはいいてんき"));
    // No subtitle actions outside a subtitle session.
    EXPECT_FALSE(table()->cellForRow(0)->subtitleButtons()->isVisible());
    saveArtifact(window, QStringLiteral("transcript-editing-draft"));
    // A click into another row: the first row's text is saved once, on the next turn.
    QSignalSpy saved(m_viewModel.get(), &MainViewModel::transcriptsChanged);
    TranscriptEditingTextView *second = table()->editorTextView(session.transcripts[1].id);
    QTest::mouseClick(second->viewport(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(state().transcriptEditingState().activeTranscriptID, session.transcripts[1].id);
    ASSERT_TRUE(waitUntil([&] { return texts()[0] == QStringLiteral("Kyoきょうはいいてんき"); }));
    EXPECT_TRUE(waitUntil([&] { return focusedEditor() == second; }));
    // Whatever else the click queued has run: a second save would be counted now.
    processPendingEvents();
    EXPECT_EQ(saved.size(), 1);
    // Return in the row confirms it and moves on (nothing to play: no recording).
    QTest::keyClick(second, Qt::Key_Return);
    EXPECT_TRUE(m_viewModel->sortedTranscripts()[1].confirmedAt.has_value());
    EXPECT_EQ(state().transcriptEditingState().activeTranscriptID, session.transcripts[2].id);
    EXPECT_EQ(focusedEditor(), table()->editorTextView(session.transcripts[2].id));
}

TEST_F(TranscriptEditingPaneTest, SubtitleActionsAndTheirUndoFollowTheSessionHistory)
{
    startShell(true);
    const VoxlaneSession session = storeSession(VoxlaneSessionRole::subtitle, {QStringLiteral("一つ目の字幕"),
                                                                               QStringLiteral("二つ目の字幕"), QStringLiteral("三つ目")});
    MainWindow &window = showEditing(session);
    TranscriptEditingTextView *first = focusedEditor();
    ASSERT_TRUE(first);
    EXPECT_TRUE(table()->cellForRow(0)->subtitleButtons()->isVisible());
    saveArtifact(window, QStringLiteral("transcript-editing-subtitle-actions"));

    // Split the first at 3: four utterances, the editor of the second half focused.
    first->setCaretPosition(3);
    QTest::keyClick(first, Qt::Key_B, Qt::ControlModifier);
    ASSERT_EQ(texts(), (QStringList{QStringLiteral("一つ目"), QStringLiteral("の字幕"), QStringLiteral("二つ目の字幕"),
                                    QStringLiteral("三つ目")}));
    ASSERT_TRUE(waitUntil([&] { return focusedEditor() && focusedEditor()->text() == QStringLiteral("の字幕"); }));
    // Merge it back: the caret sits where the two texts meet.
    QTest::keyClick(focusedEditor(), Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(texts().size(), 3);
    ASSERT_TRUE(waitUntil([&] { return focusedEditor() && focusedEditor()->text() == QStringLiteral("一つ目の字幕"); }));
    EXPECT_EQ(focusedEditor()->caretPosition(), 3);
    // A held Ctrl+D deletes once.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier, QString(), false);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier, QString(), true);
    QCoreApplication::sendEvent(focusedEditor(), &press);
    ASSERT_TRUE(waitUntil([&] { return focusedEditor() != nullptr; }));
    QCoreApplication::sendEvent(focusedEditor(), &repeat);
    QCoreApplication::sendEvent(focusedEditor(), &repeat);
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("二つ目の字幕"), QStringLiteral("三つ目")}));

    // Undo and redo from the editor's menu follow the history, refocusing the utterance.
    ASSERT_TRUE(waitUntil([&] { return focusedEditor() != nullptr; }));
    const auto trigger = [&](const QString &title) {
        std::unique_ptr<QMenu> menu(focusedEditor()->makeContextMenu());
        for (QAction *action : menu->actions()) {
            if (action->text() == title)
                action->trigger();
        }
    };
    trigger(QStringLiteral("セッションの編集を取り消す"));
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("一つ目の字幕"), QStringLiteral("二つ目の字幕"), QStringLiteral("三つ目")}));
    ASSERT_TRUE(waitUntil([&] { return focusedEditor() && focusedEditor()->text() == QStringLiteral("一つ目の字幕"); }));
    trigger(QStringLiteral("セッションの編集をやり直す"));
    EXPECT_EQ(texts().size(), 2);

    // Deleting every utterance empties the editor state and shows the hint; undo from the
    // table brings the last one back.
    // (The redone deletion names no utterance to edit next: the editor is asked for again.)
    for (int i = 0; i < 2; ++i) {
        state().activateTranscriptEditor(m_viewModel->sortedTranscripts()[0].id, true, false, std::nullopt);
        ASSERT_TRUE(waitUntil([&] { return focusedEditor() != nullptr; }));
        QTest::keyClick(focusedEditor(), Qt::Key_D, Qt::ControlModifier);
    }
    EXPECT_TRUE(texts().isEmpty());
    EXPECT_FALSE(state().transcriptEditingState().activeTranscriptID);
    EXPECT_FALSE(state().selectedTranscriptID());
    ASSERT_TRUE(waitUntil([&] { 
        return content().detailColumn()->emptyTranscriptHint()->isVisible() && table()->entries().isEmpty() && table()->hasFocus();
    }));
    QTest::keyClick(table(), Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(texts(), QStringList{QStringLiteral("三つ目")});
    ASSERT_TRUE(waitUntil([&] { return focusedEditor() && focusedEditor()->text() == QStringLiteral("三つ目"); }));
}

TEST_F(TranscriptEditingPaneTest, TheEditMenuFollowsTheActiveRowAndAdjustedTimingAsksFirst)
{
    startShell(true);
    VoxlaneSession session = storeSession(VoxlaneSessionRole::subtitle, {QStringLiteral("調整済みの字幕"), QStringLiteral("次の字幕")});
    // The second cue was moved by hand.
    SubtitleCueTiming timing;
    timing.isTimeAdjusted = true;
    session.transcripts[1].subtitleTiming = timing;
    ASSERT_TRUE(openStore()->save(session).ok());
    showEditing(session);
    MenuCommands &menu = *m_shell->menuCommands();
    // The editor of the active row offers the utterance commands; the menu shows them enabled.
    ASSERT_TRUE(waitUntil([&] { return menu.splitAtCursor()->isEnabled(); }));
    EXPECT_TRUE(menu.mergeWithPrevious()->isEnabled());
    EXPECT_TRUE(menu.deleteUtterance()->isEnabled());
    // Another row taking the editor moves the handler: the menu follows without any other event.
    state().activateTranscriptEditor(session.transcripts[1].id, false, false, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return !menu.splitAtCursor()->isEnabled(); }));

    // Splitting the adjusted cue from the menu asks to reset its timing first and changes nothing.
    state().activateTranscriptEditor(session.transcripts[1].id, true, false, 2);
    ASSERT_TRUE(waitUntil([&] { return focusedEditor() && focusedEditor()->transcriptID == session.transcripts[1].id
                                       && menu.splitAtCursor()->isEnabled(); }));
    menu.splitAtCursor()->trigger();
    ASSERT_TRUE(state().subtitleTimingResetRequest());
    EXPECT_EQ(state().subtitleTimingResetRequest()->ids, QList<QUuid>{session.transcripts[1].id});
    EXPECT_EQ(texts(), (QStringList{QStringLiteral("調整済みの字幕"), QStringLiteral("次の字幕")}));
    // The window asks; cancelling leaves everything as it was.
    ASSERT_TRUE(waitUntil([&] { return content().presentedAlert() != nullptr; }));
    QMessageBox *alert = content().presentedAlert();
    EXPECT_TRUE(alert->text().contains(QStringLiteral("開始・終了時間")) || alert->informativeText().contains(QStringLiteral("整合性")));
    alert->reject();
    ASSERT_TRUE(waitUntil([&] { return !content().presentedAlert() && !state().subtitleTimingResetRequest(); }));
    showActive(*m_shell->mainWindow());
    // Deleting it never asks.
    state().activateTranscriptEditor(session.transcripts[1].id, true, false, std::nullopt);
    ASSERT_TRUE(waitUntil([&] { return menu.deleteUtterance()->isEnabled(); }));
    menu.deleteUtterance()->trigger();
    EXPECT_FALSE(state().subtitleTimingResetRequest());
    EXPECT_EQ(texts(), QStringList{QStringLiteral("調整済みの字幕")});
}

TEST(TranscriptSearch, HitsFoldCaseAndMarksButNotWidth)
{
    struct Case {
        const char *text;
        const char *query;
        bool matches;
    };
    for (const Case c : {Case{"Voxlane Meeting", "meeting", true}, Case{"café au lait", "CAFE", true},
                         Case{"がっこう", "かっこう", true}, Case{"ＡＢＣ", "abc", false}, Case{"ｶﾀｶﾅ", "カタカナ", false},
                         Case{"カタカナ", "タカ", true}, Case{"abc", "abd", false}})
        EXPECT_EQ(transcriptSearchMatches(QString::fromUtf8(c.text), QString::fromUtf8(c.query)), c.matches) << c.text;

    const QDateTime at = QDateTime::currentDateTime();
    QList<TranscriptItem> items = {utterance(1, QStringLiteral("Hello world"), 0, 1000, at),
                                   utterance(2, QStringLiteral("関係ない"), 1000, 2000, at),
                                   utterance(3, QStringLiteral("HELLO again"), 2000, 3000, at),
                                   utterance(4, QStringLiteral("say hello"), 3000, 4000, at)};
    items[1].label = QStringLiteral("相手");
    TranscriptSearchWindowModel model(QStringLiteral("会議"), VoxlaneSessionType::media, items);
    QList<QUuid> posted;
    QObject::connect(&TranscriptNotifications::shared(), &TranscriptNotifications::searchSelection, &model,
                     [&](const QVariant &object) { posted.append(object.toUuid()); });
    EXPECT_EQ(model.hitCounterText(), QStringLiteral("0件"));
    model.setQuery(QStringLiteral("  "));
    EXPECT_TRUE(model.hits().isEmpty());
    EXPECT_TRUE(posted.isEmpty());
    // Search as one types: the first hit is posted; "次へ" three times gives 2nd, 3rd, 1st.
    model.setQuery(QStringLiteral("hello"));
    EXPECT_EQ(model.hitCounterText(), QStringLiteral("1 / 3件"));
    model.selectNextHit();
    model.selectNextHit();
    model.selectNextHit();
    EXPECT_EQ(posted, (QList<QUuid>{uuid(1), uuid(3), uuid(4), uuid(1)}));
    model.selectPreviousHit();
    EXPECT_EQ(posted.last(), uuid(4));
    // A channel name matches every utterance of that channel.
    model.setQuery(QStringLiteral("相手"));
    EXPECT_EQ(model.hits().size(), 1);
    EXPECT_EQ(posted.last(), uuid(2));
}

TEST_F(TranscriptEditingPaneTest, TheSearchWindowStepsThroughHitsAndTheListShowsThem)
{
    startShell(true);
    const VoxlaneSession session = storeSession(VoxlaneSessionRole::source, {QStringLiteral("予算の話"), QStringLiteral("天気の話"),
                                                                             QStringLiteral("予算の続き"), QStringLiteral("まとめ予算")});
    MainWindow &window = *m_shell->mainWindow();
    window.resize(1180, 780);
    showActive(window);
    selectSessionAndWait(*m_viewModel, session.id);
    QCoreApplication::processEvents();
    content().transcriptToolbar()->showTranscriptSearchWindow();
    TranscriptSearchWindowController &search = *content().transcriptSearch();
    ASSERT_TRUE(search.panel() && search.panel()->isVisible());
    EXPECT_EQ(search.panel()->windowTitle(), QStringLiteral("認識結果を検索"));
    EXPECT_EQ(search.panel()->size(), QSize(500, 238));
    TranscriptSearchWindow &view = *search.content();
    EXPECT_EQ(view.messageLabel()->text(), QStringLiteral("検索する文字列を入力してください。"));
    EXPECT_FALSE(view.nextButton()->isEnabled());
    typeCommitted(view.searchField(), QStringLiteral("予算"));
    EXPECT_EQ(view.counterLabel()->text(), QStringLiteral("1 / 3件"));
    EXPECT_EQ(state().selectedTranscriptID(), session.transcripts[0].id);
    for (int i : {2, 3, 0}) {
        QTest::mouseClick(view.nextButton(), Qt::LeftButton);
        EXPECT_EQ(state().selectedTranscriptID(), session.transcripts[i].id);
    }
    ASSERT_TRUE(state().transcriptPlaybackFollowRequest());
    EXPECT_EQ(state().transcriptPlaybackFollowRequest()->movement, 0);
    EXPECT_EQ(view.hitTextLabel()->text(), QStringLiteral("予算の話"));
    QTest::keyClick(view.searchField(), Qt::Key_Return);
    EXPECT_EQ(state().selectedTranscriptID(), session.transcripts[2].id);
    saveArtifact(*search.panel(), QStringLiteral("transcript-search-window"));
    // Closed with its close button and shown again: the query stays and the pane's selection
    // becomes the current hit when it is one, else the first hit.
    search.panel()->close();
    state().selectTranscript(session.transcripts[3].id);
    content().transcriptToolbar()->showTranscriptSearchWindow();
    EXPECT_EQ(search.content(), &view);
    EXPECT_EQ(view.searchField()->text(), QStringLiteral("予算"));
    EXPECT_EQ(view.counterLabel()->text(), QStringLiteral("3 / 3件"));
    state().selectTranscript(session.transcripts[1].id);
    content().transcriptToolbar()->showTranscriptSearchWindow();
    EXPECT_EQ(view.counterLabel()->text(), QStringLiteral("1 / 3件"));
    EXPECT_EQ(state().selectedTranscriptID(), session.transcripts[0].id);
    typeCommitted(view.searchField(), QStringLiteral("無い"));
    EXPECT_EQ(view.messageLabel()->text(), QStringLiteral("一致する認識結果はありません。"));
    EXPECT_EQ(view.counterLabel()->text(), QStringLiteral("0件"));

    // Another session closes the window; the next one starts with an empty query.
    const VoxlaneSession other = storeSession(VoxlaneSessionRole::source, {QStringLiteral("別")});
    selectSessionAndWait(*m_viewModel, other.id);
    QCoreApplication::processEvents();
    EXPECT_FALSE(search.panel());
    content().transcriptToolbar()->showTranscriptSearchWindow();
    EXPECT_TRUE(search.content()->searchField()->text().isEmpty());
}

} // namespace
} // namespace voxlane::test

namespace voxlane::test {
namespace {

// In the search window "次へ" is the prominent default button: drawn in the accent, and Return
// steps forward even with the focus on "前へ".
TEST_F(TranscriptEditingPaneTest, TheSearchWindowsDefaultButtonIsNext)
{
    startShell(true);
    const VoxlaneSession session = storeSession(VoxlaneSessionRole::source, {QStringLiteral("予算の話"), QStringLiteral("天気の話"),
                                                                             QStringLiteral("予算の続き"), QStringLiteral("まとめ予算")});
    MainWindow &window = *m_shell->mainWindow();
    window.resize(1180, 780);
    showActive(window);
    selectSessionAndWait(*m_viewModel, session.id);
    QCoreApplication::processEvents();
    content().transcriptToolbar()->showTranscriptSearchWindow();
    TranscriptSearchWindowController &search = *content().transcriptSearch();
    ASSERT_TRUE(QTest::qWaitForWindowActive(search.panel()));
    TranscriptSearchWindow &view = *search.content();
    typeCommitted(view.searchField(), QStringLiteral("予算"));
    EXPECT_EQ(state().selectedTranscriptID(), session.transcripts[0].id);
    EXPECT_TRUE(view.nextButton()->isDefault());
    EXPECT_FALSE(view.previousButton()->isDefault());

    // Drawn: "次へ" filled with the accent, "前へ" not.
    const QColor accent = appearance::toneFill(appearance::Tone::accent, view.palette());
    const auto face = [](QPushButton *button) {
        const QImage image = button->grab().toImage();
        return image.pixelColor(image.width() / 2, 4);
    };
    EXPECT_LT(appearance::contrast(face(view.nextButton()), accent), 1.2) << face(view.nextButton()).name().toStdString();
    EXPECT_GT(appearance::contrast(face(view.previousButton()), accent), 1.5);

    // Tabbed to "前へ" (the focus coming in by Tab): it does not become the default, and Return in
    // the window still steps forward; a click takes it back.
    QFocusEvent tabbedIn(QEvent::FocusIn, Qt::TabFocusReason);
    QCoreApplication::sendEvent(view.previousButton(), &tabbedIn);
    EXPECT_FALSE(view.previousButton()->isDefault());
    EXPECT_TRUE(view.nextButton()->isDefault());
    QTest::keyClick(search.panel(), Qt::Key_Return);
    EXPECT_EQ(state().selectedTranscriptID(), session.transcripts[2].id);
    QTest::mouseClick(view.previousButton(), Qt::LeftButton);
    EXPECT_EQ(state().selectedTranscriptID(), session.transcripts[0].id);
}

// An editing row of a live session: its channel in the channel's colour, a one-line text in the
// middle of its box (not at the top of a box of two lines).
TEST_F(TranscriptEditingPaneTest, RowsShowTheChannelInItsColourAndOneLineInTheMiddleOfItsBox)
{
    startShell(true);
    VoxlaneSession session = makeStoredSession(QStringLiteral("会議"), QStringLiteral("user-demo"));
    InputConfiguration input;
    input.id = QUuid::createUuid();
    input.label = QStringLiteral("マイク");
    input.colorHex = QStringLiteral("EF4444");
    session.inputs = {input};
    for (int i = 0; i < 2; ++i) {
        TranscriptItem item = newUtterance(QStringLiteral("短い発話%1").arg(i), i * 3000, i * 3000 + 2500, m_clock.now());
        item.inputID = input.id;
        item.label = input.label;
        item.colorHex = input.colorHex;
        session.transcripts.append(item);
    }
    EXPECT_TRUE(openStore()->save(session).ok());
    m_viewModel->loadSessions();
    showEditing(session);
    QList<TranscriptEditingTableCell *> cells;
    for (TranscriptEditingTableCell *cell : table()->findChildren<TranscriptEditingTableCell *>())
        if (cell->isVisible())
            cells.append(cell);
    ASSERT_EQ(cells.size(), 2);
    for (TranscriptEditingTableCell *cell : cells) {
        // The channel's text: its most coloured pixel has the channel's hue (red), not black.
        QLabel *channel = cell->channelLabel();
        ASSERT_TRUE(channel->isVisible());
        EXPECT_EQ(channel->text(), QStringLiteral("マイク"));
        const QImage image = cell->grab(channel->geometry()).toImage();
        QColor strongest;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (!strongest.isValid() || pixel.hsvSaturation() > strongest.hsvSaturation())
                    strongest = pixel;
            }
        EXPECT_GT(strongest.hsvSaturation(), 120) << strongest.name().toStdString();
        const int hue = strongest.hsvHue();
        EXPECT_TRUE(hue <= 15 || hue >= 345) << strongest.name().toStdString();

        // The line's middle is the box's middle.
        TranscriptEditingTextView *editor = cell->textView();
        const QRect line = editor->cursorRect(editor->textCursor());
        const int lineMiddle = editor->viewport()->mapTo(cell->editorContainer(), line.center()).y();
        EXPECT_NEAR(lineMiddle, cell->editorContainer()->height() / 2.0, 2.5)
            << "line " << line.top() << "-" << line.bottom() << " in a box of " << cell->editorContainer()->height();
    }
}

} // namespace
} // namespace voxlane::test
