// One caption frame: a session's newest 100 Japanese utterances with readings, an interim line and
// a revealed translation pane, drawn at 1280 × 720 with an outline and encoded as the camera's PNG
// beside the least a frame costs: filling a 1280 × 720 image (and encoding that).

#include "caption/CaptionFrameRenderer.h"

#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include <QBuffer>
#include <QGuiApplication>
#include <QImageWriter>

using namespace voxlane;

namespace {

// The reveal times in the snapshot and the time handed to the renderer both come from this
// constant, so the age of an utterance is the same in every iteration and does not depend on when
// the benchmark runs.
const QDateTime renderTime(QDate(2026, 5, 1), QTime(10, 0, 30), Qt::UTC);

CaptionOutputSnapshot busySnapshot()
{
    CaptionOutputSnapshot snapshot;
    snapshot.sessionID = QUuid::createUuid();
    snapshot.title = QStringLiteral("定例会議");
    snapshot.showsTranslation = true;
    for (int i = 0; i < 100; ++i) {
        CaptionOutputItem item;
        item.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
        item.text = QStringLiteral("本日%1番目の議題について担当者から説明があります。").arg(i);
        item.isJapanese = true;
        item.rubyTokens = {{QStringLiteral("本日"), QStringLiteral("ほんじつ")},
                           {QStringLiteral("議題"), QStringLiteral("ぎだい")},
                           {QStringLiteral("担当者"), QStringLiteral("たんとうしゃ")},
                           {QStringLiteral("説明"), QStringLiteral("せつめい")}};
        item.translation = QStringLiteral("Item %1 of today's agenda will be explained by the person in charge.").arg(i);
        item.sourceDuration = 4;
        // Reveal starts are one second apart and none lies after renderTime: item 0 started 100 s
        // before it, at 09:58:50, and item 99 one second before it, at 10:00:29.
        item.revealStartedAt = renderTime.addSecs(-100 + i);
        snapshot.items.append(item);
    }
    // The interim line goes last, after the finished utterances, and is given no readings,
    // translation or reveal time.
    CaptionOutputItem interim;
    interim.id = QStringLiteral("interim-1");
    interim.text = QStringLiteral("それでは次の");
    interim.isInterim = true;
    interim.isJapanese = true;
    snapshot.items.append(interim);
    return snapshot;
}

// Both PNG benchmarks encode through here with the writer's default settings, so differing
// compression options cannot skew their ratio. The buffer writes into bytes through a pointer,
// which is why bytes is declared first and outlives it.
QByteArray encode(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, "png").write(image);
    return bytes;
}

void BM_CaptionFrame(benchmark::State &state)
{
    const CaptionOutputSnapshot snapshot = busySnapshot();
    CaptionOutputStyle style;
    style.textOutline = CaptionOutputTextOutline::black;
    style.showsTranslationDivider = true;
    for (auto _ : state) {
        const QImage image = renderCaptionImage(snapshot, style, renderTime, captionCameraFrameSize);
        // constBits() reads the pixels without detaching; bits() on a shared image would add a
        // deep copy to the measured time.
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_CaptionFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilledFrame(benchmark::State &state)
{
    for (auto _ : state) {
        // Constructed inside the loop, so the floor covers allocating and freeing the pixels as
        // well as filling them.
        QImage image(captionCameraFrameSize, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_FilledFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CaptionFramePNG(benchmark::State &state)
{
    const CaptionOutputSnapshot snapshot = busySnapshot();
    const CaptionOutputStyle style;
    for (auto _ : state)
        benchmark::DoNotOptimize(encode(renderCaptionImage(snapshot, style, renderTime, captionCameraFrameSize)));
}
BENCHMARK(BM_CaptionFramePNG)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FilledFramePNG(benchmark::State &state)
{
    for (auto _ : state) {
        QImage image(captionCameraFrameSize, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        benchmark::DoNotOptimize(encode(image));
    }
}
BENCHMARK(BM_FilledFramePNG)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Has to be set before the QGuiApplication is constructed, since that is when Qt picks its
    // platform plugin; offscreen lets the benchmark run without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    voxlane::bench::initialize(&argc, argv);
    voxlane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("caption frame / filled 1280x720 image", "BM_CaptionFrame", "BM_FilledFrame");
    reporter.printRatio("caption frame as PNG / filled image as PNG", "BM_CaptionFramePNG", "BM_FilledFramePNG");
    benchmark::Shutdown();
    return 0;
}
