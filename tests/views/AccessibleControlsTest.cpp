// Every surface that has a window test, read as a screen reader reads it (Qt's accessibility
// interfaces, which the AT-SPI bridge serves): reachable from the application's root, every
// control that takes the focus or an action named, sliders and handles with the values a person
// sees, text fields with the text interfaces. Then the values and names that matter one by one:
// the volume in per cent, the trim handles in seconds with their steps, the utterance editors
// named after their text, the word manager's form named after what it does.

#include "ViewsTestSupport.h"

#include "AccessibilityTreeChecker.h"
#include "RecordBuilders.h"

#include "viewmodel/InputDefaults.h"
#include "views/dictionary/UserDictionaryManagerView.h"
#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainToolbar.h"
#include "views/mainwindow/MainWindow.h"
#include "views/windowstate/MainWindowState.h"
#include "views/media/MediaTrimControl.h"
#include "views/session/ChannelColorPopover.h"
#include "views/session/InputChannelPane.h"
#include "views/session/PlaybackVolumeControl.h"
#include "views/settings/ArchiveSettingsView.h"
#include "views/settings/SettingsWindow.h"
#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SessionRowAccessories.h"
#include "views/sidebar/SessionSidebarView.h"
#include "views/shell/WindowRegistry.h"
#include "views/subtitles/TranscriptPaneToolbar.h"
#include "views/transcript/TranscriptBrowsingTable.h"
#include "views/transcript/TranscriptEditingPane.h"
#include "views/transcript/TranscriptEditingTableCell.h"
#include "views/transcript/TranscriptSearchWindow.h"

#include <QAccessible>
#include <QAction>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPointer>
#include <QPushButton>
#include <QToolBar>

namespace voxlane::test {
namespace {

// The accessors reach through the shell's main window without null checks, so a test has to call
// startShell before using them or the show helpers.
class AccessibleControlsTest : public ShellTest
{
protected:
    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }
    MainWindowState &state() { return content().state(); }
    // The MainToolbar is a child of the window's tool bar, not the tool bar itself, hence the
    // search.
    MainToolbar &toolbar() { return *m_shell->mainWindow()->toolbar()->findChild<MainToolbar *>(); }

    // A live session with the two default inputs and three utterances, selected in a shown window.
    VoxlaneSession showLiveSession()
    {
        VoxlaneSession session = makeStoredSession(QStringLiteral("定例会議"), QStringLiteral("user-demo"));
        session.inputs = defaultInputConfigurations();
        // Texts count from 0 (発話0 to 発話2) while the first argument counts from 1, so 発話1 is the
        // second utterance. The inputs alternate: items 0 and 2 belong to the first input, item 1
        // to the second.
        for (int i = 0; i < 3; ++i) {
            TranscriptItem item = utterance(quint32(i + 1), QStringLiteral("発話%1です。").arg(i), i * 2000, i * 2000 + 1500, m_clock.now());
            item.inputID = session.inputs[i % 2].id;
            item.label = session.inputs[i % 2].label;
            item.colorHex = session.inputs[i % 2].colorHex;
            session.transcripts.append(item);
        }
        // Written straight to the store, past the view model, which is why loadSessions has to run
        // before the session can be selected.
        EXPECT_TRUE(openStore()->save(session).ok());
        MainWindow &window = *m_shell->mainWindow();
        window.resize(1280, 800);
        showActive(window);
        m_viewModel->loadSessions();
        selectSessionAndWait(*m_viewModel, session.id);
        // Lets work queued by the selection run before the caller looks at widgets.
        QCoreApplication::processEvents();
        return session;
    }

