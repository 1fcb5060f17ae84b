/*
 * Runs Japanese texts through the tokenizer with an installed dictionary and compares the tokens'
 * surfaces, offsets, word classes and readings with known answers. Most tests use one shared
 * instance, reached through tokenizer(), so what it keeps between calls is exercised from test to
 * test; one test calls it from several threads at once. The loading tests make further tokenizers
 * with load(), one of them from a folder that must be refused.
 */
#include "platform/JapaneseTokenizer.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <atomic>
#include <thread>

using voxlane::JapaneseToken;
using voxlane::JapaneseTokenizer;

namespace {

// A missing dictionary aborts the whole run after its reason is recorded, because there is no
// object to return a reference to. The first star opens the result, the second follows the pointer
// in it.
const JapaneseTokenizer &tokenizer()
{
    const auto shared = JapaneseTokenizer::shared();
    if (!shared) {
        ADD_FAILURE() << "no dictionary: " << shared.error().toStdString();
        std::abort();
    }
    return **shared;
}

QStringList surfaces(const std::vector<JapaneseToken> &tokens)
{
    QStringList out;
    for (const JapaneseToken &token : tokens) {
        out << token.surface;
    }
    return out;
}

} // namespace

TEST(JapaneseTokenizer, SplitsASentenceIntoMorphemesWithPartsOfSpeechAndReadings)
{
    const auto tokens = tokenizer().tokenize(QStringLiteral("今日は晴れです。"));
    // Asserted rather than expected, since the checks below index up to the fifth token.
    ASSERT_EQ(surfaces(tokens), (QStringList{"今日", "は", "晴れ", "です", "。"}));
    EXPECT_EQ(tokens[0].partOfSpeech, QStringLiteral("名詞"));
    EXPECT_EQ(tokens[0].reading, QStringLiteral("キョウ"));
    EXPECT_EQ(tokens[1].partOfSpeech, QStringLiteral("助詞"));
    EXPECT_EQ(tokens[1].partOfSpeechDetails, QStringList{QStringLiteral("係助詞")});
    EXPECT_EQ(tokens[1].reading, QStringLiteral("ハ"));
    // The topic particle is written ハ but spoken ワ, which shows that reading and pronunciation are
    // separate fields.
    EXPECT_EQ(tokens[1].pronunciation, QStringLiteral("ワ"));
    EXPECT_EQ(tokens[3].partOfSpeech, QStringLiteral("助動詞"));
    EXPECT_EQ(tokens[4].partOfSpeech, QStringLiteral("記号"));
    for (const JapaneseToken &token : tokens) {
        EXPECT_TRUE(token.isKnownWord) << token.surface.toStdString();
    }
}

TEST(JapaneseTokenizer, InflectedWordsCarryTheirDictionaryForm)
{
    const auto tokens = tokenizer().tokenize(QStringLiteral("走った"));
    ASSERT_EQ(surfaces(tokens), (QStringList{"走っ", "た"}));
    EXPECT_EQ(tokens[0].baseForm, QStringLiteral("走る"));
    // The reading follows the inflected surface 走っ, while the base form gives the dictionary entry
    // 走る.
    EXPECT_EQ(tokens[0].reading, QStringLiteral("ハシッ"));
}

TEST(JapaneseTokenizer, OffsetsCountUtf16UnitsAndSkipWhiteSpace)
{
    // "𠮷" is one code point outside the BMP (two UTF-16 units); the blanks belong to no token.
    const QString text = QStringLiteral("  𠮷野家で iPhone\u3000を買う");
    const auto tokens = tokenizer().tokenize(text);
    ASSERT_FALSE(tokens.empty());
    // Tokens must come in order without overlap; gaps are allowed, because blanks belong to no
    // token.
    qsizetype previousEnd = 0;
    for (const JapaneseToken &token : tokens) {
        EXPECT_GE(token.offset, previousEnd);
        EXPECT_EQ(text.mid(token.offset, token.length), token.surface);
        EXPECT_FALSE(token.surface.trimmed().isEmpty());
        previousEnd = token.offset + token.length;
    }
    EXPECT_EQ(tokens.front().offset, 2);
    const auto iphone = std::find_if(tokens.begin(), tokens.end(),
                                     [](const JapaneseToken &t) { return t.surface == QStringLiteral("iPhone"); });
    ASSERT_NE(iphone, tokens.end());
    // The expected offset is 8: two blanks, two units for 𠮷, three more characters and a blank.
    // Counting code points would give 7.
    EXPECT_EQ(iphone->offset, text.indexOf(QStringLiteral("iPhone")));
    // The last token must reach the end of the text, so nothing is dropped there.
    EXPECT_EQ(tokens.back().surface + QString(), text.mid(tokens.back().offset));
}

TEST(JapaneseTokenizer, SegmentsAreTheRangesOfTheTokens)
{
    // Also into one kept list, text after text: nothing of the text before stays in it.
    std::vector<voxlane::JapaneseSegment> kept;
    // The empty and the blank-only text expect an empty list, so the kept list has to shrink to
    // nothing and then grow again.
    for (const QString &text : {QStringLiteral("  𠮷野家で iPhone\u3000を買う"), QStringLiteral("今日は晴れです。"),
                               QString(), QStringLiteral("\u3000 \n"), QStringLiteral("猫")}) {
        std::vector<voxlane::JapaneseSegment> expected;
        for (const JapaneseToken &token : tokenizer().tokenize(text))
            expected.push_back({token.offset, token.length});
        EXPECT_EQ(tokenizer().segment(text), expected) << text.toStdString();
        tokenizer().segment(text, kept);
        EXPECT_EQ(kept, expected) << text.toStdString();
    }
}

