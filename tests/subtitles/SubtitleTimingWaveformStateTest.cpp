// The zoomed timing waveform's interaction rules: effective window, seeking, bar clicks, handle
// drags, wheel and scroller, and the reactions to changed inputs. 500 points wide throughout.

#include "subtitles/SubtitleTimingWaveformState.h"

#include "ExportTestItems.h"

#include <gtest/gtest.h>

#include <vector>

#include "QtPrinters.h"

using namespace voxlane;
using voxlane::test::makeItem;

namespace {

constexpr double W = 500;

struct Recorder {
    std::vector<double> seeks;
    std::vector<double> seekEnds;
    std::vector<QUuid> selections;
    std::vector<std::tuple<QUuid, qint64, qint64>> timings;
    int dragStarts = 0;
    bool allowDrag = true;
};

class SubtitleTimingWaveformStateTest : public ::testing::Test
{
protected:
    SubtitleTimingWaveformStateTest()
    {
        m_inputs.durationMilliseconds = 60000;
        m_inputs.playbackMilliseconds = 11000; // follow mode, span 10000: window [6000, 16000), 20 ms a point
        m_inputs.followSpanMilliseconds = 10000;
        m_inputs.selection = SubtitleTimingSelection::make({m_other, m_item}, m_item.id);
        m_inputs.timingBounds = subtitle_editing::MillisecondRange{8500, 20000};
        m_inputs.onSeek = [this](double f) { m_calls.seeks.push_back(f); };
        m_inputs.onSeekEnded = [this](double f) { m_calls.seekEnds.push_back(f); };
        m_inputs.onSelectTranscript = [this](const QUuid &id) { m_calls.selections.push_back(id); };
        m_inputs.onTimingDragStarted = [this] {
            ++m_calls.dragStarts;
            return m_calls.allowDrag;
        };
        m_inputs.onTimingChanged = [this](const QUuid &id, qint64 s, qint64 e) { m_calls.timings.emplace_back(id, s, e); };
    }

    // A press at `from`, moves through `path`, and the release at the last point.
    void gesture(QPointF from, std::vector<QPointF> path)
    {
        m_state.move(m_inputs, from, from, W);
        for (QPointF p : path)
            m_state.move(m_inputs, from, p, W);
        m_state.release(m_inputs, from, path.empty() ? from : path.back(), W);
    }

    void change(const std::function<void(SubtitleTimingWaveformInputs &)> &edit)
    {
        const SubtitleTimingWaveformInputs previous = m_inputs;
        edit(m_inputs);
        m_state.inputsChanged(previous, m_inputs);
    }

    qint64 windowStart() const { return m_state.effectiveViewport(m_inputs).startMilliseconds(); }

