/*
 * Carries the timing of recognised speech over to a text corrected by hand. The item becomes a
 * list of timed characters, both texts become integer codes, and an alignment finds the characters
 * they share. From those matches the corrected text is cut into original, replacement and
 * insertion spans, each timed from the source characters it covers or lies between. The overall
 * timing quality is then derived from the spans, and makeTranscriptEdit() packs everything into
 * the stored edit. Indices count grapheme clusters, not UTF-16 units.
 */
#include "EditAlignment.h"

#include "GraphemeClusters.h"

#include <QHash>
#include <QUuid>

#include <algorithm>
#include <vector>

namespace voxlane {

namespace {

// The full alignment's table holds (source + 1) x (corrected + 1) 32-bit counters; above this many
// character pairs (about 16 MB) the linear prefix/suffix alignment is used.
constexpr qint64 alignmentSizeLimit = 4'000'000;

// start + span * index / count without overflow for any span the timeline can hold.
qint64 evenShare(qint64 start, qint64 span, qint64 index, qint64 count)
{
    // The product is formed in 128 bits and divided before narrowing. `count` must not be 0; the
    // caller's loop does not run for an empty text.
    return start + qint64(static_cast<__int128>(span) * index / count);
}

// A pair of equal characters, as indices into the source and corrected lists. Lists of matches
// rise strictly on both sides, which buildEditSpans() relies on.
struct Match {
    qsizetype source = 0;
    qsizetype target = 0;
};

struct Alignment {
    std::vector<Match> matches;
    bool usedFallback = false;
};

// Characters as small integers, equal exactly when the characters are canonically equivalent, so
// that the alignment table compares integers.
class CharacterCodes
{
public:
    // Both texts must go through the same object, since a code has meaning only within one table.
    // Codes count up from 0 in order of first appearance.
    std::vector<int> codes(const QStringList &characters)
    {
        std::vector<int> result;
        result.reserve(characters.size());
        for (const QString &character : characters) {
            // Composed first, so that "é" typed as one code point or as "e" with a combining
            // accent gets the same code and is not taken for an edit.
            const QString canonical = character.normalized(QString::NormalizationForm_C);
            const auto found = m_codes.constFind(canonical);
            if (found != m_codes.cend()) {
                result.push_back(found.value());
            } else {
                const int code = int(m_codes.size());
                m_codes.insert(canonical, code);
                result.push_back(code);
            }
        }
        return result;
    }

private:
    QHash<QString, int> m_codes;
};

std::vector<Match> prefixSuffixMatches(const std::vector<int> &source, const std::vector<int> &corrected)
{
    const std::size_t sourceCount = source.size();
    const std::size_t correctedCount = corrected.size();
    std::size_t prefix = 0;
    while (prefix < sourceCount && prefix < correctedCount && source[prefix] == corrected[prefix])
        ++prefix;
    std::size_t suffix = 0;
    // The suffix may use only what the prefix left over, or a character would be matched twice.
    // For "aa" against "aaa" the prefix takes 2, no source character remains and the suffix is 0.
    while (suffix < sourceCount - prefix && suffix < correctedCount - prefix
           && source[sourceCount - 1 - suffix] == corrected[correctedCount - 1 - suffix]) {
        ++suffix;
    }
    std::vector<Match> matches;
    matches.reserve(prefix + suffix);
    for (std::size_t k = 0; k < prefix; ++k)
        matches.push_back({qsizetype(k), qsizetype(k)});
    for (std::size_t k = 0; k < suffix; ++k)
        matches.push_back({qsizetype(sourceCount - suffix + k), qsizetype(correctedCount - suffix + k)});
    return matches;
}

Alignment alignCharacters(const std::vector<int> &source, const std::vector<int> &corrected)
{
    const qint64 sourceCount = qint64(source.size());
    const qint64 correctedCount = qint64(corrected.size());
    // Besides having nothing to match, an empty corrected text would make the division below
    // divide by 0.
    if (sourceCount == 0 || correctedCount == 0)
        return {};
    if (source == corrected) {
        Alignment identical;
        identical.matches.reserve(source.size());
        for (qint64 k = 0; k < sourceCount; ++k)
            identical.matches.push_back({qsizetype(k), qsizetype(k)});
        return identical;
    }
    // Dividing the limit avoids forming a product that might overflow. 2000 x 2000 characters
    // still use the table, while 2001 x 2000 go to the prefix and suffix alignment.
    if (correctedCount > alignmentSizeLimit || sourceCount > alignmentSizeLimit / correctedCount)
        return {prefixSuffixMatches(source, corrected), true};

    // Longest common subsequence over a (sourceCount + 1) x (correctedCount + 1) table.
    const std::size_t width = std::size_t(correctedCount) + 1;
    std::vector<quint32> table((std::size_t(sourceCount) + 1) * width, 0);
    const auto cell = [&](qint64 i, qint64 j) -> quint32 & { return table[std::size_t(i) * width + std::size_t(j)]; };
    for (qint64 i = 1; i <= sourceCount; ++i) {
        for (qint64 j = 1; j <= correctedCount; ++j) {
            // Each cell holds the length of the longest common subsequence of the first i source
            // and first j corrected characters. Row 0 and column 0 stay 0, standing for an empty
            // text.
            cell(i, j) = source[i - 1] == corrected[j - 1] ? cell(i - 1, j - 1) + 1
                                                           : std::max(cell(i - 1, j), cell(i, j - 1));
        }
    }
    Alignment alignment;
    qint64 i = sourceCount;
    qint64 j = correctedCount;
    // Walks back from the last cell along one longest subsequence. On a tie the source character
    // is dropped: "ab" against "ba" skips the source "b" and matches "a" at source 0 and corrected
    // 1. Matches are found last first, hence the reversal afterwards.
    while (i >= 1 && j >= 1) {
        if (source[i - 1] == corrected[j - 1]) {
            alignment.matches.push_back({qsizetype(i - 1), qsizetype(j - 1)});
            --i;
            --j;
        } else if (cell(i - 1, j) >= cell(i, j - 1)) {
            --i;
        } else {
            --j;
        }
    }
    std::reverse(alignment.matches.begin(), alignment.matches.end());
    return alignment;
}

QString joined(const QStringList &characters, qsizetype from, qsizetype to)
{
    QString text;
    for (qsizetype k = from; k < to; ++k)
        text += characters.at(k);
    return text;
}

// Builds a span over source characters `from` up to but not including `to`. The range must not be
// empty, because its first and last characters are read for the quality.
TranscriptEditSpan makeEditSpan(const QList<SourceCharacter> &source, const QString &text, qsizetype from,
                                qsizetype to, TranscriptEditSpanKind kind, bool forceDocumentRange)
{
    TranscriptEditSpan span;
    span.id = QUuid::createUuid();
    span.text = text;
    span.kind = kind;
    span.sourceCharacterStartIndex = from;
    span.sourceCharacterEndIndex = to;
    bool allExact = true;
    for (qsizetype k = from; k < to; ++k) {
        const SourceCharacter &character = source.at(k);
        if (character.tokenIndex) {
            const qint64 index = *character.tokenIndex;
            // The token range is half-open as well: characters from tokens 2 and 3 give start 2
            // and end 4. Characters without a token leave it unset.
            span.sourceTokenStartIndex = span.sourceTokenStartIndex ? std::min(*span.sourceTokenStartIndex, index) : index;
            span.sourceTokenEndIndex = span.sourceTokenEndIndex ? std::max(*span.sourceTokenEndIndex, index + 1) : index + 1;
        }
        // Takes the earliest start and latest end rather than those of the outer characters, since
        // token times need not rise in order.
        span.startMilliseconds = k == from ? character.startMilliseconds
                                           : std::min(span.startMilliseconds, character.startMilliseconds);
        span.endMilliseconds = k == from ? character.endMilliseconds
                                         : std::max(span.endMilliseconds, character.endMilliseconds);
        allExact = allExact && character.hasExactTokenTime;
    }
    if (forceDocumentRange) {
        // Token quality needs unchanged text that covers whole tokens, each with both times known.
        // Keeping only "ab" of a token "abc" gives an estimate, because the token's time also
        // covers the "c".
        span.timingQuality = TranscriptTimingQuality::documentRange;
    } else if (kind == TranscriptEditSpanKind::original && source.at(from).isTokenFirst && source.at(to - 1).isTokenLast
               && allExact) {
        span.timingQuality = TranscriptTimingQuality::sourceToken;
    } else {
        span.timingQuality = TranscriptTimingQuality::estimated;
    }
    return span;
}

TranscriptEditSpan insertionSpan(const QString &text, qint64 start, qint64 end, TranscriptTimingQuality quality)
{
    TranscriptEditSpan span;
    span.id = QUuid::createUuid();
    span.text = text;
    // Times are kept at 0 or later, and the end is never before the start.
    span.startMilliseconds = std::max<qint64>(start, 0);
    span.endMilliseconds = std::max(end, span.startMilliseconds);
    span.kind = TranscriptEditSpanKind::insertion;
    span.timingQuality = quality;
    return span;
}

// New text in front of source character `next` (0 ... source count), where no recognised
// character was skipped: timed at the gap between the neighbouring source characters.
TranscriptEditSpan insertionAtGap(const QList<SourceCharacter> &source, const QString &text, qsizetype next,
                                  const TranscriptDocumentRange &documentRange)
{
    if (source.isEmpty()) {
        return insertionSpan(text, documentRange.startMilliseconds, documentRange.endMilliseconds,
                             TranscriptTimingQuality::documentRange);
    }
    // Text before the first or after the last source character has a neighbour on one side only,
    // so it gets a span of zero length at that edge.
    if (next == 0) {
        const qint64 time = source.first().startMilliseconds;
        return insertionSpan(text, time, time, TranscriptTimingQuality::estimated);
    }
    if (next >= source.size()) {
        const qint64 time = source.last().endMilliseconds;
        return insertionSpan(text, time, time, TranscriptTimingQuality::estimated);
    }
    const qint64 previousEnd = source.at(next - 1).endMilliseconds;
    const qint64 nextStart = source.at(next).startMilliseconds;
    // Neighbouring tokens may overlap: a previous end of 1200 and a next start of 1100 give 1100
    // to 1200 instead of a negative span.
    return insertionSpan(text, std::min(previousEnd, nextStart), std::max(previousEnd, nextStart),
                         TranscriptTimingQuality::estimated);
}

// Walks the matches run by run, emitting the corrected text before each run and then the run
// itself. Source "abcd" corrected to "abXd" gives original "ab", replacement "X" with the time of
// "c", and original "d". Source characters deleted with nothing in their place produce no span, so
// the joined span texts always equal the corrected text.
QList<TranscriptEditSpan> buildEditSpans(const QList<SourceCharacter> &source, const QStringList &corrected,
                                         const std::vector<Match> &matches,
                                         const TranscriptDocumentRange &documentRange, bool usedFallback)
{
    QList<TranscriptEditSpan> spans;
    qsizetype nextSource = 0;
    qsizetype nextCorrected = 0;
    std::size_t runStart = 0;
    while (runStart < matches.size()) {
        std::size_t runEnd = runStart; // inclusive
        // A run continues only while both sides advance by one; a gap on either side ends it, so a
        // deletion also splits the original text.
        while (runEnd + 1 < matches.size() && matches[runEnd + 1].source == matches[runEnd].source + 1
               && matches[runEnd + 1].target == matches[runEnd].target + 1) {
            ++runEnd;
        }
        const Match first = matches[runStart];
        const Match last = matches[runEnd];
        if (first.target > nextCorrected) {
            const QString text = joined(corrected, nextCorrected, first.target);
            // When no source character was skipped the text is purely new; otherwise it replaces
            // the skipped ones and takes their time.
            if (first.source == nextSource) {
                spans.append(insertionAtGap(source, text, nextSource, documentRange));
            } else {
                spans.append(makeEditSpan(source, text, nextSource, first.source,
                                          TranscriptEditSpanKind::replacement, usedFallback));
            }
        }
        // Matched text keeps its token timing even after the fallback alignment, which weakens
        // only replacements.
        spans.append(makeEditSpan(source, joined(corrected, first.target, last.target + 1), first.source,
                                  last.source + 1, TranscriptEditSpanKind::original, false));
        nextSource = last.source + 1;
        nextCorrected = last.target + 1;
        runStart = runEnd + 1;
    }
    if (nextCorrected < corrected.size()) {
        const QString text = joined(corrected, nextCorrected, corrected.size());
        if (nextSource == source.size()) {
            spans.append(insertionAtGap(source, text, nextSource, documentRange));
        } else {
            // With no match at all, nothing links parts of the new text to parts of the source, so
            // the span is marked as document range.
            const bool nothingMatched = nextSource == 0 && nextCorrected == 0;
            spans.append(makeEditSpan(source, text, nextSource, source.size(), TranscriptEditSpanKind::replacement,
                                      nothingMatched || usedFallback));
        }
    }
    return spans;
}

} // namespace

// Gives the item's text as characters with times, taken from the recognition tokens or, when no
// token has text, spread evenly over the item.
QList<SourceCharacter> sourceCharacters(const TranscriptItem &item)
{
    QList<SourceCharacter> characters;
    const QList<ACPRecognitionToken> tokens = item.acp ? item.acp->tokens : QList<ACPRecognitionToken>();

    // Filled from the back, so each entry holds the nearest known start among later tokens, never
    // the token's own.
    std::vector<std::optional<qint64>> nextKnownTokenStarts(tokens.size());
    std::optional<qint64> nextStart;
    for (qsizetype k = tokens.size() - 1; k >= 0; --k) {
        nextKnownTokenStarts[k] = nextStart;
        if (tokens.at(k).startMilliseconds)
            nextStart = tokens.at(k).startMilliseconds;
    }

    qint64 cursor = std::max<qint64>(item.startMilliseconds, 0);
    for (qsizetype k = 0; k < tokens.size(); ++k) {
        const ACPRecognitionToken &token = tokens.at(k);
        // Skipped tokens still count in the index, so tokenIndex refers to the full token list.
        if (token.written.isEmpty())
            continue;
        const qint64 start = token.startMilliseconds ? std::max<qint64>(*token.startMilliseconds, 0) : cursor;
        // A missing end falls back to the next known start, then to the token's own start. With
        // token 0 starting at 100, token 1 untimed and token 2 starting at 400, token 0 gets 100
        // to 400 and token 1 gets 400 to 400 through the cursor.
        qint64 end = token.endMilliseconds.value_or(nextKnownTokenStarts[k].value_or(start));
        end = std::max(end, start);
        const bool exact = token.startMilliseconds && token.endMilliseconds;
        const QStringList values = graphemeClusters(token.written);
        for (qsizetype c = 0; c < values.size(); ++c) {
            // Each character carries the time of its whole token; the time is not divided among
            // them.
            characters.append(SourceCharacter{values.at(c), qint64(k), start, end, exact, c == 0,
                                              c == values.size() - 1});
        }
        cursor = end;
    }
    if (!characters.isEmpty())
        return characters;

    const qint64 start = std::max<qint64>(item.startMilliseconds, 0);
    const qint64 end = std::max(item.endMilliseconds, start);
    const qint64 duration = end - start;
    const QStringList values = graphemeClusters(item.text);
    const qint64 count = values.size();
    for (qint64 k = 0; k < count; ++k) {
        // One character's end uses the same formula as the next one's start, so there are no gaps.
        // Three characters over 1000 to 2000 get 1000–1333, 1333–1666 and 1666–2000.
        characters.append(SourceCharacter{values.at(k), std::nullopt, evenShare(start, duration, k, count),
                                          evenShare(start, duration, k + 1, count), false, false, false});
    }
    return characters;
}

TranscriptDocumentRange transcriptDocumentRange(const TranscriptItem &item)
{
    const qint64 start = std::max<qint64>(item.startMilliseconds, 0);
    // An item that ends before 0 still gets a range that does not end before its start.
    const qint64 end = std::max({item.startMilliseconds, item.endMilliseconds, start});
    return {start, end};
}

TranscriptEditTiming makeTranscriptEditTiming(const TranscriptItem &item, const QString &correctedText)
{
    const QList<SourceCharacter> source = sourceCharacters(item);
    const QStringList corrected = graphemeClusters(correctedText);

    QStringList sourceValues;
    sourceValues.reserve(source.size());
    for (const SourceCharacter &character : source)
        sourceValues.append(character.value);
    CharacterCodes codes;
    const std::vector<int> sourceCodes = codes.codes(sourceValues);
    const std::vector<int> correctedCodes = codes.codes(corrected);

    const Alignment alignment = alignCharacters(sourceCodes, correctedCodes);
    TranscriptEditTiming timing;
    timing.spans = buildEditSpans(source, corrected, alignment.matches, transcriptDocumentRange(item),
                                  alignment.usedFallback);

    // If just one side is empty there is nothing to align. Two empty texts count as unchanged:
    // they give no spans and keep the sourceToken quality.
    const bool onlyOneSideEmpty = source.isEmpty() != corrected.isEmpty();
    if (onlyOneSideEmpty || alignment.usedFallback) {
        timing.timingQuality = TranscriptTimingQuality::documentRange;
    } else {
        timing.timingQuality = TranscriptTimingQuality::sourceToken;
        // The result is the highest span quality in enumerator order, so this depends on the order
        // in which TranscriptTimingQuality is declared.
        for (const TranscriptEditSpan &span : std::as_const(timing.spans))
            timing.timingQuality = std::max(timing.timingQuality, span.timingQuality);
    }
    return timing;
}

// The range stored with the edit comes from the same function as the document range used for the
// spans, so the two agree.
TranscriptEdit makeTranscriptEdit(const TranscriptItem &item, const QString &correctedText, const QDateTime &updatedAt)
{
    const TranscriptEditTiming timing = makeTranscriptEditTiming(item, correctedText);
    const TranscriptDocumentRange range = transcriptDocumentRange(item);
    TranscriptEdit edit;
    edit.text = correctedText;
    edit.spans = timing.spans;
    edit.sourceStartMilliseconds = range.startMilliseconds;
    edit.sourceEndMilliseconds = range.endMilliseconds;
    edit.timingQuality = timing.timingQuality;
    edit.updatedAt = updatedAt;
    return edit;
}

} // namespace voxlane
