// The timing view's window arithmetic, zoom spans, time text and bar hits.

#include "subtitles/SubtitleTimingViewport.h"
#include "subtitles/WaveformTimeText.h"

#include "ExportTestItems.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "QtPrinters.h"

using namespace voxlane;
using voxlane::test::makeItem;

TEST(SubtitleTimingViewport, WindowAndPositionsWithRoundingAndClamping)
{
    // The first value is the centre of the window and the second its length, so the window reaches
    // 2500 ms to either side.
    const SubtitleTimingViewport viewport{10000, 5000};
    EXPECT_EQ(viewport.startMilliseconds(), 7500);
    EXPECT_EQ(viewport.endMilliseconds(), 12500);
    EXPECT_EQ((SubtitleTimingViewport{10000, 5001}.startMilliseconds()), 7500); // the odd millisecond lies right
    EXPECT_EQ((SubtitleTimingViewport{10000, 5001}.endMilliseconds()), 12501);

    struct Case {
        SubtitleTimingViewport viewport;
        double fraction;
        qint64 length;
        qint64 expected;
    };
    // A fraction of the width is turned into window start plus fraction times span, then rounded
    // and limited to the recording. The window itself may start before 0: 0.1 of the second
    // viewport is -1500 + 500 = -1000, which is returned as 0.
    const Case cases[] = {
        {{10000, 5000}, 0, 60000, 7500},
        {{10000, 5000}, 0.5, 60000, 10000},
        {{10000, 5000}, 1, 60000, 12500},
        {{10000, 5000}, 1, 11000, 11000},  // clamped to the recording
        {{1000, 5000}, 0.1, 60000, 0},     // window [-1500, 3500)
        {{10000, 5000}, 0.0001, 60000, 7501}, // half a millisecond rounds away from zero
        {{10000, 5000}, 0.5, -3, 0},       // a negative length counts as 0
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.viewport.milliseconds(c.fraction, c.length), c.expected) << c.fraction;
}

TEST(SubtitleTimingViewport, VisibleFractionsOfHalfOpenRanges)
{
    // The end of the window does not belong to it, and neither does the end of an item. Ranges
    // that merely touch the window, or have no length, are therefore not visible.
    const SubtitleTimingViewport viewport{10000, 5000}; // [7500, 12500)
    EXPECT_FALSE(viewport.visibleFractions(12500, 13000));
    EXPECT_FALSE(viewport.visibleFractions(7000, 7500));
    EXPECT_FALSE(viewport.visibleFractions(9000, 9000));
    // One millisecond inside is enough: (12499 - 7500) / 5000 = 0.9998, and the part beyond the
    // window is cut at 1.
    const auto edge = viewport.visibleFractions(12499, 13000);
    ASSERT_TRUE(edge);
    EXPECT_DOUBLE_EQ(edge->first, 0.9998);
    EXPECT_DOUBLE_EQ(edge->second, 1.0);
    const auto inside = viewport.visibleFractions(5000, 10000);
    ASSERT_TRUE(inside);
    EXPECT_DOUBLE_EQ(inside->first, 0);
    EXPECT_DOUBLE_EQ(inside->second, 0.5);
}

TEST(SubtitleTimingViewport, ScrollerPositionToWindowStart)
{
    // The position runs over length minus span, so that the window at position 1 ends with the
    // recording: 0.5 * (60000 - 10000) = 25000. Positions outside 0 ... 1 are limited to that
    // range.
    EXPECT_EQ(SubtitleTimingViewport::startMilliseconds(0.5, 60000, 10000), 25000);
    EXPECT_EQ(SubtitleTimingViewport::startMilliseconds(1.7, 60000, 10000), 50000);
    EXPECT_EQ(SubtitleTimingViewport::startMilliseconds(-1, 60000, 10000), 0);
    EXPECT_EQ(SubtitleTimingViewport::startMilliseconds(0.5, 8000, 10000), 0); // shorter than the span
    // Values that are not finite give the start of the recording. Infinity is not treated as a
    // large position, which would have given 50000.
    EXPECT_EQ(SubtitleTimingViewport::startMilliseconds(std::nan(""), 60000, 10000), 0);
    EXPECT_EQ(SubtitleTimingViewport::startMilliseconds(std::numeric_limits<double>::infinity(), 60000, 10000), 0);
    EXPECT_EQ(SubtitleTimingViewport::startMilliseconds(0.5, 11, 0), 5); // span 0 reads 1: (11 - 1) / 2
    EXPECT_EQ(SubtitleTimingViewport::startMilliseconds(0.25, 10003, 10000), 1); // 0.75 rounds up
}

