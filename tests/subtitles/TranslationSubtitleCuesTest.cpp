#include "subtitles/TranslationSubtitleCues.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <limits>

#include <QRegularExpression>

using namespace voxlane;
using namespace voxlane::TranscriptExport;
using namespace Qt::StringLiterals;

namespace {

QString words(int count, const QString &stem = u"word"_s)
{
    QStringList list;
    for (int k = 1; k <= count; ++k) {
        list << stem + QString::number(k);
    }
    return list.join(u' ');
}

int wordCount(const QString &text)
{
    return int(text.split(QRegularExpression(u"\\s+"_s), Qt::SkipEmptyParts).size());
}

} // namespace

TEST(TranslationSubtitleCues, LanguageCodesChooseCharacterOrWordUnits)
{
    for (const char *code : {"ja", "ko", "zh", "zh_TW", " ZH-Hant ", "zh-HK", "zh-sg", "zh-mo", "zh-cn", "zh-Hans"}) {
        EXPECT_TRUE(usesCharacterUnits(QString::fromLatin1(code))) << code;
    }
    for (const char *code : {"en-US", "en", "de", "", "zh-xx", "jap"}) {
        EXPECT_FALSE(usesCharacterUnits(QString::fromLatin1(code))) << code;
    }
    EXPECT_FALSE(usesCharacterUnits(std::nullopt));
}

TEST(TranslationSubtitleCues, CharacterAndWordUnitsRememberTheBlanksBeforeThem)
{
    using U = std::vector<TranslationUnit>;
    EXPECT_EQ(characterUnits(u" 你 好\n吗 "_s), (U{{u"你"_s, true, false}, {u"好"_s, true, false}, {u"吗"_s, true, true}}));
    EXPECT_EQ(wordUnits(u"Hello,  world\r\nagain"_s),
              (U{{u"Hello,"_s, false, false}, {u"world"_s, true, false}, {u"again"_s, true, true}}));
    // A run is cut after "。" and its closing characters; the unit after the cut has no blank before it.
    EXPECT_EQ(wordUnits(u"A。B"_s), (U{{u"A。"_s, false, false}, {u"B"_s, false, false}}));
    EXPECT_EQ(wordUnits(u"A。」)B"_s), (U{{u"A。」)"_s, false, false}, {u"B"_s, false, false}}));
    EXPECT_TRUE(wordUnits(u"  \n "_s).empty());
}

TEST(TranslationSubtitleCues, BoundaryPriorities)
{
    const std::vector<TranslationUnit> units = wordUnits(u"one, two. three four\nfive"_s);
    // units: "one," "two." "three" "four" "five"(new line)
    EXPECT_EQ(translationBoundaryPriority(units, 0), 0);
    EXPECT_EQ(translationBoundaryPriority(units, 1), 2);
    EXPECT_EQ(translationBoundaryPriority(units, 2), 3);
    EXPECT_EQ(translationBoundaryPriority(units, 3), 1);
    EXPECT_EQ(translationBoundaryPriority(units, 4), 4);
    EXPECT_EQ(translationBoundaryPriority(units, 5), 0);
    EXPECT_EQ(translationBoundaryPriority(units, 6), 0);
    EXPECT_EQ(translationBoundaryPriority(characterUnits(u"你好"_s), 1), 0);
}

TEST(TranslationSubtitleCues, AShortEnglishSentenceIsOneLine)
{
    for (qint64 end : {0, 100, 10000}) {
        const auto cues = translationTextCues(u"Hello world. How are you?"_s, 0, end, u"en"_s);
        ASSERT_EQ(cues.size(), 1u);
        EXPECT_EQ(cues[0].text, u"Hello world. How are you?"_s);
        EXPECT_EQ(cues[0].startMilliseconds, 0);
        EXPECT_EQ(cues[0].endMilliseconds, end);
    }
}

TEST(TranslationSubtitleCues, TwentyWordsBecomeTwoCuesCutAtTheBestPlace)
{
    struct Case {
        QString text;
        int firstWords; // words in the first cue
    };
    QStringList w = words(20).split(u' ');
    QStringList withStop = w;
    withStop[8] += u'.'; // after word 9: inside the 8...12 window
    QStringList withComma = w;
    withComma[10] += u',';
    QStringList stopOutside = w;
    stopOutside[4] += u'.'; // after word 5: outside the window, ignored
    const Case cases[] = {
        {w.join(u' '), 10},
        {withStop.join(u' '), 9},
        {withComma.join(u' '), 11},
        {stopOutside.join(u' '), 10},
    };
    for (const Case &c : cases) {
        const auto cues = translationTextCues(c.text, 0, 10000, u"en-US"_s);
        ASSERT_EQ(cues.size(), 2u) << c.text.toStdString();
        EXPECT_EQ(wordCount(cues[0].text), c.firstWords) << c.text.toStdString();
        EXPECT_EQ(wordCount(cues[1].text), 20 - c.firstWords);
        EXPECT_EQ(cues[0].startMilliseconds, 0);
        EXPECT_EQ(cues[0].endMilliseconds, c.firstWords * 10000 / 20);
        EXPECT_EQ(cues[1].startMilliseconds, c.firstWords * 10000 / 20);
        EXPECT_EQ(cues[1].endMilliseconds, 10000);
        // Both hold more than six words: two lines each, joined by single blanks.
        EXPECT_EQ(cues[0].text.count(u'\n'), 1);
        EXPECT_FALSE(cues[0].text.contains(u"  "_s));
    }
}

