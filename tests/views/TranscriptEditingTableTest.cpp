// The editing table on its own, its callbacks recorded: rows and heights, one input report per
// change (input-method compositions included), Return, Ctrl+Return and the arrow keys between
// rows, focus requests and the caret, the playback shortcuts and the utterance keys.

#include "ViewsTestSupport.h"

#include "RecordBuilders.h"
#include "ScopedTimeZone.h"

#include "views/transcript/TranscriptEditingTableCell.h"
#include "views/transcript/TranscriptEditingTableView.h"

#include <QInputMethodEvent>
#include <QMenu>
#include <QToolButton>
#include <QPushButton>
#include <QAbstractTextDocumentLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTest>
#include <QTimeZone>

#include <ctime>

namespace voxlane::test {
namespace {

using Kind = TranscriptEditingEntry::Kind;

QString kinds(const QList<TranscriptEditingEntry> &entries)
{
    QString text;
    for (const TranscriptEditingEntry &entry : entries)
        text += entry.kind == Kind::date ? QLatin1Char('D') : QLatin1Char('T');
    return text;
}

// Everything the table reports, in order.
struct Recorder {
    TranscriptEditDraftStore drafts;
    QList<std::pair<QUuid, QString>> draftChanges;
    QList<std::pair<QUuid, TranscriptEditInput>> inputs;
    QList<QUuid> submits, commits, activations, toggles;
    QList<TranscriptEditingShortcut> shortcuts;
    QList<std::pair<QUuid, SubtitleEditAction::Kind>> subtitleActions;
    QList<qint64> splitPositions;
    QList<bool> historyActions;
    bool submitAnswer = true;

