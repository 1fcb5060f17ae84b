/*
 * Builds a settings page of three cards and keeps it in step with MCPBridge. The bridge holds the
 * values: a click on a checkbox is passed to it, and update() then reads both switches and the
 * folder problem back, as it does on each settingsChanged. The install buttons call m_integration,
 * and showIntegrationResult() turns the outcome into a text for setIntegrationMessage(). That
 * method keeps the text until its alert is closed.
 */
#include "MCPSettingsView.h"

#include "SettingsCard.h"
#include "viewmodel/MCPBridge.h"
#include "views/account/AccountViewStyle.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/WindowHeightForWidth.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace voxlane {

using accountstyle::TextStyle;

namespace {

// A section of the grouped form: its header above a card holding the rows.
QVBoxLayout *addSection(QVBoxLayout *column, const QString &header, QWidget *parent)
{
    auto *title = new QLabel(header, parent);
    title->setFont(accountstyle::font(parent, TextStyle::headline));
    column->addWidget(title);
    auto *card = new SettingsCard(SettingsCard::Margins::all, parent);
    column->addWidget(card);
    // The layout belongs to the card, so whatever a caller adds to the returned rows becomes a
    // child of the card, even if it was created with the view as its parent.
    auto *rows = new QVBoxLayout(card);
    rows->setContentsMargins(12, 10, 12, 10);
    rows->setSpacing(8);
    column->addSpacing(6);
    return rows;
}

QLabel *secondaryLabel(const QString &text, TextStyle style, QWidget *parent)
{
    QLabel *label = accountstyle::makeLabel(text, style, parent);
    accountstyle::makeSecondary(label);
    return label;
}

} // namespace

MCPSettingsView::MCPSettingsView(MCPBridge &mcpBridge, MCPClientIntegration integration, QWidget *parent)
    : QWidget(parent), m_bridge(mcpBridge), m_integration(std::move(integration))
{
    setObjectName(QStringLiteral("mcpSettings"));
    WindowHeightForWidth::install(this);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(8 + 12, 12, 8 + 12, 12);
    column->setSpacing(6);

    QVBoxLayout *bridge = addSection(column, QStringLiteral("ローカルMCP連携"), this);
    m_enabledSwitch = new QCheckBox(QStringLiteral("MCPクライアントからVoxlaneを利用する"), this);
    bridge->addWidget(m_enabledSwitch);
    bridge->addWidget(secondaryLabel(
        QStringLiteral("Claude DesktopまたはCodexと、このコンピューターの中だけで接続します。認識結果がインターネット上のMCPサーバーへ公開されることはありません。"),
        TextStyle::callout, this));
    // Starts empty; update() fills it, and hides it while there is no problem so that it takes no
    // room in the card.
    m_problemLabel = accountstyle::makeLabel(QString(), TextStyle::callout, this);
    m_problemLabel->setObjectName(QStringLiteral("mcpBridgeProblem"));
    m_problemLabel->setWordWrap(true);
    bridge->addWidget(m_problemLabel);

    QVBoxLayout *clients = addSection(column, QStringLiteral("連携アプリ"), this);
    // Builds one client row and returns its button, which is connected further down. The lambda
    // captures the locals by reference, so it must not outlive the constructor.
    auto addClientRow = [&](const QString &name, const QString &description, const QString &buttonText) {
        auto *row = new QHBoxLayout;
        row->setSpacing(16);
        row->setContentsMargins(0, 4, 0, 4);
        auto *label = new PhosphorIconLabel(name, PhosphorIcon::puzzlePiece, PhosphorIconWeight::regular, 16, this);
        // A column 150 wide, wider where the name needs it (large text).
        auto *nameColumn = new QVBoxLayout;
        nameColumn->addWidget(label, 0, Qt::AlignVCenter | Qt::AlignLeft);
        // The spacer has no height and only sets the least width: a label of 90 leaves the column
        // at 150, one of 200 widens it to 200.
        nameColumn->addSpacerItem(new QSpacerItem(150, 0, QSizePolicy::Fixed, QSizePolicy::Minimum));
        row->addLayout(nameColumn);
        // The stretch gives the spare width to the description, which keeps the buttons at the
        // right edge.
        row->addWidget(secondaryLabel(description, TextStyle::callout, this), 1, Qt::AlignVCenter);
        row->addSpacing(12);
        auto *button = new QPushButton(buttonText, this);
        button->setAccessibleName(buttonText);
        row->addWidget(button, 0, Qt::AlignVCenter);
        clients->addLayout(row);
        return button;
    };
    m_claudeButton = addClientRow(QStringLiteral("Claude Desktop"), QStringLiteral("Voxlane Desktop Extensionを追加します。"),
                                  QStringLiteral("Claude Desktopに追加"));
    m_codexButton = addClientRow(QStringLiteral("Codex"), QStringLiteral("Voxlaneプラグインのインストール画面を開きます。"),
                                 QStringLiteral("Codexに追加"));
    clients->addWidget(secondaryLabel(QStringLiteral("追加後に各アプリを再起動してください。Voxlaneは起動したまま使用します。"),
                                      TextStyle::caption, this));

    QVBoxLayout *permission = addSection(column, QStringLiteral("操作権限"), this);
    m_controlSwitch = new QCheckBox(QStringLiteral("MCPから音声認識開始・停止とセッション操作を許可"), this);
    permission->addWidget(m_controlSwitch);
    permission->addWidget(secondaryLabel(
        QStringLiteral("ファイル選択はVoxlane上の標準ファイルピッカーで行います。削除、購入、アカウント変更はMCPから実行できません。"),
        TextStyle::caption, this));
    // Takes the spare height, so the sections stay together at the top.
    column->addStretch(1);

    for (QCheckBox *box : {m_enabledSwitch, m_controlSwitch})
        box->setAccessibleName(box->text());
    // clicked, not toggled: only the person's change reaches the bridge.
    connect(m_enabledSwitch, &QCheckBox::clicked, this, [this](bool on) { m_bridge.setEnabled(on); update(); });
    // update() runs after the setter, so the box ends up showing what the bridge holds, even where
    // that differs from the click.
    connect(m_controlSwitch, &QCheckBox::clicked, this, [this](bool on) { m_bridge.setAllowsControl(on); update(); });
    connect(m_claudeButton, &QPushButton::clicked, this, [this] {
        showIntegrationResult(m_integration.installClaudeDesktopIntegration(),
                              QStringLiteral("Claude DesktopでVoxlane拡張機能のインストールを完了してください。"));
    });
    connect(m_codexButton, &QPushButton::clicked, this, [this] {
        showIntegrationResult(m_integration.installCodexIntegration(),
                              QStringLiteral("CodexでVoxlaneプラグインのインストールを完了してください。"));
    });
    // Covers changes that did not start with a click here. No loop arises, because setChecked()
    // does not emit clicked.
    connect(&m_bridge, &MCPBridge::settingsChanged, this, &MCPSettingsView::update);
    update();
}

