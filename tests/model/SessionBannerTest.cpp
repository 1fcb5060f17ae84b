/*
 * Tests the store that keeps at most one banner per key, where the key is a session ID or
 * std::nullopt. Messages go in through setBanner, and the tests then read the public map directly.
 * The null key is a slot of its own beside those of real sessions.
 */
#include "model/SessionBanner.h"

#include <gtest/gtest.h>

using namespace voxlane;

namespace {
const QUuid sessionA = QUuid::fromString(QStringLiteral("{11111111-1111-1111-1111-111111111111}"));
const QUuid sessionB = QUuid::fromString(QStringLiteral("{22222222-2222-2222-2222-222222222222}"));
} // namespace

TEST(SessionBannerStore, BlankMessageChangesNothing)
{
    SessionBannerStore store;
    store.setBanner(QStringLiteral("保存できません"), SessionBanner::Kind::error, sessionA);
    // A null string, ASCII whitespace, and three Unicode blanks (ideographic space, line
    // separator, no-break space): a check for emptiness or ASCII spaces alone would let the last
    // one through.
    for (const QString &blank : {QString(), QStringLiteral(" \t\n\r\n"), QStringLiteral("\u3000\u2028\u00A0")}) {
        store.setBanner(blank, SessionBanner::Kind::information, sessionA);
        // sessionA has an error that a blank must neither overwrite nor clear; sessionB and the
        // null key have no banner and must not gain one.
        store.setBanner(blank, SessionBanner::Kind::information, sessionB);
        store.setBanner(blank, SessionBanner::Kind::information, std::nullopt);
    }
    ASSERT_EQ(store.values.size(), 1);
    EXPECT_EQ(store.values.value(sessionA), (SessionBanner{QStringLiteral("保存できません"), SessionBanner::Kind::error}));
}

TEST(SessionBannerStore, StoresUntrimmedMessageAndReplacesPerKey)
{
    SessionBannerStore store;
    store.setBanner(QStringLiteral("  読み込みが完了しました\n"), SessionBanner::Kind::information, sessionA);
    EXPECT_EQ(store.values.value(sessionA).message, QStringLiteral("  読み込みが完了しました\n"));

    store.setBanner(QStringLiteral("失敗"), SessionBanner::Kind::error, sessionA);
    store.setBanner(QStringLiteral("選択なし"), SessionBanner::Kind::error, std::nullopt);
    store.setBanner(QStringLiteral("別"), SessionBanner::Kind::information, sessionB);
    // Four calls leave three entries, because the second call for sessionA replaced both the
    // message and the kind of the first.
    ASSERT_EQ(store.values.size(), 3);
    EXPECT_EQ(store.values.value(sessionA), (SessionBanner{QStringLiteral("失敗"), SessionBanner::Kind::error}));
    EXPECT_EQ(store.values.value(std::nullopt).message, QStringLiteral("選択なし"));
    EXPECT_EQ(store.values.value(sessionB).kind, SessionBanner::Kind::information);

    // A copy is independent; removing a key is how a banner is cleared.
    SessionBannerStore copy = store;
    copy.values.remove(std::nullopt);
    EXPECT_EQ(copy.values.size(), 2);
    EXPECT_TRUE(store.values.contains(std::nullopt));
}

TEST(SessionBanner, EqualityNeedsMessageAndKind)
{
    EXPECT_NE((SessionBanner{QStringLiteral("a"), SessionBanner::Kind::error}),
              (SessionBanner{QStringLiteral("a"), SessionBanner::Kind::information}));
    EXPECT_NE((SessionBanner{QStringLiteral("a"), SessionBanner::Kind::error}),
              (SessionBanner{QStringLiteral("b"), SessionBanner::Kind::error}));
}
