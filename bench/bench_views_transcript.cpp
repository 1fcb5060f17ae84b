// The transcript's browsing table with sessions of 1,000, 10,000 and 100,000 utterances: opening it
// (rows, measured heights, the first drawing at the end), scrolling it from top to bottom a page at
// a time with a drawing per page (10,000), and appending one live result to it the way the window
// does (the view model logs the change, the table is told what was appended, then drawn; the view
// model's own list of the session is not part of it), each beside a bare QTableView over the same
// texts on a QStringListModel (word wrap on, rows of one fixed height). The append benchmarks also
// count the heap that stays allocated per appended result. The first result appended to a table
// just opened (1,000 and 100,000 utterances) is measured apart, beside the first row added to a
// bare table just opened.

#include "model/TranscriptChangeLog.h"
#include "views/transcript/TranscriptBrowsingTable.h"
#include "views/transcript/TranscriptBrowsingTableView.h"

#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include <QApplication>
#include <QHeaderView>
#include <QScrollBar>
#include <QStringListModel>
#include <QTableView>

#include <malloc.h>

using namespace voxlane;

namespace {

constexpr int kUtteranceCount = 10000;
constexpr int kLargestCount = 100000;

QList<TranscriptItem> makeItems(int count)
{
    static const QStringList phrases = {
        QStringLiteral("本日の議題は三つあります。"),
        QStringLiteral("まず先週の進捗を確認してから、来月の計画について話し合いたいと思います。"),
        QStringLiteral("はい。"),
        QStringLiteral("資料の十二ページをご覧ください。売上は前年同期比で一割ほど伸びていますが、利益率は横ばいです。"),
        QStringLiteral("その点についてもう少し詳しく説明していただけますか。"),
    };
    QList<TranscriptItem> items;
    items.reserve(count);
    // Stored and recognised times are UTC.
    const QDateTime start(QDate(2025, 3, 14), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        TranscriptItem item;
        item.id = QUuid::createUuid();
        item.label = i % 3 == 0 ? QStringLiteral("相手") : QStringLiteral("マイク");
        item.colorHex = i % 3 == 0 ? QStringLiteral("8B5CF6") : QStringLiteral("10B981");
        item.recognitionStartedAt = start;
        item.startMilliseconds = qint64(i) * 3000;
        item.endMilliseconds = item.startMilliseconds + 2500;
        item.text = phrases[i % phrases.size()];
        items.append(item);
    }
    return items;
}

const QList<TranscriptItem> &items(int count = kUtteranceCount)
{
    static const QList<TranscriptItem> largest = makeItems(kLargestCount);
    static QHash<int, QList<TranscriptItem>> lists;
    if (!lists.contains(count))
        lists.insert(count, largest.first(count));
    return lists[count];
}

// The heap in use now, in bytes.
double heapInUse()
{
    return double(mallinfo2().uordblks);
}

QStringList texts(const QList<TranscriptItem> &list)
{
    QStringList result;
    result.reserve(list.size());
    for (const TranscriptItem &item : list)
        result.append(item.text);
    return result;
}

TranscriptBrowsingInputs inputs(const QList<TranscriptItem> &list)
{
    TranscriptBrowsingInputs result;
    result.sessionID = QUuid(QStringLiteral("{6a1f7e2c-0000-4000-8000-000000000001}"));
    result.sessionType = VoxlaneSessionType::live;
    result.items = list;
    result.initialScrollTargetID = kTranscriptTopAnchor;
    result.followsLatest = false;
    return result;
}

void settle(const std::function<bool()> &done)
{
    for (int i = 0; i < 1000 && !done(); ++i)
        QCoreApplication::processEvents();
}

QTableView *bareTable(QStringListModel &model)
{
    auto *view = new QTableView;
    view->horizontalHeader()->hide();
    view->horizontalHeader()->setStretchLastSection(true);
    view->verticalHeader()->hide();
    view->setWordWrap(true);
    view->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    view->setModel(&model);
    return view;
}

void scrollThrough(QAbstractScrollArea &area, QWidget &drawn)
{
    QScrollBar *bar = area.verticalScrollBar();
    bar->setValue(0);
    while (bar->value() < bar->maximum()) {
        bar->setValue(bar->value() + bar->pageStep());
        benchmark::DoNotOptimize(drawn.grab());
    }
}

void BM_PaneOpen(benchmark::State &state)
{
    const QList<TranscriptItem> &list = items(int(state.range(0)));
    for (auto _ : state) {
        TranscriptBrowsingTableView view(inputs(list));
        view.resize(900, 600);
        view.show();
        settle([&] { return view.isRevealed(); });
        benchmark::DoNotOptimize(view.grab());
    }
}
BENCHMARK(BM_PaneOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(1000)->Arg(kUtteranceCount)->Arg(kLargestCount);

void BM_BareOpen(benchmark::State &state)
{
    const QStringList list = texts(items(int(state.range(0))));
    for (auto _ : state) {
        QStringListModel model(list);
        std::unique_ptr<QTableView> view(bareTable(model));
        view->resize(900, 600);
        view->show();
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(view->grab());
    }
}
BENCHMARK(BM_BareOpen)->Unit(benchmark::kMillisecond)->UseRealTime()->Arg(1000)->Arg(kUtteranceCount)->Arg(kLargestCount);

void BM_PaneScroll(benchmark::State &state)
{
    TranscriptBrowsingTableView view(inputs(items()));
    view.resize(900, 600);
    view.show();
    settle([&] { return view.isRevealed(); });
    for (auto _ : state)
        scrollThrough(*view.table(), view);
}
BENCHMARK(BM_PaneScroll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareScroll(benchmark::State &state)
{
    QStringListModel model(texts(items()));
    std::unique_ptr<QTableView> view(bareTable(model));
    view->resize(900, 600);
    view->show();
    QCoreApplication::processEvents();
    for (auto _ : state)
        scrollThrough(*view, *view);
}
BENCHMARK(BM_BareScroll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PaneAppend(benchmark::State &state)
{
    // The view model's log of changes, which the pane reads its change from.
    const QList<TranscriptItem> &start = items(int(state.range(0)));
    TranscriptChangeLog changes;
    TranscriptBrowsingTableView view(inputs(start));
    view.resize(900, 600);
    view.show();
    settle([&] { return view.isRevealed(); });
    quint64 shown = changes.revision();
    TranscriptItem item = makeItems(1).first();
    item.recognitionStartedAt = start.last().recognitionStartedAt;
    item.startMilliseconds = start.last().startMilliseconds;
    const auto appendOne = [&] {
        item.id = QUuid::createUuid();
        item.startMilliseconds += 3000;
        item.endMilliseconds = item.startMilliseconds + 2500;
        changes.record(TranscriptChange::appending({item}));
        TranscriptBrowsingInputs next = inputs({});
        next.itemsChange = changes.since(shown);
        shown = changes.revision();
        view.update(std::move(next));
        benchmark::DoNotOptimize(view.grab());
    };
    // The first change after a whole list parts the table's list from the view model's (once).
    appendOne();
    const double heapBefore = heapInUse();
    for (auto _ : state)
        appendOne();
    state.counters["heap_bytes_per_result"] = (heapInUse() - heapBefore) / double(state.iterations());
}
BENCHMARK(BM_PaneAppend)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(voxlane::bench::iterations(200))
    ->Arg(1000)
    ->Arg(kUtteranceCount)
    ->Arg(kLargestCount);

void BM_BareAppend(benchmark::State &state)
{
    QStringListModel model(texts(items(int(state.range(0)))));
    std::unique_ptr<QTableView> view(bareTable(model));
    view->resize(900, 600);
    view->show();
    QCoreApplication::processEvents();
    const double heapBefore = heapInUse();
    for (auto _ : state) {
        const int row = model.rowCount();
        model.insertRows(row, 1);
        model.setData(model.index(row), QStringLiteral("はい。"));
        benchmark::DoNotOptimize(view->grab());
    }
    state.counters["heap_bytes_per_result"] = (heapInUse() - heapBefore) / double(state.iterations());
}
BENCHMARK(BM_BareAppend)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->Iterations(voxlane::bench::iterations(200))
    ->Arg(1000)
    ->Arg(kUtteranceCount)
    ->Arg(kLargestCount);

void BM_PaneFirstAppend(benchmark::State &state)
{
    // The first live result told to a table just opened on a session, as the pane opens it and
    // tells it while the view model's list is its display order: the table reads that list in
    // place. The view model's append to its list is part of it (a table that still shared the
    // list would make that append copy every utterance first), beside the bare table's insert.
    const QList<TranscriptItem> &start = items(int(state.range(0)));
    TranscriptItem item = makeItems(1).first();
    item.recognitionStartedAt = start.last().recognitionStartedAt;
    item.startMilliseconds = start.last().startMilliseconds + 3000;
    item.endMilliseconds = item.startMilliseconds + 2500;
    for (auto _ : state) {
        state.PauseTiming();
        QList<TranscriptItem> owner = start;
        owner.detach(); // the view model's list is its own
        TranscriptChangeLog changes;
        TranscriptBrowsingInputs opening = inputs(owner);
        opening.itemsInPlace = &owner;
        auto view = std::make_unique<TranscriptBrowsingTableView>(std::move(opening));
        view->resize(900, 600);
        view->show();
        settle([&] { return view->isRevealed(); });
        view->grab();
        const quint64 shown = changes.revision();
        item.id = QUuid::createUuid();
        state.ResumeTiming();
        owner.append(item);
        changes.record(TranscriptChange::appending({item}));
        TranscriptBrowsingInputs next = inputs({});
        // As the pane does, the table is asked first whether it takes a change.
        if (view->acceptsItemsChange(next.sessionID, next.sessionType)) {
            next.itemsChange = changes.since(shown);
            next.itemsInPlace = &owner;
        } else {
            next.items = owner;
        }
        view->update(std::move(next));
        benchmark::DoNotOptimize(view->grab());
        state.PauseTiming();
        view.reset();
        owner.clear();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_PaneFirstAppend)->Unit(benchmark::kMicrosecond)->UseRealTime()->Arg(1000)->Arg(kLargestCount);

void BM_BareFirstAppend(benchmark::State &state)
{
    const QStringList list = texts(items(int(state.range(0))));
    for (auto _ : state) {
        state.PauseTiming();
        QStringListModel model(list);
        auto view = std::unique_ptr<QTableView>(bareTable(model));
        view->resize(900, 600);
        view->show();
        QCoreApplication::processEvents();
        view->grab();
        state.ResumeTiming();
        const int row = model.rowCount();
        model.insertRows(row, 1);
        model.setData(model.index(row), QStringLiteral("はい。"));
        benchmark::DoNotOptimize(view->grab());
        state.PauseTiming();
        view.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_BareFirstAppend)->Unit(benchmark::kMicrosecond)->UseRealTime()->Arg(1000)->Arg(kLargestCount);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    voxlane::bench::initialize(&argc, argv);
    {
        // Fonts (the Japanese fallback among them) are loaded once, before anything is measured.
        QStringListModel model(texts(makeItems(5)));
        std::unique_ptr<QTableView> view(bareTable(model));
        view->resize(900, 600);
        view->show();
        QCoreApplication::processEvents();
        view->grab();
        // The same for the browsing table's own fonts and sizes.
        TranscriptBrowsingTableView pane(inputs(makeItems(5)));
        pane.resize(900, 600);
        pane.show();
        settle([&] { return pane.isRevealed(); });
        pane.grab();
    }
    voxlane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    for (const char *size : {"1000", "10000", "100000"}) {
        const std::string suffix = std::string("/") + size;
        reporter.printRatio((std::string("browsing table open / bare QTableView open, ") + size).c_str(),
                            "BM_PaneOpen" + suffix, "BM_BareOpen" + suffix);
        reporter.printRatio((std::string("browsing table append one result / bare QTableView, ") + size).c_str(),
                            "BM_PaneAppend" + suffix, "BM_BareAppend" + suffix);
    }
    for (const char *size : {"1000", "100000"}) {
        const std::string suffix = std::string("/") + size;
        reporter.printRatio((std::string("browsing table first append after opening / bare QTableView, ") + size).c_str(),
                            "BM_PaneFirstAppend" + suffix, "BM_BareFirstAppend" + suffix);
    }
    reporter.printRatio("browsing table first append after opening, 100,000 / 1,000 utterances",
                        "BM_PaneFirstAppend/100000", "BM_PaneFirstAppend/1000");
    reporter.printRatio("browsing table append one result, 100,000 / 1,000 utterances", "BM_PaneAppend/100000",
                        "BM_PaneAppend/1000");
    reporter.printRatio("browsing table scroll top to bottom / bare QTableView", "BM_PaneScroll", "BM_BareScroll");
    benchmark::Shutdown();
    return 0;
}