// Hides QWidget::update(): within this class update() means reading the bridge again, not asking
// for a repaint.
void MCPSettingsView::update()
{
    m_enabledSwitch->setChecked(m_bridge.isEnabled());
    m_controlSwitch->setChecked(m_bridge.allowsControl());
    // The permission can be changed only while the bridge is enabled; its tick still shows the
    // stored value when greyed out.
    m_controlSwitch->setEnabled(m_bridge.isEnabled());
    const QString problem = m_bridge.folderProblem();
    m_problemLabel->setText(problem);
    m_problemLabel->setVisible(!problem.isEmpty());
}

void MCPSettingsView::showIntegrationResult(const Result<void, MCPClientIntegrationError> &installed,
                                            const QString &success)
{
    // error() is read only when the install failed; its description then takes the place of the
    // success text.
    setIntegrationMessage(installed ? success : installed.error().errorDescription());
}

void MCPSettingsView::setIntegrationMessage(const std::optional<QString> &message)
{
    m_integrationMessage = message;
    // No message means no alert: closing it also emits finished, which clears the stored text.
    if (!message) {
        if (m_alert)
            m_alert->close();
        return;
    }
    // An alert that is still open is reused and just gets the new text, so messages do not pile
    // up.
    if (!m_alert) {
        m_alert = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("MCP連携"), QString(), QMessageBox::Ok, this);
        // The alert deletes itself once closed, and the QPointer then turns null, so the next
        // message builds a new one.
        m_alert->setAttribute(Qt::WA_DeleteOnClose);
        m_alert->setWindowModality(Qt::WindowModal);
        // OK or any other way of closing it clears the message.
        connect(m_alert, &QDialog::finished, this, [this] { m_integrationMessage.reset(); });
    }
    m_alert->setText(*message);
    // open() returns at once instead of waiting for an answer, which is why the clearing hangs on
    // the finished signal.
    m_alert->open();
}

} // namespace voxlane
