// The bridge's two settings, the snapshot handed to it with the revision of the shown session's
// content, and the timer of the command pass.

#include "MCPBridge.h"

#include "MCPBridgeService.h"
#include "UsageAccount.h"
#include "UsageBalance.h"

#include "model/Clock.h"
#include "model/ClockTimer.h"
#include "model/TranscriptChangeLog.h"

#include <QSettings>

namespace voxlane {

namespace {

// A bridge further behind than this many transcript changes encodes the whole transcript again.
constexpr quint64 kMCPAppendsLookedBack = 32;

const QString kEnabledKey = QStringLiteral("mcp.enabled");
const QString kAllowControlKey = QStringLiteral("mcp.allowControl");

} // namespace

MCPBridge::MCPBridge(Services services, MCPBridgeWorkspace &workspace, QObject *parent)
    : QObject(parent), m_services(services), m_workspace(workspace)
{
    QSettings settings;
    m_isEnabled = settings.value(kEnabledKey, false).toBool();
    m_allowsControl = settings.value(kAllowControlKey, false).toBool();
}

MCPBridge::~MCPBridge()
{
    if (m_commandTimer)
        m_commandTimer->stop();
}

void MCPBridge::setEnabled(bool enabled)
{
    m_isEnabled = enabled;
    QSettings().setValue(kEnabledKey, enabled);
    emit settingsChanged();
    openBridge();
    if (enabled && !m_services.bridge.isUsable())
        return; // the status line says why the bridge stays off
    m_workspace.showStatus(enabled ? QStringLiteral("ローカルMCP連携を有効にしました")
                                   : QStringLiteral("ローカルMCP連携を無効にしました"),
                           ApplicationStatusKind::result);
}

void MCPBridge::setAllowsControl(bool allowed)
{
    m_allowsControl = allowed;
    QSettings().setValue(kAllowControlKey, allowed);
    emit settingsChanged();
}

QString MCPBridge::folderProblem() const
{
    return m_services.bridge.folderProblem();
}

void MCPBridge::openBridge()
{
    if (m_commandTimer) {
        m_commandTimer->stop();
        m_commandTimer->deleteLater();
        m_commandTimer = nullptr;
    }
    if (!m_isEnabled) {
        m_services.bridge.clearSnapshot();
        return;
    }
    // A bridge folder that is a link (or another user's) keeps the bridge off; the status line and
    // the MCP settings say why until switching it on again finds real folders.
    if (!m_services.bridge.openFolders()) {
        m_workspace.showStatus(m_services.bridge.folderProblem(), ApplicationStatusKind::action);
        emit settingsChanged();
        return;
    }
    m_lastHeartbeatAt = m_services.clock.now();
    m_commandTimer = m_services.clock.createTimer(this);
    m_commandTimer->setSingleShot(false);
    connect(m_commandTimer, &ClockTimer::timeout, this, &MCPBridge::scheduleProcessing);
    m_commandTimer->start(std::chrono::milliseconds(500));
}

bool MCPBridge::isAccountShared() const
{
    return m_services.account.isAuthenticated() && !m_workspace.isRestoringAccount();
}

MCPAppSnapshot MCPBridge::snapshot() const
{
    const bool shared = isAccountShared();
    MCPAppSnapshot snapshot = m_workspace.windowSnapshot(shared);
    snapshot.allowsMCPControl = shared && m_allowsControl;
    snapshot.isAuthenticated = shared;
    snapshot.creditBalance = m_services.balance.creditBalance();
    snapshot.creditRemainingMilliseconds = m_services.balance.remainingCreditMilliseconds();
    snapshot.creditBalanceStatus = m_services.balance.creditStatusForMCPSnapshot();
    snapshot.creditBalanceError = m_services.balance.creditBalanceError();
    return snapshot;
}

void MCPBridge::publishSnapshot()
{
    if (!m_isEnabled)
        return;
    // How far back the transcript only grew at its end: the bridge then encodes only the utterances
    // added since the snapshot it wrote last.
    const TranscriptChangeLog &changes = m_workspace.transcriptChanges();
    MCPTranscriptRevision transcripts{changes.revision(), changes.revision()};
    while (transcripts.appendedOnlySince > 0 && transcripts.revision - transcripts.appendedOnlySince < kMCPAppendsLookedBack) {
        const TranscriptChange change = changes.since(transcripts.appendedOnlySince - 1);
        if (change.isWhole || !change.replaced.isEmpty() || !change.removed.isEmpty())
            break;
        --transcripts.appendedOnlySince;
    }
    m_services.bridge.publishSnapshot(snapshot(), m_contentRevision, transcripts);
}

} // namespace voxlane
