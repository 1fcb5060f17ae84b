// The whole-recording waveform views, their cursor and columns, the waveform scroller and the
// wheel input, offscreen.

#include "ViewsTestSupport.h"

#include "views/waveform/AudioTimelineWaveformView.h"
#include "views/waveform/LayeredAudioTimelineWaveformView.h"
#include "views/waveform/WaveformColumns.h"
#include "views/waveform/WaveformHorizontalScroller.h"
#include "views/waveform/WaveformPlaybackCursor.h"
#include "views/waveform/WaveformWheelInput.h"

#include <QTest>
#include <QWheelEvent>

#include <cmath>
#include <limits>

namespace voxlane::test {
namespace {

TEST(WaveformColumns, OneColumnPerPointWithAtLeastAStubEach)
{
    // Fewer samples than columns: samples repeat; silence and negative or broken levels still draw
    // 0.75 either side of the middle (1.5 points).
    const QList<double> heights = waveformColumnHalfHeights({0, 1, -0.5, std::nan("")}, 8, 100);
    EXPECT_EQ(heights, (QList<double>{0.75, 0.75, 43, 43, 0.75, 0.75, 0.75, 0.75}));
    // More samples than columns: each column takes the peak of its share, clamped to 1.
    EXPECT_EQ(waveformColumnHalfHeights({0.1, 0.5, 0.2, 3.0}, 2, 10), (QList<double>{0.5 * 10 * 0.43, 4.3}));
    EXPECT_EQ(waveformColumnHalfHeights({0.5}, 0.4, 10).size(), 1); // at least one column
    EXPECT_TRUE(waveformColumnHalfHeights({}, 100, 10).isEmpty());
}

TEST(WaveformColumns, PixelsOfAColumnItsHaloAndItsAntialiasedEnds)
{
    // Five columns in a 5 × 20 image, middle 10: only column 2 is tall (half-height 4.5, rows
    // 5.5 to 14.5); the others are stubs of 0.5.
    QImage image(5, 20, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    drawWaveformColumns(image, {0.5, 0.5, 4.5, 0.5, 0.5}, 10, QColor(0, 0, 255, 128), QColor(255, 0, 0));
    const auto at = [&](int x, int y) { return image.pixelColor(x, y); };
    // The column itself: full red inside, half covered at both ends, nothing beyond.
    EXPECT_EQ(at(2, 10), QColor(255, 0, 0));
    EXPECT_EQ(at(2, 6), QColor(255, 0, 0));
    EXPECT_NEAR(at(2, 5).alphaF(), 0.5 + 0.25 * 0.5, 0.02); // half red over half the halo
    EXPECT_EQ(at(2, 3).alpha(), 0);
    // Its neighbours carry its halo (blue at half opacity) over their own extent, not the far ones.
    EXPECT_EQ(at(1, 7).blue(), 255);
    EXPECT_NEAR(at(1, 7).alphaF(), 0.5, 0.01);
    EXPECT_EQ(at(3, 12).blue(), 255);
    EXPECT_EQ(at(0, 7).alpha(), 0);
    EXPECT_EQ(at(4, 12).alpha(), 0);
    // A stub column covers half a pixel row either side of the middle, over its halo.
    EXPECT_GT(at(0, 9).red(), at(0, 9).blue());
    EXPECT_NEAR(at(0, 9).alphaF(), 0.625, 0.02);
    EXPECT_EQ(at(0, 8).alpha(), 0);

    // Twice the pixels per point: each column is two pixels wide, the ends at twice the rows.
    QImage sharp(10, 40, QImage::Format_ARGB32_Premultiplied);
    sharp.setDevicePixelRatio(2);
    sharp.fill(Qt::transparent);
    drawWaveformColumns(sharp, {0.5, 0.5, 4.5, 0.5, 0.5}, 10, Qt::transparent, QColor(255, 0, 0));
    EXPECT_EQ(sharp.pixelColor(4, 12), QColor(255, 0, 0));
    EXPECT_EQ(sharp.pixelColor(5, 28), QColor(255, 0, 0));
    EXPECT_EQ(sharp.pixelColor(6, 12).alpha(), 0);
    EXPECT_EQ(sharp.pixelColor(4, 10).alpha(), 0);
}

TEST(WaveformPlaybackCursor, StaysOnePointInsideTheEdges)
{
    EXPECT_EQ(WaveformPlaybackCursor::markX(0, 200), 1);
    EXPECT_EQ(WaveformPlaybackCursor::markX(1, 200), 199);
    EXPECT_EQ(WaveformPlaybackCursor::markX(0.5, 200), 100);
    EXPECT_EQ(WaveformPlaybackCursor::markX(-3, 200), 1);
    EXPECT_EQ(WaveformPlaybackCursor::markX(7, 200), 199);
    EXPECT_EQ(WaveformPlaybackCursor::markX(0.5, -10), 1);
}

// At either end of the recording the mark stays inside the waveform's rounded box: nothing of it
// is drawn past the curve of the corners, above or below.
TEST(WaveformPlaybackCursor, StaysInsideTheRoundedBoxAtTheEnds)
{
    for (const double progress : {0.0, 1.0}) {
        SCOPED_TRACE(progress);
        QWidget holder;
        QPalette palette = holder.palette();
        palette.setColor(QPalette::Window, Qt::white);
        palette.setColor(QPalette::Highlight, QColor(0, 0, 255));
        holder.setPalette(palette);
        holder.setAutoFillBackground(true);
        holder.resize(220, 100);
        auto *view = new LayeredAudioTimelineWaveformView(&holder);
        view->setGeometry(10, 10, 200, 80);
        view->setProgress(progress);
        holder.show();
        const QImage image = holder.grab().toImage();
        // The corners of the box, outside its curve (radius 8): only the window's white.
        const int left = 10, right = 209, top = 10, bottom = 89;
        for (const QPoint corner : {QPoint(left, top), QPoint(left + 1, top + 1), QPoint(left, bottom), QPoint(left + 1, bottom - 1),
                                    QPoint(right, top), QPoint(right - 1, top + 1), QPoint(right, bottom), QPoint(right - 1, bottom - 1)}) {
            const QColor seen = image.pixelColor(corner);
            EXPECT_LT(seen.blue() - seen.red(), 40) << "the mark shows at " << corner.x() << "," << corner.y();
        }
        // Inside, along the middle, the mark is there.
        const int markX = 10 + int(WaveformPlaybackCursor::markX(progress, 200));
        const QColor middle = image.pixelColor(markX, 50);
        EXPECT_GT(middle.blue() - middle.red(), 100);
    }
}

TEST(WholeRecordingWaveforms, PressAndDragSeekByFractionOfTheWidth)
{
    AudioTimelineWaveformView media;
    LayeredAudioTimelineWaveformView live;
    for (QWidget *view : {static_cast<QWidget *>(&media), static_cast<QWidget *>(&live)}) {
        QList<double> seeks;
        QList<double> ends;
        const WaveformSeekHandlers handlers{[&](double f) { seeks.append(f); }, [&](double f) { ends.append(f); }};
        if (view == &media)
            media.setSeekHandlers(handlers);
        else
            live.setSeekHandlers(handlers);
        view->resize(400, 60);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
        QTest::mousePress(view, Qt::LeftButton, {}, {0, 30});
        QTest::mouseMove(view, {100, 30});
        QTest::mouseMove(view, {600, 30}); // beyond the right edge
        QTest::mouseRelease(view, Qt::LeftButton, {}, {600, 30});
        EXPECT_EQ(seeks, (QList<double>{0, 0.25, 1}));
        EXPECT_EQ(ends, QList<double>{1});
        view->resize(0, 60); // no width: nothing is reported
        QTest::mouseClick(view, Qt::LeftButton, {}, {0, 30});
        EXPECT_EQ(seeks.size(), 3);
        EXPECT_EQ(ends.size(), 1);
    }
    EXPECT_EQ(media.toolTip(), QStringLiteral("クリックまたはドラッグして再生位置を移動"));
    EXPECT_EQ(live.toolTip(), QStringLiteral("押した位置へ移動し、そのままドラッグして再生位置を変更"));
    EXPECT_EQ(AudioTimelineWaveformView().toolTip(), QStringLiteral("音声全体の波形"));
    EXPECT_EQ(LayeredAudioTimelineWaveformView().toolTip(), QStringLiteral("色別のチャンネル波形。縦線は音声認識を開始した境目です"));
}

TEST(WholeRecordingWaveforms, LayeredChannelsDescriptionAndPictures)
{
    QList<double> a;
    QList<double> b;
    for (int n = 0; n < 160; ++n) {
        a.append(0.5 + 0.45 * std::sin(n * 0.3));
        b.append(0.3 + 0.25 * std::cos(n * 0.11));
    }
    const LiveSessionWaveformChannel one{QUuid::createUuid(), QStringLiteral("マイク"), QStringLiteral("#10B981"), a};
    const LiveSessionWaveformChannel two{QUuid::createUuid(), QStringLiteral("アプリ"), QStringLiteral("#F59E0B"), b};
    const LiveSessionWaveformChannel silent{QUuid::createUuid(), QStringLiteral("無音"), QStringLiteral("#3B82F6"), {}};
    EXPECT_EQ(LayeredAudioTimelineWaveformView::channelOpacity({one, silent}), 0.95);
    EXPECT_EQ(LayeredAudioTimelineWaveformView::channelOpacity({one, two}), 0.68);

    LayeredAudioTimelineWaveformView live;
    live.setChannels({one, two});
    live.setRunBoundaries({-0.2, 0.4, 1.3});
    live.setProgress(0.3);
    EXPECT_EQ(live.accessibleName(), QStringLiteral("リアルタイム録音の合成波形"));
    EXPECT_EQ(live.accessibleDescription(), QStringLiteral("2チャンネル、音声認識開始境界3か所"));
    live.resize(480, 64);
    live.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&live));
    saveArtifact(live, QStringLiteral("waveform-layered-live"));

