#include "subtitles/TextCharacters.h"

#include <QTextBoundaryFinder>

namespace voxlane {

QStringList userCharacters(const QString &text)
{
    QStringList characters;
    if (text.isEmpty()) {
        return characters;
    }
    characters.reserve(text.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        characters.append(text.mid(start, end - start));
        start = end;
    }
    return characters;
}

bool isWhiteSpaceCharacter(QStringView character)
{
    if (character.isEmpty()) {
        return false;
    }
    // No code point outside the BMP is white space, so a surrogate already answers no.
    for (QChar unit : character) {
        if (!unit.isSpace()) {
            return false;
        }
    }
    return true;
}

} // namespace voxlane
