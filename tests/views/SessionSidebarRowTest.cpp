// The sidebar's rows as a person uses them with the pointer, offscreen: the secondary click opens
// a row's menu for that row and leaves the shown session alone, a deletion from the menu ends
// with "セッションを削除しました", and the "…" button and the disclosure chevron can be pointed at,
// read out and clicked; and the list's model taking a new list of rows in runs.

#include "ViewsTestSupport.h"

#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/mainwindow/StatusLineView.h"
#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SessionRowAccessories.h"
#include "views/sidebar/SessionSidebarView.h"
#include "views/windowstate/MainWindowState.h"

#include <QAbstractButton>
#include <QAbstractItemModelTester>
#include <QDialog>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

class SessionSidebarRowTest : public ShellTest
{
protected:
    VoxlaneSession storeSession(const QString &title)
    {
        m_clock.shiftDate(10s); // newest first
        VoxlaneSession session = makeStoredSession(title);
        EXPECT_TRUE(openStore()->save(session).ok());
        return session;
    }
    VoxlaneSession storeSubtitle(const QUuid &sourceID, const QString &title)
    {
        m_clock.shiftDate(10s);
        VoxlaneSession child = makeStoredSession(title);
        child.sessionRole = VoxlaneSessionRole::subtitle;
        child.subtitleMetadata = SubtitleSessionMetadata{sourceID, sourceID};
        EXPECT_TRUE(openStore()->save(child).ok());
        return child;
    }
    void openWindow()
    {
        startShell(true);
        m_shell->mainWindow()->resize(1180, 780);
        showActive(*m_shell->mainWindow());
    }

    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }
    MainWindowState &state() { return content().state(); }
    SessionSidebarView &sidebar() { return *content().sidebar(); }
    SessionRowAccessories &accessories() { return *sidebar().rowAccessories(); }
    QString statusLine() { return m_shell->mainWindow()->findChild<StatusLineView *>()->textLabel()->text(); }

    // A point of a row in the window's coordinates.
    QPoint rowPoint(const QUuid &sessionID)
    {
        const QRect row = sidebar().rowRect(sessionID);
        EXPECT_FALSE(row.isEmpty());
        return sidebar().list()->viewport()->mapTo(m_shell->mainWindow(), row.center() + QPoint(-20, 0));
    }
    // The secondary click as the platform delivers it (the press, then the context menu event).
    QMenu *rightClickRow(const QUuid &sessionID)
    {
        QTest::mouseClick(m_shell->mainWindow()->windowHandle(), Qt::RightButton, {}, rowPoint(sessionID));
        QCoreApplication::processEvents();
        return qobject_cast<QMenu *>(QApplication::activePopupWidget());
    }
    // Chooses a menu entry as a click on it would, and lets the menu close.
    static bool choose(QMenu *menu, const QString &title)
    {
        if (!menu)
            return false;
        for (QAction *action : menu->actions()) {
            if (action->text() == title && action->isEnabled()) {
                menu->close();
                action->trigger();
                QCoreApplication::processEvents();
                return true;
            }
        }
        return false;
    }
    bool answerAlert(const QString &buttonText)
    {
        QMessageBox *alert = content().presentedAlert();
        if (!alert)
            return false;
        for (QAbstractButton *button : alert->buttons()) {
            if (button->text() == buttonText) {
                QTest::mouseClick(button, Qt::LeftButton);
                QCoreApplication::processEvents();
                return true;
            }
        }
        return false;
    }
};

