// The session sidebar with 1,000 stored sessions (800 sources, 200 translation and subtitle
// versions under them): opening the list (which rows exist, the list model, a first drawing of
// the list view) and filtering it for one typed query and back, beside a bare QListView of the
// same titles on a QStringListModel, filtered by a QSortFilterProxyModel.

#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SessionSidebarFilter.h"

#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include <QApplication>
#include <QListView>
#include <QSortFilterProxyModel>
#include <QStringListModel>

using namespace voxlane;

namespace {

// Compares opening and filtering the session list with the same work on stock Qt models. One
// generated list of sessions feeds both sides: the sidebar benchmarks pass it through the filter,
// whose rows go into the list model, while the bare ones take just its titles. Each step ends by
// rendering the view into a pixmap, so layout and painting are timed along with the model change.
// The opening benchmarks build model and view anew in each iteration; the filtering ones keep them
// and change only the rows shown.
constexpr int kSessionCount = 1000;

const QList<SessionSummary> &summaries()
{
    // Built on the first call and then shared, so the random ids and the titles stay the same for
    // every benchmark in the run.
    static const QList<SessionSummary> list = [] {
        QList<SessionSummary> result;
        const QDateTime start(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);
        QList<QUuid> sources;
        for (int i = 0; i < kSessionCount; ++i) {
            SessionSummary summary;
            summary.id = QUuid::createUuid();
            // Each session is a minute older than the one before it, so the list runs from newest
            // to oldest.
            summary.createdAt = start.addSecs(-i * 60);
            summary.updatedAt = summary.createdAt;
            // Takes every fifth index (4, 9, 14, ...), 200 of the 1,000. Those ending in 4 are
            // even and become translations, those ending in 9 become subtitles, 100 of each.
            if (i % 5 == 4 && !sources.isEmpty()) {
                // Picks only from sources already generated, so a parent always exists and
                // precedes its child. At i = 9 there are 8 sources, and 63 % 8 gives the source at
                // position 7.
                const QUuid parent = sources[(i * 7) % sources.size()];
                if (i % 2 == 0) {
                    summary.sessionRole = VoxlaneSessionRole::translation;
                    TranslationSessionMetadata metadata;
                    metadata.sourceSessionID = parent;
                    metadata.artifactOwnerSessionID = parent;
                    metadata.targetLanguageName = QStringLiteral("英語");
                    summary.translationMetadata = metadata;
                    summary.title = QStringLiteral("翻訳 %1").arg(i);
                } else {
                    summary.sessionRole = VoxlaneSessionRole::subtitle;
                    summary.subtitleMetadata = SubtitleSessionMetadata{parent, parent};
                    summary.title = QStringLiteral("字幕 %1").arg(i);
                }
            } else {
                // Indexes divisible by 3 get the department name that the filter benchmarks search
                // for. Of those 334 indexes, 67 are translations or subtitles, which leaves 267
                // source titles containing the query.
                summary.title = QStringLiteral("%1 定例会議 第%2回").arg(i % 3 == 0 ? QStringLiteral("営業部") : QStringLiteral("開発部")).arg(i);
                summary.transcriptCount = i % 11;
                sources.append(summary.id);
            }
            result.append(summary);
        }
        return result;
    }();
    return list;
}

QStringList titles()
{
    QStringList result;
    for (const SessionSummary &summary : summaries())
        result.append(summary.title);
    return result;
}

// grab() renders the widget without its ever being shown, which forces the pending layout and a
// paint. The fixed size keeps the visible area equal for both sides.
void drawOnce(QListView &view)
{
    view.resize(245, 700);
    benchmark::DoNotOptimize(view.grab());
}

void BM_SidebarOpen(benchmark::State &state)
{
    for (auto _ : state) {
        // Declared before the view so that the view is destroyed first, while its model still
        // exists.
        SessionListModel model;
        QListView view;
        // Lets the view reuse one item's size for all rows instead of asking for 1,000 size hints.
        // The bare view sets it too, so layout costs stay comparable.
        view.setUniformItemSizes(true);
        view.setModel(&model);
        const SessionSidebarFilter filter(summaries(), {});
        model.setRows(filter.rows(QString(), {}));
        drawOnce(view);
    }
}
BENCHMARK(BM_SidebarOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareListOpen(benchmark::State &state)
{
    for (auto _ : state) {
        QStringListModel model;
        QListView view;
        view.setUniformItemSizes(true);
        view.setModel(&model);
        model.setStringList(titles());
        drawOnce(view);
    }
}
BENCHMARK(BM_BareListOpen)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SidebarFilter(benchmark::State &state)
{
    SessionListModel model;
    QListView view;
    view.setUniformItemSizes(true);
    view.setModel(&model);
    // Constructed once outside the loop, unlike in the opening benchmark, so the loop times only
    // the row computation, the model update and the drawing.
    const SessionSidebarFilter filter(summaries(), {});
    model.setRows(filter.rows(QString(), {}));
    drawOnce(view);
    for (auto _ : state) {
        model.setRows(filter.rows(QStringLiteral("営業部"), {}));
        drawOnce(view);
        model.setRows(filter.rows(QString(), {}));
        drawOnce(view);
    }
}
BENCHMARK(BM_SidebarFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareListFilter(benchmark::State &state)
{
    QStringListModel model(titles());
    QSortFilterProxyModel proxy;
    proxy.setSourceModel(&model);
    // The proxy matches the fixed string anywhere in the title, here without regard to case.
    proxy.setFilterCaseSensitivity(Qt::CaseInsensitive);
    QListView view;
    view.setUniformItemSizes(true);
    view.setModel(&proxy);
    drawOnce(view);
    // An iteration holds two filter changes and two drawings, as in the sidebar's loop, so the
    // reported time covers the round trip, not a single change.
    for (auto _ : state) {
        proxy.setFilterFixedString(QStringLiteral("営業部"));
        drawOnce(view);
        proxy.setFilterFixedString(QString());
        drawOnce(view);
    }
}
BENCHMARK(BM_BareListFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    voxlane::bench::initialize(&argc, argv);
    voxlane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The ratios need the results the reporter gathered during the run, and the strings repeat the
    // benchmark functions' names, so a rename has to be made here as well.
    reporter.printRatio("sidebar open / bare QListView open", "BM_SidebarOpen", "BM_BareListOpen");
    reporter.printRatio("sidebar filter and back / bare proxy filter and back", "BM_SidebarFilter", "BM_BareListFilter");
    benchmark::Shutdown();
    return 0;
}
