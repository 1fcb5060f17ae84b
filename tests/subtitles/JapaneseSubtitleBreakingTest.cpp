#include "subtitles/JapaneseSubtitleBreaking.h"
#include "subtitles/TextCharacters.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::TranscriptExport;
using namespace Qt::StringLiterals;

namespace {

QStringList chars(const QString &text)
{
    return userCharacters(text);
}

} // namespace

TEST(TextCharacters, CountsUserPerceivedCharacters)
{
    // "が" as か + combining sound mark, a flag, a family emoji and a CRLF are one character each.
    const QString text = QStringLiteral("か\u3099🇯🇵👨‍👩‍👧\r\nx");
    EXPECT_EQ(userCharacters(text),
              (QStringList{QStringLiteral("か\u3099"), QStringLiteral("🇯🇵"), QStringLiteral("👨‍👩‍👧"),
                           QStringLiteral("\r\n"), QStringLiteral("x")}));
    EXPECT_TRUE(userCharacters(QString()).isEmpty());
    EXPECT_TRUE(isWhiteSpaceCharacter(u"\r\n"));
    EXPECT_TRUE(isWhiteSpaceCharacter(u"\u3000"));
    EXPECT_FALSE(isWhiteSpaceCharacter(u""));
    EXPECT_FALSE(isWhiteSpaceCharacter(u"a"));
}

TEST(JapaneseSubtitleBreaking, SentenceRangesEndOnlyAtTheJapaneseFullStop)
{
    using R = std::vector<SentenceRange>;
    EXPECT_EQ(sentenceRanges(chars(QStringLiteral("今日は。」明日"))), (R{{0, 5}, {5, 7}}));
    EXPECT_EQ(sentenceRanges(chars(QStringLiteral("はい！そう"))), (R{{0, 5}}));
    EXPECT_EQ(sentenceRanges(chars(QStringLiteral("あ。！？」い。"))), (R{{0, 5}, {5, 7}}));
    EXPECT_EQ(sentenceRanges({}), R{});
    // Units of several characters: a unit holding "。" ends the sentence; empty units never extend it.
    EXPECT_EQ(sentenceRanges({QStringLiteral("A。"), QStringLiteral("」)"), QString(), QStringLiteral("B")}),
              (R{{0, 2}, {2, 4}}));
}

TEST(JapaneseSubtitleBreaking, SentenceEndsAndAbbreviations)
{
    const QStringList mr = chars(QStringLiteral("Mr. Smith"));
    EXPECT_FALSE(isSentenceEnd(mr, 2, 0));
    const QStringList end = chars(QStringLiteral("the end. ok"));
    EXPECT_TRUE(isSentenceEnd(end, 7, 0));
    EXPECT_FALSE(isSentenceEnd(end, 6, 0));
    // The word before the "." is searched no further left than the lower bound.
    const QStringList dr = chars(QStringLiteral("XDr."));
    EXPECT_TRUE(isSentenceEnd(dr, 3, 0));
    EXPECT_FALSE(isSentenceEnd(dr, 3, 1));
    for (const QString &mark : {u"。"_qs, u"！"_qs, u"？"_qs, u"!"_qs, u"?"_qs}) {
        EXPECT_TRUE(isSentenceEnd(QStringList{u"あ"_qs, mark}, 1, 0)) << mark.toStdString();
    }
    EXPECT_FALSE(isSentenceEnd(QStringList{u"、"_qs}, 0, 0));
}

TEST(JapaneseSubtitleBreaking, LatinCharactersAndWords)
{
    for (const QString &c : {u"a"_qs, u"Z"_qs, u"7"_qs, u"é"_qs, u"e\u0301"_qs, u"Ａ"_qs, u"９"_qs, u"ẞ"_qs}) {
        EXPECT_TRUE(isLatinAlphanumeric(c)) << c.toStdString();
    }
    for (const QString &c : {u"あ"_qs, u"-"_qs, u" "_qs, u""_qs, u"α"_qs, u"。"_qs}) {
        EXPECT_FALSE(isLatinAlphanumeric(c)) << c.toStdString();
    }
    EXPECT_TRUE(isLatinWordCharacter(u"-"));
    EXPECT_TRUE(isLatinWordCharacter(u"'"));
    EXPECT_TRUE(isLatinWordCharacter(u"’"));

    EXPECT_TRUE(isInsideLatinWord(chars(u"iPhone"_qs), 1));
    EXPECT_TRUE(isInsideLatinWord(chars(u"don't"_qs), 3));
    EXPECT_TRUE(isInsideLatinWord(chars(u"don't"_qs), 4));
    EXPECT_TRUE(isInsideLatinWord(chars(u"e-mail"_qs), 1));
    EXPECT_TRUE(isInsideLatinWord(chars(u"e-mail"_qs), 2));
    EXPECT_FALSE(isInsideLatinWord(chars(u"たA"_qs), 1));
    EXPECT_FALSE(isInsideLatinWord(chars(u"iPhone"_qs), 0));
    EXPECT_FALSE(isInsideLatinWord(chars(u"iPhone"_qs), 6));
}

