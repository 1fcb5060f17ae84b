/*
 * Cuts one long recognition result into shorter parts, each with its own text and time range. The
 * cut is first tried between tokens; a result without tokens is cut between characters instead.
 * Both ways turn their possible cut positions into candidates, let chooseSplitPoints pick among
 * them, add the end of the text as the last boundary and build one part per range. Lengths are
 * counted in grapheme clusters, so a letter with a combining mark counts as one. A result that
 * needs no cut, or offers no usable place for one, comes back unchanged as a single part.
 */
#include "ACPRecognitionSplit.h"

#include "model/SaturatingArithmetic.h"

#include <QTextBoundaryFinder>

#include <cmath>

namespace voxlane {

namespace {

constexpr qsizetype kShortestSplitText = 53; // a text of 52 characters or fewer stays whole
// A cut lies 12 to 60 characters after the previous one and at least 12 before the end of the
// text. From 40 characters on it counts as late, which chooseSplitPoints prefers. A remainder of
// 52 or fewer is not cut again.
constexpr qsizetype kShortestPart = 12;
constexpr qsizetype kTargetPart = 40;
constexpr qsizetype kLongestPart = 60;
constexpr qsizetype kLongestLastPart = 52;
constexpr qsizetype kShortestCharacterSplitText = 41;

QStringList graphemes(const QString &text)
{
    QStringList characters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype start = 0;
    // toNextBoundary returns -1 once the end is passed, which ends the loop; an empty text gives
    // an empty list.
    for (qsizetype end = finder.toNextBoundary(); end > 0; end = finder.toNextBoundary()) {
        characters.append(text.mid(start, end - start));
        start = end;
    }
    return characters;
}

qsizetype graphemeCount(const QString &text)
{
    qsizetype count = 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

// Halves go away from zero (2.5 becomes 3, -2.5 becomes -3).
qint64 roundHalfAway(double value)
{
    return saturatingFromDouble(std::round(value));
}

// One token with its display text and its place in the whole text: startOffset is inclusive,
// endOffset exclusive, both in grapheme clusters summed over the tokens before it.
struct TokenEntry {
    qsizetype index = 0;
    QString text;
    qsizetype startOffset = 0;
    qsizetype endOffset = 0;
};

qint64 clampToResult(qint64 value, const ACPRecognition &recognition)
{
    value = std::max(value, recognition.startMilliseconds);
    return std::min(value, recognition.endMilliseconds);
}

// Assumes that the text is spread evenly over the result's time. For a result from 1,000 to 5,000
// ms, offset 30 of 80 gives 1,000 + 4,000 × 0.375 = 2,500 ms. A reversed range counts as zero
// duration and yields the start.
qint64 estimatedRecognitionTime(const ACPRecognition &recognition, qsizetype offset, qsizetype totalLength)
{
    if (totalLength <= 0)
        return recognition.startMilliseconds;
    const qint64 duration =
        std::max<qint64>(0, saturatingSubtract(recognition.endMilliseconds, recognition.startMilliseconds));
    return saturatingAdd(recognition.startMilliseconds,
                         roundHalfAway(double(duration) * (double(offset) / double(totalLength))));
}

// The start of the token range [begin, end): the first start inside it, else the end of the nearest
// earlier token that has one, else the fallback; kept within the result's range.
qint64 partStartMilliseconds(const ACPRecognition &recognition, qsizetype begin, qsizetype end, qint64 fallback)
{
    const auto &tokens = recognition.acp.tokens;
    std::optional<qint64> value;
    for (qsizetype i = begin; i < end && !value; ++i)
        value = tokens[i].startMilliseconds;
    for (qsizetype i = begin - 1; i >= 0 && !value; --i)
        value = tokens[i].endMilliseconds;
    return clampToResult(value.value_or(fallback), recognition);
}

// The end of the token range [begin, end): the last end inside it, else the start of the nearest later
// token that has one, else the fallback; kept within the result's range.
qint64 partEndMilliseconds(const ACPRecognition &recognition, qsizetype begin, qsizetype end, qint64 fallback)
{
    const auto &tokens = recognition.acp.tokens;
    std::optional<qint64> value;
    for (qsizetype i = end - 1; i >= begin && !value; --i)
        value = tokens[i].endMilliseconds;
    for (qsizetype i = end; i < tokens.size() && !value; ++i)
        value = tokens[i].startMilliseconds;
    return clampToResult(value.value_or(fallback), recognition);
}

ACPRecognition makePart(const ACPRecognition &recognition, const QString &text, qint64 start, qint64 end,
                        QList<ACPRecognitionToken> tokens)
{
    ACPRecognition part;
    part.text = text;
    part.startMilliseconds = start;
    // Start and end are looked up separately and may cross; the end is then raised to the start,
    // so 2,000 to 1,800 becomes an empty range at 2,000.
    part.endMilliseconds = std::max(end, start);
    part.confidence = recognition.confidence;
    // Copies all the service details first, then replaces the ones that must describe this part
    // alone: the detected times and the tokens.
    part.acp = recognition.acp;
    part.acp.detectedStartMilliseconds = part.startMilliseconds;
    part.acp.detectedEndMilliseconds = part.endMilliseconds;
    part.acp.tokens = std::move(tokens);
    return part;
}

const SplitCandidate *nearestSplitCandidate(const QList<const SplitCandidate *> &kept, qsizetype target)
{
    const SplitCandidate *nearest = nullptr;
    qsizetype nearestDistance = 0;
    for (const SplitCandidate *candidate : kept) {
        const qsizetype distance = std::abs(candidate->graphemeOffset - target);
        // On a tie the earlier position wins: with a target of 40, offset 38 is taken over 42. The
        // result is null only for an empty list.
        if (!nearest || distance < nearestDistance
            || (distance == nearestDistance && candidate->graphemeOffset < nearest->graphemeOffset)) {
            nearest = candidate;
            nearestDistance = distance;
        }
    }
    return nearest;
}

} // namespace

PunctuationPriority punctuationPriority(const QString &text)
{
    // Trimming lets a mark followed by a space still count. The text is not empty after the check
    // below, so there is a last character to compare.
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return PunctuationPriority::None;
    const QStringList characters = graphemes(trimmed);
    const QString &last = characters.last();
    static const QStringList sentenceEnds{QStringLiteral("。"), QStringLiteral("！"), QStringLiteral("？"),
                                          QStringLiteral("."), QStringLiteral("!"), QStringLiteral("?")};
    static const QStringList clauseMarks{QStringLiteral("、"), QStringLiteral("，"), QStringLiteral(","),
                                         QStringLiteral("；"), QStringLiteral(";"), QStringLiteral("："),
                                         QStringLiteral(":")};
    if (sentenceEnds.contains(last))
        return PunctuationPriority::Sentence;
    if (clauseMarks.contains(last))
        return PunctuationPriority::Phrase;
    return PunctuationPriority::None;
}

// Returns the item indexes at which a new part begins, without the end of the text. Candidates
// must be in ascending order, because the searches below take the first or last match by position.
// With 100 characters, a candidate after each one and no punctuation, the cuts are 40 and 80: the
// first leaves 60, which is more than 52, the second leaves 20 and ends the loop.
QList<qsizetype> chooseSplitPoints(qsizetype totalLength, const QList<SplitCandidate> &candidates)
{
    QList<qsizetype> cuts;
    if (totalLength < kShortestSplitText)
        return cuts;
    qsizetype segmentStart = 0;
    qsizetype lastChosenIndex = 0;
    for (;;) {
        QList<const SplitCandidate *> kept;
        for (const SplitCandidate &candidate : candidates) {
            // Each round needs a higher index and an offset at least 12 further on, so the loop
            // always ends. The last condition keeps the final part from falling below 12
            // characters.
            if (candidate.itemIndex > lastChosenIndex && candidate.graphemeOffset >= segmentStart + kShortestPart
                && candidate.graphemeOffset <= segmentStart + kLongestPart
                && candidate.graphemeOffset <= totalLength - kShortestPart)
                kept.append(&candidate);
        }
        // Nothing fits, for example when a single token runs past the 60-character limit. The cuts
        // made so far stand and the rest remains whole, whatever its length.
        if (kept.isEmpty())
            return cuts;

        auto isLate = [&](const SplitCandidate *candidate) {
            return candidate->graphemeOffset >= segmentStart + kTargetPart;
        };
        auto firstLate = [&](PunctuationPriority priority) -> const SplitCandidate * {
            for (const SplitCandidate *candidate : kept) {
                if (isLate(candidate) && candidate->punctuation == priority)
                    return candidate;
            }
            return nullptr;
        };
        auto lastEarly = [&](PunctuationPriority priority) -> const SplitCandidate * {
            for (auto it = kept.crbegin(); it != kept.crend(); ++it) {
                if (!isLate(*it) && (*it)->punctuation == priority)
                    return *it;
            }
            return nullptr;
        };
        // Lateness outranks the kind of mark. For the first part, a comma at 45 beats a full stop
        // at 30, while a full stop at 55 beats a comma at 42. Late marks are searched forwards and
        // early ones backwards, so that the one closest to 40 is found; without any mark, plain
        // distance to 40 decides.
        const SplitCandidate *chosen = firstLate(PunctuationPriority::Sentence);
        if (!chosen)
            chosen = firstLate(PunctuationPriority::Phrase);
        if (!chosen)
            chosen = lastEarly(PunctuationPriority::Sentence);
        if (!chosen)
            chosen = lastEarly(PunctuationPriority::Phrase);
        if (!chosen)
            chosen = nearestSplitCandidate(kept, segmentStart + kTargetPart);

        cuts.append(chosen->itemIndex);
        segmentStart = chosen->graphemeOffset;
        lastChosenIndex = chosen->itemIndex;
        if (totalLength - segmentStart <= kLongestLastPart)
            return cuts;
    }
}

QList<ACPRecognition> splitByPunctuation(const ACPRecognition &recognition)
{
    const auto &tokens = recognition.acp.tokens;
    // With fewer than two tokens there is no boundary between tokens to cut at.
    if (tokens.size() < 2)
        return {recognition};

    QList<TokenEntry> entries;
    entries.reserve(tokens.size());
    qsizetype offset = 0;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        TokenEntry entry;
        entry.index = i;
        // The text of the parts is built from the tokens' written forms, with both kinds of
        // underscore shown as spaces. The tokens handed on to the parts keep their original form.
        entry.text = QString(tokens[i].written)
                         .replace(QStringLiteral("＿"), QStringLiteral(" "))
                         .replace(QLatin1Char('_'), QLatin1Char(' '));
        entry.startOffset = offset;
        offset += graphemeCount(entry.text);
        entry.endOffset = offset;
        entries.append(entry);
    }
    const qsizetype totalLength = offset;

