// Readings trimmed to the kanji core of a word, and katakana readings turned into hiragana.

#include "model/CaptionRubyAlignment.h"

#include <gtest/gtest.h>

namespace voxlane {
namespace {

struct RubyCase {
    const char *written;
    const char *spoken;
    const char *expectedWritten; // nullptr: no token
    const char *expectedSpoken;
};

TEST(CaptionRubyAlignmentTest, SharedKanaAtEitherEndIsCutAndWordsWithoutKanjiGiveNone)
{
    const RubyCase cases[] = {
        {"食べる", "たべる", "食", "た"},
        {"お茶", "おちゃ", "茶", "ちゃ"},
        {"引き出し", "ひきだし", "引き出", "ひきだ"},     // only the outer kana are shared
        {"東京", "とうきょう", "東京", "とうきょう"},
        {"ひらがな", "ひらがな", nullptr, nullptr},       // nothing left of the written form
        {"東京", "_とうきょう", nullptr, nullptr},        // a reading the service marks as none
        {"ABC", "えーびーしー", nullptr, nullptr},        // no ideograph in the core
        {"カメラ", "かめら", nullptr, nullptr},           // katakana is not shared kana: no ideograph
        {"", "た", nullptr, nullptr},
        {"食", "", nullptr, nullptr},
        {"食べる", "べる", nullptr, nullptr},             // the reading runs out before the core
        {"〆切", "しめきり", "〆切", "しめきり"},         // one ideograph in the core is enough
    };
    for (const RubyCase &c : cases) {
        SCOPED_TRACE(std::string(c.written) + " / " + c.spoken);
        const auto token = makeRubyToken(QString::fromUtf8(c.written), QString::fromUtf8(c.spoken));
        if (!c.expectedWritten) {
            EXPECT_FALSE(token.has_value()) << token->written.toStdString() << " " << token->spoken.toStdString();
            continue;
        }
        ASSERT_TRUE(token.has_value());
        EXPECT_EQ(token->written, QString::fromUtf8(c.expectedWritten));
        EXPECT_EQ(token->spoken, QString::fromUtf8(c.expectedSpoken));
    }
}

TEST(CaptionRubyAlignmentTest, KatakanaReadingsBecomeHiraganaAndTheLongVowelMarkStays)
{
    EXPECT_EQ(hiraganaReading(QStringLiteral("トウキョウ")), QStringLiteral("とうきょう"));
    EXPECT_EQ(hiraganaReading(QStringLiteral("ラーメン")), QStringLiteral("らーめん"));
    EXPECT_EQ(hiraganaReading(QStringLiteral("ヴァ")), QStringLiteral("ゔぁ"));
    EXPECT_EQ(hiraganaReading(QStringLiteral("ABC・")), QStringLiteral("ABC・"));
}

} // namespace
} // namespace voxlane
