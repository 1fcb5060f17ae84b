#pragma once

#include "JsonCoding.h"
#include "StoredEnumerations.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// A user's correction of a transcript item, kept beside the recognised text (which it never
// replaces). Plain values; JSON keys are the field names, every non-optional key is required on
// reading, optional fields are left out when absent. The enumerations TranscriptEditSpanKind and
// TranscriptTimingQuality live in StoredEnumerations.h.

// One piece of the corrected text. Indices are counted in the item's source characters and tokens;
// times are on the session timeline.
struct TranscriptEditSpan {
    QUuid id;
    QString text;
    std::optional<qint64> sourceCharacterStartIndex;
    std::optional<qint64> sourceCharacterEndIndex; // one past the last
    std::optional<qint64> sourceTokenStartIndex;
    std::optional<qint64> sourceTokenEndIndex; // one past the highest
    qint64 startMilliseconds = 0;
    qint64 endMilliseconds = 0;
    TranscriptEditSpanKind kind = TranscriptEditSpanKind::original;
    TranscriptTimingQuality timingQuality = TranscriptTimingQuality::sourceToken;

    bool operator==(const TranscriptEditSpan &other) const;
};

// An earlier version of an edit.
struct TranscriptEditRevision {
    QUuid id;
    QString text;
    QList<TranscriptEditSpan> spans;
    TranscriptTimingQuality timingQuality = TranscriptTimingQuality::sourceToken;
    QDateTime createdAt;

    bool operator==(const TranscriptEditRevision &other) const;
};

// The correction of one item.
struct TranscriptEdit {
    QString text; // the corrected text as the user sees it
    QList<TranscriptEditSpan> spans; // in text order
    qint64 sourceStartMilliseconds = 0; // the item's start when the edit was made (not below 0)
    qint64 sourceEndMilliseconds = 0;   // the item's end then (not before its start)
    TranscriptTimingQuality timingQuality = TranscriptTimingQuality::sourceToken;
    QList<TranscriptEditRevision> revisions; // oldest first
    QDateTime updatedAt;

    bool operator==(const TranscriptEdit &other) const;
};

void readJsonFields(JsonObjectReader &reader, TranscriptEditSpan &span);
QJsonObject toJson(const TranscriptEditSpan &span);
void readJsonFields(JsonObjectReader &reader, TranscriptEditRevision &revision);
QJsonObject toJson(const TranscriptEditRevision &revision);
void readJsonFields(JsonObjectReader &reader, TranscriptEdit &edit);
QJsonObject toJson(const TranscriptEdit &edit);

} // namespace voxlane