TEST(JapaneseSubtitleBreaking, ForbiddenBreaksKeepShortLatinPhrasesWhole)
{
    const QStringList newYork = chars(u"New York"_qs);
    EXPECT_TRUE(isForbiddenBreak(newYork, 3, 20));
    EXPECT_TRUE(isForbiddenBreak(newYork, 4, 20));
    EXPECT_FALSE(isForbiddenBreak(newYork, 3, 5));
    EXPECT_FALSE(isForbiddenBreak(newYork, 4, 5));
    EXPECT_TRUE(isForbiddenBreak(newYork, 2, 5)); // inside "New" whatever the limit
    // The phrase is measured between its first and last Latin characters: "New York" is 8.
    const QStringList embedded = chars(u"私はNew York に行く"_qs);
    EXPECT_TRUE(isForbiddenBreak(embedded, 5, 8));
    EXPECT_FALSE(isForbiddenBreak(embedded, 5, 7));
    // Japanese on either side, the ends of the text: allowed.
    EXPECT_FALSE(isForbiddenBreak(embedded, 2, 8));
    EXPECT_FALSE(isForbiddenBreak(embedded, 0, 8));
    EXPECT_FALSE(isForbiddenBreak(embedded, embedded.size(), 8));
    EXPECT_FALSE(isForbiddenBreak(chars(u"あ い"_qs), 1, 20));
}

TEST(JapaneseSubtitleBreaking, WordBoundariesFromTheTokenizer)
{
    const JapaneseWordBoundaries words = japaneseWordRanges(chars(u"今日は晴れです。"_qs));
    EXPECT_EQ(words.wordStartingAt(0), u"今日"_qs);
    EXPECT_EQ(words.wordStartingAt(2), u"は"_qs);
    EXPECT_EQ(words.wordEndingAt(3), u"は"_qs);
    EXPECT_EQ(words.wordStartingAt(5), u"です"_qs);
    EXPECT_EQ(words.wordEndingAt(7), u"です"_qs);
    EXPECT_TRUE(words.wordStartingAt(7).isEmpty()); // "。" is no word
    EXPECT_TRUE(words.isInnerOffset(1));
    EXPECT_TRUE(words.isInnerOffset(4));
    EXPECT_FALSE(words.isInnerOffset(2));
    EXPECT_FALSE(words.isInnerOffset(8));
    EXPECT_TRUE(japaneseWordRanges({}).isEmpty());

    // Offsets count characters, not UTF-16 units: "𠮷" takes two units, the decomposed "が" two code points.
    const JapaneseWordBoundaries wide = japaneseWordRanges(chars(u"𠮷野家でか\u3099んばる"_qs));
    EXPECT_FALSE(wide.isEmpty());
    for (qsizetype i = 0; i <= 8; ++i) {
        const QString word = wide.wordStartingAt(i);
        if (!word.isEmpty()) {
            EXPECT_LE(i + userCharacters(word).size(), 8);
        }
    }
    EXPECT_FALSE(wide.wordEndingAt(8).isEmpty());
}

