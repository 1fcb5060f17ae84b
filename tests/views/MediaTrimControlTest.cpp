// The effective-range overlay: where the range and its handles stand in a viewport, what a drag
// proposes and reports (once, at the end), the keyboard steps, and that presses outside the
// handles reach the waveform below.

#include "views/media/MediaTrimControl.h"

#include "ViewsTestSupport.h"

#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QTest>

using namespace voxlane;

namespace {

// The time axis the overlay lies on: counts the presses that reach it.
class Axis : public QWidget
{
public:
    int presses = 0;

protected:
    void mousePressEvent(QMouseEvent *) override { ++presses; }
};

struct Fixture {
    Axis axis;
    MediaTrimControl *trim;
    QList<std::pair<qint64, qint64>> changes;

    Fixture(qint64 duration, qint64 start, qint64 end)
    {
        axis.resize(400, 116);
        trim = new MediaTrimControl(&axis);
        trim->setRange(duration, start, end);
        trim->onChange = [this](qint64 s, qint64 e) {
            changes.append({s, e});
            trim->setRange(trim->durationMilliseconds(), s, e); // the owner hands the range back
        };
        axis.show();
    }
};

} // namespace

TEST(MediaTrimControl, RangeAndHandlesStandWhereTheViewportPutsThem)
{
    Fixture f(60000, 15000, 40000);
    EXPECT_EQ(f.trim->size(), QSize(400, 116)); // it covers its axis
    f.trim->setViewport(10000, 20000);
    const MediaTrimGeometry g = f.trim->geometry(400);
    EXPECT_DOUBLE_EQ(g.startX, 100);
    EXPECT_DOUBLE_EQ(g.endX, 600);
    EXPECT_DOUBLE_EQ(g.clampedEndX, 400);
    EXPECT_TRUE(g.showsStartHandle);
    EXPECT_FALSE(g.showsEndHandle); // its position lies beyond the visible axis
    // The start handle's grab area ends at the range start; its tab covers 84...100.
    EXPECT_EQ(f.trim->startHandle()->geometry(), QRect(68, 0, 32, 116));
    EXPECT_TRUE(f.trim->startHandle()->isVisible());
    EXPECT_FALSE(f.trim->endHandle()->isVisible());

    // Without a viewport the whole duration spans the width; a range start left of the window
    // hides its handle.
    f.trim->setViewport(0, std::nullopt);
    EXPECT_DOUBLE_EQ(f.trim->geometry(400).startX, 100);
    f.trim->setViewport(20000, 10000);
    const MediaTrimGeometry left = f.trim->geometry(400);
    EXPECT_LT(left.startX, 0);
    EXPECT_DOUBLE_EQ(left.clampedStartX, 0);
    EXPECT_FALSE(left.showsStartHandle);
    // A width of 0 counts as 1; a span under 2 ms as 1 ms.
    EXPECT_DOUBLE_EQ(f.trim->geometry(0).width, 1);
    f.trim->setViewport(15000, 1);
    EXPECT_DOUBLE_EQ(f.trim->geometry(400).startX, 0);
}

TEST(MediaTrimControl, ProposalsKeepTheRangeInsideTheMediumAndNeverEmpty)
{
    Fixture f(60000, 15000, 40000);
    struct Case {
        bool isStart;
        double fraction;
        std::array<qint64, 2> expected;
    };
    const Case cases[] = {
        {true, 0.1, {21000, 40000}},   // 6,000 ms to the right
        {true, 1.0, {39999, 40000}},   // beyond the end: one millisecond before it
        {true, -0.5, {0, 40000}},      // left of 0
        {false, 0.5, {15000, 60000}},  // beyond the medium's length
        {false, -1.0, {15000, 15001}}, // before the start
        {false, -0.00001, {15000, 40000}}, // less than a millisecond: truncated
    };
    for (const Case &c : cases)
        EXPECT_EQ(f.trim->proposedTrimRange(c.isStart, c.fraction), c.expected) << c.isStart << " " << c.fraction;
}

TEST(MediaTrimControl, DragReportsOnceAtTheEndAndPressesElsewhereReachTheAxis)
{
    Fixture f(60000, 15000, 40000);
    f.trim->setViewport(10000, 20000);
    QWidget *handle = f.trim->startHandle();
    const QPoint grab(24, 50); // on the tab
    QTest::mousePress(handle, Qt::LeftButton, {}, grab);
    QMouseEvent move(QEvent::MouseMove, QPointF(grab + QPoint(40, 0)), handle->mapToGlobal(QPointF(grab + QPoint(40, 0))),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(handle, &move);
    ASSERT_TRUE(f.trim->dragRange());
    EXPECT_EQ(*f.trim->dragRange(), (std::array<qint64, 2>{17000, 40000})); // 40 of 400 points of 20 s
    EXPECT_TRUE(f.changes.isEmpty());
    EXPECT_DOUBLE_EQ(f.trim->geometry(400).startX, 140); // the shown range follows the drag
    test::saveArtifact(f.axis, QStringLiteral("media-trim-overlay"));
    // The handle moved with the drag: the release is measured against where the press was.
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grab);
    ASSERT_EQ(f.changes.size(), 1);
    EXPECT_EQ(f.changes[0], (std::pair<qint64, qint64>{17000, 40000}));
    EXPECT_FALSE(f.trim->dragRange());
    EXPECT_EQ(f.axis.presses, 0);

    // A press inside the range is the axis' (seeking on the waveform).
    QTest::mousePress(f.trim, Qt::LeftButton, {}, QPoint(200, 60));
    EXPECT_EQ(f.axis.presses, 1);

    // Without handles only the shades remain and nothing can be dragged.
    f.trim->setShowsHandles(false);
    EXPECT_FALSE(f.trim->startHandle()->isVisible());
    EXPECT_FALSE(f.trim->endHandle()->isVisible());
    QTest::mousePress(f.trim, Qt::LeftButton, {}, QPoint(110, 60));
    EXPECT_EQ(f.axis.presses, 2);
}

TEST(MediaTrimControl, KeysStepBySecondsWithinTheMediumAndTheValueReadsWholeSeconds)
{
    Fixture f(60000, 500, 59600);
    EXPECT_EQ(f.trim->startHandle()->accessibleName(), QStringLiteral("有効範囲の開始"));
    EXPECT_EQ(f.trim->endHandle()->accessibleName(), QStringLiteral("有効範囲の終了"));
    EXPECT_EQ(f.trim->startHandle()->toolTip(), QStringLiteral("ドラッグして有効範囲の開始を調整"));
    QTest::keyClick(f.trim->startHandle(), Qt::Key_Left);
    QTest::keyClick(f.trim->endHandle(), Qt::Key_Right);
    ASSERT_EQ(f.changes.size(), 2);
    EXPECT_EQ(f.changes[0], (std::pair<qint64, qint64>{0, 59600}));
    EXPECT_EQ(f.changes[1], (std::pair<qint64, qint64>{0, 60000}));
    f.trim->setRange(60000, 1999, 60000);
    EXPECT_EQ(f.trim->startHandle()->accessibleDescription(), QStringLiteral("1秒"));
    EXPECT_EQ(f.trim->endHandle()->accessibleDescription(), QStringLiteral("60秒"));
}
