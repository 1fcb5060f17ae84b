#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

namespace voxlane {

// Subtitles count user-perceived characters (grapheme clusters): "が" written with a combining
// sound mark, a flag or an emoji sequence is one character, however many UTF-16 units it takes.

// The characters of a text in order; the empty text gives none. Pure, any thread.
QStringList userCharacters(const QString &text);

// A character that is white space: every code point of it has the Unicode White_Space property
// (so "\r\n" and U+3000 count, an empty string does not).
bool isWhiteSpaceCharacter(QStringView character);

} // namespace voxlane
