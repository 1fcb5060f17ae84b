// A long list's browsing rows shown in steps, a turn of the event loop each: the rows of the first
// utterances show at once and the others follow after them, so that a long session or a large
// batch of results never holds the window for its whole length. While rows wait, a change of the
// interim rows or of the selection lets the steps go on, and a change of the utterances finds the
// rows before it all shown; at the end the table holds what a table built at once holds, shows at
// its remembered place, and has carried out the requests that named a row still to come.

#include "ViewsTestSupport.h"

#include "RecordBuilders.h"
#include "ScopedTimeZone.h"

#include "model/StoredJson.h"
#include "viewmodel/LiveRecognitionContext.h"
#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/transcript/TranscriptBrowsingPane.h"
#include "views/transcript/TranscriptBrowsingTable.h"
#include "views/transcript/TranscriptBrowsingTableView.h"
#include "views/transcript/TranscriptNotifications.h"
#include "views/windowstate/MainWindowState.h"

#include <QAbstractItemModelTester>
#include <QDeadlineTimer>
#include <QItemSelectionModel>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimeZone>

namespace voxlane::test {
namespace {

// Every row a view reads, in order: its kind and utterance, and what it displays.
QStringList shownRowsOf(const TranscriptBrowsingModel &model)
{
    QStringList rows;
    for (int row = 0; row < model.rowCount(); ++row) {
        const TranscriptBrowsingEntry entry = *model.entry(row);
        const QString what = entry.kind == TranscriptBrowsingEntry::Kind::date         ? entry.day.toString(Qt::ISODate)
                             : entry.kind == TranscriptBrowsingEntry::Kind::transcript ? entry.id.toString()
                             : entry.kind == TranscriptBrowsingEntry::Kind::interim    ? QStringLiteral("interim")
                                                                                       : QStringLiteral("bottom");
        rows << what + QStringLiteral(" | ") + model.data(model.index(row), Qt::DisplayRole).toString();
    }
    return rows;
}

// The rows a model given these inputs shows when it shows every row at once.
QStringList rowsShownAtOnce(TranscriptBrowsingInputs inputs)
{
    inputs.itemsChange.reset();
    inputs.itemsInPlace = nullptr;
    TranscriptBrowsingModel model;
    model.setInputs(std::move(inputs));
    model.rebuildEntries(false);
    model.announceReset();
    return shownRowsOf(model);
}

// The step size of the tables made while it lives.
class UtterancesPerStep
{
public:
    explicit UtterancesPerStep(qsizetype count) : m_before(TranscriptBrowsingTableView::utterancesShownPerStep())
    {
        TranscriptBrowsingTableView::setUtterancesShownPerStep(count);
    }
    ~UtterancesPerStep() { TranscriptBrowsingTableView::setUtterancesShownPerStep(m_before); }

private:
    qsizetype m_before;
};

TEST(TranscriptBrowsingSteps, WholeListsThatGrowAreInsertedInStepsAndEndAsAModelBuiltAtOnce)
{
    ScopedTimeZone tokyo("Asia/Tokyo");
    // Starts under 60 s fall on the 13th, later ones on the 14th.
    const QDateTime lateEvening(QDate(2026, 12, 13), QTime(23, 59, 0), QTimeZone("Asia/Tokyo"));
    const auto at = [&](quint32 n, qint64 start) {
        return utterance(n, QStringLiteral("発話%1").arg(n), start, start + 900, lateEvening);
    };
    QList<TranscriptItem> firstDay;
    QList<TranscriptItem> bothDays;
    for (quint32 n = 1; n <= 5; ++n)
        firstDay << at(n, n * 10'000);
    bothDays = firstDay;
    for (quint32 n = 6; n <= 14; ++n)
        bothDays << at(n, n * 10'000);
    QList<TranscriptItem> movedStart = bothDays;
    movedStart[2].startMilliseconds = 35'000;
    movedStart[2].text = QStringLiteral("動いた");

    struct Case {
        const char *what;
        QList<TranscriptItem> before;
        QList<TranscriptItem> after;
        int steps; // steps after the first rows; -1: not taken as rows appended
    };
    const std::vector<Case> cases = {
        {"results into an empty session", {}, bothDays, 4},
        {"results of the next day after those shown", firstDay, bothDays, 2},
        {"the same utterances handed over again", bothDays, bothDays, 0},
        {"an utterance of those shown starting elsewhere", bothDays, movedStart, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TranscriptBrowsingModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        model.setUtterancesAnnouncedAtOnce(3);
        TranscriptBrowsingInputs inputs;
        inputs.sessionType = VoxlaneSessionType::live;
        inputs.itemsSorted = true;
        // Rows shown whole first.
        inputs.items = c.before;
        model.setInputs(inputs);
        model.rebuildEntries(false);
        model.announceReset();
        while (model.hasRowsToAnnounce())
            model.announceMoreRows(false);
        ASSERT_EQ(shownRowsOf(model), rowsShownAtOnce(inputs));

        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        inputs.items = c.after;
        model.setInputs(inputs);
        model.rebuildEntries(false);
        model.applyEntryDifference(nullptr);
        int steps = 0;
        if (model.hasRowsToAnnounce()) {
            // A waiting utterance has no row yet; an interim text comes after the rows shown.
            EXPECT_FALSE(model.row(c.after.last().id));
            inputs.interimItems = {{uuid(70), QStringLiteral("マイク"), QStringLiteral("10B981"), QStringLiteral("途中"), false}};
            model.setInputs(inputs);
            model.rebuildEntries(true);
            model.applyEntryDifference(nullptr);
            EXPECT_TRUE(model.hasRowsToAnnounce());
            EXPECT_EQ(shownRowsOf(model).last(), QStringLiteral("bottom | "));
            EXPECT_TRUE(shownRowsOf(model).value(model.rowCount() - 2).startsWith(QStringLiteral("interim")));
        }
        while (model.hasRowsToAnnounce()) {
            const int before = model.rowCount();
            EXPECT_FALSE(model.announceMoreRows(false).isEmpty());
            EXPECT_GT(model.rowCount(), before);
            ++steps;
        }
        EXPECT_EQ(shownRowsOf(model), rowsShownAtOnce(inputs));
        EXPECT_EQ(*model.row(c.after.last().id), shownRowsOf(model).indexOf(c.after.last().id.toString() + QStringLiteral(" | ") + c.after.last().text));
        EXPECT_EQ(resets.size(), 0);
        if (c.steps >= 0) {
            // Rows appended after those shown: nothing shown goes.
            EXPECT_EQ(steps, c.steps);
            EXPECT_EQ(removed.size(), 0);
        }
    }
}

class TranscriptBrowsingStepsTest : public ShellTest
{
protected:
    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }
    MainWindowState &state() { return content().state(); }
    TranscriptBrowsingPane &pane()
    {
        return *qobject_cast<TranscriptBrowsingPane *>(
            content().detailColumn()->slotContent(DetailSlot::transcriptBrowsingList));
    }
    TranscriptBrowsingTableView &tableView() { return *pane().tableView(); }
    const TranscriptBrowsingModel &model() { return *tableView().model(); }
    bool tableShows(const QUuid &sessionID)
    {
        return pane().tableView() && model().inputs().sessionID == sessionID;
    }

    // A live session of `utterances` utterances four seconds apart, its run started at `startedAt`.
    VoxlaneSession storeSession(const QString &title, int utterances, const QDateTime &startedAt)
    {
        m_clock.shiftDate(std::chrono::seconds(10));
        VoxlaneSession session = makeStoredSession(title, QStringLiteral("user-demo"), VoxlaneSessionType::live);
        for (int i = 0; i < utterances; ++i)
            session.transcripts.append(utterance(quint32(m_nextItem++), title + QString::number(i), i * 4000, i * 4000 + 3000, startedAt));
        EXPECT_TRUE(openStore()->save(session).ok());
        return session;
    }

    MainWindow &showWindow()
    {
        MainWindow &window = *m_shell->mainWindow();
        window.resize(1180, 780);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        return window;
    }

    // Runs the event loop one pass at a time until `condition` holds: a pass carries out queued
    // calls posted before it, so it takes at most one step of rows.
    static bool passUntil(const std::function<bool()> &condition)
    {
        const QDeadlineTimer deadline(std::chrono::seconds(20));
        while (!condition()) {
            if (deadline.hasExpired())
                return false;
            QCoreApplication::processEvents();
        }
        return true;
    }

    // Waits until every row is shown and the table rests: revealed, no scroll of its own under
    // way, the renders queued so far carried out.
    bool waitForAllRows(const std::function<bool()> &shown = [] { return true; })
    {
        return waitUntil([&] {
            processPendingEvents();
            return pane().tableView() && !tableView().isShowingRowsInSteps() && tableView().isRevealed()
                   && !tableView().isProgrammaticScroll() && shown();
        });
    }

    // What the table shows against what a table given the same utterances at once would show.
    void expectRowsAsShownAtOnce()
    {
        TranscriptBrowsingInputs inputs = model().inputs();
        inputs.items = m_viewModel->sortedTranscripts();
        EXPECT_EQ(shownRowsOf(model()).join(QLatin1Char('\n')).toStdString(),
                  rowsShownAtOnce(inputs).join(QLatin1Char('\n')).toStdString());
    }

    int selectedRow() { return tableView().table()->selectionModel()->selectedRows().value(0).row(); }

    int m_nextItem = 1;
};

TEST_F(TranscriptBrowsingStepsTest, ALongSessionOpensInStepsAtItsRememberedPlaceWithItsSelection)
{
    ScopedTimeZone tokyo("Asia/Tokyo");
    UtterancesPerStep steps(8);
    // The 120 utterances cross midnight at the fifteenth.
    const QDateTime lateEvening(QDate(2026, 12, 13), QTime(23, 59, 0), QTimeZone("Asia/Tokyo"));
    const VoxlaneSession small = storeSession(QStringLiteral("朝会"), 3, lateEvening);
    const VoxlaneSession session = storeSession(QStringLiteral("終日"), 120, lateEvening);
    const QUuid remembered = session.transcripts[90].id;
    const QUuid selected = session.transcripts[95].id;
    QSettings().setValue(QLatin1String(kTranscriptScrollPositionsKey),
                         QVariantMap{{formatStoredUuid(session.id), transcriptScrollAnchor(remembered)}});
    QSettings().setValue(QLatin1String(kTranscriptSelectionsKey),
                         QVariantMap{{formatStoredUuid(session.id), formatStoredUuid(selected)}});
    startShell(true);
    showWindow();
    selectSessionAndWait(*m_viewModel, small.id);
    ASSERT_TRUE(waitForAllRows([&] { return tableShows(small.id); }));

    m_viewModel->selectSession(session.id);
    ASSERT_TRUE(passUntil([&] { return tableShows(session.id); }));
    // The first rows are there, the others come a step per pass; the table shows once they are all
    // there, at the remembered place.
    ASSERT_TRUE(tableView().isShowingRowsInSteps());
    QSignalSpy resets(tableView().model(), &QAbstractItemModel::modelReset);
    QSignalSpy removed(tableView().model(), &QAbstractItemModel::rowsRemoved);
    int rows = model().rowCount();
    EXPECT_LT(rows, 120);
    EXPECT_FALSE(tableView().isRevealed());
    EXPECT_FALSE(model().row(selected));
    QCoreApplication::processEvents();
    EXPECT_GT(model().rowCount(), rows);

    ASSERT_TRUE(waitForAllRows());
    expectRowsAsShownAtOnce();
    EXPECT_EQ(model().rowCount(), 120 + 2 + 1); // two days and the bottom row
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(removed.size(), 0);
    EXPECT_EQ(tableView().table()->rowAt(1), *model().row(remembered));
    EXPECT_EQ(selectedRow(), *model().row(selected));
}

TEST_F(TranscriptBrowsingStepsTest, ChangesWhileRowsComeInStepsLandAsIfEveryRowHadBeenShown)
{
    ScopedTimeZone tokyo("Asia/Tokyo");
    UtterancesPerStep steps(8);
    const QDateTime lateEvening(QDate(2026, 12, 13), QTime(23, 59, 0), QTimeZone("Asia/Tokyo"));
    const VoxlaneSession small = storeSession(QStringLiteral("朝会"), 3, lateEvening);
    const VoxlaneSession session = storeSession(QStringLiteral("終日"), 120, lateEvening);
    startShell(true);
    showWindow();
    const auto openInSteps = [&] {
        selectSessionAndWait(*m_viewModel, small.id);
        ASSERT_TRUE(waitForAllRows([&] { return tableShows(small.id); }));
        m_viewModel->selectSession(session.id);
        ASSERT_TRUE(passUntil([&] { return tableShows(session.id) && tableView().isShowingRowsInSteps(); }));
    };

    // The search picks an utterance still to come: the steps go on, and the table selects it
    // and goes to it once it is there.
    openInSteps();
    const QUuid searched = session.transcripts[60].id;
    emit TranscriptNotifications::shared().searchSelection(QVariant::fromValue(searched));
    ASSERT_TRUE(passUntil([&] { return model().inputs().selectedTranscriptID == searched; }));
    EXPECT_TRUE(tableView().isShowingRowsInSteps());
    EXPECT_FALSE(model().row(searched));
    ASSERT_TRUE(waitForAllRows());
    expectRowsAsShownAtOnce();
    EXPECT_EQ(selectedRow(), *model().row(searched));
    EXPECT_TRUE(tableView().isRowFullyVisible(searched));

    // A correction of an utterance still to come: the rows before it are all shown at once, and
    // the corrected row shows the new text.
    openInSteps();
    QSignalSpy resets(tableView().model(), &QAbstractItemModel::modelReset);
    const QUuid corrected = session.transcripts[100].id;
    m_viewModel->editTranscriptText({{corrected, QStringLiteral("直した文")}});
    ASSERT_TRUE(passUntil([&] { return !tableView().isShowingRowsInSteps(); }));
    EXPECT_EQ(model().data(model().index(*model().row(corrected)), Qt::DisplayRole).toString(), QStringLiteral("直した文"));
    ASSERT_TRUE(waitForAllRows());
    expectRowsAsShownAtOnce();
    EXPECT_EQ(resets.size(), 0);
}

TEST_F(TranscriptBrowsingStepsTest, ABatchOfLiveResultsComesInStepsAndAResultMeanwhileLandsInOrder)
{
    UtterancesPerStep steps(8);
    startShell(true);
    showWindow();
    VoxlaneSession session = storeSession(QStringLiteral("会議"), 4, m_clock.now().addSecs(-3600));
    InputConfiguration microphone;
    microphone.id = QUuid::createUuid();
    microphone.label = QStringLiteral("マイク");
    microphone.colorHex = QStringLiteral("10B981");
    microphone.recognitionLanguage = RecognitionLanguage::english;
    session.inputs = {microphone};
    ASSERT_TRUE(openStore()->save(session).ok());
    selectSessionAndWait(*m_viewModel, session.id);
    auto context = std::make_shared<LiveRecognitionContext>();
    context->sessionID = session.id;
    context->runID = QUuid::createUuid();
    context->startedAt = m_clock.now().addSecs(-5);
    context->session = session;
    context->inputs = session.inputs;
    context->recordingIDsByInput.insert(microphone.id, QUuid::createUuid());
    ASSERT_TRUE(m_viewModel->liveRecognition().registerRun(context));
    ASSERT_TRUE(m_viewModel->isRecognizing());
    ASSERT_TRUE(waitForAllRows([&] { return tableShows(session.id); }));
    QSignalSpy resets(tableView().model(), &QAbstractItemModel::modelReset);
    QSignalSpy removed(tableView().model(), &QAbstractItemModel::rowsRemoved);
    const auto deliver = [&](const QString &text, qint64 start) {
        ACPRecognition recognition;
        recognition.text = text;
        recognition.startMilliseconds = start;
        recognition.endMilliseconds = start + 900;
        m_viewModel->liveRecognition().handleFinalResult(recognition, microphone, RecognitionLanguage::english, session.id);
    };

    // Forty results reach the pane in one turn of the event loop.
    for (int i = 0; i < 40; ++i)
        deliver(QStringLiteral("Result %1").arg(i), 100'000 + i * 1000);
    ASSERT_TRUE(passUntil([&] { return tableView().isShowingRowsInSteps(); }));
    EXPECT_LT(model().rowCount(), 44 + 2);
    // Another result while the others still come: it lands after them.
    deliver(QStringLiteral("Meanwhile"), 200'000);
    ASSERT_TRUE(waitForAllRows([&] { return m_viewModel->sortedTranscripts().size() == 45; }));
    expectRowsAsShownAtOnce();
    EXPECT_TRUE(shownRowsOf(model()).value(model().rowCount() - 2).endsWith(QStringLiteral("| Meanwhile")));
    EXPECT_EQ(resets.size(), 0);
    EXPECT_EQ(removed.size(), 0);
    // The list still follows the newest row.
    EXPECT_EQ(tableView().scrollOffset(), tableView().scrollMaximum());
    (void)context;
}

} // namespace
} // namespace voxlane::test