// A span as long as the recording would show all of it, so only strictly shorter ones are listed,
// longest first. One more millisecond of recording, 10001 instead of 10000, adds the 10000 choice.
TEST(SubtitleTimingViewport, SpanChoicesAreTheSpansShorterThanTheRecording)
{
    using List = QList<qint64>;
    EXPECT_EQ(SubtitleTimingViewport::spanChoices(1000), List{});
    EXPECT_EQ(SubtitleTimingViewport::spanChoices(0), List{});
    EXPECT_EQ(SubtitleTimingViewport::spanChoices(1001), List{1000});
    EXPECT_EQ(SubtitleTimingViewport::spanChoices(10000), (List{5000, 2000, 1000}));
    EXPECT_EQ(SubtitleTimingViewport::spanChoices(10001), (List{10000, 5000, 2000, 1000}));
    EXPECT_EQ(SubtitleTimingViewport::spanChoices(300000).size(), 8);
    EXPECT_EQ(SubtitleTimingViewport::spanChoices(300001),
              (List{300000, 120000, 60000, 30000, 15000, 10000, 5000, 2000, 1000}));
}

TEST(SubtitleTimingViewport, BarsApplyToChildAndMediaSessionsAndToLiveOnesWhileEditing)
{
    using T = VoxlaneSessionType;
    using R = VoxlaneSessionRole;
    // Only a live source session depends on the editing flag; the same arguments with true give
    // the opposite answer.
    EXPECT_FALSE(SubtitleTimingViewport::isAvailable(T::live, R::source, false));
    EXPECT_TRUE(SubtitleTimingViewport::isAvailable(T::live, R::source, true));
    EXPECT_TRUE(SubtitleTimingViewport::isAvailable(T::media, R::source, false));
    EXPECT_TRUE(SubtitleTimingViewport::isAvailable(T::live, R::subtitle, false));
    EXPECT_TRUE(SubtitleTimingViewport::isAvailable(T::live, R::translation, false));
}

TEST(WaveformTimeText, HoursMinutesSecondsAndMilliseconds)
{
    EXPECT_EQ(waveformTimeText(-5, false), QStringLiteral("00:00:00"));
    EXPECT_EQ(waveformTimeText(-5, true), QStringLiteral("00:00:00.000"));
    EXPECT_EQ(waveformTimeText(3600000 + 2 * 60000 + 3000 + 4, true), QStringLiteral("01:02:03.004"));
    EXPECT_EQ(waveformTimeText(3600000 + 2 * 60000 + 3000 + 4, false), QStringLiteral("01:02:03"));
    // Hours neither wrap into days nor stop at two digits.
    EXPECT_EQ(waveformTimeText(100LL * 3600000, false), QStringLiteral("100:00:00"));
    EXPECT_EQ(waveformTimeText(59999, true), QStringLiteral("00:00:59.999"));
}