TEST(JapaneseTokenizer, ATextReadsTheSameAfterLongerAndOddTextsOnTheSameThread)
{
    // The encoding buffers live on from call to call: nothing of an earlier, longer text may
    // show in a later one, also once buffers grown for a very long text have been let go.
    const QString shortText = QStringLiteral("猫が寝ている。");
    const auto alone = tokenizer().tokenize(shortText);
    // Mixes a surrogate pair, a wide blank, a NUL and half-width katakana, whose encoded lengths
    // differ from their UTF-16 lengths.
    const QString longer = QStringLiteral("𠮷野家で iPhone\u3000を買う") + QChar(0) + QStringLiteral("ｶﾀｶﾅと漢字の長い文です。");
    const QString huge = QStringLiteral("東京都に住んでいる友達と会議をしました。").repeated(2000);
    // The longer text comes again after the huge one, so the short text is also read once the
    // buffers have been through their largest size.
    for (const QString &before : {longer, huge, longer}) {
        ASSERT_FALSE(tokenizer().segment(before).empty());
        EXPECT_EQ(tokenizer().tokenize(shortText), alone) << "after " << before.left(20).toStdString();
    }
    // The first 20 units are exactly one sentence with its full stop, so 2,000 repeats, 40,000
    // units, must give 2,000 times its segments.
    EXPECT_EQ(tokenizer().segment(huge).size(), 2000 * tokenizer().segment(huge.left(20)).size());
}

TEST(JapaneseTokenizer, UnknownWordsHaveNoReading)
{
    const auto tokens = tokenizer().tokenize(QStringLiteral("ズィンガロフ"));
    ASSERT_FALSE(tokens.empty());
    // Without this flag the test would pass unchecked if the dictionary knew every part of the
    // word.
    bool sawUnknown = false;
    for (const JapaneseToken &token : tokens) {
        if (!token.isKnownWord) {
            sawUnknown = true;
            EXPECT_TRUE(token.reading.isEmpty());
            // With no dictionary entry to give a base form, the surface stands in for it.
            EXPECT_EQ(token.baseForm, token.surface);
        }
    }
    EXPECT_TRUE(sawUnknown);
}

TEST(JapaneseTokenizer, OddInputGivesNoTokensOrKeepsOffsetsRight)
{
    EXPECT_TRUE(tokenizer().tokenize(QString()).empty());
    EXPECT_TRUE(tokenizer().tokenize(QStringLiteral(" \n\t")).empty());
    // A lone surrogate and a NUL in the middle: nothing is lost after them.
    QString text = QStringLiteral("あ") + QChar(0xD800) + QStringLiteral("猫") + QChar(0) + QStringLiteral("犬");
    const auto tokens = tokenizer().tokenize(text);
    ASSERT_FALSE(tokens.empty());
    EXPECT_EQ(tokens.back().surface, QStringLiteral("犬"));
    // Each of the five characters is one UTF-16 unit, so the last starts at 4 only if the
    // surrogate and the NUL are both counted.
    EXPECT_EQ(tokens.back().offset, 4);
}

TEST(JapaneseTokenizer, SharedInstanceServesManyThreadsAtOnce)
{
    // The instance exists before the threads start, so they test tokenizing at the same time, not
    // a first load at the same time.
    const JapaneseTokenizer *first = &tokenizer();
    EXPECT_EQ(JapaneseTokenizer::shared().value(), first);
    const QString text = QStringLiteral("東京都に住んでいる友達と会議をしました。");
    const auto expected = surfaces(first->tokenize(text));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int k = 0; k < 200; ++k) {
                if (surfaces(JapaneseTokenizer::shared().value()->tokenize(text)) != expected) {
                    // Threads only count mismatches; the one check is made after all are joined,
                    // which also keeps the captured locals alive long enough.
                    ++mismatches;
                }
            }
        });
    }
    for (auto &thread : threads) {
        thread.join();
    }
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(JapaneseTokenizer, LoadsTheIpaDictionaryOrTheSystemDefault)
{
    EXPECT_EQ(tokenizer().dictionaryFolder(), QStringLiteral("/var/lib/mecab/dic/ipadic-utf8"));
    // An empty folder name must still find a dictionary by itself and give a working tokenizer.
    const auto fromMecabrc = JapaneseTokenizer::load(QString());
    ASSERT_TRUE(fromMecabrc) << fromMecabrc.error().toStdString();
    EXPECT_FALSE((*fromMecabrc)->tokenize(QStringLiteral("日本語")).empty());
}

TEST(JapaneseTokenizer, LoadingAFolderWithoutDictionaryFailsWithAReason)
{
    QTemporaryDir empty;
    const auto loaded = JapaneseTokenizer::load(empty.path());
    ASSERT_FALSE(loaded);
    // The reason has to name the folder, so that a wrong setting can be recognised from the
    // message.
    EXPECT_TRUE(loaded.error().contains(empty.path()));
}
