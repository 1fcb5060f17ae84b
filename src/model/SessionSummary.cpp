/*
 * Condenses a full session into its list row and works out which rows count as archived. The row
 * carries the session's child metadata, so the archive walk can find each row's parent from the
 * rows alone, without the sessions.
 */
#include "SessionSummary.h"

#include "RecordEquality.h"
#include "VoxlaneSession.h"

#include <algorithm>

namespace voxlane {

std::optional<QUuid> SessionSummary::sourceSessionID() const
{
    if (subtitleMetadata)
        return subtitleMetadata->sourceSessionID;
    if (translationMetadata)
        return translationMetadata->sourceSessionID;
    return std::nullopt;
}

bool SessionSummary::operator==(const SessionSummary &other) const
{
    // A field added to the struct must be compared here too, or rows differing only in it count as
    // equal.
    return id == other.id && equalValues(title, other.title) && sessionRole == other.sessionRole
        && translationMetadata == other.translationMetadata && subtitleMetadata == other.subtitleMetadata
        && createdAt == other.createdAt && updatedAt == other.updatedAt && transcriptCount == other.transcriptCount
        && latestTranscriptAt == other.latestTranscriptAt
        && latestTranscriptMilliseconds == other.latestTranscriptMilliseconds && sessionType == other.sessionType
        && state == other.state;
}

SessionSummary makeSessionSummary(const VoxlaneSession &session)
{
    SessionSummary summary;
    summary.id = session.id;
    summary.title = session.title;
    summary.sessionRole = session.sessionRole;
    summary.translationMetadata = session.translationMetadata;
    summary.subtitleMetadata = session.subtitleMetadata;
    summary.createdAt = session.createdAt;
    summary.updatedAt = session.updatedAt;
    summary.transcriptCount = session.transcripts.size();
    for (const TranscriptItem &item : session.transcripts) {
        // Items may come in any order, and the two maxima may come from different ones: 10:00:00
        // plus 5000 ms and 10:01:00 plus 1000 ms give 10:01:01 and 5000.
        const QDateTime startedAt = item.recognitionStartedAt.addMSecs(item.startMilliseconds);
        if (!summary.latestTranscriptAt || *summary.latestTranscriptAt < startedAt)
            summary.latestTranscriptAt = startedAt;
        summary.latestTranscriptMilliseconds =
            std::max(summary.latestTranscriptMilliseconds.value_or(item.startMilliseconds), item.startMilliseconds);
    }
    summary.sessionType = session.sessionType;
    summary.state = session.state;
    return summary;
}

QSet<QUuid> withArchivedDescendants(const QList<SessionSummary> &summaries, QSet<QUuid> markedSourceIDs)
{
    // Children, grandchildren and further descendants of an archived source are archived too.
    qsizetype previousSize = -1;
    // Repeats until a pass adds nothing, since a child may be listed before its parent. With A
    // marked and rows C (from B), B (from A), the first pass adds B, the second C, the third ends
    // it. The set only grows, so even a cycle of sources terminates.
    while (markedSourceIDs.size() != previousSize) {
        previousSize = markedSourceIDs.size();
        for (const SessionSummary &summary : summaries) {
            const std::optional<QUuid> parent = summary.sourceSessionID();
            if (parent && markedSourceIDs.contains(*parent))
                markedSourceIDs.insert(summary.id);
        }
    }
    return markedSourceIDs;
}

} // namespace voxlane