    TranscriptItem m_item = makeItem(QStringLiteral("選択"), 10000, 12000); // x 200..300
    TranscriptItem m_other = makeItem(QStringLiteral("他"), 13000, 14000);  // x 350..400
    SubtitleTimingWaveformInputs m_inputs;
    SubtitleTimingWaveformState m_state;
    Recorder m_calls;
};

TEST_F(SubtitleTimingWaveformStateTest, EffectiveWindowInFollowPageAndManualModes)
{
    struct Case {
        bool pages;
        qint64 length;
        qint64 position;
        qint64 start;
    };
    const Case cases[] = {
        {false, 60000, 3000, -2000}, {false, 60000, 70000, 55000}, {false, 60000, -50, -5000},
        {true, 60000, 25000, 20000}, {true, 60000, 30000, 30000},  {true, 25000, 25000, 20000},
        {true, 0, 0, 0},
    };
    for (const Case &c : cases) {
        m_inputs.pages = c.pages;
        m_inputs.durationMilliseconds = c.length;
        m_inputs.playbackMilliseconds = c.position;
        EXPECT_EQ(m_state.effectiveViewport(m_inputs), (SubtitleTimingViewport{c.start + 5000, 10000}))
            << c.pages << ' ' << c.length << ' ' << c.position;
    }
    m_inputs.durationMilliseconds = 60000;
    m_state.scroll(m_inputs, 1.2); // manual: the last full window
    EXPECT_EQ(m_state.manualViewportStart(), 50000);
    EXPECT_EQ(m_state.effectiveViewport(m_inputs), (SubtitleTimingViewport{55000, 10000}));
}

TEST_F(SubtitleTimingWaveformStateTest, PressOnEmptyWaveformSeeksAtOnceAndAtReleaseThenFollowsAgain)
{
    m_state.wheel(m_inputs, 0, -1, false, W); // a manual window first: [6600, 16600)
    ASSERT_EQ(windowStart(), 6600);
    m_state.move(m_inputs, {50, 40}, {50, 40}, W);
    ASSERT_EQ(m_calls.seeks.size(), 1u); // the press itself seeks
    EXPECT_DOUBLE_EQ(m_calls.seeks[0], 7600.0 / 60000);
    m_inputs.playbackMilliseconds = 7600; // the window stays frozen during the drag
    m_state.move(m_inputs, {50, 40}, {75, 80}, W);
    EXPECT_DOUBLE_EQ(m_calls.seeks.back(), 8100.0 / 60000);
    m_state.release(m_inputs, {50, 40}, {100, 80}, W);
    ASSERT_EQ(m_calls.seekEnds.size(), 1u);
    EXPECT_DOUBLE_EQ(m_calls.seekEnds[0], 8600.0 / 60000);
    EXPECT_FALSE(m_state.manualViewportStart());
    EXPECT_EQ(windowStart(), 7600 - 5000); // follows the playback again
}

TEST_F(SubtitleTimingWaveformStateTest, BarClickSelectsAndKeepsTheWindowStill)
{
    gesture({375, 9}, {{377, 10}});
    ASSERT_EQ(m_calls.selections, std::vector<QUuid>{m_other.id});
    EXPECT_TRUE(m_calls.seeks.empty());
    EXPECT_TRUE(m_calls.seekEnds.empty());
    // The workspace selects it and moves the playback there: the window stays where it was.
    change([&](auto &in) {
        in.selection = SubtitleTimingSelection::make({m_other, m_item}, m_other.id);
        in.playbackMilliseconds = 13000;
    });
    EXPECT_EQ(windowStart(), 6000);
    // Playing again follows the playback.
    change([](auto &in) { in.isPlaying = true; });
    EXPECT_EQ(windowStart(), 8000);
}

TEST_F(SubtitleTimingWaveformStateTest, BarClickCancelledByMovingAwayAndBack)
{
    gesture({375, 9}, {{380, 9}, {375, 9}}); // 5 points away, then back
    EXPECT_TRUE(m_calls.selections.empty());
    EXPECT_TRUE(m_calls.seeks.empty());
    EXPECT_TRUE(m_calls.seekEnds.empty());
    gesture({375, 9}, {{375, 9}}); // a still click selects
    EXPECT_EQ(m_calls.selections.size(), 1u);
}

TEST_F(SubtitleTimingWaveformStateTest, HandleDragsClampToTheBoundsAndKeepOneMillisecond)
{
    struct Case {
        double pressX;
        double releaseX;
        qint64 start;
        qint64 end;
    };
    const Case cases[] = {
        {200, 50, 8500, 12000},   // start by -3000, below the lower bound
        {200, 450, 11999, 12000}, // start by +5000, at most 1 ms before the end
        {205, 212.5, 10150, 12000}, // within 7 points of the start handle; +150 ms
        {300, 50, 10000, 10001},  // end by -5000
        {300, 520, 10000, 16400}, // end by +4400 (beyond the view)
        {294, 294.01, 10000, 12000}, // +0.2 ms rounds to nothing: no change reported
    };
    for (const Case &c : cases) {
        m_calls.timings.clear();
        m_state.move(m_inputs, {c.pressX, 10}, {c.pressX, 10}, W);
        ASSERT_TRUE(m_state.timingDrag()) << c.pressX;
        m_state.move(m_inputs, {c.pressX, 10}, {c.releaseX, 10}, W);
        const auto [start, end] = m_state.barTimes(m_item);
        EXPECT_EQ(start, c.start) << c.pressX << "→" << c.releaseX;
        EXPECT_EQ(end, c.end) << c.pressX << "→" << c.releaseX;
        m_state.release(m_inputs, {c.pressX, 10}, {c.releaseX, 10}, W);
        if (c.start == 10000 && c.end == 12000)
            EXPECT_TRUE(m_calls.timings.empty());
        else
            EXPECT_EQ(m_calls.timings, (std::vector<std::tuple<QUuid, qint64, qint64>>{{m_item.id, c.start, c.end}}));
        EXPECT_FALSE(m_state.timingDrag());
        EXPECT_EQ(m_state.barTimes(m_item), std::make_pair(qint64(10000), qint64(12000)));
    }
    EXPECT_TRUE(m_calls.seeks.empty());
}

TEST_F(SubtitleTimingWaveformStateTest, NearestHandleOfANarrowBarWithTiesToTheStart)
{
    m_item.endMilliseconds = 10100; // x 200..205
    m_inputs.selection = SubtitleTimingSelection::make({m_item}, m_item.id);
    EXPECT_EQ(m_state.handleAt(m_inputs, 202.5, 10, W), SubtitleTimingWaveformState::Handle::start);
    EXPECT_EQ(m_state.handleAt(m_inputs, 203, 10, W), SubtitleTimingWaveformState::Handle::end);
    EXPECT_EQ(m_state.handleAt(m_inputs, 193, 0, W), SubtitleTimingWaveformState::Handle::start);
    EXPECT_FALSE(m_state.handleAt(m_inputs, 192.9, 10, W));
    EXPECT_FALSE(m_state.handleAt(m_inputs, 202, 21.5, W));
    EXPECT_EQ(m_state.hoverCursor(m_inputs, 202, 20, W), SubtitleTimingWaveformState::Cursor::resizeHorizontal);
    EXPECT_EQ(m_state.hoverCursor(m_inputs, 100, 40, W), SubtitleTimingWaveformState::Cursor::arrow);
    // Without bounds or a change handler there are no handles; the bar is still clickable.
    m_inputs.timingBounds.reset();
    EXPECT_FALSE(m_state.handleAt(m_inputs, 202, 10, W));
    EXPECT_EQ(m_state.hoverCursor(m_inputs, 202, 10, W), SubtitleTimingWaveformState::Cursor::pointingHand);
    // At spans above 30000 ms there are no bars and no handles.
    m_inputs.timingBounds = subtitle_editing::MillisecondRange{0, 60000};
    m_inputs.followSpanMilliseconds = 30001;
    EXPECT_FALSE(m_inputs.showsBars());
    EXPECT_FALSE(m_state.handleAt(m_inputs, 250, 10, W));
}

TEST_F(SubtitleTimingWaveformStateTest, RefusedHandleDragDoesNothingUntilTheRelease)
{
    m_calls.allowDrag = false;
    gesture({200, 10}, {{100, 10}, {50, 30}});
    EXPECT_EQ(m_calls.dragStarts, 1);
    EXPECT_TRUE(m_calls.timings.empty());
    EXPECT_TRUE(m_calls.seeks.empty());
    EXPECT_TRUE(m_calls.seekEnds.empty());
    EXPECT_FALSE(m_state.dragRejected()); // reset at the release
    m_calls.allowDrag = true;
    gesture({200, 10}, {{150, 10}});
    EXPECT_EQ(m_calls.timings.size(), 1u);
}

TEST_F(SubtitleTimingWaveformStateTest, WheelMovesTheWindowUnlessTheWholeRecordingShows)
{
    EXPECT_TRUE(m_state.wheel(m_inputs, 0, 1, false, W)); // one line up: 30 points = 600 ms earlier
    EXPECT_EQ(windowStart(), 5400);
    EXPECT_TRUE(m_state.wheel(m_inputs, -40, 10, true, W)); // mostly horizontal pixels: 800 ms later
    EXPECT_EQ(windowStart(), 6200);
    EXPECT_TRUE(m_state.wheel(m_inputs, 0, 1000, true, W)); // clamped at the start
    EXPECT_EQ(windowStart(), 0);
    EXPECT_TRUE(m_state.wheel(m_inputs, 0, -1e9, true, W)); // and at the end
    EXPECT_EQ(windowStart(), 50000);
    EXPECT_TRUE(m_state.wheel(m_inputs, 0, 1, false, 0)); // no width: the window stays, still consumed
    EXPECT_EQ(windowStart(), 50000);
    EXPECT_FALSE(m_state.wheel(m_inputs, 0, 0, false, W));
    m_inputs.isEnabled = false;
    EXPECT_FALSE(m_state.wheel(m_inputs, 0, 1, false, W));
    m_inputs.isEnabled = true;
    m_inputs.followSpanMilliseconds = 60000; // the whole recording shows: passed on
    EXPECT_FALSE(m_state.wheel(m_inputs, 0, 1, false, W));
    m_inputs.followSpanMilliseconds = 10000;
    m_state.move(m_inputs, {50, 40}, {50, 40}, W); // during a drag: passed on
    EXPECT_FALSE(m_state.wheel(m_inputs, 0, 1, false, W));
}

TEST_F(SubtitleTimingWaveformStateTest, ScrollerFollowsTheWindowAndSetsIt)
{
    EXPECT_DOUBLE_EQ(m_state.scrollerPosition(m_inputs), 6000.0 / 50000);
    EXPECT_DOUBLE_EQ(m_state.scrollerProportion(m_inputs), 10000.0 / 60000);
    EXPECT_TRUE(m_state.scrollerEnabled(m_inputs));
    m_state.scroll(m_inputs, 0.5);
    EXPECT_EQ(windowStart(), 25000);
    EXPECT_DOUBLE_EQ(m_state.scrollerPosition(m_inputs), 0.5);
    m_inputs.playbackMilliseconds = -4000;
    m_inputs.followSpanMilliseconds = 60000;
    EXPECT_FALSE(m_state.scrollerEnabled(m_inputs));
    EXPECT_DOUBLE_EQ(m_state.scrollerPosition(m_inputs), 0);
    EXPECT_DOUBLE_EQ(m_state.scrollerProportion(m_inputs), 1);
    m_inputs.durationMilliseconds = 0;
    EXPECT_DOUBLE_EQ(m_state.scrollerProportion(m_inputs), 1);
    // During a handle drag the scroller is disabled and its reports are ignored.
    m_inputs.durationMilliseconds = 60000;
    m_inputs.followSpanMilliseconds = 10000;
    m_inputs.playbackMilliseconds = 11000;
    m_state = SubtitleTimingWaveformState{};
    m_state.move(m_inputs, {200, 10}, {200, 10}, W);
    ASSERT_TRUE(m_state.timingDrag());
    EXPECT_FALSE(m_state.scrollerEnabled(m_inputs));
    m_state.scroll(m_inputs, 0.9);
    EXPECT_FALSE(m_state.manualViewportStart());
}

TEST_F(SubtitleTimingWaveformStateTest, ChangedInputsResetTheManualWindow)
{
    const auto manual = [&] {
        m_state.scroll(m_inputs, 0.5);
        ASSERT_EQ(m_state.manualViewportStart(), 25000);
    };
    manual();
    change([](auto &in) { in.playbackMilliseconds = 12000; }); // paused playback moved
    EXPECT_FALSE(m_state.manualViewportStart());
    manual();
    change([](auto &in) {
        in.isPlaying = true;
        in.playbackMilliseconds = 12000;
    });
    EXPECT_FALSE(m_state.manualViewportStart());
    manual();
    change([](auto &in) { in.playbackMilliseconds = 12100; }); // moving while playing keeps the manual window
    EXPECT_EQ(m_state.manualViewportStart(), 25000);
    change([](auto &in) { in.isPlaying = false; });
    change([](auto &in) { in.pages = true; });
    EXPECT_FALSE(m_state.manualViewportStart());
    manual();
    change([&](auto &in) { in.selection = SubtitleTimingSelection::make({m_item}, std::nullopt); });
    EXPECT_FALSE(m_state.manualViewportStart());
    // Disabling ends a drag under way.
    m_state.move(m_inputs, {200, 10}, {200, 10}, W);
    ASSERT_TRUE(m_state.isDragging());
    change([](auto &in) { in.isEnabled = false; });
    EXPECT_FALSE(m_state.isDragging());
    m_state.move(m_inputs, {200, 10}, {200, 10}, W); // disabled: no gesture starts
    EXPECT_FALSE(m_state.isDragging());
}

} // namespace
