#pragma once

#include "StoredEnumerations.h"
#include "TranscriptEdit.h"
#include "TranscriptItem.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace voxlane {

// Gives a user's corrected text the timing of the recognised text: the corrected text is lined
// up, character by character (grapheme clusters, compared by canonical equivalence), with the
// characters the speech service recognised, and the result becomes the spans and timing quality
// of a TranscriptEdit. Pure functions of values, any thread.

// One recognised character of an item. Every character of a token carries the token's whole
// time range.
struct SourceCharacter {
    QString value;                   // one grapheme cluster
    std::optional<qint64> tokenIndex; // none when the characters come from the item's text
    qint64 startMilliseconds = 0;
    qint64 endMilliseconds = 0;
    bool hasExactTokenTime = false; // the token reported both a start and an end
    bool isTokenFirst = false;
    bool isTokenLast = false;

    bool operator==(const SourceCharacter &) const = default;
};

// The recognised characters of an item: the characters of its tokens' written forms (a token
// without a start begins where the previous one ended, one without an end ends where the next
// token with a start begins), or, without any, its text spread evenly over its range.
QList<SourceCharacter> sourceCharacters(const TranscriptItem &item);

// The timing of last resort of an item: its start raised to 0, and its end, not before that.
struct TranscriptDocumentRange {
    qint64 startMilliseconds = 0;
    qint64 endMilliseconds = 0;
};
TranscriptDocumentRange transcriptDocumentRange(const TranscriptItem &item);

// The spans of a corrected text, in text order, and the edit's quality.
struct TranscriptEditTiming {
    QList<TranscriptEditSpan> spans;
    TranscriptTimingQuality timingQuality = TranscriptTimingQuality::sourceToken;
};

// Aligns `correctedText` with the item's recognised characters. Texts up to 4,000,000 character
// pairs (source count x corrected count) are aligned by a longest common subsequence; longer ones
// by their common prefix and suffix only, which makes the quality documentRange. Every span gets
// a new id.
TranscriptEditTiming makeTranscriptEditTiming(const TranscriptItem &item, const QString &correctedText);

// The edit of an item whose text the user corrected to `correctedText`: the spans and quality
// above, the item's document range as source range, no revisions, `updatedAt` as given. When the
// corrected text equals the item's text the caller removes the edit instead of making one.
TranscriptEdit makeTranscriptEdit(const TranscriptItem &item, const QString &correctedText, const QDateTime &updatedAt);

} // namespace voxlane
