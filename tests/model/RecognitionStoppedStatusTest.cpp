/*
 * Pins the choice between no text, a partial message and a full one.
 */
#include "model/RecognitionStoppedStatus.h"

#include <gtest/gtest.h>

namespace voxlane {
namespace {

TEST(RecognitionStoppedStatusText, SaysWhetherAllOrSomeInputsStopped)
{
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), other = QUuid::createUuid();
    EXPECT_EQ(recognitionStoppedStatusText({a, b}, {}), std::nullopt);
    EXPECT_EQ(recognitionStoppedStatusText({a, b}, {other}), std::nullopt);
    EXPECT_EQ(recognitionStoppedStatusText({a, b}, {a}), std::optional<QString>("一部の音声認識停止・録音継続中"));
    // The extra id is not in the first list, so two of two still counts as all stopped.
    EXPECT_EQ(recognitionStoppedStatusText({a, b}, {a, b, other}), std::optional<QString>("音声認識停止・録音継続中"));
}

} // namespace
} // namespace voxlane
