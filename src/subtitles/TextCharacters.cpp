#include "subtitles/TextCharacters.h"

#include <QHash>
#include <QTextBoundaryFinder>

namespace voxlane {

namespace {

// Most characters are one UTF-16 unit. Each thread keeps one shared string per such character it
// has met, so that cutting long texts into characters does not allocate a string per character.
QString singleUnitString(char16_t unit)
{
    thread_local QHash<char16_t, QString> strings;
    auto found = strings.constFind(unit);
    if (found != strings.constEnd())
        return *found;
    if (strings.size() >= 8192)
        strings.clear(); // bounded: a text of rare characters does not grow it without end
    return *strings.insert(unit, QString(QChar(unit)));
}

} // namespace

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
        characters.append(end - start == 1 ? singleUnitString(text.at(start).unicode()) : text.mid(start, end - start));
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