TEST_F(SessionSidebarRowTest, TheSecondaryClickActsOnItsRowAndKeepsTheShownSession)
{
    const VoxlaneSession shown = storeSession(QStringLiteral("表示中"));
    const VoxlaneSession other = storeSession(QStringLiteral("もう一つ"));
    openWindow();
    selectSessionAndWait(*m_viewModel, shown.id);
    QCoreApplication::processEvents();

    QMenu *menu = rightClickRow(other.id);
    ASSERT_NE(menu, nullptr);
    runEventsFor(100ms); // a switch would run one turn later
    EXPECT_EQ(m_viewModel->selectedSessionID(), shown.id);
    EXPECT_EQ(sidebar().list()->currentIndex().row(), sidebar().model()->rowOf(shown.id));
    saveArtifact(*m_shell->mainWindow(), QStringLiteral("sidebar-row-context-menu"));

    // The menu's commands are the row's: the rename field opens on it, the shown session stays.
    ASSERT_TRUE(choose(menu, QStringLiteral("名前を変更…")));
    EXPECT_EQ(state().editingSessionID(), other.id);
    EXPECT_EQ(m_viewModel->selectedSessionID(), shown.id);
    state().cancelSessionRename();
    runEventsFor(50ms); // the rename field closes

    // Its deletion takes that row away and leaves the shown session where it is.
    ASSERT_TRUE(choose(rightClickRow(other.id), QStringLiteral("削除…")));
    ASSERT_TRUE(answerAlert(QStringLiteral("削除")));
    // The session's files go off the window's thread; its row goes and the status line says so
    // once they have.
    waitUntil([&] { return sidebar().model()->rowOf(other.id) == -1 && statusLine() == QStringLiteral("セッションを削除しました"); });
    EXPECT_EQ(sidebar().model()->rowOf(other.id), -1);
    EXPECT_EQ(statusLine(), QStringLiteral("セッションを削除しました"));
    runEventsFor(100ms); // for a switch to the row that took the deleted row's place
    EXPECT_EQ(m_viewModel->selectedSessionID(), shown.id);
    EXPECT_EQ(sidebar().list()->currentIndex().row(), sidebar().model()->rowOf(shown.id));
}

TEST_F(SessionSidebarRowTest, DeletingTheShownSessionSaysSoAndShowsTheSessionTheViewModelChose)
{
    const VoxlaneSession oldest = storeSession(QStringLiteral("最初"));
    const VoxlaneSession middle = storeSession(QStringLiteral("真ん中"));
    storeSession(QStringLiteral("最新"));
    openWindow();
    selectSessionAndWait(*m_viewModel, middle.id);
    QCoreApplication::processEvents();
    ASSERT_EQ(sidebar().list()->currentIndex().row(), sidebar().model()->rowOf(middle.id));

    ASSERT_TRUE(choose(rightClickRow(middle.id), QStringLiteral("削除…")));
    ASSERT_TRUE(answerAlert(QStringLiteral("削除")));
    // The session shown in its place is read off the window's thread.
    ASSERT_TRUE(waitUntil([&] { return m_viewModel->selectedSessionID().has_value(); }));
    const std::optional<QUuid> chosen = m_viewModel->selectedSessionID();
    // The row that took the deleted row's place in the list is no choice of the user's.
    runEventsFor(200ms);
    EXPECT_EQ(statusLine(), QStringLiteral("セッションを削除しました"));
    EXPECT_EQ(m_viewModel->selectedSessionID(), chosen);
    EXPECT_EQ(sidebar().list()->currentIndex().row(), sidebar().model()->rowOf(*chosen));
    EXPECT_FALSE(sessionFileExists(middle.id));
    EXPECT_TRUE(sessionFileExists(oldest.id));
}

