/*
 * Builds transcript items, recognition tokens and edit spans as input for export tests. makeItem()
 * places an item on the fixed recognition start, setTokens() attaches recognition metadata to it,
 * and makeSpan() returns a separate span for the caller to place. The functions keep no state
 * between calls.
 */
#pragma once

#include "RecordBuilders.h"
#include "model/TranscriptItem.h"

#include <QDateTime>
#include <QString>

#include <QUuid>

#include <optional>
#include <utility>
#include <vector>

namespace voxlane::test {

// A recognition start shared by the items of these tests: 2025-03-14 09:00:00 UTC.
inline QDateTime recognitionStart()
{
    // UTC keeps the instant the same whatever time zone the machine is set to.
    return QDateTime(QDate(2025, 3, 14), QTime(9, 0), Qt::UTC);
}

// A transcript item with the fields the export reads; the rest keep harmless values.
inline TranscriptItem makeItem(const QString &text, qint64 startMilliseconds, qint64 endMilliseconds,
                               const QString &label = QStringLiteral("マイク 1"))
{
    TranscriptItem item = newUtterance(text, startMilliseconds, endMilliseconds, recognitionStart());
    item.label = label;
    item.colorHex = QStringLiteral("10B981");
    return item;
}

// Recognition tokens: written text with optional start and end.
struct TokenFields {
    // A time left out is handed on as absent, so a test can build tokens that lack a start, an end
    // or both.
    QString written;
    std::optional<qint64> start;
    std::optional<qint64> end;
};

// Copies the item's start and end as the detected range, so both must be final before this call.
// Metadata set earlier is replaced as a whole, not merged.
inline void setTokens(TranscriptItem &item, const std::vector<TokenFields> &tokens)
{
    ACPRecognitionMetadata metadata;
    metadata.eventType = QStringLiteral("A");
    metadata.detectedStartMilliseconds = item.startMilliseconds;
    metadata.detectedEndMilliseconds = item.endMilliseconds;
    for (const TokenFields &fields : tokens) {
        ACPRecognitionToken token;
        token.written = fields.written;
        token.startMilliseconds = fields.start;
        token.endMilliseconds = fields.end;
        metadata.tokens.append(token);
    }
    item.acp = metadata;
}

// The id is random, so spans made from equal arguments still differ in it.
inline TranscriptEditSpan makeSpan(const QString &text, TranscriptEditSpanKind kind, qint64 start, qint64 end,
                                   std::optional<qint64> sourceStart = std::nullopt,
                                   std::optional<qint64> sourceEnd = std::nullopt)
{
    TranscriptEditSpan span;
    span.id = QUuid::createUuid();
    span.text = text;
    span.kind = kind;
    span.startMilliseconds = start;
    span.endMilliseconds = end;
    span.sourceCharacterStartIndex = sourceStart;
    span.sourceCharacterEndIndex = sourceEnd;
    return span;
}

} // namespace voxlane::test