    TranscriptEditingInputs inputsFor(const QList<TranscriptItem> &items, VoxlaneSessionType type, bool subtitles = false)
    {
        TranscriptEditingInputs in;
        in.items = items;
        in.sessionType = type;
        in.drafts = &drafts;
        in.canPlay = [](const TranscriptItem &) { return true; };
        in.onActivate = [this](const QUuid &id) { activations.append(id); };
        in.onDraftChange = [this](const QUuid &id, const QString &text) {
            draftChanges.append({id, text});
            drafts.values.insert(id, text);
        };
        in.onUserInput = [this](const TranscriptItem &item, const TranscriptEditInput &input) { inputs.append({item.id, input}); };
        in.onSubmit = [this](const TranscriptItem &item) {
            submits.append(item.id);
            return submitAnswer;
        };
        in.onShortcut = [this](const TranscriptItem &, const TranscriptEditingShortcut &shortcut) { shortcuts.append(shortcut); };
        in.onTogglePlayback = [this](const TranscriptItem &item) { toggles.append(item.id); };
        in.onCommit = [this](const QUuid &id) { commits.append(id); };
        in.onHistoryAction = [this](bool redo) { historyActions.append(redo); };
        if (subtitles)
            in.onSubtitleAction = [this](const QUuid &id, const SubtitleEditAction &action) {
                subtitleActions.append({id, action.kind});
                splitPositions.append(action.splitPosition);
            };
        return in;
    }
};

TranscriptEditFocusRequest focusOn(const QUuid &id, std::optional<int> caret)
{
    return TranscriptEditFocusRequest{QUuid::createUuid(), uuid(500), id, caret};
}

TEST(TranscriptEditingTable, DayRowsHeightsAndRefreshWithoutReload)
{
    ScopedTimeZone tokyo("Asia/Tokyo");
    const QDateTime lateEvening(QDate(2026, 12, 13), QTime(23, 59, 0), QTimeZone("Asia/Tokyo"));
    QList<TranscriptItem> items = {utterance(1, QStringLiteral("一"), 50'000, 51'000, lateEvening),
                                   utterance(2, QStringLiteral("二"), 55'000, 56'000, lateEvening),
                                   utterance(3, QStringLiteral("三"), 70'000, 71'000, lateEvening)};
    Recorder recorder;
    TranscriptEditingTableView table(recorder.inputsFor(items, VoxlaneSessionType::live));
    table.resize(900, 400);
    EXPECT_EQ(kinds(table.entries()), QStringLiteral("DTTDT"));
    EXPECT_EQ(table.entries()[3].day, QDate(2026, 12, 14));
    EXPECT_EQ(table.row(uuid(3)), 4);
    // Plain rows 48 × scale + 12, day rows 30, rows outside 60.
    EXPECT_EQ(table.rowHeight(0), 30);
    EXPECT_EQ(table.rowHeight(1), 60);
    EXPECT_EQ(table.rowHeight(9), 60);

    // A translated row is measured at a usable width only, and the measure is cached.
    TranscriptTranslationSource source;
    source.sourceTranscriptIDs = {uuid(1)};
    source.sourceText = QString(300, QChar(0x3042));
    items[1].translationSource = source;
    TranscriptEditingInputs inputs = recorder.inputsFor(items, VoxlaneSessionType::live);
    inputs.transcriptTextScale = 1.25;
    table.resize(300, 400);
    showActive(table);
    table.update(inputs);
    EXPECT_TRUE(waitUntil([&] { return table.rowHeight(1) == 72; })) << table.rowHeight(1);
    EXPECT_EQ(table.rowHeight(2), 60);
    EXPECT_TRUE(table.heightCache().isEmpty());
    table.resize(900, 400);
    ASSERT_TRUE(waitUntil([&] { return table.heightCache().contains(uuid(2)); }));
    const int translated = table.rowHeight(2);
    EXPECT_GT(translated, 72);
    EXPECT_EQ(table.heightCache().value(uuid(2)), translated);

    // Same ids and type: refreshed in place with the cache kept, except for a row whose source
    // text changed under its id, which is measured again.
    table.update(inputs);
    EXPECT_EQ(table.heightCache().value(uuid(2)), translated);
    inputs.items[1].translationSource->sourceText = QStringLiteral("短い");
    table.update(inputs);
    const int shorter = table.heightCache().value(uuid(2));
    EXPECT_LT(shorter, translated);
    EXPECT_GE(shorter, 60);
    EXPECT_EQ(table.rowTop(3) - table.rowTop(2), shorter);
    // Another session type reloads (and a media session has no day rows).
    inputs.sessionType = VoxlaneSessionType::media;
    table.update(inputs);
    EXPECT_EQ(kinds(table.entries()), QStringLiteral("TTT"));
}

class EditingTableWindow : public ::testing::Test
{
protected:
    // Commits deferred by the end of editing run while the recorder still exists.
    void TearDown() override
    {
        m_table.reset();
        processPendingEvents();
    }

    void show(const QList<TranscriptItem> &items, VoxlaneSessionType type, bool subtitles,
              const QUuid &active, std::optional<int> caret)
    {
        m_inputs = m_recorder.inputsFor(items, type, subtitles);
        m_inputs.activeTranscriptID = active;
        m_inputs.focusRequest = focusOn(active, caret);
        m_table = std::make_unique<TranscriptEditingTableView>(m_inputs);
        m_table->resize(900, 500);
        showActive(*m_table);
        // The focus request is carried out once the table has its first usable layout.
        EXPECT_TRUE(waitUntil([&] { return m_table->lastFocusRequestID() == m_inputs.focusRequest->id; }));
    }
    void activate(const QUuid &id, std::optional<int> caret = std::nullopt)
    {
        m_inputs.activeTranscriptID = id;
        m_inputs.focusRequest = focusOn(id, caret);
        m_table->update(m_inputs);
        EXPECT_TRUE(waitUntil([&] { return m_table->lastFocusRequestID() == m_inputs.focusRequest->id; }));
    }
    TranscriptEditingTextView *editor(const QUuid &id) { return m_table->editorTextView(id); }
    TranscriptEditingTextView *focused() { return qobject_cast<TranscriptEditingTextView *>(QApplication::focusWidget()); }

