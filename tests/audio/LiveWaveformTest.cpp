/*
 * Tests three pieces behind the live level display: a sampler that turns PCM bytes into levels, a
 * rule for when a capture recovery may be tried again, and the choice of which levels to keep. The
 * sampler holds leftover bytes between calls and the allowance is handed its times in seconds, so
 * both depend on the order of the calls made here.
 */
#include "audio/LiveWaveform.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace voxlane;

namespace {

// Alternating the sign makes the rms of whole samples equal to the amplitude: 3277 / 32768 gives
// 0.1. An odd last byte stays zero.
QByteArray toneBytes(int bytes, std::int16_t amplitude)
{
    QByteArray out(bytes, '\0');
    for (int i = 0; i + 1 < bytes; i += 2) {
        const std::int16_t s = (i / 2) % 2 ? amplitude : std::int16_t(-amplitude);
        std::memcpy(out.data() + i, &s, 2);
    }
    return out;
}

} // namespace

TEST(LiveWaveformSampler, CutsOneLevelPer3200Bytes)
{
    LiveWaveformSampler sampler;
    EXPECT_TRUE(sampler.append(toneBytes(1000, 3277)).empty());
    EXPECT_EQ(sampler.pendingByteCount(), 1000);
    const std::vector<double> one = sampler.append(toneBytes(2200, 3277));
    ASSERT_EQ(one.size(), 1u);
    // Levels run linearly between rms 0.0177828 (0.0) and 0.2511886 (1.0): (0.1 − 0.0177828) /
    // 0.2334058 = 0.352.
    EXPECT_NEAR(one[0], 0.352, 0.001); // rms 0.1
    EXPECT_EQ(sampler.pendingByteCount(), 0);

    LiveWaveformSampler fresh;
    // 7000 bytes make two blocks of 3200 and leave 600; full scale is clamped to exactly 1.0.
    EXPECT_EQ(fresh.append(toneBytes(7000, 32767)), (std::vector<double>{1.0, 1.0}));
    EXPECT_EQ(fresh.pendingByteCount(), 600);
    EXPECT_TRUE(fresh.append(QByteArrayView()).empty());
    EXPECT_EQ(fresh.pendingByteCount(), 600);

    LiveWaveformSampler silence;
    EXPECT_EQ(silence.append(QByteArray(3200, '\0')), (std::vector<double>{0.0}));
}

TEST(LiveWaveformSampler, ABlockSpanningChunksTakesItsLevelFromAllOfThem)
{
    LiveWaveformSampler sampler;
    EXPECT_TRUE(sampler.append(QByteArray(1600, '\0')).empty());
    const std::vector<double> levels = sampler.append(toneBytes(1600, 6554));
    ASSERT_EQ(levels.size(), 1u);
    // Half silence, half at rms 0.2: rms √0.02 ≈ 0.1414 over the block.
    EXPECT_NEAR(levels[0], (std::sqrt(0.02) - 0.0177828) / (0.2511886 - 0.0177828), 0.001);
}

TEST(CaptureRecoveryAllowance, ReArmsAfterTenSecondsOfSteadyAudio)
{
    CaptureRecoveryAllowance allowance;
    allowance.noteRecoveryAttempt();
    ASSERT_TRUE(allowance.attempted);
    for (int i = 0; i < 100; ++i) {
        // The last pass feeds 109.9, only 9.9 s into the stretch, so the attempt still counts as
        // used.
        allowance.noteAudio(100.0 + i * 0.1);
        ASSERT_TRUE(allowance.attempted) << i;
        ASSERT_EQ(*allowance.stableSince, 100.0);
    }
    allowance.noteAudio(110.0);
    EXPECT_FALSE(allowance.attempted);

    // A gap of 4.5 s starts a new stretch; 3.9 s does not.
    CaptureRecoveryAllowance gap;
    gap.noteRecoveryAttempt();
    gap.noteAudio(100.0);
    gap.noteAudio(104.5);
    EXPECT_EQ(*gap.stableSince, 104.5);
    // Halves add up exactly in binary; the last pass is 114.0, 9.5 s after the new start.
    for (double t = 105.0; t < 114.45; t += 0.5) {
        gap.noteAudio(t);
        ASSERT_TRUE(gap.attempted) << t;
    }
    gap.noteAudio(114.5);
    EXPECT_FALSE(gap.attempted);

    CaptureRecoveryAllowance shortGap;
    shortGap.noteAudio(100.0);
    shortGap.noteAudio(103.9);
    EXPECT_EQ(*shortGap.stableSince, 100.0);

    // After the watchdog clears both times, the first real chunk starts a new stretch.
    shortGap.noteRecoveryAttempt();
    EXPECT_FALSE(shortGap.stableSince.has_value());
    // Only 1.1 s after 103.9, so without the reset this would continue the stretch from 100.0.
    shortGap.noteAudio(105.0);
    EXPECT_EQ(*shortGap.stableSince, 105.0);
    EXPECT_TRUE(shortGap.attempted);
}

TEST(PreservedLiveWaveformSamples, KeepsLevelsOnlyForTheDisplayedSession)
{
    const QUuid session = QUuid::createUuid(), other = QUuid::createUuid();
    const QUuid a = QUuid::createUuid(), b = QUuid::createUuid(), gone = QUuid::createUuid();
    const QHash<QUuid, QList<double>> existing{{a, {0.1, 0.2}}, {gone, {0.5}}};

    // An ID asked for but unknown gets an empty list; a known one not asked for (`gone`) drops
    // out.
    const auto same = preservedLiveWaveformSamples({a, b}, session, session, existing);
    EXPECT_EQ(same.size(), 2);
    EXPECT_EQ(same.value(a), (QList<double>{0.1, 0.2}));
    EXPECT_TRUE(same.contains(b));
    EXPECT_TRUE(same.value(b).isEmpty());

    for (const std::optional<QUuid> &displayed : {std::optional<QUuid>(other), std::optional<QUuid>()}) {
        const auto cleared = preservedLiveWaveformSamples({a, b}, session, displayed, existing);
        EXPECT_EQ(cleared.size(), 2);
        EXPECT_TRUE(cleared.value(a).isEmpty());
    }
}
