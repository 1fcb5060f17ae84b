/*
 * Checks two text conversions against fixed expected values: the fingerprint of a source text and
 * the RGB components of a hex colour string. The fingerprint cases pin the exact digest and its
 * equality across Unicode spellings of one text. The colour cases show that a wrong length gives
 * the fallback, while a bad digit still gives a colour.
 */
#include "model/ColorHex.h"
#include "model/TextFingerprint.h"

#include <gtest/gtest.h>

using namespace voxlane;

// Digests computed independently with sha256sum over the UTF-8 bytes.
TEST(TextFingerprint, EqualsSha256OfTheNfcUtf8TextWithItsPrefix)
{
    EXPECT_EQ(sourceTextFingerprint(QString()),
              QStringLiteral("sha256-nfc-v1:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    // が (U+304C), precomposed and as か + combining voiced sound mark (U+3099).
    const QString precomposed = QStringLiteral("\u304C");
    const QString decomposed = QStringLiteral("\u304B\u3099");
    ASSERT_NE(precomposed, decomposed);
    const QString expected =
        QStringLiteral("sha256-nfc-v1:e3b21956ce958d2599e4e122f5395b8bb776552bd4ceae0c6bec80e4f73a2905");
    EXPECT_EQ(sourceTextFingerprint(precomposed), expected);
    EXPECT_EQ(sourceTextFingerprint(decomposed), expected);
    // Normalising joins spellings of one character but trims nothing, so a trailing space gives
    // another fingerprint.
    EXPECT_NE(sourceTextFingerprint(precomposed + u' '), expected);
    EXPECT_EQ(sourceTextFingerprint(QStringLiteral("Cafe\u0301")),
              QStringLiteral("sha256-nfc-v1:73473dcc12b763085904a5279d048c4d5b3b008c46f1f32443b99de04aa83a14"));
    EXPECT_EQ(sourceTextFingerprint(QStringLiteral("がぎ ")),
              QStringLiteral("sha256-nfc-v1:dac5024e8cafb51020dbb277b151d134de523100edf263dbf1674e0a610be9ac"));
    // The prefix is 14 characters and the digest 64 hex digits: 14 + 64 = 78.
    EXPECT_EQ(sourceTextFingerprint(QStringLiteral("ABC")).size(), 78);
}

TEST(TextFingerprint, Sha256HexStringIsLowerCaseWithLeadingZeros)
{
    QByteArray digest(32, '\0');
    // 0x0A must print as two digits, and 0xFF, negative where char is signed, as ff without sign
    // extension.
    digest[0] = char(0x0A);
    digest[31] = char(0xFF);
    EXPECT_EQ(sha256HexString(digest),
              QStringLiteral("0a000000000000000000000000000000000000000000000000000000000000ff"));
}

TEST(ColorHex, SixCharactersGiveTheirColourOthersTheFallback)
{
    const RgbColor emerald{16 / 255.0, 185 / 255.0, 129 / 255.0, 1};
    const RgbColor fallback{0.18, 0.55, 0.95, 1};
    // Surrounding whitespace and a leading # do not count towards the six characters. Digits are
    // read up to the first that is not hex, and the number found is split into bytes: 12ABzz gives
    // 0x12AB, so red 0, green 0x12 = 18, blue 0xAB = 171.
    const struct {
        QString text;
        RgbColor colour;
    } cases[] = {
        {QStringLiteral("10B981"), emerald},
        {QStringLiteral("10b981"), emerald},
        {QStringLiteral("#10B981"), emerald},
        {QStringLiteral("  #10B981 \n"), emerald},
        {QStringLiteral("#FFF"), fallback},
        {QStringLiteral("10B981FF"), fallback},
        {QString(), fallback},
        {QStringLiteral("ghijkl"), RgbColor{0, 0, 0, 1}},
        {QStringLiteral("12ABzz"), RgbColor{0, 18 / 255.0, 171 / 255.0, 1}},
        {QStringLiteral("0x1234"), RgbColor{0, 18 / 255.0, 52 / 255.0, 1}},
        // Six user-perceived characters, one of them a letter with a combining mark.
        {QStringLiteral("12345e\u0301"), RgbColor{0x12 / 255.0, 0x34 / 255.0, 0x5e / 255.0, 1}},
    };
    for (const auto &c : cases) {
        const RgbColor colour = colorFromHex(c.text);
        EXPECT_DOUBLE_EQ(colour.red, c.colour.red) << c.text.toStdString();
        EXPECT_DOUBLE_EQ(colour.green, c.colour.green) << c.text.toStdString();
        EXPECT_DOUBLE_EQ(colour.blue, c.colour.blue) << c.text.toStdString();
        EXPECT_EQ(colour.opacity, 1);
    }
}
