#include "model/Cancellation.h"

#include <gtest/gtest.h>

using namespace voxlane;

TEST(Cancellation, TheHandlerRunsOnceAtTheFirstRequestOrAtOnceWhenSetLate)
{
    Cancellation work;
    int stopped = 0;
    work.setCancelHandler([&] { ++stopped; });
    EXPECT_FALSE(work.isCancelled());
    work.cancel();
    work.cancel();
    EXPECT_TRUE(work.isCancelled());
    EXPECT_EQ(stopped, 1);

    // A step that begins after the cancel is stopped as it installs its handler.
    int late = 0;
    work.setCancelHandler([&] { ++late; });
    EXPECT_EQ(late, 1);
    work.cancel();
    EXPECT_EQ(late, 1);

    // A replaced or cleared handler does not run.
    Cancellation other;
    int first = 0;
    int second = 0;
    other.setCancelHandler([&] { ++first; });
    other.setCancelHandler([&] { ++second; });
    other.cancel();
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    Cancellation cleared;
    int never = 0;
    cleared.setCancelHandler([&] { ++never; });
    cleared.clearCancelHandler();
    cleared.cancel();
    EXPECT_EQ(never, 0);
    EXPECT_TRUE(cleared.isCancelled());
}
