/*
 * Exercises a set of banners kept per session, with a separate place for the banner that belongs
 * to no session, and the signal sent when that set changes. The first test sends a series of
 * requests to one object, each row starting from what the rows before it left, and compares the
 * banner kept and the number of signals. The second fills two places and clears them together. A
 * request that leaves the set as it was must stay silent.
 */
#include "viewmodel/SessionBanners.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace voxlane::test {
namespace session_banners_test {

const QUuid kSession = QUuid(QStringLiteral("{6f1d3c2a-0000-4000-8000-000000000001}"));
const QUuid kOther = QUuid(QStringLiteral("{6f1d3c2a-0000-4000-8000-000000000002}"));

// Each request against the banners below, what is kept after it under kSession, and whether the
// window is told (only a change of what is kept tells it).
TEST(SessionBannersTest, EachChangeIsSignalledOnceAndARequestThatChangesNothingIsNot)
{
    // Shared by all the rows, so their order is part of the test: the removal by prefix, for
    // example, needs the error set in the first row.
    SessionBanners banners;
    int changed = 0;
    QObject::connect(&banners, &SessionBanners::changed, [&changed] { ++changed; });
    using Kind = SessionBanner::Kind;
    const struct {
        const char *what;
        std::function<void()> request;
        // What is kept under kSession, even when the request is for another session. The notice
        // for kOther therefore leaves this value alone and still signals.
        std::optional<SessionBanner> kept;
        bool signalled;
    } steps[] = {
        {"an error", [&] { banners.setError(QStringLiteral("録音できません"), kSession); },
         SessionBanner{QStringLiteral("録音できません"), Kind::error}, true},
        {"the same error again", [&] { banners.setError(QStringLiteral("録音できません"), kSession); },
         SessionBanner{QStringLiteral("録音できません"), Kind::error}, false},
        {"a blank message", [&] { banners.setError(QStringLiteral(" \n\t"), kSession); },
         SessionBanner{QStringLiteral("録音できません"), Kind::error}, false},
        {"a notice of another session", [&] { banners.setInformation(QStringLiteral("取り込みました"), kOther); },
         SessionBanner{QStringLiteral("録音できません"), Kind::error}, true},
        {"removing a notice where an error is", [&] { banners.removeIf(kSession, Kind::information); },
         SessionBanner{QStringLiteral("録音できません"), Kind::error}, false},
        {"removing an error of another prefix", [&] { banners.removeIf(kSession, Kind::error, QStringLiteral("保存")); },
         SessionBanner{QStringLiteral("録音できません"), Kind::error}, false},
        {"removing the error by its prefix", [&] { banners.removeIf(kSession, Kind::error, QStringLiteral("録音")); },
         std::nullopt, true},
        {"removing what is not there", [&] { banners.remove(kSession); }, std::nullopt, false},
        {"a notice with the same text as the error was", [&] { banners.setInformation(QStringLiteral("録音できません"), kSession); },
         SessionBanner{QStringLiteral("録音できません"), Kind::information}, true},
        {"an error replacing the notice", [&] { banners.setError(QStringLiteral("録音できません"), kSession); },
         SessionBanner{QStringLiteral("録音できません"), Kind::error}, true},
    };
    for (const auto &step : steps) {
        // Reset for each row, so the count belongs to one request, and a second signal for the
        // same change fails just as a missing one does.
        changed = 0;
        step.request();
        EXPECT_EQ(banners.banner(kSession), step.kept) << step.what;
        EXPECT_EQ(changed, step.signalled ? 1 : 0) << step.what;
    }
    // The removals above were for kSession and must not have reached the notice of the other
    // session.
    EXPECT_EQ(banners.banner(kOther), (SessionBanner{QStringLiteral("取り込みました"), Kind::information}));
}

TEST(SessionBannersTest, TheBannerOfNoSessionIsKeptApartAndClearingEmptiesAllAtOnce)
{
    SessionBanners banners;
    banners.setError(QStringLiteral("選択前の問題"), std::nullopt);
    banners.setError(QStringLiteral("この問題"), kSession);
    EXPECT_EQ(banners.banner(std::nullopt)->message, QStringLiteral("選択前の問題"));
    EXPECT_EQ(banners.all().size(), 2);

    int changed = 0;
    // Connected after the two banners are set, so only the clearing below is counted.
    QObject::connect(&banners, &SessionBanners::changed, [&changed] { ++changed; });
    banners.clear();
    EXPECT_TRUE(banners.all().isEmpty());
    // Two banners went, but the window is told once and not once for each.
    EXPECT_EQ(changed, 1);
    banners.clear();
    EXPECT_EQ(changed, 1) << "nothing left to clear";
}

} // namespace session_banners_test
} // namespace voxlane::test
