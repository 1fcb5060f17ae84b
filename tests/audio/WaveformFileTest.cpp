#include "audio/WaveformFile.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <limits>

using namespace voxlane;

// Times in a session document can be anything: a span reaching past either end of the 64-bit
// range still selects the points it covers.
TEST(WaveformFile, SpansAtTheEndsOfTheTimeRange)
{
    constexpr std::int64_t max = std::numeric_limits<std::int64_t>::max();
    constexpr std::int64_t min = std::numeric_limits<std::int64_t>::min();
    const QByteArray bytes = QByteArray::fromHex("00ff80");
    const std::vector<double> all{0.0, 1.0, 128 / 255.0};
    struct Case {
        std::int64_t duration, start, end;
        std::vector<double> points;
    };
    const Case cases[] = {
        {300, 0, max, all},
        {1, 0, max, all},
        {300, min, max, all},
        {1, min, 1, all},
        {300, 200, max, {128 / 255.0}},
        {max, 0, max, all},
        {300, max, max, {}},
        {300, min, min, {}},
        {300, min, 0, {}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(WaveformFile::pointsInSpan(bytes, c.duration, c.start, c.end), c.points)
            << c.duration << ": " << c.start << ".." << c.end;
}