    QList<SplitCandidate> candidates;
    candidates.reserve(entries.size());
    for (const TokenEntry &entry : entries)
        candidates.append({entry.index + 1, entry.endOffset, punctuationPriority(entry.text)});

    QList<qsizetype> boundaries = chooseSplitPoints(totalLength, candidates);
    if (boundaries.isEmpty())
        return {recognition};
    // Closes the last part. It cannot repeat a chosen cut, since the candidate after the last
    // token lies too close to the end to be picked.
    boundaries.append(tokens.size());

    QList<ACPRecognition> parts;
    qsizetype previous = 0;
    for (const qsizetype boundary : boundaries) {
        if (boundary <= previous)
            continue;
        QString text;
        for (qsizetype i = previous; i < boundary; ++i)
            text += entries[i].text;
        // Token times come first; the estimate from the text position is used only if neither the
        // range nor the tokens before it supply one. The end works the same way with the tokens
        // after it.
        const qint64 start = partStartMilliseconds(
            recognition, previous, boundary,
            estimatedRecognitionTime(recognition, entries[previous].startOffset, totalLength));
        const qint64 end = partEndMilliseconds(
            recognition, previous, boundary,
            estimatedRecognitionTime(recognition, entries[boundary - 1].endOffset, totalLength));
        parts.append(makePart(recognition, text, start, end, tokens.mid(previous, boundary - previous)));
        previous = boundary;
    }
    if (parts.isEmpty())
        return {recognition};
    return parts;
}

QList<ACPRecognition> splitByCharacters(const ACPRecognition &recognition)
{
    const QStringList characters = graphemes(recognition.text);
    const qsizetype length = characters.size();
    if (length < kShortestCharacterSplitText)
        return {recognition};

    QList<SplitCandidate> candidates;
    candidates.reserve(length);
    // Here the item index and the offset are the same number, as each item is one character.
    for (qsizetype c = 1; c <= length; ++c)
        candidates.append({c, c, punctuationPriority(characters[c - 1])});
    QList<qsizetype> boundaries = chooseSplitPoints(length, candidates);
    // Texts of 41 to 52 characters also end here, because chooseSplitPoints makes no cut below 53.
    if (boundaries.isEmpty())
        return {recognition};
    boundaries.append(length);

    const double duration = double(
        std::max<qint64>(0, saturatingSubtract(recognition.endMilliseconds, recognition.startMilliseconds)));
    QList<ACPRecognition> parts;
    qsizetype previous = 0;
    for (const qsizetype boundary : boundaries) {
        if (boundary <= previous)
            continue;
        const QString text = characters.mid(previous, boundary - previous).join(QString());
        // Neighbouring parts compute their shared boundary with the same formula, so they meet
        // without a gap. A text of 100 characters from 1,000 to 11,000 ms with cuts at 40 and 80
        // gives 1,000 to 5,000, 5,000 to 9,000 and 9,000 to 11,000 ms.
        const qint64 start = saturatingAdd(recognition.startMilliseconds,
                                           roundHalfAway(duration * double(previous) / double(length)));
        const qint64 end = saturatingAdd(recognition.startMilliseconds,
                                         roundHalfAway(duration * double(boundary) / double(length)));
        parts.append(makePart(recognition, text, start, end, {}));
        previous = boundary;
    }
    if (parts.isEmpty())
        return {recognition};
    return parts;
}

QList<ACPRecognition> split(const ACPRecognition &recognition)
{
    if (recognition.text.isEmpty())
        return {recognition};
    QList<ACPRecognition> parts = splitByPunctuation(recognition);
    // A result that has tokens but could not be cut between them stays whole; cutting it by
    // characters would give parts without their tokens and token times.
    if (parts.size() < 2 && recognition.acp.tokens.isEmpty())
        return splitByCharacters(recognition);
    return parts;
}

} // namespace voxlane
