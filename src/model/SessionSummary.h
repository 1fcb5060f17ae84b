#pragma once

#include "ChildSessionMetadata.h"
#include "StoredEnumerations.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

struct VoxlaneSession;

// The row of the session list, built from a stored session; never stored itself. A plain value,
// identifiable by `id`, with equality over all 12 fields.
struct SessionSummary {
    QUuid id;
    QString title;
    VoxlaneSessionRole sessionRole = VoxlaneSessionRole::source;
    std::optional<TranslationSessionMetadata> translationMetadata;
    std::optional<SubtitleSessionMetadata> subtitleMetadata;
    QDateTime createdAt;
    QDateTime updatedAt;
    qint64 transcriptCount = 0;
    std::optional<QDateTime> latestTranscriptAt;        // latest item start instant
    std::optional<qint64> latestTranscriptMilliseconds; // largest item startMilliseconds
    VoxlaneSessionType sessionType = VoxlaneSessionType::live;
    VoxlaneSessionState state = VoxlaneSessionState::ready;

    // As VoxlaneSession::sourceSessionID: subtitle source, else translation source, else none.
    std::optional<QUuid> sourceSessionID() const;

    bool operator==(const SessionSummary &other) const;
};

// The summary of a session. The two latest-transcript fields are separate maxima over the items
// (recognitionStartedAt + startMilliseconds, and startMilliseconds) and none without items.
SessionSummary makeSessionSummary(const VoxlaneSession &session);

// What the session list shows at one moment: every accessible session's summary and which of them
// are archived (a source with an archive marker and all of its descendants).
struct SessionListing {
    QList<SessionSummary> summaries;
    QSet<QUuid> archivedIDs;
};

// The archived sessions among the summaries, given the sources that carry an archive marker: those
// sources, and their children, grandchildren and further descendants. Pure.
QSet<QUuid> withArchivedDescendants(const QList<SessionSummary> &summaries, QSet<QUuid> markedSourceIDs);

} // namespace voxlane
