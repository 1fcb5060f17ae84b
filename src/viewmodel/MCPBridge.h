#pragma once

#include "MCPBridgeWorkspace.h"

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

namespace voxlane {

class Clock;
class ClockTimer;
class MCPBridgeService;
class SessionStore;
class UsageAccount;
class UsageBalance;
struct MCPBridgeCommand;
struct MCPBridgeResponse;

// The window's side of the local MCP bridge: its two settings (on, control allowed), the snapshot
// it hands the bridge with the revision of the shown session's content, and the command pass.
// Every half second while the bridge is on: the snapshot's heartbeat (every 5 s), then each
// accepted command file in name order, answered through the bridge. The commands use the window's
// own operations (through MCPBridgeWorkspace), so the window shows what they did; their refusals
// are only in the answers. A command that waits (a session written or opened, the source lists
// read again) holds back the ones after it until it is answered.
//
// Files: MCPBridge.cpp (settings, snapshot, timer), MCPBridge+Commands.cpp (the command pass).
//
// Main thread only. The services and the workspace must outlive it.
class MCPBridge : public QObject
{
    Q_OBJECT
public:
    struct Services {
        MCPBridgeService &bridge;
        SessionStore &store;
        const Clock &clock;
        UsageAccount &account;
        UsageBalance &balance;
    };
    // Reads the two settings; the bridge is opened by openBridge().
    MCPBridge(Services services, MCPBridgeWorkspace &workspace, QObject *parent = nullptr);
    ~MCPBridge() override;

    MCPBridgeService &service() const { return m_services.bridge; }

    // ---- settings (MCPBridge.cpp) ----------------------------------------------------------------
    bool isEnabled() const { return m_isEnabled; }
    bool allowsControl() const { return m_allowsControl; }
    // Kept in the settings; switching on opens the bridge (the status line says so, or why not).
    void setEnabled(bool enabled);
    void setAllowsControl(bool allowed);
    // Why the bridge refused its folder, for the user; empty while it is usable.
    QString folderProblem() const;
    // While on: opens the bridge folder and starts the command timer (a folder that is a link
    // keeps it off and the status line says why). While off: the snapshot goes.
    void openBridge();

    // ---- the snapshot (MCPBridge.cpp) --------------------------------------------------------
    // What the snapshot shows now.
    MCPAppSnapshot snapshot() const;
    // Hands the snapshot to the bridge while it is on (the publisher's call).
    void publishSnapshot();
    // The shown session's content changed: the bridge encodes it again (one step per change,
    // whoever makes it; wraps at 2^64).
    void countContentChange() { ++m_contentRevision; }
    quint64 contentRevision() const { return m_contentRevision; }

    // ---- the command pass (MCPBridge+Commands.cpp) -----------------------------------------------
    // One pass: the snapshot heartbeat (every 5 s), then every accepted command file in name
    // order, each answered before the next runs. Nothing while the bridge is off.
    void processPendingCommands();

signals:
    void settingsChanged();
    // The snapshot should be handed over again (the heartbeat, a session a command opened).
    void snapshotDue();

private:
    using Respond = std::function<void(const MCPBridgeResponse &)>;

    // One tick of the timer: queues one pass.
    void scheduleProcessing();
    // Runs the commands in order; one that waits holds back the rest until it is answered.
    void runCommands(QList<MCPBridgeCommand> commands);
    // The answer of a command that waited: written, then the commands held back behind it run.
    Respond answerThenRun(QList<MCPBridgeCommand> rest);
    void runGetSession(const MCPBridgeCommand &command);
    MCPBridgeResponse runControlCommand(const MCPBridgeCommand &command);
    void runStartMeeting(const MCPBridgeCommand &command, Respond respond);
    void saveAndOpenSession(const QUuid &commandID, const VoxlaneSession &session, bool startsRecognition,
                            Respond respond);
    // Why a new live session could not start for want of usage time, or none.
    std::optional<QString> liveStartCreditBlockReason() const;
    bool isAccountShared() const;

    Services m_services;
    MCPBridgeWorkspace &m_workspace;
    bool m_isEnabled = false;
    bool m_allowsControl = false;
    quint64 m_contentRevision = 0;
    QPointer<ClockTimer> m_commandTimer;
    bool m_isCommandWaiting = false; // a command waits; the rest wait for it
    QDateTime m_lastHeartbeatAt;
};

} // namespace voxlane
