// What one live result costs the whole program in a long session: the real view model and main
// window (offscreen) with the MCP bridge on, showing a stored live session of 1,000, 10,000 or
// 100,000 utterances opened at launch, fed results at a meeting's pace (one a second) through the
// live-result handler. For each result: the GUI thread's wall time from the hand-over until the
// transcript table has painted the new row, the GUI thread's processor time and the whole
// process's (every thread: the saves, the bridge) over the second it owns. The first result after
// the opening is counted apart. Beside it, a bare QTableView of as many rows appending one row.
//
//   bench_views_live_results [--benchmark_filter=...]
// VOXLANE_BENCH_LIVE_RESULTS sets how many results are timed per size (10), VOXLANE_BENCH_NO_BRIDGE=1
// leaves the MCP bridge off, and VOXLANE_BENCH_PERF_CONTROL (StallMeasure.h) profiles only the
// results' second.
// The ratios printed at the end set 100,000 utterances beside 1,000, and the window beside the
// bare table.

#include "BenchLiveApp.h"
#include "RatioReporter.h"
#include "StallMeasure.h"

#include "views/mainwindow/MainWindow.h"

#include <benchmark/benchmark.h>

#include <QAbstractTableModel>
#include <QApplication>
#include <QMainWindow>
#include <QTableView>

#include <algorithm>
#include <vector>

using namespace voxlane;
using namespace voxlane::bench;

namespace {

// Results timed per size (after the first, counted apart).
int resultsPerRun()
{
    const int chosen = qEnvironmentVariableIntValue("VOXLANE_BENCH_LIVE_RESULTS");
    return isSmokeRun() ? 2 : chosen > 0 ? chosen : 10;
}
constexpr int kPaceMilliseconds = 1000;

// Counts the paints of the viewports of tables of one class (the window may make its table anew).
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QByteArray tableClass) : m_tableClass(std::move(tableClass)) { qApp->installEventFilter(this); }
    int paints = 0;
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && watched->parent()
            && QByteArrayView(watched->parent()->metaObject()->className()) == m_tableClass)
            ++paints;
        return QObject::eventFilter(watched, event);
    }

private:
    QByteArray m_tableClass;
};

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct Costs {
    std::vector<double> guiWall, guiCpu, processCpu;
    double firstGuiWall = 0;
};

// Feeds `count` + 1 results one a second; `feed(n)` hands over the n-th and `painted()` counts the
// table's paints.
Costs measure(int count, const std::function<void(int)> &feed, const std::function<int()> &painted)
{
    Costs costs;
    tellProfiler("enable");
    for (int n = 0; n <= count; ++n) {
        const double processBefore = processCpuMilliseconds();
        const double threadBefore = threadCpuMilliseconds();
        const int paintsBefore = painted();
        QElapsedTimer wall;
        wall.start();
        feed(n);
        runEventsUntil([&] { return painted() > paintsBefore; }, 30'000);
        const double guiWall = double(wall.nsecsElapsed()) / 1e6;
        runEventsFor(int(std::max<qint64>(0, kPaceMilliseconds - wall.elapsed())));
        if (n == 0) {
            costs.firstGuiWall = guiWall;
            continue;
        }
        costs.guiWall.push_back(guiWall);
        costs.guiCpu.push_back(threadCpuMilliseconds() - threadBefore);
        costs.processCpu.push_back(processCpuMilliseconds() - processBefore);
    }
    tellProfiler("disable");
    return costs;
}

void report(benchmark::State &state, const Costs &costs)
{
    state.counters["guiWallMs"] = median(costs.guiWall);
    state.counters["guiWallMaxMs"] = costs.guiWall.empty() ? 0 : *std::max_element(costs.guiWall.begin(), costs.guiWall.end());
    state.counters["firstGuiWallMs"] = costs.firstGuiWall;
    state.counters["guiCpuMs"] = median(costs.guiCpu);
    state.counters["processCpuMs"] = median(costs.processCpu);
}

// A smoke run keeps the sessions small.
int sized(benchmark::State &state)
{
    return isSmokeRun() ? std::min(int(state.range(0)), 2000) : int(state.range(0));
}

void BM_LiveResult(benchmark::State &state)
{
    const int existing = sized(state);
    for (auto _ : state) {
        LiveApp app(qEnvironmentVariableIntValue("VOXLANE_BENCH_NO_BRIDGE") == 0);
        const VoxlaneSession session = makeLiveSession(1, existing);
        writeStoredSession(app.storeRoot(), session);
        rememberStoredSession(app.storeRoot(), session.id);
        app.start();
        if (!app.waitForShown(session.id, existing)) {
            state.SkipWithError("the stored session was not shown");
            return;
        }
        if (!app.startRun()) {
            state.SkipWithError("no run");
            return;
        }
        PaintCounter counter("voxlane::TranscriptBrowsingTable");
        runEventsFor(2000); // what the opening started settles
        const Costs costs = measure(
            resultsPerRun(), [&](int n) { app.feedResult(existing + n); }, [&] { return counter.paints; });
        report(state, costs);
    }
}
BENCHMARK(BM_LiveResult)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

class BareModel : public QAbstractTableModel
{
public:
    explicit BareModel(int rows) : m_rows(rows) {}
    int rowCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : m_rows; }
    int columnCount(const QModelIndex &parent = {}) const override { return parent.isValid() ? 0 : 2; }
    QVariant data(const QModelIndex &index, int role) const override
    {
        if (role != Qt::DisplayRole)
            return {};
        return index.column() == 0 ? QVariant(QStringLiteral("00:%1").arg(index.row() % 60))
                                   : QVariant(QStringLiteral("それでは次の議題に移ります。 %1").arg(index.row()));
    }
    void append()
    {
        beginInsertRows({}, m_rows, m_rows);
        ++m_rows;
        endInsertRows();
    }

private:
    int m_rows;
};

void BM_BareTable(benchmark::State &state)
{
    const int existing = sized(state);
    for (auto _ : state) {
        QMainWindow window;
        BareModel model(existing);
        auto *table = new QTableView;
        table->setModel(&model);
        window.setCentralWidget(table);
        window.resize(1180, 780);
        window.show();
        table->scrollToBottom();
        runEventsFor(500);
        PaintCounter counter("QTableView");
        const Costs costs = measure(
            resultsPerRun(),
            [&](int) {
                model.append();
                table->scrollToBottom();
            },
            [&] { return counter.paints; });
        report(state, costs);
    }
}
BENCHMARK(BM_BareTable)->Arg(1000)->Arg(10000)->Arg(100000)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("VOXLANE_API_BASE_URL", "http://127.0.0.1:9");
    QApplication application(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("Voxlane"));
    QApplication::setApplicationName(QStringLiteral("Voxlane"));
    voxlane::bench::initialize(&argc, argv);
    voxlane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char *counter : {"guiWallMs", "guiCpuMs", "processCpuMs", "firstGuiWallMs"}) {
        reporter.printCounterRatio((std::string("live result, 100,000 vs 1,000 utterances: ") + counter).c_str(), counter,
                                   "BM_LiveResult/100000", "BM_LiveResult/1000");
        reporter.printCounterRatio((std::string("live result vs bare table, 100,000 utterances: ") + counter).c_str(),
                                   counter, "BM_LiveResult/100000", "BM_BareTable/100000");
    }
    benchmark::Shutdown();
    return 0;
}
