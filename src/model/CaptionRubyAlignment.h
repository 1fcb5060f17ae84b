#pragma once

#include "CaptionOutputSnapshot.h"

#include <optional>

namespace voxlane {

// The reading of one recognised word, trimmed to its kanji core: the hiragana that the written
// and spoken forms share at either end (okurigana such as 食べる / たべる) are cut off, and a word
// whose core holds no CJK ideograph, or whose core reads as written, gives none. So does an empty
// form and a spoken form beginning with "_". The caller removes every "*" from the spoken form.
// Pure function, any thread.
std::optional<CaptionRubyToken> makeRubyToken(const QString &written, const QString &spoken);

// A katakana reading (as the morphological dictionary gives it) in hiragana: ァ…ヶ become ぁ…ゖ;
// the long-vowel mark and everything else stay. Pure function, any thread.
QString hiraganaReading(const QString &katakana);

} // namespace voxlane