TEST(SubtitleTimingSelection, BuiltSortedWithTheSelectedItem)
{
    // Without items there is no selection at all, even if an ID is given.
    EXPECT_FALSE(SubtitleTimingSelection::make({}, QUuid::createUuid()));
    const TranscriptItem late = makeItem(QStringLiteral("後"), 5000, 6000);
    const TranscriptItem first = makeItem(QStringLiteral("同時1"), 1000, 2000);
    // Starts together with the item above but ends earlier. Sorting by end as a second key would
    // put it first, so the expected order proves that only starts count.
    const TranscriptItem second = makeItem(QStringLiteral("同時2"), 1000, 1500);
    const auto selection = SubtitleTimingSelection::make({late, first, second}, second.id);
    ASSERT_TRUE(selection);
    EXPECT_EQ(selection->items, (QList<TranscriptItem>{first, second, late})); // stable for equal starts
    EXPECT_EQ(selection->selected, second);
    // An unknown ID still gives a selection with its items; just the selected item is missing.
    const auto unmatched = SubtitleTimingSelection::make({late}, QUuid::createUuid());
    ASSERT_TRUE(unmatched);
    EXPECT_FALSE(unmatched->selected);
    EXPECT_FALSE(SubtitleTimingSelection::make({late}, std::nullopt)->selected);
}

TEST(SubtitleTimingSelection, VisibleItemsAndBarHits)
{
    // This item and the last one touch the window from outside, at 7500 and 12500, to check both
    // of its ends.
    const TranscriptItem before = makeItem(QStringLiteral("前"), 2000, 7500);    // ends at the window start
    const TranscriptItem a = makeItem(QStringLiteral("A"), 8000, 10000);
    const TranscriptItem b = makeItem(QStringLiteral("B"), 9000, 11000);        // overlaps A
    const TranscriptItem empty = makeItem(QStringLiteral("空"), 11500, 11500);  // zero length
    const TranscriptItem narrow = makeItem(QStringLiteral("細"), 12000, 12001); // under one point
    const TranscriptItem after = makeItem(QStringLiteral("後"), 12500, 13000);
    const SubtitleTimingViewport viewport{10000, 5000}; // [7500, 12500) over 500 points: 10 ms a point
    // Taking the value without a check is fine here because the list is not empty.
    auto selection = *SubtitleTimingSelection::make({before, a, b, empty, narrow, after}, std::nullopt);
    // The zero-length item is left out although 11500 lies well inside the window.
    EXPECT_EQ(selection.visibleItems(viewport), (QList<TranscriptItem>{a, b, narrow}));

    // In the overlap (x 150..250) the later-starting bar wins, unless the other is selected.
    EXPECT_EQ(selection.barID(viewport, 200, 9, 500), b.id);
    EXPECT_EQ(selection.barID(viewport, 100, 9, 500), a.id);
    selection.selected = a;
    EXPECT_EQ(selection.barID(viewport, 200, 9, 500), a.id);
    // x 300 is 10500 ms, where A has already ended. Being selected gives A precedence inside its
    // own bar but does not make the bar larger.
    EXPECT_EQ(selection.barID(viewport, 300, 9, 500), b.id);
    // A bar narrower than a point is hit over one point from its left edge (x 450.0..451.0).
    EXPECT_EQ(selection.barID(viewport, 450.9, 9, 500), narrow.id);
    EXPECT_FALSE(selection.barID(viewport, 451.2, 9, 500));
    // The band is y 2...17; outside the width or at spans without bars nothing is hit.
    EXPECT_EQ(selection.barID(viewport, 100, 17, 500), a.id);
    EXPECT_EQ(selection.barID(viewport, 100, 2, 500), a.id);
    EXPECT_FALSE(selection.barID(viewport, 100, 17.5, 500));
    EXPECT_FALSE(selection.barID(viewport, 100, 1.9, 500));
    EXPECT_FALSE(selection.barID(viewport, -1, 9, 500));
    // With a width of 0 no position can be turned into a time, so nothing is hit.
    EXPECT_FALSE(selection.barID(viewport, 100, 9, 0));
    // Bars exist up to a span of 30000 ms. At that span the window starts at -5000 and a point is
    // 60 ms, so x 250 is 10000 ms, inside B; one millisecond more of span and nothing is hit.
    EXPECT_FALSE(selection.barID(SubtitleTimingViewport{10000, 30001}, 250, 9, 500));
    EXPECT_TRUE(selection.barID(SubtitleTimingViewport{10000, 30000}, 250, 9, 500));
}
