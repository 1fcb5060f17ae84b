#include "subtitles/SubtitleTimingMap.h"
#include "subtitles/TranscriptRecognitionTime.h"

#include <gtest/gtest.h>

using namespace voxlane;

namespace {

ACPRecognitionToken token(const QString &written, qint64 start, qint64 end)
{
    ACPRecognitionToken token;
    token.written = written;
    token.startMilliseconds = start;
    token.endMilliseconds = end;
    return token;
}

// こんにちは from 10.3 s, 今日は from 15 s, in an item from 10 s to 20 s.
TranscriptItem greeting()
{
    TranscriptItem item;
    item.id = QUuid::createUuid();
    item.startMilliseconds = 10'000;
    item.endMilliseconds = 20'000;
    ACPRecognitionMetadata acp;
    acp.tokens = {token(QStringLiteral("こん"), 10'300, 10'800), token(QStringLiteral("にちは"), 10'800, 11'500),
                  token(QStringLiteral("今日"), 15'000, 15'500), token(QStringLiteral("は"), 15'500, 16'000)};
    item.acp = acp;
    item.text = QStringLiteral("こんにちは今日は");
    return item;
}

} // namespace

TEST(TranscriptRecognitionTime, CaretTimesFromRecognisedCharacters)
{
    const TranscriptItem item = greeting();
    const QString text = item.text;
    // 40 characters typed between the two words are timed by filling in the gap 11.5 s ... 15 s.
    const QString typed = QStringLiteral("こんにちは") + QString(40, u'x') + QStringLiteral("今日は");
    const QString spaced = QStringLiteral("こんにちは  \n今日は  ");
    const struct {
        const char *name;
        QString text;
        qsizetype offset;
        std::optional<qint64> expected;
    } cases[] = {
        {"first character, 300 ms in: the item's start", text, 0, 10'000},
        {"5 s into the item: 4 s into it", text, 5, 14'000},
        {"end of the text: last character's end", text, 8, 15'000},
        {"blanks before a word: that word", spaced, 6, 14'000},
        {"only blanks after: last non-blank end", spaced, 11, 15'000},
        {"filled-in character near recognised ones", typed, 6, 10'587},
        {"more than 16 characters from recognised timing", typed, 25, std::nullopt},
        {"within 16 characters of 今", typed, 29, 12'600},
        {"negative offset", text, -1, std::nullopt},
        {"offset past the text", text, 9, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(recognitionTime(item, c.offset, c.text), c.expected) << c.name;

    EXPECT_EQ(recognitionTime(item, std::nullopt, text), std::nullopt);
    EXPECT_EQ(recognitionTime(item, 0, std::nullopt), std::nullopt);
    // An offset inside a surrogate pair belongs to that character (typed, so filled in).
    EXPECT_EQ(recognitionTime(item, 6, QStringLiteral("こんにちは\U0001F600今日は")), 10'500);
}

TEST(TranscriptRecognitionTime, ItemsThatCannotBeTimed)
{
    TranscriptItem translated = greeting();
    translated.translationSource = TranscriptTranslationSource();
    EXPECT_EQ(recognitionTime(translated, 5, translated.text), std::nullopt);

    TranscriptItem instant = greeting();
    instant.endMilliseconds = instant.startMilliseconds;
    EXPECT_EQ(recognitionTime(instant, 5, instant.text), std::nullopt);

    // Tokens outside the item, without both times or of reversed range, give no timing.
    TranscriptItem unusable = greeting();
    unusable.acp->tokens = {token(QStringLiteral("こん"), 9'000, 10'800), token(QStringLiteral("にちは"), 12'000, 12'000),
                            token(QStringLiteral("今日"), 15'000, 21'000)};
    EXPECT_EQ(recognitionTime(unusable, 5, unusable.text), std::nullopt);
    unusable.acp.reset();
    EXPECT_EQ(recognitionTime(unusable, 5, unusable.text), std::nullopt);
}

TEST(TranscriptRecognitionTime, SubtitleTimingComesFirst)
{
    // The stored timing puts 今 at 3 s into an item that now runs from 10 s to 20 s.
    TranscriptItem item = greeting();
    item.acp.reset();
    SubtitleCueTiming timing = subtitle_timing::relative(subtitle_timing::source(greeting()).characters, {}, 10'000, 20'000);
    timing.offsets.characters[5].startMilliseconds = 3'000;
    item.subtitleTiming = timing;
    EXPECT_EQ(recognitionTime(item, 5, item.text), 12'000);

    // Stretched to twice its length, the character moves with it.
    item.endMilliseconds = 30'000;
    EXPECT_EQ(recognitionTime(item, 5, item.text), 15'000);
}
