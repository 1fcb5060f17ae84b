#pragma once

#include "backend/CreditRecords.h"
#include "model/SessionSummary.h"
#include "model/StoredEnumerations.h"
#include "model/TranscriptItem.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace voxlane {

// What the local MCP bridge publishes for AI assistants in "snapshot.json". Plain values; any
// thread. Their JSON form: keys as the field names, UUIDs upper case, dates as whole-second UTC
// ISO-8601 text, enumerations as their stored raw values, absent optional values left out.

// One row of the session list.
struct SessionSummarySnapshot {
    QUuid id;
    QString title;
    QDateTime createdAt;
    QDateTime updatedAt;
    qint64 transcriptCount = 0;
    VoxlaneSessionType sessionType = VoxlaneSessionType::live;
    VoxlaneSessionState state = VoxlaneSessionState::ready;

    static SessionSummarySnapshot from(const SessionSummary &summary);
    QJsonObject toJson() const;
    bool operator==(const SessionSummarySnapshot &) const = default;
};

// The active session with its transcript in display order.
struct MCPSessionSnapshot {
    QUuid id;
    QString title;
    QDateTime createdAt;
    QDateTime updatedAt;
    qint64 durationMilliseconds = 0;
    VoxlaneSessionType sessionType = VoxlaneSessionType::live;
    VoxlaneSessionState state = VoxlaneSessionState::ready;
    QList<TranscriptItem> transcripts;

    QJsonObject toJson() const;
    // The compact JSON text of toJson() (sorted keys), written one transcript item at a time so
    // that a long transcript never exists as one JSON tree; empty when it cannot be encoded.
    QByteArray toCompactJsonText() const;
    bool operator==(const MCPSessionSnapshot &) const = default;
};

// The whole snapshot (schemaVersion 2).
struct MCPAppSnapshot {
    static constexpr qint64 currentSchemaVersion = 2;

    qint64 schemaVersion = currentSchemaVersion;
    QString appStatus;
    QString recognitionStatus;
    bool isRecognizing = false;
    bool allowsMCPControl = false;
    bool isAuthenticated = false;
    std::optional<QUuid> activeSessionID;
    QList<SessionSummarySnapshot> sessions;
    std::optional<MCPSessionSnapshot> activeSession;
    std::optional<CreditBalance> creditBalance;
    std::optional<qint64> creditRemainingMilliseconds;
    QString creditBalanceStatus;
    std::optional<QString> creditBalanceError;
    qint64 transcriptCursor = 0;

    // Without activeSession: the bridge adds the session's object, which it encodes only when the
    // session or its revision changed.
    QJsonObject toJsonWithoutActiveSession() const;
    QJsonObject toJson() const;
    bool operator==(const MCPAppSnapshot &) const = default;
};

} // namespace voxlane
