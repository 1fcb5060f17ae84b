// One sentence of a Japanese utterance into cues and each cue into lines, on index ranges of the
// sentence's characters. The functions declared with a list of characters are the same rules
// applied to a list.

#include "subtitles/SubtitleCueBuilder.h"

#include "model/SaturatingArithmetic.h"
#include "subtitles/JapaneseSubtitleBreaking.h"
#include "subtitles/TimedCharacters.h"

#include <QVarLengthArray>

#include <algorithm>

namespace voxlane::TranscriptExport {

using namespace Qt::StringLiterals;

namespace {

qint64 ceilDiv(qint64 a, qint64 b)
{
    return (a + b - 1) / b; // a >= 0, b > 0
}

// The candidate of lowest break cost; of equal costs the earliest.
// The number of lines a cue of `count` characters is broken into.
qsizetype cueLineCount(qsizetype count, int charactersPerLine, int maximumLineCount)
{
    const qsizetype perLine = std::max(1, charactersPerLine);
    return std::min<qsizetype>(ceilDiv(count, perLine), std::max(1, maximumLineCount));
}

// The breaks a line or a cue end may take: a few dozen at most for lines of usual length, kept on
// the stack.
using Candidates = QVarLengthArray<qsizetype, 64>;

qsizetype cheapestBreak(CharacterSpan ch, const Candidates &candidates, qsizetype target,
                        const JapaneseWordBoundaries &words)
{
    qsizetype best = candidates.front();
    int bestCost = breakCost(ch, best, target, words);
    for (qsizetype k = 1; k < candidates.size(); ++k) {
        const int cost = breakCost(ch, candidates[k], target, words);
        if (cost < bestCost) {
            best = candidates[k];
            bestCost = cost;
        }
    }
    return best;
}

} // namespace

std::vector<SubtitleCue> layoutSentenceCues(const TimedCharacters &glyphs, CharacterSpan ch, qint64 itemStart,
                                            qint64 itemEnd, const SubtitleExportSettings &settings)
{
    const qsizetype n = ch.size();
    const qsizetype capacity = std::max<qsizetype>(1, qsizetype(settings.charactersPerLine) * settings.maximumLineCount);
    std::vector<SubtitleCue> cues;
    std::optional<JapaneseWordBoundaries> words; // of the whole sentence, found once
    qsizetype start = 0;
    bool more = n > 0;
    while (more) {
        qsizetype end = cueEnd(ch, start, std::min(start + capacity, n), capacity, &words);
        // The next cue should not begin with a character that may not start a line.
        if (end < n && start + 1 < end) {
            while (end > start + 1 && ch.has(end, noLineStartTrait)) {
                --end;
            }
        }
        end = latinSafeCueEnd(ch, start, end, capacity);
        // Whatever still may not begin a line hangs at the end of this cue.
        more = false;
        if (end < n) {
            while (end < n && ch.has(end, noLineStartTrait)) {
                ++end;
            }
            more = end < n;
        }
        if (end <= start) {
            break;
        }
        const CharacterSpan piece = ch.mid(start, end).trimmed();
        if (!piece.isEmpty()) {
            const size_t first = size_t(piece.first);
            const size_t last = size_t(piece.first + piece.count - 1);
            const qint64 cueStart = std::max(itemStart, glyphs.starts[first]);
            const qint64 afterStart = saturatingAdd(cueStart, 1);
            const qint64 cueEndTime = std::max(afterStart, std::min(glyphs.ends[last], std::max(itemEnd, afterStart)));
            // A cue of the whole sentence breaks its lines by the words the sentence's cue end
            // may already have found: the same characters cut the same way.
            // A cue of one line is finished from the characters as they stand.
            const bool wholeSentence = piece.first == ch.first && piece.count == ch.count;
            const QString text =
                cueLineCount(piece.size(), settings.charactersPerLine, settings.maximumLineCount) < 2
                    ? finishedCueText(piece.text(), settings.replacesJapanesePunctuation)
                    : finishedCueText(cueLines(piece, settings.charactersPerLine, settings.maximumLineCount,
                                               wholeSentence ? &words : nullptr),
                                      settings.replacesJapanesePunctuation);
            if (!text.isEmpty() && text != u"、"_s && text != u"。"_s) {
                appendMergingSingleCharacters(cues, {cueStart, cueEndTime, text});
            }
        }
        start = end;
    }
    return cues;
}

std::vector<SubtitleCue> layoutCues(const std::vector<TimedGlyph> &glyphs, qint64 itemStart, qint64 itemEnd,
                                    const SubtitleExportSettings &settings)
{
    TimedCharacters characters;
    for (const TimedGlyph &glyph : glyphs)
        characters.append(glyph.character, glyph.startMilliseconds, glyph.endMilliseconds);
    return layoutSentenceCues(characters, CharacterSpan(characters.characters), itemStart, itemEnd, settings);
}

qsizetype cueEnd(const QStringList &characters, qsizetype start, qsizetype windowEnd, qsizetype lengthLimit,
                 std::optional<JapaneseWordBoundaries> *wordCache)
{
    const CharacterText text = CharacterText::fromCharacters(characters);
    return cueEnd(CharacterSpan(text), start, windowEnd, lengthLimit, wordCache);
}

qsizetype cueEnd(CharacterSpan ch, qsizetype s, qsizetype e, qsizetype lengthLimit,
                 std::optional<JapaneseWordBoundaries> *wordCache)
{
    const qsizetype n = ch.size();
    for (qsizetype i = s; i < e; ++i) {
        if (ch.has(i, sentenceEndTrait) && isSentenceEnd(ch, i, s)) {
            qsizetype end = i + 1;
            while (end < n && ch.has(end, cueEndCloserTrait)) {
                ++end;
            }
            return end;
        }
    }
    if (e >= n) {
        return e;
    }
    const qsizetype len = e - s;
    const qsizetype h = s + (3 * len >= 5 ? 3 * len / 5 : 1);
    for (qsizetype l = e; l >= h + 1; --l) {
        if ((ch.has(l - 1, whiteSpaceTrait) || ch.has(l - 1, clausePunctuationTrait))
            && !isForbiddenBreak(ch, l, lengthLimit)) {
            return l;
        }
    }
    std::optional<JapaneseWordBoundaries> ownWords;
    std::optional<JapaneseWordBoundaries> &cached = wordCache ? *wordCache : ownWords;
    if (!cached)
        cached = japaneseWordRanges(ch);
    const JapaneseWordBoundaries &words = *cached;
    const qsizetype w = len >= 8 ? len / 4 : 2;
    const qsizetype high = std::min(e + w, n);
    const qsizetype low = std::min(h + 1, high);
    // Only a Latin word or phrase forbids a break: a text without one forbids none.
    const bool hasLatin = ch.hasAny(latinWordTrait);
    Candidates candidates;
    for (qsizetype i = low; i <= high; ++i) {
        if (!hasLatin || !isForbiddenBreak(ch, i, lengthLimit)) {
            candidates.push_back(i);
        }
    }
    if (candidates.empty()) {
        return e;
    }
    return cheapestBreak(ch, candidates, e, words);
}

qsizetype latinSafeCueEnd(const QStringList &characters, qsizetype start, qsizetype proposedEnd,
                          qsizetype lengthLimit)
{
    const CharacterText text = CharacterText::fromCharacters(characters);
    return latinSafeCueEnd(CharacterSpan(text), start, proposedEnd, lengthLimit);
}

qsizetype latinSafeCueEnd(CharacterSpan ch, qsizetype s, qsizetype e, qsizetype lengthLimit)
{
    const qsizetype n = ch.size();
    if (!isForbiddenBreak(ch, e, lengthLimit)) {
        return e;
    }
    for (qsizetype i = e - 1; i >= s + 1; --i) {
        if (!isForbiddenBreak(ch, i, lengthLimit)) {
            return i;
        }
    }
    for (qsizetype i = e + 1; i <= n; ++i) {
        if (!isForbiddenBreak(ch, i, lengthLimit)) {
            return i;
        }
    }
    return e;
}

QString cueLines(const QStringList &characters, int charactersPerLine, int maximumLineCount)
{
    const CharacterText text = CharacterText::fromCharacters(characters);
    return cueLines(CharacterSpan(text), charactersPerLine, maximumLineCount);
}

QString cueLines(CharacterSpan characters, int charactersPerLine, int maximumLineCount,
                 std::optional<JapaneseWordBoundaries> *wordCache)
{
    const CharacterSpan chars = characters.trimmed();
    if (chars.isEmpty()) {
        return {};
    }
    const qsizetype count = chars.size();
    const qsizetype perLine = std::max(1, charactersPerLine);
    const qsizetype lines = cueLineCount(count, charactersPerLine, maximumLineCount);
    if (lines < 2) {
        return chars.text().toString();
    }
    QString kept;
    kept.reserve(chars.text().size() + lines - 1); // the characters and a line feed between lines
    const auto keep = [&](QStringView line) {
        if (line.isEmpty())
            return;
        if (!kept.isEmpty())
            kept += u'\n';
        kept += line;
    };
    std::optional<JapaneseWordBoundaries> ownWords; // of the whole cue, found once for all its lines
    std::optional<JapaneseWordBoundaries> &words = wordCache ? *wordCache : ownWords;
    qsizetype start = 0;
    for (qsizetype line = 0; line < lines - 1; ++line) {
        const qsizetype k = lines - line;
        const qsizetype r = k - 1;
        const qsizetype f = ceilDiv(std::max<qsizetype>(0, count - start), k);
        const qsizetype low = std::max(start + 1, count - perLine * r);
        const qsizetype high = std::min(start + perLine, count - r);
        const qsizetype target = std::min(high, std::max(low, start + f));
        // Kept within the characters still to place, so that no text is written twice.
        const qsizetype b =
            std::clamp(lineBreak(chars, start, low, high, target, r, int(perLine), &words), start, count);
        keep(chars.mid(start, b).trimmed().text());
        start = b;
        while (start < count && chars.has(start, whiteSpaceTrait)) {
            ++start;
        }
    }
    keep(chars.mid(start, count).trimmed().text());
    return kept;
}

qsizetype lineBreak(const QStringList &characters, qsizetype lineStart, qsizetype lowestEnd, qsizetype highestEnd,
                    qsizetype targetEnd, qsizetype linesAfter, int charactersPerLine)
{
    const CharacterText text = CharacterText::fromCharacters(characters);
    return lineBreak(CharacterSpan(text), lineStart, lowestEnd, highestEnd, targetEnd, linesAfter, charactersPerLine);
}

qsizetype lineBreak(CharacterSpan ch, qsizetype s, qsizetype low, qsizetype high, qsizetype t, qsizetype r,
                    int charactersPerLine, std::optional<JapaneseWordBoundaries> *wordCache)
{
    const qsizetype n = ch.size();
    if (n == 0) {
        return 0;
    }
    // Only a Latin word or phrase forbids a break: a text without one forbids none.
    const bool hasLatin = ch.hasAny(latinWordTrait);
    auto allowed = [&](qsizetype i) { return !hasLatin || !isForbiddenBreak(ch, i, charactersPerLine); };
    if (high < low) {
        const qsizetype x = std::min(n, std::max(t, s + 1));
        if (allowed(x)) {
            return x;
        }
        for (qsizetype i = x - 1; i >= s + 1; --i) {
            if (allowed(i)) {
                return i;
            }
        }
        if (std::max(t, s + 1) >= n) {
            return x;
        }
        for (qsizetype i = x + 1; i <= n; ++i) {
            if (allowed(i)) {
                return i;
            }
        }
        return x;
    }
    const qsizetype lowP = low <= 1 ? 1 : std::min(low, n);
    const qsizetype highP = low <= 1 ? std::max<qsizetype>(high, 1) : std::max(high, lowP);
    const qsizetype highC = std::min(highP, n);
    const qsizetype w = t - s >= 6 ? (t - s) / 3 : 2;
    Candidates candidates;
    for (qsizetype i = std::max(lowP - w, s + 1); i <= std::min(n - r, highC + w); ++i) {
        if (allowed(i)) {
            candidates.push_back(i);
        }
    }
    if (candidates.size() == 1) {
        return candidates.front();
    }
    if (!candidates.empty()) {
        // The words matter only when there is a choice; finding them is the costly part.
        std::optional<JapaneseWordBoundaries> ownWords;
        std::optional<JapaneseWordBoundaries> &cached = wordCache ? *wordCache : ownWords;
        if (!cached)
            cached = japaneseWordRanges(ch);
        return cheapestBreak(ch, candidates, t, *cached);
    }
    for (qsizetype i = lowP - 1; i >= s + 1; --i) {
        if (allowed(i)) {
            return i;
        }
    }
    if (highP >= n) {
        return t;
    }
    for (qsizetype i = highC + 1; i <= n; ++i) {
        if (allowed(i)) {
            return i;
        }
    }
    return t;
}

} // namespace voxlane::TranscriptExport