    Recorder m_recorder;
    TranscriptEditingInputs m_inputs;
    std::unique_ptr<TranscriptEditingTableView> m_table;
};

TEST_F(EditingTableWindow, FocusRequestsPlaceTheCaretOnceAndTypingReportsOncePerChange)
{
    const QString twenty = QStringLiteral("あいうえおかきくけこさしすせそたちつてと");
    ASSERT_EQ(twenty.size(), 20);
    const QDateTime at = QDateTime::currentDateTime();
    show({utterance(1, twenty, 0, 1000, at), utterance(2, QStringLiteral("次"), 2000, 3000, at)},
         VoxlaneSessionType::media, false, uuid(1), 100);
    ASSERT_EQ(focused(), editor(uuid(1)));
    EXPECT_EQ(editor(uuid(1))->caretPosition(), 20);
    // The same request is carried out once; a negative offset gives 0; a request for an
    // utterance that is not the active one is never carried out.
    editor(uuid(1))->setCaretPosition(3);
    m_table->update(m_inputs);
    EXPECT_EQ(editor(uuid(1))->caretPosition(), 3);
    activate(uuid(1), -4);
    EXPECT_EQ(editor(uuid(1))->caretPosition(), 0);
    m_inputs.focusRequest = focusOn(uuid(2), 0);
    m_table->update(m_inputs);
    processPendingEvents(); // what the update queued has run: the request for another row is left alone
    EXPECT_EQ(focused(), editor(uuid(1)));
    editor(uuid(1))->setCaretPosition(20);

    // One typed character: one report with the text before and the caret, one draft.
    m_recorder.draftChanges.clear();
    QTest::keyClick(editor(uuid(1)), Qt::Key_X);
    ASSERT_EQ(m_recorder.inputs.size(), 1);
    EXPECT_EQ(m_recorder.inputs[0].second, (TranscriptEditInput{QStringLiteral("x"), twenty, 20}));
    ASSERT_EQ(m_recorder.draftChanges.size(), 1);
    EXPECT_EQ(m_recorder.draftChanges[0].second, twenty + QStringLiteral("x"));
    // Backspace: the draft only.
    QTest::keyClick(editor(uuid(1)), Qt::Key_Backspace);
    EXPECT_EQ(m_recorder.inputs.size(), 1);
    EXPECT_EQ(m_recorder.drafts.draft(uuid(1)), twenty);

    // A composition: each update of the preedit reports once before it shows, the commit once;
    // the preedit itself never reaches the draft.
    m_recorder.inputs.clear();
    QInputMethodEvent k(QStringLiteral("k"), {});
    QCoreApplication::sendEvent(editor(uuid(1)), &k);
    QInputMethodEvent ka(QStringLiteral("か"), {});
    QCoreApplication::sendEvent(editor(uuid(1)), &ka);
    EXPECT_TRUE(editor(uuid(1))->hasMarkedText());
    EXPECT_EQ(m_recorder.drafts.draft(uuid(1)), twenty);
    m_table->commitFirstResponderEditor();
    EXPECT_EQ(m_recorder.drafts.draft(uuid(1)), twenty);
    // Return while composing neither submits nor breaks the line.
    QTest::keyClick(editor(uuid(1)), Qt::Key_Return);
    EXPECT_TRUE(m_recorder.submits.isEmpty());
    EXPECT_EQ(editor(uuid(1))->text(), twenty);
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("蚊"));
    QCoreApplication::sendEvent(editor(uuid(1)), &commit);
    EXPECT_FALSE(editor(uuid(1))->hasMarkedText());
    ASSERT_EQ(m_recorder.inputs.size(), 3);
    EXPECT_EQ(m_recorder.inputs[0].second.insertedText, QStringLiteral("k"));
    EXPECT_EQ(m_recorder.inputs[0].second.utf16Offset, 20);
    EXPECT_EQ(m_recorder.inputs[1].second.insertedText, QStringLiteral("か"));
    EXPECT_EQ(m_recorder.inputs[2].second.insertedText, QStringLiteral("蚊"));
    EXPECT_EQ(m_recorder.inputs[2].second.textBeforeEdit, twenty);
    EXPECT_EQ(m_recorder.drafts.draft(uuid(1)), twenty + QStringLiteral("蚊"));