    AudioTimelineWaveformView media;
    media.setSamples(a);
    media.setColor(QColor(0x3B, 0x82, 0xF6));
    media.setProgress(0.6);
    media.resize(480, 64);
    media.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&media));
    saveArtifact(media, QStringLiteral("waveform-whole-media"));
}

TEST(WaveformHorizontalScroller, PagesAndLinesByTheKnobShare)
{
    using P = ScrollerPart;
    struct Case {
        P part;
        double value;
        double knob;
        double expected;
    };
    const Case cases[] = {
        {P::incrementPage, 0.2, 0.5, 1.0}, {P::incrementLine, 0.2, 0.5, 0.3}, {P::decrementPage, 0.5, 0.25, 0.2},
        {P::decrementLine, 0.05, 0.5, 0.0}, {P::knob, 0.7, 0.5, 0.7},         {P::knob, 1.4, 0.5, 1.0},
        {P::knob, std::nan(""), 0.5, 0.0},  {P::incrementPage, 0.0, 1.0, 1.0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(nextWaveformScrollerValue(c.part, c.value, c.knob), c.expected, 1e-9) << int(c.part) << ' ' << c.value;

    WaveformHorizontalScroller scroller;
    QList<double> reports;
    scroller.onScroll = [&](double v) { reports.append(v); };
    scroller.resize(300, 14);
    scroller.update(true, 0.2, 0.5);
    EXPECT_TRUE(scroller.isEnabled());
    scroller.triggerAction(QAbstractSlider::SliderPageStepAdd);
    scroller.update(true, 0.2, 0.5); // the owner answers with the window it moved to
    scroller.triggerAction(QAbstractSlider::SliderSingleStepAdd);
    EXPECT_EQ(reports.size(), 2);
    EXPECT_NEAR(reports.value(0), 1.0, 1e-9);
    EXPECT_NEAR(reports.value(1), 0.3, 1e-9);
    EXPECT_NEAR(scroller.value01(), 0.3, 1e-4);

    // The whole range visible: disabled, and its actions do nothing.
    scroller.update(true, 0, 1);
    EXPECT_FALSE(scroller.isEnabled());
    scroller.triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(reports.size(), 2);
    scroller.update(false, 0, 0.5);
    EXPECT_FALSE(scroller.isEnabled());
}

TEST(WaveformWheelInput, UsedWheelStopsAndAnUnusedOneIsLeftForTheEnclosingWidgets)
{
    // Qt hands a wheel event that was left unaccepted on to the enclosing widgets (an enclosing
    // list then scrolls); a used one stops at the waveform.
    QWidget outer;
    outer.resize(300, 200);
    auto *target = new QWidget(&outer);
    target->setGeometry(0, 0, 300, 100);
    auto *input = new WaveformWheelInput(target);
    QList<std::tuple<double, double, bool, double>> calls;
    bool consume = true;
    input->onWheel = [&](double dx, double dy, bool precise, double width) {
        calls.append({dx, dy, precise, width});
        return consume;
    };
    outer.show();
    outer.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&outer));

    const auto send = [&](QPoint pixels, QPoint angle) {
        QWheelEvent event(QPointF(50, 50), target->mapToGlobal(QPointF(50, 50)), pixels, angle, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(target, &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(send({}, {0, 240}));        // two notches away from the user: lines
    EXPECT_TRUE(send({-12, 3}, {-100, 25})); // a touchpad: pixels
    EXPECT_EQ(calls, (QList<std::tuple<double, double, bool, double>>{{0, 2, false, 300}, {-12, 3, true, 300}}));
    consume = false;
    EXPECT_FALSE(send({}, {0, -120}));
    EXPECT_EQ(calls.size(), 3);
    // Without a handler, or while the waveform is hidden, the layer stays out of the way.
    input->onWheel = nullptr;
    EXPECT_FALSE(send({}, {0, -120}));
    input->onWheel = [&](double, double, bool, double) {
        calls.append({0, 0, false, 0});
        return true;
    };
    target->hide();
    EXPECT_FALSE(send({}, {0, -120}));
    EXPECT_EQ(calls.size(), 3);
}

} // namespace
} // namespace voxlane::test
