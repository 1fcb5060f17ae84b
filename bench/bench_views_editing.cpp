// Typing into the transcript's editing table with a session of 10,000 utterances: one keystroke
// in the middle of the transcript, with its draft stored, its input reported and the table given
// the pane's inputs again (the worst case: a render after every keystroke), beside the same
// keystroke in a bare QPlainTextEdit. The budget is one frame (16 ms) per keystroke.

#include "views/transcript/TranscriptEditingTableView.h"
#include "views/transcript/TranscriptEditingTextView.h"

#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPlainTextEdit>

using namespace voxlane;

namespace {

// Times a keystroke in the editor of one focused table row against the same keystroke in a plain
// text widget. The first benchmark builds the items, seeds a draft store with their text, passes
// both to the table in one inputs object and fetches the middle row's editor. Each iteration then
// types one letter and hands the same inputs back, so the draft written by the callback returns to
// the table. The program's entry point runs both benchmarks and prints their ratio.
constexpr int kUtteranceCount = 10000;

QList<TranscriptItem> makeItems(int count)
{
    static const QStringList phrases = {
        QStringLiteral("本日の議題は三つあります。"),
        QStringLiteral("まず先週の進捗を確認してから、来月の計画について話し合いたいと思います。"),
        QStringLiteral("はい。"),
        QStringLiteral("資料の十二ページをご覧ください。売上は前年同期比で一割ほど伸びていますが、利益率は横ばいです。"),
    };
    QList<TranscriptItem> items;
    items.reserve(count);
    const QDateTime start(QDate(2025, 3, 14), QTime(0, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        TranscriptItem item;
        item.id = QUuid::createUuid();
        item.label = QStringLiteral("マイク");
        item.colorHex = QStringLiteral("10B981");
        item.recognitionStartedAt = start;
        // Each utterance lasts 2.5 s and is followed by a 0.5 s gap: item 5000 runs from
        // 15,000,000 to 15,002,500 ms. Widening i before the multiplication keeps a much larger
        // count from overflowing int.
        item.startMilliseconds = qint64(i) * 3000;
        item.endMilliseconds = item.startMilliseconds + 2500;
        item.text = phrases[i % phrases.size()];
        items.append(item);
    }
    return items;
}

// sendEvent delivers synchronously and takes no ownership, so both events can live on the stack.
// processEvents then runs what the keystroke queued, such as repaints, which puts that work inside
// the measured time.
void type(QWidget *widget)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(widget, &press);
    QCoreApplication::sendEvent(widget, &release);
    QCoreApplication::processEvents();
}

void BM_EditingTableKeystroke(benchmark::State &state)
{
    const QList<TranscriptItem> items = makeItems(kUtteranceCount);
    // Must outlive the table: inputs holds its address and the draft callback writes to it. Being
    // declared first, it is destroyed last.
    TranscriptEditDraftStore drafts;
    for (const TranscriptItem &item : items)
        drafts.values.insert(item.id, item.text);
    const QUuid target = items[kUtteranceCount / 2].id;
    TranscriptEditingInputs inputs;
    inputs.items = items;
    inputs.sessionType = VoxlaneSessionType::live;
    inputs.drafts = &drafts;
    inputs.activeTranscriptID = target;
    inputs.focusRequest = TranscriptEditFocusRequest{QUuid::createUuid(), QUuid::createUuid(), target, 0};
    int reports = 0;
    inputs.onDraftChange = [&](const QUuid &id, const QString &text) { drafts.values.insert(id, text); };
    inputs.onUserInput = [&](const TranscriptItem &, const TranscriptEditInput &) { ++reports; };
    TranscriptEditingTableView table(inputs);
    table.resize(900, 600);
    table.show();
    table.activateWindow();
    // Showing and activating the window work through queued events that can queue more, so the
    // loop runs several rounds before the editor is looked up.
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents();
    // Fetched once and used for the whole run, so update(inputs) must leave this row's editor
    // alive.
    TranscriptEditingTextView *editor = table.editorTextView(target);
    if (!editor) {
        state.SkipWithError("the focused row has no editor");
        return;
    }
    for (auto _ : state) {
        type(editor);
        // The pane's render after a change of the window's state.
        table.update(inputs);
        benchmark::DoNotOptimize(reports);
    }
}
// With a fixed count, both benchmarks add the same number of letters to their text.
BENCHMARK(BM_EditingTableKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(voxlane::bench::iterations(200));

void BM_BareKeystroke(benchmark::State &state)
{
    QPlainTextEdit edit(QStringLiteral("まず先週の進捗を確認してから、来月の計画について話し合いたいと思います。"));
    edit.resize(600, 60);
    edit.show();
    QCoreApplication::processEvents();
    for (auto _ : state)
        type(&edit);
}
BENCHMARK(BM_BareKeystroke)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(voxlane::bench::iterations(200));

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before QApplication is constructed, because the constructor loads the platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    voxlane::bench::initialize(&argc, argv);
    voxlane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("editing table keystroke (10,000 utterances) / bare QPlainTextEdit", "BM_EditingTableKeystroke",
                        "BM_BareKeystroke");
    benchmark::Shutdown();
    return 0;
}