    // A refresh while the row is being typed in keeps the typed text; the end of editing
    // commits on the next turn.
    m_inputs.items[0].text = QStringLiteral("外から");
    m_table->update(m_inputs);
    EXPECT_EQ(editor(uuid(1))->text(), twenty + QStringLiteral("蚊"));
    m_recorder.commits.clear();
    m_table->setFocus();
    EXPECT_TRUE(m_recorder.commits.isEmpty());
    EXPECT_TRUE(waitUntil([&] { return !m_recorder.commits.isEmpty(); }));
    processPendingEvents(); // and only once
    EXPECT_EQ(m_recorder.commits, QList<QUuid>{uuid(1)});
}

TEST_F(EditingTableWindow, ReturnArrowsAndShortcutsMoveBetweenRows)
{
    ScopedTimeZone tokyo("Asia/Tokyo");
    const QDateTime lateEvening(QDate(2026, 12, 13), QTime(23, 59, 0), QTimeZone("Asia/Tokyo"));
    const QString withEmoji = QStringLiteral("最初😀");
    ASSERT_EQ(withEmoji.size(), 4);
    show({utterance(1, withEmoji, 50'000, 51'000, lateEvening), utterance(2, QStringLiteral("翌日"), 70'000, 71'000, lateEvening),
          utterance(3, QStringLiteral("最後"), 80'000, 81'000, lateEvening)},
         VoxlaneSessionType::live, false, uuid(1), 4);
    ASSERT_EQ(kinds(m_table->entries()), QStringLiteral("DTDTT"));
    ASSERT_EQ(focused(), editor(uuid(1)));

    // Return: the draft stored, the pane asked, the next utterance (past the day row) selected
    // and focused at 0.
    QTest::keyClick(editor(uuid(1)), Qt::Key_Return);
    EXPECT_EQ(m_recorder.submits, QList<QUuid>{uuid(1)});
    EXPECT_EQ(m_table->selectedRow(), 3);
    ASSERT_EQ(focused(), editor(uuid(2)));
    EXPECT_EQ(editor(uuid(2))->caretPosition(), 0);
    // Ctrl+Return inserts a line break and asks nothing.
    QTest::keyClick(editor(uuid(2)), Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(editor(uuid(2))->text(), QStringLiteral("\n翌日"));
    EXPECT_EQ(m_recorder.submits.size(), 1);
    // Up at caret 0 commits and lands at the previous utterance's end (UTF-16: the emoji is 2).
    editor(uuid(2))->setCaretPosition(0);
    QTest::keyClick(editor(uuid(2)), Qt::Key_Up);
    EXPECT_EQ(m_recorder.commits.value(0), uuid(2));
    EXPECT_EQ(m_recorder.drafts.draft(uuid(2)), QStringLiteral("\n翌日"));
    EXPECT_EQ(m_recorder.activations.last(), uuid(1));
    ASSERT_EQ(focused(), editor(uuid(1)));
    EXPECT_EQ(editor(uuid(1))->caretPosition(), 4);
    // Up at the first row: committed, nothing else; Up with a selection moves as usual.
    editor(uuid(1))->setCaretPosition(0);
    QTest::keyClick(editor(uuid(1)), Qt::Key_Up);
    EXPECT_EQ(focused(), editor(uuid(1)));
    EXPECT_EQ(m_recorder.commits.last(), uuid(1));

    // The playback shortcuts: Ctrl+Left/Right seek 5 s, Ctrl+Down toggles (also at the end of
    // the text), Ctrl+Up is none, Ctrl+Alt+Left is none.
    QTest::keyClick(editor(uuid(1)), Qt::Key_Left, Qt::ControlModifier);
    QTest::keyClick(editor(uuid(1)), Qt::Key_Right, Qt::ControlModifier | Qt::ShiftModifier);
    editor(uuid(1))->setCaretPosition(4);
    QTest::keyClick(editor(uuid(1)), Qt::Key_Down, Qt::ControlModifier);
    QTest::keyClick(editor(uuid(1)), Qt::Key_Up, Qt::ControlModifier);
    QTest::keyClick(editor(uuid(1)), Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier);
    using S = TranscriptEditingShortcut;
    EXPECT_EQ(m_recorder.shortcuts, (QList<S>{S{S::Kind::seek, -5000}, S{S::Kind::seek, 5000}, S{S::Kind::togglePlayback, 0}}));

    // Return on the last utterance: asked, answered, the focus stays.
    activate(uuid(3));
    ASSERT_EQ(focused(), editor(uuid(3)));
    QTest::keyClick(editor(uuid(3)), Qt::Key_Return);
    EXPECT_EQ(m_recorder.submits.last(), uuid(3));
    EXPECT_EQ(focused(), editor(uuid(3)));
    // The play button of the active row keeps the caret; another row's activates it at 0.
    editor(uuid(3))->setCaretPosition(1);
    m_table->cellForRow(*m_table->row(uuid(3)))->playbackButton()->click();
    EXPECT_EQ(m_recorder.toggles.last(), uuid(3));
    EXPECT_EQ(editor(uuid(3))->caretPosition(), 1);
}

TEST_F(EditingTableWindow, UtteranceKeysActOnTheActiveRowOfASubtitleSession)
{
    const QDateTime at = QDateTime::currentDateTime();
    show({utterance(1, QStringLiteral("字幕の一行目"), 0, 1000, at), utterance(2, QStringLiteral("二行目"), 2000, 3000, at)},
         VoxlaneSessionType::media, true, uuid(2), 2);
    TranscriptEditingTextView *view = editor(uuid(2));
    ASSERT_EQ(focused(), view);
    // Only the active row shows the merge and split buttons; the other row's editor has no handler.
    EXPECT_TRUE(m_table->cellForRow(1)->subtitleButtons()->isVisible());
    EXPECT_FALSE(m_table->cellForRow(0)->subtitleButtons()->isVisible());
    EXPECT_FALSE(editor(uuid(1))->canPerformSubtitleEditCommand());
    EXPECT_TRUE(view->canPerformSubtitleEditCommand());

    // Ctrl+B with a selection and no adjusted timing is refused; at the caret it splits there.
    QTextCursor cursor = view->textCursor();
    cursor.setPosition(0);
    cursor.setPosition(2, QTextCursor::KeepAnchor);
    view->setTextCursor(cursor);
    QTest::keyClick(view, Qt::Key_B, Qt::ControlModifier);
    EXPECT_TRUE(m_recorder.subtitleActions.isEmpty());
    view->setCaretPosition(1);
    QTest::keyClick(view, Qt::Key_B, Qt::ControlModifier);
    ASSERT_EQ(m_recorder.subtitleActions.size(), 1);
    EXPECT_EQ(m_recorder.subtitleActions[0].second, SubtitleEditAction::Kind::split);
    EXPECT_EQ(m_recorder.splitPositions[0], 1);
    // The action stored the draft and ended the editing.
    EXPECT_NE(focused(), view);
    view->setFocus();
    // An auto-repeated Ctrl+D deletes once; Ctrl+Shift+H merges (also with a selection).
    QKeyEvent first(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier, QString(), false);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_D, Qt::ControlModifier, QString(), true);
    QCoreApplication::sendEvent(view, &first);
    QCoreApplication::sendEvent(view, &repeat);
    QCoreApplication::sendEvent(view, &repeat);
    view->setFocus();
    view->setTextCursor(cursor);
    QTest::keyClick(view, Qt::Key_H, Qt::ControlModifier | Qt::ShiftModifier);
    ASSERT_EQ(m_recorder.subtitleActions.size(), 3);
    EXPECT_EQ(m_recorder.subtitleActions[1].second, SubtitleEditAction::Kind::remove);
    EXPECT_EQ(m_recorder.subtitleActions[2].second, SubtitleEditAction::Kind::merge);
    // With a composition open the keys do nothing, and undo is no session undo.
    view->setFocus();
    QInputMethodEvent preedit(QStringLiteral("じ"), {});
    QCoreApplication::sendEvent(view, &preedit);
    EXPECT_FALSE(view->canPerformSubtitleEditCommand());
    QTest::keyClick(view, Qt::Key_D, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(m_recorder.subtitleActions.size(), 3);
    EXPECT_TRUE(m_recorder.historyActions.isEmpty());
    QInputMethodEvent cancel(QString(), {});
    QCoreApplication::sendEvent(view, &cancel);
    // Undo and redo go to the session's history, from the keys and the context menu.
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier);
    view->setFocus();
    QTest::keyClick(view, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    std::unique_ptr<QMenu> menu(view->makeContextMenu());
    QStringList titles;
    for (QAction *action : menu->actions())
        titles.append(action->text());
    EXPECT_FALSE(titles.contains(QStringLiteral("&Undo")));
    ASSERT_TRUE(titles.contains(QStringLiteral("セッションの編集を取り消す")));
    menu->actions()[titles.indexOf(QStringLiteral("セッションの編集を取り消す"))]->trigger();
    EXPECT_EQ(m_recorder.historyActions, (QList<bool>{false, true, false}));
}

TEST_F(EditingTableWindow, AFocusRequestWaitsForAUsableWidth)
{
    const QDateTime at = QDateTime::currentDateTime();
    m_inputs = m_recorder.inputsFor({utterance(1, QStringLiteral("一"), 0, 1000, at), utterance(2, QStringLiteral("二"), 2000, 3000, at)},
                                    VoxlaneSessionType::media);
    m_inputs.activeTranscriptID = uuid(2);
    m_inputs.focusRequest = focusOn(uuid(2), 1);
    m_table = std::make_unique<TranscriptEditingTableView>(m_inputs);
    m_table->resize(300, 400);
    showActive(*m_table);
    processPendingEvents(); // the narrow layout is done: the request must still wait
    EXPECT_FALSE(m_table->lastFocusRequestID());
    EXPECT_NE(focused(), editor(uuid(2)));
    // The selection follows the active row at once; the focus once the table is wide enough.
    EXPECT_EQ(m_table->selectedRow(), 1);
    m_table->resize(800, 400);
    ASSERT_TRUE(waitUntil([&] { return m_table->lastFocusRequestID() == m_inputs.focusRequest->id; }));
    ASSERT_EQ(focused(), editor(uuid(2)));
    EXPECT_EQ(editor(uuid(2))->caretPosition(), 1);
    EXPECT_TRUE(m_table->hasCompletedInitialLayout());
    // A click on a row outside its editor activates it with the caret at 0.
    const QPoint inRow(10, m_table->rowTop(0) + 5);
    QTest::mouseClick(m_table->viewport(), Qt::LeftButton, {}, inRow);
    EXPECT_EQ(m_recorder.activations.last(), uuid(1));
    ASSERT_EQ(focused(), editor(uuid(1)));
    EXPECT_EQ(editor(uuid(1))->caretPosition(), 0);
}

// Every editor of the table settles with its text in the middle of its box, and without a scroll
// bar while its text fits, at the window and text sizes users have: before and after typing, and
// when the box is laid out again. (A margin change that changed the wrapping it was computed from
// recursed until the stack ran out on the first keystroke.)
TEST(TranscriptEditingTable, EditorsSettleWithTheirTextCentredAtEveryWindowAndTextSize)
{
    const QStringList phrases = {
        QStringLiteral("本日の議題は三つあります。"),
        QStringLiteral("まず先週の進捗を確認してから、来月の計画について話し合いたいと思います。"),
        QStringLiteral("はい。"),
        QStringLiteral("資料の十二ページをご覧ください。売上は前年同期比で一割ほど伸びていますが、利益率は横ばいです。"),
    };
    const QDateTime at = QDateTime::currentDateTime();
    QList<TranscriptItem> items;
    for (int n = 0; n < 40; ++n)
        items.append(utterance(quint32(n + 1), phrases[n % phrases.size()], n * 3000, n * 3000 + 2500, at));
    const auto checkSettled = [](TranscriptEditingTableView &table, const QString &when) {
        for (TranscriptEditingTextView *editor : table.findChildren<TranscriptEditingTextView *>()) {
            if (!editor->isVisible())
                continue;
            SCOPED_TRACE((when + QStringLiteral(": ") + editor->text()).toStdString());
            const auto marginsOf = [editor] {
                const QRect box = editor->viewport()->geometry();
                return QMargins(box.left(), box.top(), editor->width() - box.right() - 1, editor->height() - box.bottom() - 1);
            };
            const QMargins margins = marginsOf();
            EXPECT_GE(margins.top(), 7);
            EXPECT_GE(margins.bottom(), 7);
            double textHeight = 0;
            for (QTextBlock block = editor->document()->begin(); block.isValid(); block = block.next())
                textHeight += editor->document()->documentLayout()->blockBoundingRect(block).height();
            if (textHeight + 14 < editor->height()) {
                EXPECT_LE(std::abs(margins.top() - margins.bottom()), 1);
                EXPECT_GE(editor->viewport()->height(), textHeight);
                EXPECT_FALSE(editor->verticalScrollBar()->isVisible());
            }
            // Laid out again, it keeps the margins it has.
            QResizeEvent resize(editor->size(), editor->size());
            QCoreApplication::sendEvent(editor, &resize);
            EXPECT_EQ(marginsOf(), margins);
        }
    };
    for (const QSize size : {QSize(700, 500), QSize(900, 600), QSize(1180, 780)}) {
        for (const double scale : {1.0, 1.25, 1.5}) {
            const QString config = QStringLiteral("%1x%2 at %3").arg(size.width()).arg(size.height()).arg(scale);
            SCOPED_TRACE(config.toStdString());
            Recorder recorder;
            TranscriptEditingInputs inputs = recorder.inputsFor(items, VoxlaneSessionType::live);
            inputs.transcriptTextScale = scale;
            inputs.activeTranscriptID = uuid(20);
            inputs.focusRequest = focusOn(uuid(20), 1000);
            TranscriptEditingTableView table(inputs);
            table.resize(size);
            showActive(table);
            ASSERT_TRUE(waitUntil([&] { return table.lastFocusRequestID() == inputs.focusRequest->id; }));
            processPendingEvents();
            checkSettled(table, QStringLiteral("shown"));
            TranscriptEditingTextView *editor = table.editorTextView(uuid(20));
            ASSERT_NE(editor, nullptr);
            // Typing until the text wraps onto another line, one character at a time.
            for (int n = 0; n < 30; ++n)
                QTest::keyClick(editor, Qt::Key_A, Qt::NoModifier);
            processPendingEvents();
            checkSettled(table, QStringLiteral("typed"));
            table.resize(size - QSize(37, 0));
            processPendingEvents();
            checkSettled(table, QStringLiteral("narrower"));
        }
    }
}

TEST(TranscriptEditingTable, AnEmptyTableSendsCtrlZToTheHistoryOncePerPress)
{
    Recorder recorder;
    TranscriptEditingTableView table(recorder.inputsFor({}, VoxlaneSessionType::media));
    table.resize(600, 300);
    showActive(table);
    EXPECT_TRUE(table.hasFocus());
    QTest::keyClick(&table, Qt::Key_Z, Qt::ControlModifier);
    QKeyEvent repeat(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier, QString(), true);
    QCoreApplication::sendEvent(&table, &repeat);
    QTest::keyClick(&table, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(recorder.historyActions, (QList<bool>{false, true}));
    EXPECT_EQ(table.liveCellCount(), 0);
}

} // namespace
} // namespace voxlane::test
