/*
 * Cuts translated text into timed subtitle cues. The text is split into units (characters or
 * words), the units are grouped into sentences, and each sentence is divided into cues at the best
 * nearby boundaries, so no cue crosses a sentence border. Times come purely from unit positions: a
 * sentence gets its share of the item's duration, and a cue its share of the sentence's. The same
 * boundary ranking picks both the cuts between cues and the line break inside a cue.
 */
#include "subtitles/TranslationSubtitleCues.h"

#include "model/ChildSessionMetadata.h"
#include "subtitles/JapaneseSubtitleBreaking.h"
#include "subtitles/TextCharacters.h"

#include <QStringList>

#include <algorithm>
#include <cstdlib>

namespace voxlane::TranscriptExport {

namespace {

// Cue sizes in units: character units / word units.
constexpr qsizetype kCharacterCapacity = 24;
constexpr qsizetype kWordCapacity = 12;
// The floor on units per cue, used even when a slow sentence could show fewer for long enough. A
// sentence with fewer units than this still gets one cue.
constexpr qsizetype kFewestCharacterUnits = 4;
constexpr qsizetype kFewestWordUnits = 2;
// A cue should stay on screen at least this long when the sentence has units enough.
constexpr qint64 kMinimumCueMilliseconds = 800;

qint64 ceilDiv(qint64 a, qint64 b)
{
    return (a + b - 1) / b; // a >= 0, b > 0
}

bool isLineBreakCharacter(const QString &character)
{
    // A character is a string that may hold several code units, such as "\r\n", hence a search
    // instead of a comparison.
    return character.contains(u'\n') || character.contains(u'\r');
}

// The joined text of units x..<y; word units are always joined by one blank.
QString joinedUnits(const std::vector<TranslationUnit> &units, qsizetype x, qsizetype y, bool isCharacterUnits)
{
    QString text;
    for (qsizetype k = x; k < y; ++k) {
        // The blank before the first unit is left out, so a cue or line never starts with the
        // separator that preceded it.
        if (k > x && (!isCharacterUnits || units[size_t(k)].hasSpaceBefore)) {
            text += u' ';
        }
        text += units[size_t(k)].text;
    }
    return text.trimmed();
}

// The place among first...last with the highest priority, then nearest to the target, then the
// earliest; none when the range is empty.
std::optional<qsizetype> bestBoundary(const std::vector<TranslationUnit> &units, qsizetype first, qsizetype last,
                                      qsizetype target)
{
    std::optional<qsizetype> best;
    int bestPriority = -1;
    qsizetype bestDistance = 0;
    for (qsizetype i = first; i <= last; ++i) {
        const int priority = translationBoundaryPriority(units, i);
        const qsizetype distance = std::abs(i - target);
        // Both comparisons are strict, which is what keeps the earliest of equal candidates.
        if (!best || priority > bestPriority || (priority == bestPriority && distance < bestDistance)) {
            best = i;
            bestPriority = priority;
            bestDistance = distance;
        }
    }
    return best;
}

// start + span * k / n for 0 <= k <= n, in 128 bits: a long span times a count does not fit in
// 64. The result lies between start and start + span.
qint64 share(qint64 start, qint64 span, qint64 k, qint64 n)
{
    // The division truncates, so share(1000, 5000, 1, 3) is 2666, and k = n gives exactly start +
    // span. n must not be 0. Equal k gives equal times, so neighbouring ranges meet without gap or
    // overlap.
    return qint64(start + static_cast<__int128>(span) * k / n);
}

} // namespace

bool usesCharacterUnits(const std::optional<QString> &targetLanguageCode)
{
    const QString code = normalizedTranslationLanguageCode(targetLanguageCode.value_or(QString()));
    return code == u"ja" || code == u"ko" || code == u"zh-hans" || code == u"zh-hant";
}

// White space never becomes a unit; a run of it is folded into the flags of the next unit, and a
// run at the end of the text is dropped.
std::vector<TranslationUnit> characterUnits(const QString &text)
{
    std::vector<TranslationUnit> units;
    bool space = false;
    bool newline = false;
    for (const QString &character : userCharacters(text)) {
        if (isWhiteSpaceCharacter(character)) {
            space = true;
            newline = newline || isLineBreakCharacter(character);
            continue;
        }
        units.push_back({character, space, newline});
        space = false;
        newline = false;
    }
    return units;
}

std::vector<TranslationUnit> wordUnits(const QString &text)
{
    std::vector<TranslationUnit> units;
    TranslationUnit current;
    bool pendingSpace = false;
    bool pendingNewline = false;
    // Closes the word being collected. An empty one is not stored, so several blanks in a row
    // produce no empty units.
    auto flush = [&] {
        if (!current.text.isEmpty()) {
            units.push_back(current);
        }
        current = TranslationUnit();
    };
    for (const QString &character : userCharacters(text)) {
        if (isWhiteSpaceCharacter(character)) {
            flush();
            pendingSpace = true;
            pendingNewline = pendingNewline || isLineBreakCharacter(character);
            continue;
        }
        // Text may continue after "。" without a blank, so the word ends there once any closing
        // marks are taken in: "A。B" becomes "A。" and "B". Without this a unit could span two
        // sentences.
        if (current.text.contains(u'。') && !isSentenceCloser(character)) {
            flush();
        }
        // The flags belong to the word's first character. They are set after the flushes above,
        // which reset the current unit, and then cleared so that the next word does not inherit
        // them.
        if (current.text.isEmpty()) {
            current.hasSpaceBefore = pendingSpace;
            current.hasNewlineBefore = pendingNewline;
            pendingSpace = false;
            pendingNewline = false;
        }
        current.text += character;
    }
    flush();
    return units;
}

int translationBoundaryPriority(const std::vector<TranslationUnit> &units, qsizetype i)
{
    const qsizetype n = qsizetype(units.size());
    // The place before the first unit is no boundary. The place after the last one (i = n) is
    // accepted, but only punctuation can give it a rank, since no unit follows.
    if (i <= 0 || i > n) {
        return 0;
    }
    // Tested first so that a line break outranks any punctuation before it.
    if (i < n && units[size_t(i)].hasNewlineBefore) {
        return 4;
    }
    // Word units carry their punctuation, so the last character of the unit decides: "Hello," is
    // judged by its comma.
    const QStringList previous = userCharacters(units[size_t(i - 1)].text);
    if (previous.isEmpty()) {
        return 0;
    }
    const QString &last = previous.back();
    if (isSentenceEndCharacter(last)) {
        return 3;
    }
    if (isClausePunctuation(last)) {
        return 2;
    }
    return i < n && units[size_t(i)].hasSpaceBefore ? 1 : 0;
}

std::vector<SubtitleCue> distributeTranslationCues(const std::vector<TranslationUnit> &units,
                                                   bool isCharacterUnits, qint64 s, qint64 e)
{
    std::vector<SubtitleCue> cues;
    const qsizetype n = qsizetype(units.size());
    if (n == 0) {
        return cues;
    }
    const qsizetype cap = isCharacterUnits ? kCharacterCapacity : kWordCapacity;
    const qsizetype fewest = isCharacterUnits ? kFewestCharacterUnits : kFewestWordUnits;
    const qint64 d = e - s;
    // Without any duration the minimum stays at the whole sentence, which leads to a single cue.
    qsizetype minUnits = n;
    if (d > 0) {
        // The units that fill 800 ms at this sentence's pace: 60 units in 4000 ms need 12 per cue.
        minUnits = std::min<qsizetype>(ceilDiv(kMinimumCueMilliseconds * n, d), n);
    }
    minUnits = std::max(minUnits, fewest);
    // As many cues as the capacity asks for, but no more than the minimum size allows. 60
    // characters in 4000 ms give min(3, 5) = 3 cues; in 1000 ms the minimum is 48 and one cue
    // remains.
    qsizetype k = std::min<qsizetype>(ceilDiv(n, cap), n / minUnits);
    if (k <= 0) {
        k = 1;
    }
    k = std::min(k, n);
    // A sentence below the fewest units had its count raised to 1, so the minimum is lowered to
    // what it really holds.
    minUnits = std::min(minUnits, n / k);
    // Can exceed the capacity when a short duration forced fewer cues: reading time wins over
    // size.
    const qsizetype maxUnits = std::max<qsizetype>(ceilDiv(n, k), cap);

    std::vector<TranslationSegment> segments;
    qsizetype a = 0;
    for (qsizetype made = 0; made < k - 1; ++made) {
        const qsizetype cuesLeft = k - made;
        const qsizetype rem = n - a;
        // The lower bound leaves no more than the later cues can hold, the upper bound leaves each
        // of them its minimum. For the first of 3 cues over 60 units, with limits 12 and 24, the
        // cut is sought in 12 to 24, near 20.
        const qsizetype low = std::max(rem - (cuesLeft - 1) * maxUnits, minUnits);
        const qsizetype high = std::min(rem - (cuesLeft - 1) * minUnits, maxUnits);
        const qsizetype target = std::min(std::max<qsizetype>(ceilDiv(rem, cuesLeft), low), high);
        // Never an empty cue nor one that swallows the rest, should the bounds ever cross.
        const qsizetype i = bestBoundary(units, a + low, a + high, a + target)
                                .value_or(std::clamp(a + target, a + 1, n - 1));
        segments.push_back({a, i});
        a = i;
    }
    // The last cue takes whatever remains; with a single cue that is the whole sentence.
    segments.push_back({a, n});

    for (const TranslationSegment &segment : segments) {
        const QString text = translationCueText(units, segment.start, segment.end, isCharacterUnits, cap);
        if (!text.isEmpty()) {
            cues.push_back({share(s, d, segment.start, n), share(s, d, segment.end, n), text});
        }
    }
    return cues;
}

QString translationCueText(const std::vector<TranslationUnit> &units, qsizetype a, qsizetype b,
                           bool isCharacterUnits, qsizetype capacity)
{
    const qsizetype count = b - a;
    // Up to half the capacity stays on one line: 12 characters or 6 words.
    if (count <= std::max<qsizetype>(1, capacity / 2)) {
        return count > 0 ? joinedUnits(units, a, b, isCharacterUnits) : QString();
    }
    const qsizetype mid = a + count / 2;
    // The break is sought around the middle, within a quarter of the units either way: 20 units
    // look at 5 to 15 from the start. The limits a + 1 and b - 1 give each line at least one unit.
    const qsizetype w = count < 8 ? 2 : count / 4;
    const qsizetype i = bestBoundary(units, std::max(a + 1, mid - w), std::min(mid + w, b - 1), mid).value_or(mid);
    return joinedUnits(units, a, i, isCharacterUnits) + u'\n' + joinedUnits(units, i, b, isCharacterUnits);
}

std::vector<SubtitleCue> translationCues(const TranscriptItem &item, const SubtitleExportSettings &settings)
{
    return translationTextCues(item.displayText(), item.startMilliseconds, item.endMilliseconds,
                               settings.targetLanguageCode);
}

std::vector<SubtitleCue> translationTextCues(const QString &displayText, qint64 startMilliseconds,
                                             qint64 endMilliseconds, const std::optional<QString> &targetLanguageCode)
{
    std::vector<SubtitleCue> cues;
    QString text = displayText;
    // The pair is replaced first; otherwise "\r\n" would turn into two line breaks.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(u'\r', u'\n');
    text = text.trimmed();
    if (text.isEmpty()) {
        return cues;
    }
    const bool isCharacterUnits = usesCharacterUnits(targetLanguageCode);
    const std::vector<TranslationUnit> units = isCharacterUnits ? characterUnits(text) : wordUnits(text);
    const qint64 n = qint64(units.size());
    if (n == 0) {
        return cues;
    }
    // A negative start counts as 0, and an end before the start gives a duration of 0, which puts
    // every cue at the start.
    const qint64 start = std::max<qint64>(0, startMilliseconds);
    const qint64 duration = std::max(start, endMilliseconds) - start;
    QStringList texts;
    texts.reserve(n);
    for (const TranslationUnit &unit : units) {
        texts.append(unit.text);
    }
    for (const SentenceRange &range : sentenceRanges(texts)) {
        // The copy makes unit indexes start at 0 within the sentence, as the distribution expects.
        const std::vector<TranslationUnit> sentence(units.begin() + range.start, units.begin() + range.end);
        // Of 10 units over 5000 ms from 0, a sentence of units 0 to 4 (end excluded) gets 0 to
        // 2000.
        const std::vector<SubtitleCue> sentenceCues = distributeTranslationCues(
            sentence, isCharacterUnits, share(start, duration, range.start, n), share(start, duration, range.end, n));
        cues.insert(cues.end(), sentenceCues.begin(), sentenceCues.end());
    }
    return cues;
}

} // namespace voxlane::TranscriptExport
