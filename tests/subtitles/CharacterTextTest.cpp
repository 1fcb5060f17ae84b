// The cue builder's character ranges agree with the character rules they stand for: the cut into
// characters is the one userCharacters makes, each character's traits are the predicates'
// answers, the short cut for plain text holds for every unit it takes, and the quick filler test
// answers as the full one does.

#include "subtitles/CharacterText.h"

#include "QtPrinters.h"
#include "subtitles/JapaneseSubtitleBreaking.h"
#include "subtitles/SubtitleCueBuilder.h"
#include "subtitles/TextCharacters.h"

#include <QTextBoundaryFinder>

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::TranscriptExport;
using namespace Qt::StringLiterals;

namespace {

const QString kTexts[] = {
    u""_s,
    u"今日は晴れです。"_s,
    u"か\u3099き\u3099の発音"_s,            // decomposed sound marks join the kana before them
    u"ｶﾞｷﾞｸﾞ"_s,                           // half-width kana with their own sound marks
    u"😀👍🏽👨‍👩‍👧 🇯🇵"_s,                     // emoji, modifiers, joiners, a flag
    u"一行目\r\n二行目\n\r三"_s,
    u"e\u0301te\u0301 naïve"_s,
    u"Ω\u2126Å\u212B"_s,                     // signs that compose to other letters
    u"한국어 \u1100\u1161\u11A8"_s,          // Hangul, also as conjoining jamo
    u"ＡＢＣ　１２３、。「」…‥〜"_s,
    u"\u00A9\u200D\u00AE"_s,
    u"\u3005\u303B\u302A"_s,
};

std::vector<qsizetype> endsOf(const QStringList &characters)
{
    std::vector<qsizetype> ends;
    qsizetype at = 0;
    for (const QString &character : characters) {
        at += character.size();
        ends.push_back(at);
    }
    return ends;
}

} // namespace

TEST(CharacterText, CutsAsUserCharactersAndKnowsEachCharactersTraits)
{
    for (const QString &text : kTexts) {
        SCOPED_TRACE(text.toStdString());
        std::vector<qsizetype> ends;
        characterEnds(text, ends);
        const QStringList characters = userCharacters(text);
        EXPECT_EQ(ends, endsOf(characters));

        const CharacterText cut = CharacterText::fromCharacters(characters);
        ASSERT_EQ(cut.size(), characters.size());
        EXPECT_EQ(cut.text(0, cut.size()), text);
        for (qsizetype k = 0; k < cut.size(); ++k) {
            const QString &c = characters[k];
            EXPECT_EQ(cut.at(k), c);
            EXPECT_EQ(cut.has(k, whiteSpaceTrait), isWhiteSpaceCharacter(c)) << k;
            EXPECT_EQ(cut.has(k, noLineStartTrait), isNoLineStartCharacter(c)) << k;
            EXPECT_EQ(cut.has(k, sentenceEndTrait), isSentenceEndCharacter(c)) << k;
            EXPECT_EQ(cut.has(k, clausePunctuationTrait), isClausePunctuation(c)) << k;
            EXPECT_EQ(cut.has(k, latinWordTrait), isLatinWordCharacter(c)) << k;
            EXPECT_EQ(cut.has(k, cueEndCloserTrait), isCueEndCloser(c)) << k;
        }
        // Appending a range of another text keeps its cut; a span sees its own characters.
        CharacterText copy;
        copy.append(u"x");
        copy.append(cut, 0, cut.size());
        ASSERT_EQ(copy.size(), cut.size() + 1);
        const CharacterSpan span = CharacterSpan(copy).mid(1, copy.size());
        for (qsizetype k = 0; k < span.size(); ++k)
            EXPECT_EQ(span.at(k), characters[k]);
        EXPECT_EQ(span.text(), text);
    }
}

// The traits of every single unit, worked out once for all of them, are the predicates' answers.
TEST(CharacterText, EverySingleUnitHasThePredicatesTraits)
{
    for (char32_t unit = 0; unit < 0x10000; ++unit) {
        const QChar c{char16_t(unit)};
        const QStringView character(&c, 1);
        quint16 expected = 0;
        if (isWhiteSpaceCharacter(character))
            expected |= whiteSpaceTrait;
        if (isNoLineStartCharacter(character))
            expected |= noLineStartTrait;
        if (isSentenceEndCharacter(character))
            expected |= sentenceEndTrait;
        if (character == u".")
            expected |= fullStopTrait;
        if (isClausePunctuation(character))
            expected |= clausePunctuationTrait;
        if (isLatinWordCharacter(character))
            expected |= latinWordTrait;
        if (character == u"。")
            expected |= holdsIdeographicStopTrait;
        if (isSentenceCloser(character))
            expected |= closersOnlyTrait;
        if (isCueEndCloser(character))
            expected |= cueEndCloserTrait;
        ASSERT_EQ(characterTraits(character), expected) << "U+" << std::hex << unsigned(unit);
    }
}

// Every unit the short cut reads as a character of its own: alone it is unchanged by
// composition, and in a text of such units the boundary finder cuts at every unit and the
// composed form is the text itself (checked over all of them, in runs that put each beside
// many different neighbours).
TEST(CharacterText, PlainUnitsStandAloneAndAreComposedAlready)
{
    QString all;
    for (char32_t unit = 1; unit < 0x10000; ++unit) {
        const QChar c{char16_t(unit)};
        if (isMadeOfStandAloneUnits(QStringView(&c, 1)))
            all += c;
    }
    ASSERT_GT(all.size(), 20000);
    for (const qsizetype stride : {1, 7, 131}) {
        QString text;
        for (qsizetype k = 0; k < all.size(); ++k)
            text += all[(k * stride) % all.size()];
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
        qsizetype expected = 0;
        while (finder.toNextBoundary() != -1) {
            ASSERT_EQ(finder.position(), ++expected) << "a cluster of two units at " << expected << " (stride " << stride << ")";
        }
        EXPECT_EQ(text.normalized(QString::NormalizationForm_C), text) << "stride " << stride;
    }
}

TEST(CharacterText, QuickFillerTestAgreesWithTheFullOne)
{
    const struct {
        QString text;
        bool filler;
    } cases[] = {
        {u"はい"_s, true},        {u"はい。"_s, true},      {u" えーと、"_s, true},  {u"あのー！？"_s, true},
        {u"はいはい"_s, false},   {u"はいそうです"_s, false}, {u"い"_s, false},        {u""_s, false},
        {u"えっと\n"_s, true},    {u"ＨＩ"_s, false},       {u"は\u3099い"_s, false}, // "ばい" once composed
        {u"😀はい"_s, false},     {u"うん…"_s, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isBackchannelCue(c.text), c.filler) << c.text.toStdString();
}
