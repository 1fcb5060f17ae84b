// A 3-hour recording's waveform (50 ms levels, as media imports store them) repainted in a
// 1,200 × 116 viewport: the track frame and the columns of the visible window, at three zoom
// levels (the whole recording, 5 minutes, 10 seconds), the window moving on by 8 points each
// frame as it does while playback scrolls it; beside filling the same rectangle with one colour.
// Aim: under 4 ms a frame on one core.

#include "views/waveform/WaveformLevelRenderer.h"
#include "views/waveform/WaveformTrackView.h"

#include <benchmark/benchmark.h>

#include "RatioReporter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <cmath>

using namespace voxlane;

namespace {

constexpr int kLevelCount = 3 * 3600 * 20;
constexpr double kDuration = kLevelCount * 50.0;
const QSizeF kViewport(1200, 116);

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

void repaint(benchmark::State &state, double span)
{
    QImage image(kViewport.toSize(), QImage::Format_ARGB32_Premultiplied);
    WaveformLevelRenderer renderer;
    renderer.setLevels(levels(), kDuration);
    const double step = span / kViewport.width() * 8;
    double start = span >= kDuration ? 0 : kDuration / 3;
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setClipPath(WaveformTrackView::trackShape(kViewport));
        WaveformTrackView::drawTrackBackground(painter, false, kViewport, QColor(128, 128, 128));
        renderer.draw(painter, kViewport, start, span, QColor(0x8B, 0x5C, 0xF6));
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
        if (span < kDuration)
            start += step;
    }
}

void BM_WaveformWhole(benchmark::State &state) { repaint(state, kDuration); }
BENCHMARK(BM_WaveformWhole)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Waveform300s(benchmark::State &state) { repaint(state, 300000); }
BENCHMARK(BM_Waveform300s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Waveform10s(benchmark::State &state) { repaint(state, 10000); }
BENCHMARK(BM_Waveform10s)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FillRect(benchmark::State &state)
{
    QImage image(kViewport.toSize(), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.fillRect(QRectF(QPointF(0, 0), kViewport), QColor(0x8B, 0x5C, 0xF6));
        painter.end();
        benchmark::DoNotOptimize(image.constBits());
    }
}
BENCHMARK(BM_FillRect)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    voxlane::bench::initialize(&argc, argv);
    voxlane::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatio("whole 3 h repaint / fill", "BM_WaveformWhole", "BM_FillRect");
    reporter.printRatio("300 s window repaint / fill", "BM_Waveform300s", "BM_FillRect");
    reporter.printRatio("10 s window repaint / fill", "BM_Waveform10s", "BM_FillRect");
    benchmark::Shutdown();
    return 0;
}
