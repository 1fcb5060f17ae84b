/*
 * Cuts a word and its reading down to the part that needs a reading above it. makeRubyToken splits
 * both into grapheme clusters, strips the hiragana they share at the front and then at the back,
 * and yields nothing unless an ideograph remains; hiraganaReading separately turns katakana into
 * hiragana.
 */
#include "CaptionRubyAlignment.h"

#include "GraphemeClusters.h"

namespace voxlane {

namespace {

// A character counts as kana here only when every code point of it is hiragana.
bool isHiraganaCharacter(const QString &character)
{
    if (character.isEmpty())
        return false;
    for (const char32_t codePoint : character.toUcs4()) {
        if (codePoint < 0x3041 || codePoint > 0x309F)
            return false;
    }
    return true;
}

bool containsIdeograph(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        if ((c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF))
            return true;
    }
    return false;
}

} // namespace

std::optional<CaptionRubyToken> makeRubyToken(const QString &written, const QString &spoken)
{
    if (written.isEmpty() || spoken.isEmpty() || spoken.startsWith(QLatin1Char('_')))
        return std::nullopt;
    const QStringList w = graphemeClusters(written);
    const QStringList s = graphemeClusters(spoken);

    // The shared head.
    qsizetype i = 0;
    // w[i] stays in range because reaching the end of w returns at once; a reading used up first
    // is caught below by i >= e.
    while (i < s.size()) {
        if (w[i] != s[i] || !isHiraganaCharacter(w[i]))
            break;
        ++i;
        if (i == w.size())
            return std::nullopt; // the written form is all shared kana
    }

    // The shared tail.
    qsizetype d = w.size();
    qsizetype e = s.size();
    // For 食べる read たべる, る and べ match, d and e drop from 3 to 1, and 食 against た ends the loop,
    // leaving 食 with た. Keeping d above i stops the tail from eating into the head.
    for (;;) {
        if (i >= e)
            return std::nullopt;
        if (w[d - 1] != s[e - 1] || !isHiraganaCharacter(w[d - 1]))
            break;
        if (i < d - 1) {
            --d;
            --e;
        } else {
            return std::nullopt;
        }
    }

    CaptionRubyToken token;
    token.written = w.mid(i, d - i).join(QString());
    token.spoken = s.mid(i, e - i).join(QString());
    if (token.written == token.spoken || !containsIdeograph(token.written))
        return std::nullopt;
    return token;
}

QString hiraganaReading(const QString &katakana)
{
    QString result = katakana;
    // These katakana lie 0x60 above their hiragana, so ア U+30A2 becomes あ U+3042; the long mark
    // U+30FC is outside the range and stays.
    for (QChar &c : result) {
        const char16_t u = c.unicode();
        if (u >= 0x30A1 && u <= 0x30F6)
            c = QChar(char16_t(u - 0x60));
    }
    return result;
}

} // namespace voxlane