    // Setting the mode is not enough to inspect the editors: the switch has a transition, and the
    // editing table is looked up in its slot, which may still be empty. The wait covers the mode,
    // the end of the transition and the table's presence, so callers can search for editors at
    // once.
    void showEditing()
    {
        state().setTranscriptDisplayMode(TranscriptDisplayMode::editing);
        EXPECT_TRUE(waitUntil([&] {
            return state().transcriptDisplayMode() == TranscriptDisplayMode::editing && !state().isTranscriptEditTransitionPresented()
                   && content().detailColumn()->slotContent(DetailSlot::transcriptEditingTable);
        }));
        QCoreApplication::processEvents();
    }
};

// A surface: how to open it, and the top-level widget that then shows it.
struct Surface {
    const char *name;
    // Run once, in list order, and may depend on what earlier entries left behind. A null result
    // fails the test.
    std::function<QWidget *()> open;
};

TEST_F(AccessibleControlsTest, EverySurfaceNamesItsControlsAndShowsItsValues)
{
    startShell(true);
    // An archived session, for the archive's rows and their buttons.
    const VoxlaneSession archived = makeStoredSession(QStringLiteral("昨年の会議"), QStringLiteral("user-demo"));
    // Stored before showLiveSession, whose loadSessions then picks up both sessions, so the model
    // knows this one when it is asked to archive it.
    EXPECT_TRUE(openStore()->save(archived).ok());
    showLiveSession();
    bool archivedDone = false;
    m_viewModel->setSessionArchived(archived.id, true, [&](bool) { archivedDone = true; });
    // The callback and the list are awaited together, because the archive tab checked at the end
    // must have exactly one row.
    ASSERT_TRUE(waitUntil([&] { return archivedDone && m_viewModel->archivedSessions().size() == 1; }));
    QWidget *mainWindow = m_shell->mainWindow();

    // Left alone by the shell: built here as their window tests build them.
    PlaybackVolumeControl volume(m_viewModel->playback());
    QWidget axis;
    axis.resize(400, 116);
    // Owned by the axis widget, which lives on the stack and deletes it at the end of the test.
    auto *trim = new MediaTrimControl(&axis);
    trim->setRange(60'000, 15'000, 45'000);
    // Hands each reported range back to the control, as its owner is expected to, keeping the
    // duration unchanged.
    trim->onChange = [trim](qint64 start, qint64 end) { trim->setRange(trim->durationMilliseconds(), start, end); };

    // Builds an opener for one settings tab. The section is captured by value because the opener
    // runs long after this call has returned. The tabs share one window, so each opener just
    // switches it to another section.
    const auto settingsTab = [this](VoxlaneSettingsSection section) {
        return [this, section]() -> QWidget * {
            m_shell->openSettings(section);
            QCoreApplication::processEvents();
            return m_shell->settingsWindow();
        };
    };
    // Order matters: the browsing entry and the colour popover come before the editing entry,
    // since nothing in the loop switches the main window back to browsing.
    const std::vector<Surface> surfaces{
        {"main window, browsing", [&] { return mainWindow; }},
        {"channel colour popover", [&] {
             showActive(*mainWindow);
             auto *pane = qobject_cast<InputChannelPane *>(content().detailColumn()->slotContent(DetailSlot::inputChannelPane));
             // A real click on the swatch, so the popover opens by the path a user takes.
             QTest::mouseClick(pane->rows().at(0)->colorSwatch(), Qt::LeftButton);
             QCoreApplication::processEvents();
             return static_cast<QWidget *>(pane->rows().at(0)->colorPopover());
         }},
        {"main window, editing", [&] { showEditing(); return mainWindow; }},
        {"settings: general", settingsTab(VoxlaneSettingsSection::general)},
        {"settings: account", settingsTab(VoxlaneSettingsSection::account)},
        {"settings: word dictionary", settingsTab(VoxlaneSettingsSection::userDictionary)},
        {"settings: AI bridge", settingsTab(VoxlaneSettingsSection::mcp)},
        {"settings: archive", settingsTab(VoxlaneSettingsSection::archive)},
        {"settings: about", settingsTab(VoxlaneSettingsSection::about)},
        {"word manager window", [&] {
             m_shell->openUserDictionaryWindow();
             QCoreApplication::processEvents();
             return m_shell->windows().window(QStringLiteral("user-dictionary"));
         }},
        {"word registration popover", [&] {
             // Earlier entries opened windows of their own, so the main window is made active
             // again before its popover is asked for.
             showActive(*mainWindow);
             toolbar().wordRegistrationAction()->trigger();
             QCoreApplication::processEvents();
             return toolbar().wordRegistrationPopover();
         }},
        {"new session sheet", [&] {
             showActive(*mainWindow);
             m_viewModel->presentNewSessionSheet();
             // The view model is asked for the sheet and the content view presents it, perhaps
             // later, so the pointer is awaited before it is returned.
             EXPECT_TRUE(waitUntil([&] { return content().presentedNewSessionSheet() != nullptr; }));
             return static_cast<QWidget *>(content().presentedNewSessionSheet());
         }},
        {"search window", [&] {
             showActive(*mainWindow);
             content().transcriptToolbar()->showTranscriptSearchWindow();
             QCoreApplication::processEvents();
             return static_cast<QWidget *>(content().transcriptSearch()->panel());
         }},
        {"playback volume", [&] { volume.show(); return static_cast<QWidget *>(&volume); }},
        {"media trim handles", [&] { axis.show(); return &axis; }},
    };

    // Each surface goes through the same steps: open, wait until visible, check, close. The trace
    // puts the surface's name in every failure message.
    for (const Surface &surface : surfaces) {
        SCOPED_TRACE(surface.name);
        QWidget *window = surface.open();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(waitUntil([&] { return window->isVisible(); }));
        // Checked apart from the gaps below: a window can have every control named and still not
        // be found from the application's root.
        EXPECT_TRUE(isInApplicationTree(window)) << "a screen reader walking the application's windows does not find it";
        const QList<AccessibilityGap> gaps = findAccessibilityGaps(*window);
        EXPECT_TRUE(gaps.isEmpty()) << describe(gaps).toStdString();
        // What opened over the main window goes away again.
        if (window != mainWindow && window != &volume && window != &axis)
            window->hide();
        // Hiding the sheet touches only the widget; this ends the form in the view model too. It
        // runs on each pass, whichever surface was open.
        m_viewModel->newSessionForm().dismiss();
        QCoreApplication::processEvents();
    }

    // Buttons inside rows reach the reader too: the sidebar row's "…" and the archive's "復元".
    showActive(*mainWindow);
    QAbstractButton *actions = content().sidebar()->rowAccessories()->actionsButton(*m_viewModel->selectedSessionID());
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(isInApplicationTree(actions));

    // So does the row's rename field while it is open, named, with the text it edits; the window
    // around it has nothing a reader misses.
    const QUuid selected = *m_viewModel->selectedSessionID();
    // Renaming starts from a summary, not an ID, so the selected session's summary is looked up
    // first.
    for (const SessionSummary &summary : m_viewModel->sessionSummaries()) {
        if (summary.id == selected)
            state().beginSessionRename(summary);
    }
    QCoreApplication::processEvents();
    SessionSidebarView &sidebar = *content().sidebar();
    // The field is a widget placed over the session's row in the list, so it is found through the
    // row's index. The cast gives null when the row has no such widget or another kind.
    auto *field = qobject_cast<QLineEdit *>(sidebar.list()->indexWidget(sidebar.model()->index(sidebar.model()->rowOf(selected))));
    ASSERT_NE(field, nullptr);
    ASSERT_TRUE(field->isVisible());
    EXPECT_TRUE(isInApplicationTree(field)) << "the rename field is out of the reader's reach";
    QAccessibleInterface *fieldElement = QAccessible::queryAccessibleInterface(field);
    ASSERT_NE(fieldElement, nullptr);
    EXPECT_EQ(fieldElement->text(QAccessible::Name), QStringLiteral("セッション名"));
    ASSERT_NE(fieldElement->textInterface(), nullptr);
    // Reading from 0 to the character count gives the whole text, which starts out as the
    // session's current title.
    EXPECT_EQ(fieldElement->textInterface()->text(0, fieldElement->textInterface()->characterCount()), QStringLiteral("定例会議"));
    // The main window is scanned again because the open field adds elements that were not there in
    // the first pass.
    const QList<AccessibilityGap> renameGaps = findAccessibilityGaps(*mainWindow);
    EXPECT_TRUE(renameGaps.isEmpty()) << describe(renameGaps).toStdString();
    // Cancelled rather than committed, so the title stays as stored.
    state().cancelSessionRename();
    QCoreApplication::processEvents();

    m_shell->openSettings(VoxlaneSettingsSection::archive);
    auto *archive = qobject_cast<ArchiveSettingsView *>(m_shell->settingsWindow()->sectionTab(VoxlaneSettingsSection::archive));
    // The pointer is tested before its rows, and exactly one row makes the index 0 below valid.
    ASSERT_TRUE(archive && archive->rows().size() == 1);
    EXPECT_TRUE(isInApplicationTree(archive->rows().at(0)->findChild<QPushButton *>(QStringLiteral("archiveRestore"))));
}

TEST_F(AccessibleControlsTest, TheVolumeReadsAsThePercentageShownAndTheTrimHandlesAsSeconds)
{
    startShell(true);
    showLiveSession();
    PlaybackVolumeControl volume(m_viewModel->playback());
    volume.show();
    QAccessibleInterface *slider = QAccessible::queryAccessibleInterface(volume.slider());
    ASSERT_TRUE(slider && slider->valueInterface());
    EXPECT_EQ(slider->text(QAccessible::Name), QStringLiteral("再生・ファイル認識の音量"));
    EXPECT_EQ(volume.percentLabel()->text(), QStringLiteral("100%"));
    // A reader can ask for the value as a number or as text; the number is on the percentage
    // scale, and the text adds the sign.
    EXPECT_EQ(slider->valueInterface()->currentValue().toDouble(), 100.0);
    EXPECT_EQ(slider->text(QAccessible::Value), QStringLiteral("100%"));
    EXPECT_EQ(slider->valueInterface()->minimumValue().toDouble(), 0.0);
    EXPECT_EQ(slider->valueInterface()->maximumValue().toDouble(), 400.0);
    // A step up through the screen reader: the gain the label shows goes with it.
    slider->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    // One step is 5 points, from 100 to 105.
    EXPECT_EQ(volume.percentLabel()->text(), QStringLiteral("105%"));
    EXPECT_EQ(slider->text(QAccessible::Value), QStringLiteral("105%"));
    // The value set is a percentage as well: 150 means 150%, not a gain factor.
    slider->valueInterface()->setCurrentValue(150);
    EXPECT_EQ(volume.percentLabel()->text(), QStringLiteral("150%"));

    // The handles: the time shown, whole seconds; a step of a second either way, within the range.
    QWidget axis;
    axis.resize(400, 116);
    auto *trim = new MediaTrimControl(&axis);
    QList<std::pair<qint64, qint64>> changes;
    // The start is deliberately not on a whole second, to show both how it is read out and where
    // stepping down from it stops.
    trim->setRange(60'000, 500, 45'000);
    // Records each report before handing it back, so the list holds the ranges in the order the
    // control sent them.
    trim->onChange = [&](qint64 start, qint64 end) {
        changes.append({start, end});
        trim->setRange(trim->durationMilliseconds(), start, end);
    };
    axis.show();
    QAccessibleInterface *start = QAccessible::queryAccessibleInterface(trim->startHandle());
    QAccessibleInterface *end = QAccessible::queryAccessibleInterface(trim->endHandle());
    ASSERT_TRUE(start && start->valueInterface() && start->actionInterface());
    EXPECT_EQ(start->role(), QAccessible::Slider);
    EXPECT_EQ(start->text(QAccessible::Name), QStringLiteral("有効範囲の開始"));
    EXPECT_EQ(end->text(QAccessible::Name), QStringLiteral("有効範囲の終了"));
    // 500 ms is read as 0 seconds: the shown time rounds down.
    EXPECT_EQ(start->text(QAccessible::Value), QStringLiteral("0秒"));
    EXPECT_EQ(end->text(QAccessible::Value), QStringLiteral("45秒"));
    // The upper end is the whole duration in seconds, 60'000 / 1000.
    EXPECT_EQ(end->valueInterface()->maximumValue().toLongLong(), 60);
    EXPECT_TRUE(start->actionInterface()->actionNames().contains(QAccessibleActionInterface::increaseAction()));
    // From 500 a second down would be -500, so the start stops at 0; the step up then goes from 0
    // to 1000. The end moves on its own from 45'000 to 46'000.
    start->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    start->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    end->actionInterface()->doAction(QAccessibleActionInterface::increaseAction());
    // Three actions give exactly three reports, each with both ends of the range, including the
    // one that did not move.
    const QList<std::pair<qint64, qint64>> expected{{0, 45'000}, {1000, 45'000}, {1000, 46'000}};
    EXPECT_EQ(changes, expected);
    EXPECT_EQ(start->text(QAccessible::Value), QStringLiteral("1秒"));
    EXPECT_EQ(start->valueInterface()->currentValue().toLongLong(), 1);
    // Values come in as seconds and are kept as milliseconds, so 59 becomes 59'000.
    end->valueInterface()->setCurrentValue(59);
    EXPECT_EQ(trim->endMilliseconds(), 59'000);
}

TEST_F(AccessibleControlsTest, EditorsAreNamedAfterTheirUtteranceAndTheWordFormAfterWhatItDoes)
{
    startShell(true);
    const VoxlaneSession session = showLiveSession();
    showEditing();
    QStringList names;
    for (TranscriptEditingTextView *editor : m_shell->mainWindow()->findChildren<TranscriptEditingTextView *>()) {
        // The search also returns hidden editors; leaving them out makes the count below match the
        // session's utterances.
        if (!editor->isVisible())
            continue;
        QAccessibleInterface *element = QAccessible::queryAccessibleInterface(editor);
        EXPECT_EQ(element->text(QAccessible::Name), QStringLiteral("認識結果: ") + editor->text());
        // Accepts either selection state, since the test does not fix which utterance is selected,
        // but an empty description fails.
        EXPECT_TRUE(element->text(QAccessible::Description) == QStringLiteral("選択中")
                    || element->text(QAccessible::Description) == QStringLiteral("未選択"));
        names.append(element->text(QAccessible::Name));
    }
    EXPECT_EQ(names.size(), session.transcripts.size());
    EXPECT_TRUE(names.contains(QStringLiteral("認識結果: 発話1です。"))) << names.join(u'\n').toStdString();

    // The word manager's form: "新しい単語", and "選択した単語を編集" while a word is edited.
    QString refused = QStringLiteral("not tried");
    // Adding a word can be refused at first, so it is retried until accepted, and the wait ends
    // with that first success. The last refusal is kept for the failure message; "not tried" would
    // show that no attempt was made.
    ASSERT_TRUE(waitUntil([&] {
        const auto added = m_viewModel->wordDictionaries().addUserDictionaryWord(QStringLiteral("東京"), QStringLiteral("トウキョウ"));
        refused = added ? QString() : added.error();
        return added.ok();
    })) << refused.toStdString();
    m_shell->openUserDictionaryWindow();
    QWidget *window = m_shell->windows().window(QStringLiteral("user-dictionary"));
    ASSERT_NE(window, nullptr);
    auto *manager = window->findChild<UserDictionaryManagerView *>();
    ASSERT_NE(manager, nullptr);
    // Queried once and kept while the selection changes, so the checks below show that the same
    // element's name follows the form's state.
    QAccessibleInterface *form = QAccessible::queryAccessibleInterface(manager->findChild<QGroupBox *>());
    EXPECT_EQ(form->text(QAccessible::Name), QStringLiteral("新しい単語"));
    manager->selectWord(m_viewModel->wordDictionaries().registeredWords().first().id);
    EXPECT_EQ(form->text(QAccessible::Name), QStringLiteral("選択した単語を編集"));
    // No selection returns the form to entering a new word.
    manager->selectWord(std::nullopt);
    EXPECT_EQ(form->text(QAccessible::Name), QStringLiteral("新しい単語"));
}

// The states a reader gets for the browsing table and its rows' cells (what the AT-SPI bridge
// reports as showing): the rows in view are shown while the table is, and nothing of it once
// editing hides it.
TEST_F(AccessibleControlsTest, TheBrowsingTableHiddenByEditingShowsNothingToAReader)
{
    startShell(true);
    showLiveSession();
    // The QPointer turns null if the table is deleted, so the checks below can tell a hidden table
    // from a destroyed one.
    QPointer<TranscriptBrowsingTable> table = m_shell->mainWindow()->findChild<TranscriptBrowsingTable *>();
    ASSERT_NE(table, nullptr);
    QAccessibleInterface *element = QAccessible::queryAccessibleInterface(table);
    ASSERT_NE(element, nullptr);
    // Collects the names of the cells not marked invisible. Children with another role are
    // skipped, and so are null ones.
    const auto shownRows = [&] {
        QStringList names;
        for (int i = 0; i < element->childCount(); ++i) {
            QAccessibleInterface *row = element->child(i);
            if (row && row->role() == QAccessible::Cell && !row->state().invisible)
                names.append(row->text(QAccessible::Name));
        }
        return names;
    };
    // Waits for rows as well as the table, as the table can be visible before a row is reported.
    ASSERT_TRUE(waitUntil([&] { return table->isVisible() && !shownRows().isEmpty(); }));
    EXPECT_FALSE(element->state().invisible);
    EXPECT_TRUE(shownRows().join(u'\n').contains(QStringLiteral("発話1です。"))) << shownRows().join(u'\n').toStdString();

    showEditing();
    // Has to come before the element is read again: the interface belongs to the table, and a
    // fatal failure here stops the test from using it after the table has gone.
    ASSERT_TRUE(table && !table->isVisible()) << "editing keeps the browsing table, hidden";
    EXPECT_TRUE(element->state().invisible) << "the hidden browsing table is reported as showing";
    // The rows carry a state of their own, so a table reported as invisible does not prove that
    // its cells are too.
    EXPECT_TRUE(shownRows().isEmpty()) << "rows of the hidden browsing table are reported as showing: "
                                       << shownRows().join(QStringLiteral(" / ")).toStdString();

    // Back to browsing, the rows come back to the reader.
    state().setTranscriptDisplayMode(TranscriptDisplayMode::browsing);
    ASSERT_TRUE(waitUntil([&] { return table && table->isVisible() && !shownRows().isEmpty(); }));
    // The element obtained at the start is asked once more, so its state must follow the table
    // both ways.
    EXPECT_FALSE(element->state().invisible);
}

} // namespace
} // namespace voxlane::test
