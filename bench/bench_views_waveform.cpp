// A 3-hour recording's waveform (50 ms levels, as media imports store them) repainted in a
// 1,200 × 116 viewport by the views the media pane shows: the whole recording, and the zoomed
// view at 5 minutes and at 10 seconds with the playback position moving on by 8 points a frame
// (centre lock, as while playback scrolls it); beside filling the same rectangle with one colour.
// Aim: under 4 ms a frame on one core.

#include "views/subtitles/SubtitleTimingWaveformView.h"
#include "views/waveform/AudioTimelineWaveformView.h"

#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

#include <cmath>

using namespace voxlane;

namespace {

constexpr int kLevelCount = 3 * 3600 * 20;
constexpr qint64 kDuration = qint64(kLevelCount) * 50;
const QSize kViewport(1200, 116);

const QList<double> &levels()
{
    static const QList<double> values = [] {
        QList<double> result;
        result.reserve(kLevelCount);
        for (int i = 0; i < kLevelCount; ++i)
            result.append(std::fabs(std::sin(i * 0.013) * std::sin(i * 0.0007)) * (0.6 + 0.4 * std::fmod(i * 0.618, 1.0)));
        return result;
    }();
    return values;
}

void BM_WaveformWhole(benchmark::State &state)
{
    AudioTimelineWaveformView view;
    view.resize(kViewport);
    view.setSamples(levels());
    view.setColor(QColor(0x8B, 0x5C, 0xF6));
    QImage image(kViewport, QImage::Format_ARGB32_Premultiplied);
    double progress = 0.3;
    for (auto _ : state) {
        image.fill(Qt::white);
        view.setProgress(progress);
        view.render(&image);
        benchmark::DoNotOptimize(image.constBits());
        progress += 8.0 / kViewport.width() / 100;
    }
}
BENCHMARK(BM_WaveformWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

void repaintZoomed(benchmark::State &state, qint64 span)
{
    SubtitleTimingWaveformView view;
    // The waveform area takes the viewport; the paging scroller lies below it.
    view.resize(kViewport.width(), kViewport.height() + 14);
    view.setWaveforms({SubtitleTimingWaveform{0, kDuration, levels(), QStringLiteral("8B5CF6")}});
    SubtitleTimingWaveformInputs inputs;
    inputs.durationMilliseconds = kDuration;
    inputs.followSpanMilliseconds = span;
    inputs.playbackMilliseconds = kDuration / 3;
    inputs.isPlaying = true;
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    const qint64 step = span * 8 / kViewport.width();
    for (auto _ : state) {
        image.fill(Qt::white);
        view.setInputs(inputs);
        view.render(&image);
        benchmark::DoNotOptimize(image.constBits());
        inputs.playbackMilliseconds += step;
    }
}

void BM_Waveform300s(benchmark::State &state) { repaintZoomed(state, 300000); }
BENCHMARK(BM_Waveform300s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Waveform10s(benchmark::State &state) { repaintZoomed(state, 10000); }
BENCHMARK(BM_Waveform10s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FillRect(benchmark::State &state)
{
    QImage image(kViewport, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.fillRect(QRect(QPoint(0, 0), kViewport), QColor(0x8B, 0x5C, 0xF6));
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_FillRect)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    voxlane::bench::initialize(&argc, argv);
    voxlane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("whole 3 h repaint / fill", "BM_WaveformWhole", "BM_FillRect");
    reporter.printRatio("300 s window repaint / fill", "BM_Waveform300s", "BM_FillRect");
    reporter.printRatio("10 s window repaint / fill", "BM_Waveform10s", "BM_FillRect");
    benchmark::Shutdown();
    return 0;
}
