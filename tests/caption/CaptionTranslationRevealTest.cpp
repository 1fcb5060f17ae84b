// The reveal of long translations chunk by chunk, and the order in which translations appear.

#include "caption/CaptionTranslationReveal.h"

#include <gtest/gtest.h>

namespace voxlane {
namespace {

// Checks how a translation is cut into chunks, how the chunks appear as time passes, and how
// several translations queue for display. The time is an argument of the functions, so the tests
// step from this fixed UTC moment with addMSecs and never wait. revealedTranslation answers for
// one item at a given time, and visibleTranslationItems applies the order across a whole snapshot.
const QDateTime start = QDateTime(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC);

CaptionOutputItem translated(const QString &translation, double duration, std::optional<QDateTime> revealStart = start)
{
    CaptionOutputItem item;
    item.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    item.text = QStringLiteral("原文");
    item.translation = translation;
    item.sourceDuration = duration;
    item.revealStartedAt = revealStart;
    return item;
}

TEST(CaptionTranslationRevealTest, ChunksEndAtPunctuationOrAfterTwentyCharacters)
{
    // The comma ends a chunk and stays with it, but the full stop after `world` does not. The
    // second chunk, with its leading blank, is exactly 20 characters long, so it just fits the
    // limit.
    EXPECT_EQ(splitTranslationChunks(QStringLiteral("Hello, world. How are you?")),
              (QStringList{QStringLiteral("Hello,"), QStringLiteral(" world. How are you?")}));
    EXPECT_EQ(splitTranslationChunks(QStringLiteral("一二三四五六七八九十一二三四五六七八九十一")),
              (QStringList{QStringLiteral("一二三四五六七八九十一二三四五六七八九十"), QStringLiteral("一")}));
    EXPECT_EQ(splitTranslationChunks(QStringLiteral("a\nb、c")),
              (QStringList{QStringLiteral("a\n"), QStringLiteral("b、"), QStringLiteral("c")}));
    // A flag is one character.
    EXPECT_EQ(splitTranslationChunks(QString::fromUtf8("🇯🇵🇯🇵")).size(), 1);
    EXPECT_TRUE(splitTranslationChunks(QString()).isEmpty());
}

TEST(CaptionTranslationRevealTest, ChunksAppearOverTheFirstHalfOfTheUtterance)
{
    // Chunks of 10, 10 and 20 characters over 8 seconds.
    const QString first = QStringLiteral("abcdefghi,");
    const QString second = QStringLiteral("jklmnopqr,");
    const QString third = QStringLiteral("stuvwxyzabcdefghijkl");
    const CaptionOutputItem item = translated(first + second + third, 8);
    struct Case {
        qint64 milliseconds;
        QString expected;
    };
    // Half of 8 seconds is 4000 ms, which over 40 characters makes 100 ms each. The first chunk
    // shows at once, and each later one waits for its own length: 10 characters put the second at
    // 1000 ms, and 20 more put the third at 3000 ms. The ` >` mark stays while chunks are
    // outstanding.
    const Case cases[] = {
        {-1, first + second + third},          // before the reveal starts: all of it
        {0, first + QStringLiteral(" >")},
        {999, first + QStringLiteral(" >")},
        {1000, first + second + QStringLiteral(" >")},
        {2999, first + second + QStringLiteral(" >")},
        {3000, first + second + third},
        {8000, first + second + third},
        {8001, first + second + third},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.milliseconds);
        EXPECT_EQ(revealedTranslation(item, start.addMSecs(c.milliseconds)), std::optional<QString>(c.expected));
    }
    EXPECT_EQ(revealedTranslation(translated(first + second, 0), start), first + second); // no duration
    EXPECT_EQ(revealedTranslation(translated(first + second, 8, std::nullopt), start), first + second);
    CaptionOutputItem none = item;
    none.translation.reset();
    EXPECT_FALSE(revealedTranslation(none, start).has_value());
}

TEST(CaptionTranslationRevealTest, LineBreaksAreFoldedAndTrimmed)
{
    EXPECT_EQ(normalizedCaptionTranslation(QStringLiteral("a\r\n\r\n\r\nb")), QStringLiteral("a\nb"));
    // Only line breaks are trimmed at the ends; the blanks around `a` stay.
    EXPECT_EQ(normalizedCaptionTranslation(QStringLiteral("\r\n a \r\r")), QStringLiteral(" a "));
    // A translation made of line breaks gives an empty string, while an item without a translation
    // gives nullopt.
    EXPECT_EQ(revealedTranslation(translated(QStringLiteral("\n\n"), 8), start), std::optional<QString>(QString()));
}

TEST(CaptionTranslationRevealTest, ALaterTranslationWaitsUntilTheEarlierOneIsWhole)
{
    CaptionOutputSnapshot snapshot;
    snapshot.showsTranslation = true;
    // The first item has 20 characters over 4000 ms, so its second chunk is due at 2000 ms.
    // `second` is a single chunk and could show at once, but it is held back until then. The third
    // folds to nothing and yields no item, and the interim item is passed over although it carries
    // a translation.
    snapshot.items = {translated(QStringLiteral("abcdefghi,jklmnopqr,"), 8),
                      translated(QStringLiteral("second"), 2), translated(QStringLiteral("\r\n\n"), 1)};
    CaptionOutputItem interim;
    interim.id = QStringLiteral("interim-x");
    interim.isInterim = true;
    interim.translation = QStringLiteral("never shown");
    snapshot.items.append(interim);

    auto texts = [&](qint64 ms) {
        QStringList result;
        for (const CaptionOutputItem &item : visibleTranslationItems(snapshot, start.addMSecs(ms))) {
            EXPECT_TRUE(item.id.startsWith(QStringLiteral("translation-")));
            EXPECT_FALSE(item.isJapanese);
            result.append(item.text);
        }
        return result;
    };
    EXPECT_EQ(texts(500), QStringList{QStringLiteral("abcdefghi, >")});
    EXPECT_TRUE(isRevealingTranslation(snapshot, start.addMSecs(500)));
    EXPECT_EQ(texts(2000), (QStringList{QStringLiteral("abcdefghi,jklmnopqr,"), QStringLiteral("second")}));
    EXPECT_FALSE(isRevealingTranslation(snapshot, start.addMSecs(2000)));
    EXPECT_EQ(visibleTranslationItems(snapshot, start.addMSecs(2000)).first().id,
              QStringLiteral("translation-") + snapshot.items.first().id);
}

} // namespace
} // namespace voxlane
