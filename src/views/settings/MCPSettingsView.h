#pragma once

#include "viewmodel/MCPClientIntegration.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLabel;
class QMessageBox;
class QPushButton;

namespace voxlane {

class MCPBridge;

// The MCP tab of the settings window: the bridge's switch and the control permission (both the
// bridge's), and the two buttons that hand the integration files to Claude Desktop and Codex.
// The result of an install shows in an alert "MCP連携"; its text is the tab's only state.
// Main thread only.
class MCPSettingsView : public QWidget
{
    Q_OBJECT

public:
    MCPSettingsView(MCPBridge &mcpBridge, MCPClientIntegration integration = MCPClientIntegration(),
                    QWidget *parent = nullptr);

    std::optional<QString> integrationMessage() const { return m_integrationMessage; }
    QCheckBox *enabledSwitch() const { return m_enabledSwitch; }
    QCheckBox *controlSwitch() const { return m_controlSwitch; }
    QPushButton *claudeDesktopButton() const { return m_claudeButton; }
    QPushButton *codexButton() const { return m_codexButton; }
    // The result alert while it is shown.
    QMessageBox *resultAlert() const { return m_alert; }

private:
    void update();
    void showIntegrationResult(const Result<void, MCPClientIntegrationError> &installed, const QString &success);
    void setIntegrationMessage(const std::optional<QString> &message);

    MCPBridge &m_bridge;
    MCPClientIntegration m_integration;
    QLabel *m_problemLabel = nullptr; // why the bridge refused its folder
    std::optional<QString> m_integrationMessage;
    QCheckBox *m_enabledSwitch;
    QCheckBox *m_controlSwitch;
    QPushButton *m_claudeButton;
    QPushButton *m_codexButton;
    QPointer<QMessageBox> m_alert;
};

} // namespace voxlane
