/*
 * Keeps a time range for each character of a subtitle text and carries the ranges over when the
 * text or the item's range changes. source() and current() build an absolute map, one from
 * recognition tokens and one from the stored timing, and both finish in aligned(), which pairs old
 * characters with new ones and fills the gaps. relative() turns an absolute map into the stored
 * form. updated() chains current(), aligned() and relative() for an edit, while attachTimings()
 * deals one source map out to several items. Nothing is remembered between calls.
 */
#include "SubtitleTimingMap.h"

#include "model/GraphemeClusters.h"
#include "model/RecordEquality.h"
#include "model/SaturatingArithmetic.h"

#include <QHash>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <vector>

namespace voxlane::subtitle_timing {

namespace {

// The middle of an alignment is matched character by character only up to this many pairs
// (a table of about 4 MB); larger differing middles keep only their common prefix and suffix.
constexpr qint64 alignmentCellLimit = 1'000'000;

// The index-th of count even shares of start ... end (none when end lies before start), in 128
// bits: the span of two 64-bit times does not fit in 64. The result lies between start and end.
qint64 evenShare(qint64 start, qint64 end, qint64 index, qint64 count)
{
    // A reversed range becomes a span of 0, so every share falls on start.
    const __int128 span = std::max<__int128>(0, static_cast<__int128>(end) - start);
    // Multiplying before dividing makes the last share end exactly on end: 0 ... 100 in 3 shares
    // is cut at 0, 33, 66 and 100. count must not be 0; callers get here from loops that run count
    // times.
    return qint64(start + span * index / count);
}

QList<SubtitleTimedCharacter> spreadCharacters(const QStringList &texts, qint64 start, qint64 end)
{
    QList<SubtitleTimedCharacter> characters;
    const qint64 count = texts.size();
    characters.reserve(count);
    for (qint64 i = 0; i < count; ++i) {
        SubtitleTimedCharacter character;
        character.text = texts.at(i);
        // The end of character i and the start of character i + 1 come from the same evenShare
        // call, so rounding leaves neither gap nor overlap.
        character.startMilliseconds = evenShare(start, end, i, count);
        character.endMilliseconds = evenShare(start, end, i + 1, count);
        character.quality = TranscriptTimingQuality::estimated;
        characters.append(character);
    }
    return characters;
}

// Characters as small integers, equal exactly when canonically equivalent.
class CharacterCodes
{
public:
    int code(const QString &character)
    {
        // A letter followed by a combining accent and the single accented letter share one
        // composed form, and so one code.
        const QString canonical = character.normalized(QString::NormalizationForm_C);
        const auto found = m_codes.constFind(canonical);
        if (found != m_codes.cend())
            return found.value();
        // The size before the insertion is the next unused number, so codes run 0, 1, 2 and so on.
        // They can be compared only when they come from the same instance.
        const int next = int(m_codes.size());
        m_codes.insert(canonical, next);
        return next;
    }

private:
    QHash<QString, int> m_codes;
};

// One old character matched to one new character. aligned() also uses a pair holding both list
// sizes as its end marker.
struct Pair {
    qsizetype oldIndex = 0;
    qsizetype newIndex = 0;
};

// Pairs of equal characters in the middles old[from, from + m) and new[from, from + w), ascending.
std::vector<Pair> middlePairs(const std::vector<int> &oldCodes, const std::vector<int> &newCodes, qsizetype from,
                              qsizetype m, qsizetype w)
{
    std::vector<Pair> pairs;
    // With no pairs returned, aligned() treats the whole old middle as replaced by the whole new
    // middle.
    if (m <= 0 || w <= 0 || qint64(m) * qint64(w) > alignmentCellLimit)
        return pairs;
    const std::size_t width = std::size_t(w) + 1;
    // cell(i, j) is the length of the longest common subsequence of the first i old and first j
    // new characters of the middle. Row 0 and column 0 stay 0 for an empty side, so looking back
    // by one needs no bounds check.
    std::vector<quint32> table((std::size_t(m) + 1) * width, 0);
    const auto cell = [&](qsizetype i, qsizetype j) -> quint32 & { return table[std::size_t(i) * width + std::size_t(j)]; };
    // i and j count from 1 to match the table, hence the - 1 on both sides.
    const auto same = [&](qsizetype i, qsizetype j) { return oldCodes[from + i - 1] == newCodes[from + j - 1]; };
    for (qsizetype i = 1; i <= m; ++i) {
        for (qsizetype j = 1; j <= w; ++j)
            cell(i, j) = same(i, j) ? cell(i - 1, j - 1) + 1 : std::max(cell(i - 1, j), cell(i, j - 1));
    }
    qsizetype i = m;
    qsizetype j = w;
    // Walks back from the full corner, collecting a pair at each match and otherwise stepping
    // towards the larger neighbour. On a tie the old character is given up: old "AB" against new
    // "BA" drops B and pairs A, giving the single pair (0, 1).
    while (i >= 1 && j >= 1) {
        if (same(i, j)) {
            pairs.push_back({from + i - 1, from + j - 1});
            --i;
            --j;
        } else if (cell(i - 1, j) >= cell(i, j - 1)) {
            --i;
        } else {
            --j;
        }
    }
    // The walk found the last pair first, while aligned() consumes pairs in ascending order.
    std::reverse(pairs.begin(), pairs.end());
    return pairs;
}

bool isSkippablePunctuation(const QString &text)
{
    return text == u"、" || text == u"。";
}

SubtitleTimedCharacter clampedInto(SubtitleTimedCharacter character, qint64 start, qint64 end)
{
    // The start is placed first, and the end is then held at or after it. Within 1000 ... 1100, a
    // character at 900 ... 1200 becomes 1000 ... 1100, and one at 1300 ... 1400 shrinks to 1100
    // ... 1100.
    character.startMilliseconds = std::max(start, std::min(character.startMilliseconds, end));
    character.endMilliseconds = std::max(character.startMilliseconds, std::min(character.endMilliseconds, end));
    return character;
}

} // namespace

QList<SubtitleTimedCharacter> estimatedCharacters(const QString &text, qint64 startMilliseconds, qint64 endMilliseconds)
{
    return spreadCharacters(graphemeClusters(text), startMilliseconds, endMilliseconds);
}

QString joinedText(const QList<SubtitleTimedCharacter> &characters)
{
    QString text;
    for (const SubtitleTimedCharacter &character : characters)
        text += character.text;
    return text;
}

SubtitleTimingMap source(const TranscriptItem &item)
{
    const qint64 itemStart = item.startMilliseconds;
    const qint64 itemEnd = item.endMilliseconds;
    const QList<ACPRecognitionToken> tokens = item.acp ? item.acp->tokens : QList<ACPRecognitionToken>();

    // nextStarts[k] is the start of the nearest later token that has one. The backward pass stores
    // the value before looking at token k itself, so a token does not see its own start.
    std::vector<std::optional<qint64>> nextStarts(tokens.size());
    std::optional<qint64> nextStart;
    for (qsizetype k = tokens.size() - 1; k >= 0; --k) {
        nextStarts[k] = nextStart;
        if (tokens.at(k).startMilliseconds)
            nextStart = tokens.at(k).startMilliseconds;
    }

    QList<SubtitleTimedCharacter> characters;
    qint64 cursor = itemStart;
    qint64 characterCount = 0;
    for (qsizetype k = 0; k < tokens.size(); ++k) {
        const ACPRecognitionToken &token = tokens.at(k);
        // A missing start continues from the previous token's end, and a missing end reaches to
        // the next known start. With an item of 0 ... 1000 and tokens A (start 100, no end), B (no
        // times) and C (700 ... 900), A gets 100 ... 700, B gets 700 ... 700 and C keeps its
        // range.
        const qint64 tokenStart = std::max(itemStart, token.startMilliseconds.value_or(cursor));
        const qint64 tokenEnd =
            std::max(tokenStart, std::min(itemEnd, token.endMilliseconds.value_or(nextStarts[k].value_or(tokenStart))));
        cursor = tokenEnd;
        const QStringList texts = graphemeClusters(token.written);
        const qint64 count = texts.size();
        // The recognizer's own times describe a character only when the token has both of them and
        // holds a single character. In the other cases a time was filled in or divided up, so the
        // quality is estimated.
        const bool exactSingle = token.startMilliseconds && token.endMilliseconds && count == 1;
        for (qint64 j = 0; j < count; ++j) {
            SubtitleTimedCharacter character;
            character.text = texts.at(j);
            character.sourceID = item.id;
            // Counts through the written text of all tokens joined together and does not restart
            // at each token.
            character.sourceCharacterIndex = characterCount + j;
            character.sourceTokenIndex = k;
            character.startMilliseconds = evenShare(tokenStart, tokenEnd, j, count);
            character.endMilliseconds = evenShare(tokenStart, tokenEnd, j + 1, count);
            character.quality = exactSingle ? TranscriptTimingQuality::sourceToken : TranscriptTimingQuality::estimated;
            characters.append(character);
        }
        characterCount += count;
    }
    // Covers an item without tokens as well as tokens whose written text is empty. These
    // characters get a source id and index but no token index.
    if (characters.isEmpty()) {
        characters = estimatedCharacters(item.text, itemStart, itemEnd);
        for (qsizetype i = 0; i < characters.size(); ++i) {
            characters[i].sourceID = item.id;
            characters[i].sourceCharacterIndex = i;
        }
    }
    // The tokens' writing may differ from the displayed text, so the map is fitted to the latter.
    // No seams are passed in, so the result has none.
    return aligned(characters, {}, item.displayText(), itemStart, itemEnd);
}

SubtitleTimingMap current(const TranscriptItem &item)
{
    const qint64 start = item.startMilliseconds;
    const qint64 end = item.endMilliseconds;
    SubtitleTimingMap map;
    // scaled() divides by the reference duration, so a timing with 0 or less is handled like a
    // missing one.
    if (item.subtitleTiming && item.subtitleTiming->referenceDurationMilliseconds > 0) {
        const SubtitleCueTiming &timing = *item.subtitleTiming;
        const qint64 reference = timing.referenceDurationMilliseconds;
        const qint64 duration = std::max<qint64>(0, saturatingSubtract(end, start));
        const auto scaled = [&](qint64 t) {
            // Stored times are held within the reference range before scaling, so no result lies
            // outside the item. With reference 1000, start 5000 and duration 2000, a stored 250
            // becomes 5000 + 500 = 5500.
            const double within = double(std::clamp<qint64>(t, 0, reference));
            return saturatingAdd(start, saturatingFromDouble(std::floor(within * double(duration) / double(reference))));
        };
        // A mere shift counts too: the stored quality is trusted only for the exact range the
        // timing was made for.
        const bool moved = start != timing.referenceStartMilliseconds || duration != reference;
        map.characters = timing.offsets.characters;
        for (SubtitleTimedCharacter &character : map.characters) {
            character.startMilliseconds = scaled(character.startMilliseconds);
            character.endMilliseconds = scaled(character.endMilliseconds);
            if (moved)
                character.quality = TranscriptTimingQuality::estimated;
        }
        map.boundaries = timing.offsets.boundaries;
        // Seams go through the same scaling as the characters, so times that were equal before
        // stay equal.
        for (SubtitleTimingBoundary &boundary : map.boundaries) {
            boundary.leftEnd = scaled(boundary.leftEnd);
            boundary.rightStart = scaled(boundary.rightStart);
        }
    } else {
        map.characters = estimatedCharacters(item.text, start, end);
    }
    return aligned(map.characters, map.boundaries, item.displayText(), start, end);
}

SubtitleTimingMap aligned(const QList<SubtitleTimedCharacter> &characters,
                          const QList<SubtitleTimingBoundary> &boundaries, const QString &text,
                          qint64 startMilliseconds, qint64 endMilliseconds)
{
    const QStringList newTexts = graphemeClusters(text);
    const qsizetype oldCount = characters.size();
    const qsizetype newCount = newTexts.size();

    // Old and new texts must share this one table, or their codes could not be compared.
    CharacterCodes codes;
    std::vector<int> oldCodes;
    oldCodes.reserve(oldCount);
    for (const SubtitleTimedCharacter &character : characters)
        oldCodes.push_back(codes.code(character.text));
    std::vector<int> newCodes;
    newCodes.reserve(newCount);
    for (const QString &newText : newTexts)
        newCodes.push_back(codes.code(newText));

    // Nothing changed, so the input goes back as it is, with its own spelling of the characters
    // and its boundaries untouched.
    if (oldCodes == newCodes && canonicallyEquivalent(joinedText(characters), text))
        return {characters, boundaries};

    qsizetype prefix = 0;
    while (prefix < oldCount && prefix < newCount && oldCodes[prefix] == newCodes[prefix])
        ++prefix;
    // Keeps the suffix from claiming characters the prefix already holds. Old "aa" and new "aaa"
    // give prefix 2 and limit 0, so the third "a" counts as inserted.
    const qsizetype suffixLimit = std::min(oldCount, newCount) - prefix;
    qsizetype suffix = 0;
    while (suffix < suffixLimit && oldCodes[oldCount - 1 - suffix] == newCodes[newCount - 1 - suffix])
        ++suffix;

    std::vector<Pair> pairs;
    pairs.reserve(std::size_t(prefix + suffix) + 1);
    // Pairs are added as prefix, middle, suffix and end marker, which keeps both indices
    // ascending; the loop below depends on that order.
    for (qsizetype k = 0; k < prefix; ++k)
        pairs.push_back({k, k});
    for (const Pair &pair : middlePairs(oldCodes, newCodes, prefix, oldCount - prefix - suffix, newCount - prefix - suffix))
        pairs.push_back(pair);
    for (qsizetype k = 0; k < suffix; ++k)
        pairs.push_back({oldCount - suffix + k, newCount - suffix + k});
    // It lies one past both texts, so characters after the last match are filled by the same loop
    // without a separate tail step.
    pairs.push_back({oldCount, newCount}); // the end marker

    SubtitleTimingMap result;
    result.characters.reserve(newCount);
    // An entry left at -1 marks an old character that did not survive.
    std::vector<qsizetype> newIndexOfOld(std::size_t(oldCount), -1);
    qsizetype nextOld = 0;
    qsizetype nextNew = 0;
    for (const Pair &pair : pairs) {
        if (nextNew < pair.newIndex) {
            qint64 spanStart = 0;
            qint64 spanEnd = 0;
            // Replaced text: the new characters share the time of the old ones they displace. With
            // "ABC" at 100 ms each from 0, changing B to "XY" gives X 100 ... 150 and Y 150 ...
            // 200.
            if (nextOld < pair.oldIndex) {
                spanStart = characters.at(nextOld).startMilliseconds;
                spanEnd = characters.at(pair.oldIndex - 1).endMilliseconds;
            } else {
                // Pure insertion: the new characters get the gap between their neighbours, or
                // reach to the item's own start or end at the edges. Between neighbours that
                // touch, they get zero length.
                const qint64 a = nextOld == 0 ? startMilliseconds : characters.at(nextOld - 1).endMilliseconds;
                const qint64 b = pair.oldIndex == oldCount ? endMilliseconds : characters.at(pair.oldIndex).startMilliseconds;
                // Neighbours may overlap, which would put the gap's end before its start, so the
                // two are ordered here.
                spanStart = std::min(a, b);
                spanEnd = std::max(a, b);
            }
            result.characters.append(
                spreadCharacters(newTexts.mid(nextNew, pair.newIndex - nextNew), spanStart, spanEnd));
        }
        // The end marker stands for no character and must not be read from the list. For a real
        // pair, times, source and quality are kept and just the spelling changes.
        if (pair.oldIndex < oldCount) {
            SubtitleTimedCharacter kept = characters.at(pair.oldIndex);
            kept.text = newTexts.at(pair.newIndex);
            result.characters.append(kept);
            newIndexOfOld[std::size_t(pair.oldIndex)] = pair.newIndex;
        }
        nextOld = pair.oldIndex + 1;
        nextNew = pair.newIndex + 1;
    }

    for (const SubtitleTimingBoundary &boundary : boundaries) {
        // Offset k is the seam between old characters k - 1 and k, so it needs one on either side.
        const qint64 k = boundary.offset;
        if (k < 1 || k >= oldCount)
            continue;
        const qsizetype left = newIndexOfOld[std::size_t(k - 1)];
        const qsizetype right = newIndexOfOld[std::size_t(k)];
        // An insertion at the seam pulls the neighbours apart and ends it. Otherwise the new index
        // of the right neighbour becomes the new offset.
        if (left >= 0 && right >= 0 && right == left + 1)
            result.boundaries.append({right, boundary.leftEnd, boundary.rightStart});
    }
    return result;
}

std::optional<SubtitleTimingMap> matchedSequentially(const QList<SubtitleTimedCharacter> &characters,
                                                     const QString &text)
{
    SubtitleTimingMap result;
    // Moves forward only, so both texts are passed through once, without a table.
    qsizetype cursor = 0;
    for (const QString &newText : graphemeClusters(text)) {
        if (isBlankText(newText)) {
            if (cursor < characters.size() && isBlankText(characters.at(cursor).text)) {
                SubtitleTimedCharacter taken = characters.at(cursor);
                taken.text = newText;
                result.characters.append(taken);
                ++cursor;
            } else {
                // A blank without a counterpart takes no time: it sits at the end of the character
                // before it, or at the first old start when it leads the text.
                SubtitleTimedCharacter inserted;
                inserted.text = newText;
                inserted.quality = TranscriptTimingQuality::estimated;
                const qint64 time = !result.characters.isEmpty() ? result.characters.last().endMilliseconds
                    : !characters.isEmpty()                      ? characters.first().startMilliseconds
                                                                 : 0;
                inserted.startMilliseconds = time;
                inserted.endMilliseconds = time;
                result.characters.append(inserted);
            }
            continue;
        }
        bool found = false;
        for (; cursor < characters.size(); ++cursor) {
            const QString &oldText = characters.at(cursor).text;
            // Tested before the skip below, so a "、" still present in the new text is matched and
            // not passed over.
            if (canonicallyEquivalent(oldText, newText)) {
                SubtitleTimedCharacter taken = characters.at(cursor);
                taken.text = newText;
                result.characters.append(taken);
                ++cursor;
                found = true;
                break;
            }
            // Blanks and the two marks may vanish; losing any other character ends the attempt,
            // and the caller has to align in full.
            if (!isBlankText(oldText) && !isSkippablePunctuation(oldText))
                return std::nullopt;
        }
        if (!found)
            return std::nullopt;
    }
    return result;
}

SubtitleCueTiming relative(const QList<SubtitleTimedCharacter> &characters,
                           const QList<SubtitleTimingBoundary> &boundaries, qint64 startMilliseconds,
                           qint64 endMilliseconds)
{
    const qint64 duration = saturatingSubtract(endMilliseconds, startMilliseconds);
    // An empty or reversed range gives limit 0 and puts every time at 0, yet the reference
    // duration below is at least 1, because current() divides by it and ignores smaller values.
    const qint64 limit = std::max<qint64>(0, duration);
    const auto relativeTime = [&](qint64 t) {
        // Over 5000 ... 6000, a time of 5250 becomes 250, 4900 becomes 0 and 6300 becomes 1000.
        return std::min(limit, std::max<qint64>(0, saturatingSubtract(t, startMilliseconds)));
    };
    SubtitleCueTiming timing;
    timing.referenceStartMilliseconds = startMilliseconds;
    timing.referenceDurationMilliseconds = std::max<qint64>(1, duration);
    timing.offsets.characters = characters;
    for (SubtitleTimedCharacter &character : timing.offsets.characters) {
        character.startMilliseconds = relativeTime(character.startMilliseconds);
        character.endMilliseconds = relativeTime(character.endMilliseconds);
    }
    timing.offsets.boundaries = boundaries;
    for (SubtitleTimingBoundary &boundary : timing.offsets.boundaries) {
        boundary.leftEnd = relativeTime(boundary.leftEnd);
        boundary.rightStart = relativeTime(boundary.rightStart);
    }
    return timing;
}

SubtitleCueTiming updated(const TranscriptItem &item, const QString &text)
{
    // Starts from current() and not source(), so timing carried through earlier edits is kept.
    const SubtitleTimingMap now = current(item);
    const SubtitleTimingMap edited =
        aligned(now.characters, now.boundaries, text, item.startMilliseconds, item.endMilliseconds);
    SubtitleCueTiming timing = relative(edited.characters, edited.boundaries, item.startMilliseconds, item.endMilliseconds);
    // relative() does not fill these fields, so without the copy each text edit would lose them.
    if (item.subtitleTiming) {
        timing.isTimeAdjusted = item.subtitleTiming->isTimeAdjusted;
        timing.originalStartMilliseconds = item.subtitleTiming->originalStartMilliseconds;
        timing.originalEndMilliseconds = item.subtitleTiming->originalEndMilliseconds;
    }
    return timing;
}

QList<TranscriptItem> attachTimings(QList<TranscriptItem> subtitleItems, const TranscriptItem &sourceItem,
                                    const QList<SubtitleTimedCharacter> &characters,
                                    const QList<SubtitleTimingBoundary> &boundaries, bool replacePunctuation)
{
    QList<SubtitleTimedCharacter> available;
    available.reserve(characters.size());
    // Iterates over copies, since the text may be changed before the character is added.
    for (SubtitleTimedCharacter character : characters) {
        if (replacePunctuation && character.text == u"。")
            continue;
        if (replacePunctuation && character.text == u"、")
            character.text = QStringLiteral(" ");
        available.append(character);
    }

    QString joined;
    for (const TranscriptItem &item : std::as_const(subtitleItems))
        joined += item.text;
    // The quick match is tried on the joined text of the items. If it fails, the full alignment
    // still gives one character per grapheme cluster of that text.
    std::optional<SubtitleTimingMap> matched = matchedSequentially(available, joined);
    const QList<SubtitleTimedCharacter> handedOut =
        matched ? matched->characters
                : aligned(available, boundaries, joined, sourceItem.startMilliseconds, sourceItem.endMilliseconds).characters;

    qsizetype next = 0;
    for (TranscriptItem &item : subtitleItems) {
        const qsizetype wanted = graphemeClusters(item.text).size();
        // Clusters are counted per item here but were formed over the joined text, where a
        // combining mark at the start of an item merges with the character before it. The list can
        // then be shorter than the sum of the items, and this bound keeps reads inside it.
        const qsizetype taken = std::min(wanted, handedOut.size() - next);
        QList<SubtitleTimedCharacter> own;
        own.reserve(taken);
        for (qsizetype i = 0; i < taken; ++i)
            own.append(clampedInto(handedOut.at(next + i), item.startMilliseconds, item.endMilliseconds));
        next += taken;
        item.subtitleTiming = relative(own, {}, item.startMilliseconds, item.endMilliseconds);
    }
    return subtitleItems;
}

} // namespace voxlane::subtitle_timing