TEST_F(SessionSidebarRowTest, TheRowButtonsCanBePointedAtReadOutAndClicked)
{
    const VoxlaneSession parent = storeSession(QStringLiteral("親"));
    const VoxlaneSession child = storeSubtitle(parent.id, QStringLiteral("親 字幕"));
    const VoxlaneSession plain = storeSession(QStringLiteral("単独"));
    openWindow();
    selectSessionAndWait(*m_viewModel, plain.id);
    QCoreApplication::processEvents();

    // The "…" button shows on the selected row and on the row under the pointer only.
    ASSERT_NE(accessories().actionsButton(plain.id), nullptr);
    EXPECT_EQ(accessories().actionsButton(parent.id), nullptr);
    state().updateHoveredSession(parent.id, true); // what the list's hover tracking reports
    QCoreApplication::processEvents();
    QAbstractButton *actions = accessories().actionsButton(parent.id);
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->isVisible());
    EXPECT_EQ(actions->toolTip(), QStringLiteral("セッション操作"));
    EXPECT_EQ(actions->accessibleName(), QStringLiteral("親の操作"));
    EXPECT_EQ(accessories().actionsButton(plain.id)->accessibleName(), QStringLiteral("単独の操作"));

    // Its click opens the row's menu (the parent's, with its children listed first to delete)
    // without switching to the row.
    QTest::mouseClick(actions, Qt::LeftButton);
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    ASSERT_NE(menu, nullptr);
    QStringList titles;
    for (QAction *action : menu->actions())
        titles.append(action->text());
    EXPECT_TRUE(titles.contains(QStringLiteral("削除（子セッションを先に削除）"))) << titles.join(u',').toStdString();
    menu->close();
    runEventsFor(50ms); // for a switch to the row whose menu closed
    EXPECT_EQ(m_viewModel->selectedSessionID(), plain.id);

    // The chevron of the parent: read out, and its click shows and hides the child row.
    QAbstractButton *disclosure = accessories().disclosureButton(parent.id);
    ASSERT_NE(disclosure, nullptr);
    EXPECT_EQ(disclosure->accessibleName(), QStringLiteral("子セッションを表示"));
    EXPECT_EQ(accessories().disclosureButton(plain.id), nullptr);
    EXPECT_EQ(sidebar().model()->rowOf(child.id), -1);
    QTest::mouseClick(disclosure, Qt::LeftButton);
    EXPECT_NE(sidebar().model()->rowOf(child.id), -1);
    EXPECT_EQ(accessories().disclosureButton(child.id), nullptr);
    saveArtifact(*m_shell->mainWindow(), QStringLiteral("sidebar-row-buttons"));
    QTest::mouseClick(accessories().disclosureButton(parent.id), Qt::LeftButton);
    EXPECT_EQ(sidebar().model()->rowOf(child.id), -1);
    EXPECT_EQ(m_viewModel->selectedSessionID(), plain.id);
}

