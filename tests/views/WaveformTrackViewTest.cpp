// The level track's bars and frame, the live strip following its channel state, and the column
// renderer of recording waveforms (peaks over the visible window, its cache per zoom level).

#include "views/waveform/WaveformLevelRenderer.h"
#include "views/waveform/WaveformTrackView.h"

#include "viewmodel/LiveWaveformDisplayState.h"

#include "ViewsTestSupport.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>

using namespace voxlane;

namespace {

QImage render(const QSizeF &size, bool dark, const QList<double> &samples, const QColor &color, int visible)
{
    QImage image(size.toSize(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    WaveformTrackView::drawWaveform(painter, dark, size, QColor(Qt::gray), samples, color, visible);
    return image;
}

} // namespace

TEST(WaveformTrackView, BarsAreRightAlignedAtTheVisibleCountsSpacing)
{
    const QSizeF size(318, 40);
    const QList<WaveformTrackBar> three = WaveformTrackView::bars({0.1, 0.2, 0.3}, 160, size);
    ASSERT_EQ(three.size(), 3);
    const double step = 318.0 / 159;
    EXPECT_DOUBLE_EQ(three[2].x, 318);
    EXPECT_DOUBLE_EQ(three[1].x, 318 - step);
    EXPECT_DOUBLE_EQ(three[0].x, 318 - 2 * step);

    // Only the newest samples are drawn when there are more than the track shows.
    QList<double> many;
    for (int i = 0; i < 200; ++i)
        many.append(i / 200.0);
    const QList<WaveformTrackBar> full = WaveformTrackView::bars(many, 160, size);
    ASSERT_EQ(full.size(), 160);
    EXPECT_DOUBLE_EQ(full.front().x, 0);
    EXPECT_DOUBLE_EQ(full.back().x, 318);
    EXPECT_DOUBLE_EQ(full.back().halfHeight, (199 / 200.0) * 40 * 0.43);

    const QList<WaveformTrackBar> one = WaveformTrackView::bars({0.2, 0.9}, 1, size);
    ASSERT_EQ(one.size(), 1);
    EXPECT_DOUBLE_EQ(one[0].x, 318);
    EXPECT_DOUBLE_EQ(one[0].halfHeight, 0.9 * 40 * 0.43);
    EXPECT_TRUE(WaveformTrackView::bars({0.5}, 0, size).isEmpty());
    EXPECT_TRUE(WaveformTrackView::bars({}, 160, size).isEmpty());
}

TEST(WaveformTrackView, LevelsAreClampedAndSilenceKeepsATick)
{
    const QList<WaveformTrackBar> bars = WaveformTrackView::bars({2.5, -1, 0.5, std::nan("")}, 160, QSizeF(100, 40));
    ASSERT_EQ(bars.size(), 4);
    EXPECT_NEAR(bars[0].halfHeight, 17.2, 1e-9);
    EXPECT_DOUBLE_EQ(bars[1].halfHeight, 0.75);
    EXPECT_NEAR(bars[2].halfHeight, 8.6, 1e-9);
    EXPECT_DOUBLE_EQ(bars[3].halfHeight, 0.75);
}

TEST(WaveformTrackView, FrameFollowsTheAppearanceAndBarsUseTheChannelColour)
{
    const QSizeF size(160, 40);
    // An empty track is only its frame: black at 0.08 on light, white at 0.08 on dark inside.
    const QImage light = render(size, false, {}, Qt::red, 160);
    const QImage dark = render(size, true, {}, Qt::red, 160);
    const QColor lightInside = light.pixelColor(10, 10);
    const QColor darkInside = dark.pixelColor(10, 10);
    EXPECT_NEAR(lightInside.alphaF(), 0.08, 0.01);
    EXPECT_LT(lightInside.lightness(), 20);
    EXPECT_NEAR(darkInside.alphaF(), 0.08, 0.01);
    EXPECT_GT(darkInside.lightness(), 235);
    // The border is stronger than the fill; a guide line stands at w/8.
    EXPECT_GT(light.pixelColor(80, 0).alphaF(), lightInside.alphaF());
    EXPECT_GT(light.pixelColor(20, 5).alphaF(), light.pixelColor(15, 5).alphaF());

    // A full-scale newest bar at the right edge in the channel's colour spans 86 % of the height.
    const QImage barImage = render(size, false, {1.0}, QColor(255, 0, 0), 160);
    const QColor atBar = barImage.pixelColor(159, 20);
    EXPECT_GT(atBar.red(), 150);
    EXPECT_LT(atBar.green(), 60);
    EXPECT_GT(barImage.pixelColor(159, 4).alphaF(), 0.3);
    EXPECT_LT(barImage.pixelColor(159, 1).red() - barImage.pixelColor(159, 1).green(), 60);
}

TEST(WaveformTrackView, LiveStripRedrawsFromItsChannelState)
{
    LiveWaveformChannelState state;
    LiveWaveformTrackContent strip(&state, QColor(QStringLiteral("#22C55E")));
    strip.resize(320, 44);
    EXPECT_EQ(strip.visibleSampleCount(), 160);
    EXPECT_EQ(strip.accessibleName(), QStringLiteral("入力波形"));
    EXPECT_TRUE(strip.samples().isEmpty());

    QList<double> levels;
    for (int i = 0; i < 240; ++i)
        levels.append(0.5 + 0.45 * std::sin(i / 6.0));
    state.setSamples(levels);
    EXPECT_EQ(strip.samples(), levels);
    test::saveArtifact(strip, QStringLiteral("waveform-track-live"));

    // A state that goes away leaves an empty track, not a dangling one.
    {
        LiveWaveformChannelState other;
        strip.setState(&other);
        other.setSamples({0.3});
        EXPECT_EQ(strip.samples(), QList<double>{0.3});
    }
    EXPECT_EQ(strip.state(), nullptr);
}

TEST(WaveformLevelRenderer, ColumnPeaksAreTheMaximaOfTheirSamples)
{
    // 10 levels over 1,000 ms: level i covers [100 i, 100 i + 100).
    WaveformLevelRenderer renderer;
    renderer.setLevels({0.1, 0.9, 0.2, 0.3, 0.0, 0.4, 0.8, 0.1, 0.5, 0.6}, 1000);
    EXPECT_FLOAT_EQ(renderer.peak(0, 1000), 0.9f);
    EXPECT_FLOAT_EQ(renderer.peak(200, 500), 0.3f);
    EXPECT_FLOAT_EQ(renderer.peak(450, 460), 0.0f);
    EXPECT_FLOAT_EQ(renderer.peak(550, 720), 0.8f); // touches levels 5...7
    EXPECT_FLOAT_EQ(renderer.peak(900, 5000), 0.6f);
    EXPECT_FLOAT_EQ(renderer.peak(1000, 2000), 0.0f);
    EXPECT_FLOAT_EQ(renderer.peak(-500, -1), 0.0f);

    // Against a brute-force maximum over uneven counts and ranges.
    QList<double> levels;
    for (int i = 0; i < 1237; ++i)
        levels.append(std::fmod(i * 0.6180339887, 1.0));
    renderer.setLevels(levels, 1237 * 50.0);
    for (int first = 0; first < 1237; first += 97) {
        for (int count : {1, 2, 3, 17, 64, 333}) {
            const int end = std::min(first + count, 1237);
            double expected = 0;
            for (int i = first; i < end; ++i)
                expected = std::max(expected, levels[i]);
            EXPECT_FLOAT_EQ(renderer.peak(first * 50.0, end * 50.0), float(expected)) << first << " " << count;
        }
    }
}

TEST(WaveformLevelRenderer, OnlyVisibleColumnsAreComputedAndEachZoomLevelIsKept)
{
    // Three hours of 50 ms levels.
    const int count = 3 * 3600 * 20;
    QList<double> levels(count, 0.25);
    levels[count / 2] = 1.0;
    WaveformLevelRenderer renderer;
    renderer.setLevels(levels, count * 50.0);
    const QSizeF viewport(800, 116);

    // A 10 s window in the middle: 800 columns, the loud level in the middle one.
    const double start = count * 25.0 - 5000;
    const QList<QLineF> lines = renderer.columnLines(start, 10000, viewport);
    ASSERT_EQ(lines.size(), 800);
    EXPECT_EQ(renderer.computedColumnCount(), 800);
    double tallest = 0;
    double tallestX = -1;
    for (const QLineF &line : lines) {
        if (line.length() > tallest) {
            tallest = line.length();
            tallestX = line.x1();
        }
    }
    EXPECT_NEAR(tallest, 2 * 116 * 0.43, 1e-6);
    EXPECT_NEAR(tallestX, 400, 4);

    // The same window again costs nothing; scrolled by a quarter, only the new quarter.
    renderer.columnLines(start, 10000, viewport);
    EXPECT_EQ(renderer.computedColumnCount(), 800);
    renderer.columnLines(start + 2500, 10000, viewport);
    EXPECT_EQ(renderer.computedColumnCount(), 1000);

    // Other zoom levels keep their own windows: back to the first level costs nothing.
    renderer.columnLines(0, count * 50.0, viewport);
    renderer.columnLines(start, 300000, viewport);
    const auto before = renderer.computedColumnCount();
    renderer.columnLines(start + 2500, 10000, viewport);
    EXPECT_EQ(renderer.computedColumnCount(), before);

    // Past the recording's end there are no columns; an empty recording draws nothing.
    const QList<QLineF> tail = renderer.columnLines(count * 50.0 - 1000, 10000, viewport);
    EXPECT_EQ(tail.size(), 80);
    WaveformLevelRenderer empty;
    EXPECT_TRUE(empty.columnLines(0, 1000, viewport).isEmpty());
}
