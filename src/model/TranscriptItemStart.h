#pragma once

#include "JsonCoding.h"
#include "SessionSummary.h"

#include <QDateTime>

#include <algorithm>

namespace voxlane {

// The two fields of a transcript item a session's list row shows, read with the rules of the
// item's own reader.
struct TranscriptItemStart {
    QDateTime recognitionStartedAt;
    qint64 startMilliseconds = 0;
};

inline void readJsonFields(JsonObjectReader &reader, TranscriptItemStart &item)
{
    reader.required(u"recognitionStartedAt", item.recognitionStartedAt);
    reader.required(u"startMilliseconds", item.startMilliseconds);
}

// Counts one more item in a row and takes its start into the row's two maxima.
inline void countTranscriptItemStart(SessionSummary &summary, const TranscriptItemStart &item)
{
    ++summary.transcriptCount;
    const QDateTime startedAt = item.recognitionStartedAt.addMSecs(item.startMilliseconds);
    if (!summary.latestTranscriptAt || *summary.latestTranscriptAt < startedAt)
        summary.latestTranscriptAt = startedAt;
    summary.latestTranscriptMilliseconds =
        std::max(summary.latestTranscriptMilliseconds.value_or(item.startMilliseconds), item.startMilliseconds);
}

} // namespace voxlane