// The pointer over a row when a dialog opens: once the dialog is gone, only the shown session's row
// looks chosen (no hover tint and no "…" button left on the other one).
TEST_F(SessionSidebarRowTest, ADialogLeavesNoRowLookingHovered)
{
    const VoxlaneSession older = storeSession(QStringLiteral("一つ目"));
    const VoxlaneSession hovered = storeSession(QStringLiteral("二つ目"));
    const VoxlaneSession shown = storeSession(QStringLiteral("三つ目"));
    openWindow();
    selectSessionAndWait(*m_viewModel, shown.id);
    QCoreApplication::processEvents();
    QWidget *viewport = sidebar().list()->viewport();
    // The row's fill beside its title, where no text is drawn.
    const auto fill = [&](const QUuid &id) {
        const QRect row = sidebar().rowRect(id);
        return viewport->grab(row).toImage().pixelColor(8, row.height() / 2);
    };
    const QColor plain = fill(older.id);

    state().updateHoveredSession(hovered.id, true); // what the list's hover tracking reports
    ASSERT_TRUE(waitUntil([&] { return accessories().actionsButton(hovered.id) != nullptr; }));
    EXPECT_NE(fill(hovered.id), plain);

    m_viewModel->presentNewSessionSheet();
    ASSERT_TRUE(waitUntil([&] { return content().presentedNewSessionSheet() && content().presentedNewSessionSheet()->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowActive(content().presentedNewSessionSheet()));
    m_viewModel->newSessionForm().dismiss();
    ASSERT_TRUE(waitUntil([&] { return !content().presentedNewSessionSheet(); }));
    ASSERT_TRUE(QTest::qWaitForWindowActive(m_shell->mainWindow()));
    QCoreApplication::processEvents();

    EXPECT_EQ(fill(hovered.id), plain);
    EXPECT_EQ(accessories().actionsButton(hovered.id), nullptr);
    EXPECT_NE(accessories().actionsButton(shown.id), nullptr);
}

// Source sessions numbered and titled as given, newest first as the view model lists them.
QList<SessionSummary> numberedSummaries(const QList<int> &numbers, const QString &titleSuffix)
{
    QList<SessionSummary> summaries;
    for (const int number : numbers) {
        SessionSummary summary;
        summary.id = QUuid(quint32(number), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        summary.title = QString::number(number) + titleSuffix;
        summaries.append(summary);
    }
    return summaries;
}

SessionSidebarRows rowsOf(const QList<SessionSummary> &summaries)
{
    return SessionSidebarFilter(summaries, {}).rows(QString(), {});
}

// A new list of rows reaches the list view as removals and insertions in runs: every step leaves a
// model the tester finds consistent (the view reads the rows as each run goes in), the rows end as
// the list set, with their new titles, and the selected row follows its session. The lists the
// rows came from are let go (or changed by their owner) as soon as they are set, as the view
// model's are: the rows read what was set all the same.
TEST(SessionListModelRows, EachNewListArrivesAsRunsAndEndsAsSet)
{
    struct Step {
        const char *what;
        QList<int> numbers;
    };
    const QList<Step> steps = {
        {"filled from empty", {2, 4, 6, 8}},
        {"a run at the top, one between and one at the end", {0, 1, 2, 3, 4, 6, 7, 8, 9}},
        {"a row in nearly every gap, as the launch's batches arrive", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
        {"runs removed at both ends and in the middle", {2, 3, 6, 7, 8}},
        {"removed and inserted at once", {1, 2, 5, 7, 11, 12}},
        {"staying rows in another order", {12, 7, 5, 2, 1}},
        {"emptied", {}},
        {"filled again", {3, 1}},
    };
    SessionListModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    QListView view;
    view.setModel(&model);
    int generation = 0;
    for (const Step &step : steps) {
        SCOPED_TRACE(step.what);
        const QString suffix = QStringLiteral(" v%1").arg(++generation);
        std::optional<QUuid> selected;
        if (model.rowCount() > 1) {
            selected = model.row(1)->summary->id;
            view.setCurrentIndex(model.index(1));
        }
        QList<SessionSummary> owned = numberedSummaries(step.numbers, suffix);
        model.setRows(rowsOf(owned));
        // The owner changes its list in place, then lets it go.
        for (SessionSummary &summary : owned)
            summary.title = QStringLiteral("changed by its owner");
        owned.clear();
        ASSERT_EQ(model.rowCount(), step.numbers.size());
        for (int i = 0; i < step.numbers.size(); ++i) {
            const QString title = QString::number(step.numbers[i]) + suffix;
            EXPECT_EQ(model.index(i).data().toString(), title);
            EXPECT_EQ(model.rows().at(i).summary->title, title);
            EXPECT_EQ(model.rowOf(model.row(i)->summary->id), i);
        }
        const bool staysInOrder = step.numbers != QList<int>{12, 7, 5, 2, 1};
        if (selected && staysInOrder && model.rowOf(*selected) >= 0) {
            EXPECT_EQ(view.currentIndex().row(), model.rowOf(*selected));
        }
    }
}

// A staying row is told as changed when its summary changed, so that the list draws it again; a
// new list of the same summaries (a search typed and cleared, a parent opened) tells none.
TEST(SessionListModelRows, OnlyTheStayingRowsThatChangedAreToldAsChanged)
{
    QList<SessionSummary> summaries = numberedSummaries({1, 2, 3, 4, 5, 6}, QStringLiteral(" v1"));
    SessionListModel model;
    model.setRows(rowsOf(summaries));
    QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);
    const auto changedRows = [&] {
        QList<int> rows;
        for (const QList<QVariant> &change : std::as_const(changes)) {
            for (int row = change.at(0).toModelIndex().row(); row <= change.at(1).toModelIndex().row(); ++row)
                rows.append(row);
        }
        changes.clear();
        return rows;
    };

    summaries[1].title = QStringLiteral("2 renamed");
    summaries[2].transcriptCount = 5;
    summaries[4].title = QStringLiteral("5 renamed");
    model.setRows(rowsOf(summaries));
    EXPECT_EQ(changedRows(), (QList<int>{1, 2, 4}));
    EXPECT_EQ(model.index(1).data().toString(), QStringLiteral("2 renamed"));

    const SessionSidebarFilter sameLists(summaries, {});
    model.setRows(sameLists.rows(QStringLiteral("renamed"), {}));
    model.setRows(sameLists.rows(QString(), {}));
    EXPECT_EQ(model.rowCount(), 6);
    EXPECT_EQ(changedRows(), QList<int>());
}

} // namespace
} // namespace voxlane::test