TEST(JapaneseSubtitleBreaking, PenaltiesFromTheWordsAroundABreak)
{
    struct Case {
        const char16_t *previous; // word ending at the break, or null
        const char16_t *next;     // word starting at the break, or null
        bool inner;
        int penalty;
    };
    const Case cases[] = {
        {nullptr, nullptr, false, 0},
        {nullptr, nullptr, true, 500},
        {nullptr, u"は", false, 688},
        {nullptr, u"さん", false, 688},
        {nullptr, u"です", false, 688},
        {nullptr, u"天気", false, -12},
        {u"天気", nullptr, false, -12},
        {u"を", u"天気", false, -12 - 55},
        {u"です", u"天気", false, -12 - 35},
        {u"お", u"天気", false, -12 + 700},
        {u"お", nullptr, false, -12},      // a prefix costs only when a word follows
        {u"は", u"が", false, 688 - 55},
    };
    for (const Case &c : cases) {
        JapaneseWordBoundaries words(10);
        if (c.previous) {
            words.addWord(2, 5, QString::fromUtf16(c.previous));
        }
        if (c.next) {
            words.addWord(5, 7, QString::fromUtf16(c.next));
        }
        if (c.inner) {
            words.addWord(3, 8, u"長い言葉"_qs);
        }
        EXPECT_EQ(lineBreakPenalty(5, words), c.penalty)
            << (c.previous ? QString::fromUtf16(c.previous).toStdString() : "-") << " | "
            << (c.next ? QString::fromUtf16(c.next).toStdString() : "-");
    }
}

TEST(JapaneseSubtitleBreaking, BreakCostsFromDistanceAndCharacters)
{
    const JapaneseWordBoundaries none(12);
    struct Case {
        const char16_t *text;
        qsizetype i;
        qsizetype target;
        int cost;
    };
    const Case cases[] = {
        {u"あいうえお", 2, 2, 0},
        {u"あいうえお", 2, 4, 20},
        {u"あいうえお", 4, 1, 30},
        {u"あいっえお", 2, 2, 1000},  // before a small tsu
        {u"あいーえお", 2, 2, 1000},  // before the prolonged sound mark
        {u"あい、えお", 2, 2, 1000},  // before a comma
        {u"あ、うえお", 2, 2, -4},    // after a comma
        {u"あ。うえお", 2, 2, -6},    // after a full stop
        {u"あ うえお", 2, 2, -8},     // after a blank
        {u"あい うえ", 2, 2, -12},    // before a blank (the character before is not looked at)
        {u"あ。 うえ", 2, 2, -12},
        {u"あいう", 3, 3, 0},         // the end of the text
    };
    for (const Case &c : cases) {
        EXPECT_EQ(breakCost(chars(QString::fromUtf16(c.text)), c.i, c.target, none), c.cost)
            << QString::fromUtf16(c.text).toStdString() << " at " << c.i;
    }
    JapaneseWordBoundaries inner(6);
    inner.addWord(1, 4, u"いうえ"_qs);
    EXPECT_EQ(breakCost(chars(u"あいうえお"_qs), 2, 2, inner), 500);
}

TEST(JapaneseSubtitleBreaking, WordTablesHoldTheirEntries)
{
    EXPECT_EQ(particles().size(), 23);
    EXPECT_EQ(auxiliaries().size(), 17);
    EXPECT_EQ(suffixesAndCounters().size(), 28);
    EXPECT_EQ(prefixes().size(), 7);
    EXPECT_EQ(lineStartAvoidedWords().size(), 23 + 17 + 28);
    EXPECT_TRUE(lineStartAvoidedWords().contains(u"でも"_qs));
    EXPECT_FALSE(lineStartAvoidedWords().contains(u"お"_qs));
}

TEST(JapaneseSubtitleBreaking, EveryTableWordAndNoOtherIsPenalisedByItsTables)
{
    QSet<QString> words = lineStartAvoidedWords() + prefixes();
    // Words that begin like table words, or contain one, without being one.
    for (const char16_t *other : {u"はい", u"ますます", u"でもう", u"おお", u"から揚げ", u"ら", u"さ", u"日本", u"天気"})
        words.insert(QString::fromUtf16(other));
    for (const QString &word : std::as_const(words)) {
        int expectedAfter = -12; // the break after the word, before "天気"
        if (prefixes().contains(word))
            expectedAfter += 700;
        if (particles().contains(word))
            expectedAfter -= 55;
        else if (auxiliaries().contains(word))
            expectedAfter -= 35;
        const int expectedBefore = lineStartAvoidedWords().contains(word) ? 688 : -12;

        JapaneseWordBoundaries after(10);
        after.addWord(2, 5, word);
        after.addWord(5, 7, u"天気"_qs);
        EXPECT_EQ(lineBreakPenalty(5, after), expectedAfter) << word.toStdString();
        JapaneseWordBoundaries before(10);
        before.addWord(5, 7, word);
        EXPECT_EQ(lineBreakPenalty(5, before), expectedBefore) << word.toStdString();
    }
}
