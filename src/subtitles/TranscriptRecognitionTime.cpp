/*
 * Turns a caret position in an item's text into the moment where playback should start. The item's
 * timed characters, taken from its subtitle timing or else from its recognition tokens, are
 * aligned to the given text, so that each character of the aligned list carries a start, an end
 * and possibly a source. The caret is then mapped to a character by adding up UTF-16 lengths, and
 * that character supplies the time. Every check that fails ends the search with no result.
 */
#include "TranscriptRecognitionTime.h"

#include "SubtitleTimingMap.h"

#include "model/GraphemeClusters.h"

#include <algorithm>

namespace voxlane {

namespace {

// How far (in characters) recognised timing may lie from the caret.
constexpr qsizetype caretWindowCharacters = 16;
// Playback starts this much before the character.
constexpr qint64 playbackLeadMilliseconds = 1000;

// A token whose own times lie inside the item and can time its characters.
bool hasUsableToken(const TranscriptItem &item)
{
    if (!item.acp)
        return false;
    // One token that passes is enough; tokens without times, without written text, of zero length
    // or reaching outside the item do not count.
    return std::any_of(item.acp->tokens.cbegin(), item.acp->tokens.cend(), [&](const ACPRecognitionToken &token) {
        return token.startMilliseconds && token.endMilliseconds && !token.written.isEmpty()
            && *token.startMilliseconds >= item.startMilliseconds && *token.endMilliseconds <= item.endMilliseconds
            && *token.startMilliseconds < *token.endMilliseconds;
    });
}

} // namespace

std::optional<qint64> recognitionTime(const TranscriptItem &item, std::optional<qsizetype> utf16Offset,
                                      const std::optional<QString> &text)
{
    if (item.translationSource || item.startMilliseconds >= item.endMilliseconds || !text || !utf16Offset)
        return std::nullopt;
    const qsizetype offset = *utf16Offset;
    if (offset < 0 || offset > text->size())
        return std::nullopt;

    SubtitleTimingMap map;
    // Subtitle timing takes precedence: when it is present the tokens are not consulted, even if
    // it yields no characters.
    if (item.subtitleTiming)
        map = subtitle_timing::current(item);
    else if (hasUsableToken(item))
        map = subtitle_timing::source(item);
    else
        return std::nullopt;
    const QList<SubtitleTimedCharacter> characters =
        subtitle_timing::aligned(map.characters, map.boundaries, *text, item.startMilliseconds, item.endMilliseconds)
            .characters;
    if (characters.isEmpty())
        return std::nullopt;

    // The character whose code units hold the offset; none when the offset is the text's end.
    qsizetype atCaret = characters.size();
    qsizetype position = 0;
    for (qsizetype i = 0; i < characters.size(); ++i) {
        // Lengths are in UTF-16 units, so an offset inside a surrogate pair still finds its
        // character: in "a😀b" offsets 1 and 2 both give index 1.
        const qsizetype length = characters.at(i).text.size();
        if (offset >= position && offset < position + length) {
            atCaret = i;
            break;
        }
        position += length;
    }

    qsizetype found = -1;
    qint64 time = 0;
    for (qsizetype i = atCaret; i < characters.size(); ++i) {
        if (!isBlankText(characters.at(i).text)) {
            found = i;
            time = characters.at(i).startMilliseconds;
            break;
        }
    }
    // Reached at the end of the text or when only blanks follow the caret. Index 0 is the default
    // and is not tested; if it is blank too, the check for recognised characters below rejects the
    // result.
    if (found < 0) {
        found = 0;
        for (qsizetype i = characters.size() - 1; i >= 1; --i) {
            if (!isBlankText(characters.at(i).text)) {
                found = i;
                break;
            }
        }
        time = characters.at(found).endMilliseconds;
    }

    // The window is centred on the character found, not on the caret: index 20 looks at 4 to 36,
    // cut to the list's ends.
    const qsizetype from = std::max<qsizetype>(0, found - caretWindowCharacters);
    const qsizetype to = std::min(characters.size() - 1, found + caretWindowCharacters);
    bool recognisedNearby = false;
    for (qsizetype i = from; i <= to && !recognisedNearby; ++i)
        recognisedNearby = characters.at(i).sourceID.has_value() && !isBlankText(characters.at(i).text);
    if (!recognisedNearby)
        return std::nullopt;

    if (time < item.startMilliseconds || time > item.endMilliseconds)
        return std::nullopt;
    // With an item starting at 5000, a time of 8000 gives 7000, while 5400 gives 5000.
    return std::max(time - playbackLeadMilliseconds, item.startMilliseconds);
}

} // namespace voxlane
