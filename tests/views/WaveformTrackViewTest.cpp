// The level track's bars and frame, and the live strip following its channel state.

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