TEST(TranslationSubtitleCues, ShortDurationsNeedMoreUnitsPerCue)
{
    // 800 ms x 20 / 3000 rounds up to 6 words at least; still two cues.
    const auto cues = translationTextCues(words(20), 0, 3000, std::nullopt);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_GE(wordCount(cues[0].text), 6);
    EXPECT_GE(wordCount(cues[1].text), 6);
    // Six words over 1000 ms cannot make two cues of 800 ms.
    EXPECT_EQ(translationTextCues(words(6), 0, 1000, std::nullopt).size(), 1u);
    // Five Japanese characters over 500 ms: one cue, however short.
    const auto ja = translationTextCues(u"こんにちは"_s, 0, 500, u"ja"_s);
    ASSERT_EQ(ja.size(), 1u);
    EXPECT_EQ(ja[0].text, u"こんにちは"_s);
}

TEST(TranslationSubtitleCues, LongCuesGetTwoLinesNearTheMiddle)
{
    EXPECT_EQ(translationTextCues(u"一二三四五六七八九十一二"_s, 0, 10000, u"zh"_s)[0].text, u"一二三四五六七八九十一二"_s);
    EXPECT_EQ(translationTextCues(u"一二三四五六七八九十一二三"_s, 0, 10000, u"zh"_s)[0].text,
              u"一二三四五六\n七八九十一二三"_s);
    // The split prefers a comma near the middle.
    EXPECT_EQ(translationTextCues(u"一二三四、五六七八九十一二三"_s, 0, 10000, u"zh-Hant"_s)[0].text,
              u"一二三四、\n五六七八九十一二三"_s);
    // Character units keep the blanks that stood between them.
    EXPECT_EQ(translationTextCues(u"한국어 자막 테스트입니다 좋아요"_s, 0, 10000, u"ko"_s)[0].text,
              u"한국어 자막\n테스트입니다 좋아요"_s);
    EXPECT_EQ(translationTextCues(words(6), 0, 10000, u"en"_s)[0].text, words(6));
    EXPECT_EQ(translationTextCues(words(7), 0, 10000, u"en"_s)[0].text.count(u'\n'), 1);
}

TEST(TranslationSubtitleCues, SentencesEndAtTheJapaneseFullStop)
{
    const auto cues = translationTextCues(u"A。B"_s, 0, 1000, u"en"_s);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0], (SubtitleCue{0, 500, u"A。"_s}));
    EXPECT_EQ(cues[1], (SubtitleCue{500, 1000, u"B"_s}));
    // Japanese: the characters of each sentence share its time by position.
    const auto ja = translationTextCues(u"はい。そうです。"_s, 1000, 9000, u"ja"_s);
    ASSERT_EQ(ja.size(), 2u);
    EXPECT_EQ(ja[0], (SubtitleCue{1000, 4000, u"はい。"_s}));
    EXPECT_EQ(ja[1], (SubtitleCue{4000, 9000, u"そうです。"_s}));
}

TEST(TranslationSubtitleCues, OddTimesAndEmptyText)
{
    const auto negative = translationTextCues(u"Hello there"_s, -500, 1000, u"en"_s);
    ASSERT_EQ(negative.size(), 1u);
    EXPECT_EQ(negative[0].startMilliseconds, 0);
    EXPECT_EQ(negative[0].endMilliseconds, 1000);
    const auto backwards = translationTextCues(u"A。B"_s, 2000, 1000, u"en"_s);
    ASSERT_EQ(backwards.size(), 2u);
    for (const SubtitleCue &cue : backwards) {
        EXPECT_EQ(cue.startMilliseconds, 2000);
        EXPECT_EQ(cue.endMilliseconds, 2000);
    }
    EXPECT_TRUE(translationTextCues(u" \r\n "_s, 0, 1000, u"en"_s).empty());
    EXPECT_TRUE(distributeTranslationCues({}, true, 0, 1000).empty());

    // Times at the far end of the range (a damaged document): the cues share the span in order,
    // the last one ending at its end.
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    for (const qint64 start : {qint64(0), max / 2, max - 3}) {
        const auto far = translationTextCues(words(20) + u"。"_s + words(20), start, max, u"en"_s);
        ASSERT_GE(far.size(), 2u) << start;
        qint64 previousEnd = start;
        for (const SubtitleCue &cue : far) {
            EXPECT_GE(cue.startMilliseconds, previousEnd) << start;
            EXPECT_LE(cue.startMilliseconds, cue.endMilliseconds) << start;
            previousEnd = cue.endMilliseconds;
        }
        EXPECT_EQ(far.back().endMilliseconds, max) << start;
    }
}
