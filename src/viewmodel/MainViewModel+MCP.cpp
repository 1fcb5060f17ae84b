// What the view model publishes for AI assistants through the local MCP bridge, and the two
// settings of the bridge.

#include "MainViewModel.h"

#include "MCPBridgeService.h"
#include "MCPSnapshotPublisher.h"

#include <QSettings>

namespace voxlane {

namespace {

// A bridge further behind than this many transcript changes encodes the whole transcript again.
constexpr quint64 kMCPAppendsLookedBack = 32;

} // namespace

MCPAppSnapshot MainViewModel::makeMCPSnapshot() const
{
    const bool shared = m_account->isAuthenticated() && !m_account->isRestoringAuthentication();
    MCPAppSnapshot snapshot;
    snapshot.appStatus = m_statusText;
    snapshot.recognitionStatus = m_recognitionStatusText;
    snapshot.isRecognizing = m_isRecognizing;
    snapshot.allowsMCPControl = shared && m_allowsMCPControl;
    snapshot.isAuthenticated = shared;
    if (shared) {
        snapshot.activeSessionID = m_selectedSessionID;
        for (const SessionSummary &summary : m_sessionSummaries)
            snapshot.sessions.append(SessionSummarySnapshot::from(summary));
        if (m_activeSession) {
            MCPSessionSnapshot session;
            session.id = m_activeSession->id;
            session.title = m_activeSession->title;
            session.createdAt = m_activeSession->createdAt;
            session.updatedAt = m_activeSession->updatedAt;
            session.durationMilliseconds = m_activeSession->durationMilliseconds;
            session.sessionType = m_activeSession->sessionType;
            session.state = m_activeSession->state;
            session.transcripts = sortedTranscripts();
            snapshot.activeSession = std::move(session);
        }
    }
    snapshot.creditBalance = m_usageBalance->creditBalance();
    snapshot.creditRemainingMilliseconds = m_usageBalance->remainingCreditMilliseconds();
    snapshot.creditBalanceStatus = m_usageBalance->creditStatusForMCPSnapshot();
    snapshot.creditBalanceError = m_usageBalance->creditBalanceError();
    snapshot.transcriptCursor = m_transcripts.size();
    return snapshot;
}

void MainViewModel::publishMCPSnapshot()
{
    if (!m_isMCPEnabled)
        return;
    // How far back the transcript only grew at its end: the bridge then encodes only the utterances
    // added since the snapshot it wrote last.
    MCPTranscriptRevision transcripts{m_transcriptChanges.revision(), m_transcriptChanges.revision()};
    while (transcripts.appendedOnlySince > 0 && transcripts.revision - transcripts.appendedOnlySince < kMCPAppendsLookedBack) {
        const TranscriptChange change = m_transcriptChanges.since(transcripts.appendedOnlySince - 1);
        if (change.isWhole || !change.replaced.isEmpty() || !change.removed.isEmpty())
            break;
        --transcripts.appendedOnlySince;
    }
    m_services.mcpBridgeService->publishSnapshot(makeMCPSnapshot(), m_mcpContentRevision, transcripts);
}

void MainViewModel::setMCPEnabled(bool enabled)
{
    m_isMCPEnabled = enabled;
    QSettings().setValue(QStringLiteral("mcp.enabled"), enabled);
    emit mcpSettingsChanged();
    startMCPCommandTimer();
    if (enabled && !m_services.mcpBridgeService->isUsable())
        return; // the status line says why the bridge stays off
    setStatus(enabled ? QStringLiteral("ローカルMCP連携を有効にしました") : QStringLiteral("ローカルMCP連携を無効にしました"),
              ApplicationStatusKind::result);
}

void MainViewModel::setAllowsMCPControl(bool allowed)
{
    m_allowsMCPControl = allowed;
    QSettings().setValue(QStringLiteral("mcp.allowControl"), allowed);
    emit mcpSettingsChanged();
}

} // namespace voxlane
