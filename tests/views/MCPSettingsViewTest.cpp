// The MCP tab offscreen on a real view model: the two switches and the bridge's snapshot, and the
// install buttons against a resources folder, desktop entries and an opener the test controls.

#include "ViewsTestSupport.h"

#include "views/settings/MCPSettingsView.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QUrlQuery>

namespace voxlane::test {
namespace {

// These tests run the settings view on a real bridge, with an MCPClientIntegration pointed at two
// temporary folders and a recording opener, so the test decides which package files and desktop
// entries exist and whether a URL opens. One test follows the two switches through the view, the
// bridge, QSettings and the snapshot file. Another presses the install buttons stage by stage,
// each stage building on the files left by the one before, so its steps cannot be reordered.
// press() takes one click through its alert to dismissal. The last test checks the link builder
// alone.
class MCPSettingsViewTest : public ViewModelTest
{
protected:
    void SetUp() override
    {
        // The asserts below are fatal, and a fatal failure in SetUp keeps the test body from
        // running with an unusable folder.
        ViewModelTest::SetUp();
        ASSERT_TRUE(m_resources.isValid());
        ASSERT_TRUE(m_applications.isValid());
    }

    void addResource(const QString &relativePath)
    {
        const QString path = m_resources.path() + u'/' + relativePath;
        // QFile does not create missing folders, so the parents come first: for
        // Integrations/Claude/Voxlane.mcpb this makes Integrations/Claude. The file is closed as
        // it leaves scope, so it is on disk when the helper returns.
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("{}");
    }
    void addDesktopEntry(const QString &name, const QString &contents)
    {
        QFile file(m_applications.path() + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents.toUtf8());
    }

    MCPClientIntegration integration()
    {
        MCPClientIntegration::Environment environment;
        environment.resourceFolder = m_resources.path();
        environment.applicationFolders = {m_applications.path()};
        // The same answer for each name, so programs installed on the test machine cannot change
        // the outcome.
        environment.findExecutable = [](const QString &) { return QString(); };
        // The opener reads m_opens when it is called, not when it is built, so a test can flip the
        // flag after the view has its integration. It holds the fixture's pointer, so the view
        // must not outlive the fixture.
        environment.open = [this](const QUrl &url) {
            m_opened.append(url);
            return m_opens;
        };
        return MCPClientIntegration(environment);
    }

    // Presses the button and returns the alert's text (empty when no alert came).
    QString press(MCPSettingsView &view, QPushButton *button)
    {
        QTest::mouseClick(button, Qt::LeftButton);
        QCoreApplication::processEvents();
        // No alert and a hidden alert count the same. The empty result then fails the caller's
        // comparison with the expected text.
        if (!view.resultAlert() || !view.resultAlert()->isVisible())
            return {};
        EXPECT_EQ(view.resultAlert()->windowTitle(), QStringLiteral("MCP連携"));
        EXPECT_EQ(view.integrationMessage(), view.resultAlert()->text());
        // Copied before OK is clicked, so the result does not depend on the alert outliving its
        // dismissal.
        const QString text = view.resultAlert()->text();
        QTest::mouseClick(view.resultAlert()->button(QMessageBox::Ok), Qt::LeftButton);
        QCoreApplication::processEvents();
        EXPECT_FALSE(view.integrationMessage().has_value()) << "OK clears the message";
        return text;
    }

    QTemporaryDir m_resources;
    QTemporaryDir m_applications;
    // URLs are recorded before the opener answers, so a refused one is listed too.
    QList<QUrl> m_opened;
    bool m_opens = true;
};

TEST_F(MCPSettingsViewTest, SwitchesDriveTheBridge)
{
    // Stored before the launch, so the permission is already on when the model starts while the
    // bridge itself is still off.
    QSettings().setValue(QStringLiteral("mcp.allowControl"), true);
    MainViewModel &model = launchAndRestore();
    MCPSettingsView view(model.mcpBridge(), integration());
    view.resize(680, 480);
    view.show();

    // Off: the control switch shows its stored value but cannot be changed.
    EXPECT_FALSE(view.enabledSwitch()->isChecked());
    EXPECT_TRUE(view.controlSwitch()->isChecked());
    EXPECT_FALSE(view.controlSwitch()->isEnabled());
    EXPECT_FALSE(QFile::exists(snapshotPath()));

    view.enabledSwitch()->click();
    EXPECT_TRUE(model.mcpBridge().isEnabled());
    EXPECT_TRUE(QSettings().value(QStringLiteral("mcp.enabled")).toBool());
    EXPECT_TRUE(view.controlSwitch()->isEnabled());
    EXPECT_TRUE(view.controlSwitch()->isChecked()) << "switching the bridge on leaves the permission as it was";
    // The snapshot may be written after the click returns, so the file is polled for; its removal
    // further down is treated the same way.
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(snapshotPath()); }));
    saveArtifact(view, QStringLiteral("mcp-settings"));

    view.controlSwitch()->click();
    EXPECT_FALSE(model.mcpBridge().allowsControl());
    EXPECT_FALSE(QSettings().value(QStringLiteral("mcp.allowControl")).toBool());

    view.enabledSwitch()->click();
    EXPECT_FALSE(model.mcpBridge().isEnabled());
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(snapshotPath()); }));

    // A change made elsewhere shows.
    model.mcpBridge().setEnabled(true);
    // No events are processed in between, so the view has to follow the bridge within the
    // setEnabled call.
    EXPECT_TRUE(view.enabledSwitch()->isChecked());
}

TEST_F(MCPSettingsViewTest, InstallButtonsReportEachOutcome)
{
    MainViewModel &model = launchAndRestore();
    MCPSettingsView view(model.mcpBridge(), integration());
    view.show();
    const QString claudeMissing =
        QStringLiteral("Claude Desktopが見つかりません。先にClaude Desktopをインストールしてください。");

    // No files in the resources: reported before any client is looked up; the buttons work with
    // the bridge off.
    EXPECT_EQ(press(view, view.codexButton()),
              QStringLiteral("VoxlaneにCodex用プラグインの連携ファイルが含まれていません。Voxlaneを更新してください。"));
    EXPECT_EQ(press(view, view.claudeDesktopButton()),
              QStringLiteral("VoxlaneにClaude Desktop用MCPの連携ファイルが含まれていません。Voxlaneを更新してください。"));

    // Files present, no clients: nothing is opened; each press shows the alert again.
    addResource(QLatin1StringView(MCPClientIntegration::claudeDesktopResourcePath));
    addResource(QLatin1StringView(MCPClientIntegration::codexResourcePath));
    EXPECT_EQ(press(view, view.claudeDesktopButton()), claudeMissing);
    EXPECT_EQ(press(view, view.claudeDesktopButton()), claudeMissing);
    // A near miss: codexx begins with codex, so matching the handler by prefix or substring would
    // wrongly find Codex here.
    addDesktopEntry(QStringLiteral("other.desktop"), QStringLiteral("[Desktop Entry]\nMimeType=x-scheme-handler/codexx;\n"));
    EXPECT_EQ(press(view, view.codexButton()), QStringLiteral("Codexが見つかりません。先にCodexをインストールしてください。"));
    EXPECT_TRUE(m_opened.isEmpty());

    // Installed: the package goes to the desktop's handler, the marketplace through the link.
    addDesktopEntry(QStringLiteral("claude-desktop.desktop"), QStringLiteral("[Desktop Entry]\nName=Claude\n"));
    // The codex handler is second in the list, after text/plain, so the whole MimeType value has
    // to be searched.
    addDesktopEntry(QStringLiteral("codex.desktop"),
                    QStringLiteral("[Desktop Entry]\nName=Codex\nMimeType=text/plain;x-scheme-handler/codex;\n"));
    EXPECT_EQ(press(view, view.claudeDesktopButton()),
              QStringLiteral("Claude DesktopでVoxlane拡張機能のインストールを完了してください。"));
    EXPECT_EQ(press(view, view.codexButton()), QStringLiteral("CodexでVoxlaneプラグインのインストールを完了してください。"));
    // Fatal because the next lines index the list. The count also shows that each successful press
    // opened exactly one URL.
    ASSERT_EQ(m_opened.size(), 2);
    EXPECT_EQ(m_opened[0], QUrl::fromLocalFile(m_resources.path() + QStringLiteral("/Integrations/Claude/Voxlane.mcpb")));
    EXPECT_EQ(m_opened[1].scheme(), QStringLiteral("codex"));
    EXPECT_EQ(QUrlQuery(m_opened[1]).queryItemValue(QStringLiteral("marketplacePath"), QUrl::FullyDecoded),
              m_resources.path() + QStringLiteral("/Integrations/CodexMarketplace/.agents/plugins/marketplace.json"));

    // The desktop refuses to open.
    m_opens = false;
    EXPECT_EQ(press(view, view.codexButton()),
              QStringLiteral("Codexを開けませんでした。アプリを起動してから、もう一度お試しください。"));
    press(view, view.claudeDesktopButton());
    EXPECT_FALSE(view.integrationMessage().has_value());

    // An alert closed some other way clears the message too.
    QTest::mouseClick(view.claudeDesktopButton(), Qt::LeftButton);
    // press() is not used because it answers with OK, and this step needs the alert still open.
    ASSERT_TRUE(view.resultAlert());
    view.resultAlert()->reject();
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.integrationMessage().has_value());
}

TEST(MCPClientIntegration, CodexLinkEncodesThePath)
{
    // The path mixes the characters that matter in a query. Left unescaped, a&b=c would end
    // marketplacePath at "/a" and start a second item named b.
    const QUrl link = MCPClientIntegration::codexLink(QStringLiteral("/home/ユーザー/My Apps/a&b=c/marketplace.json"));
    EXPECT_EQ(link.toString(QUrl::FullyEncoded),
              QStringLiteral("codex://plugins/voxlane?marketplacePath=/home/%E3%83%A6%E3%83%BC%E3%82%B6%E3%83%BC/My%20Apps/a%26b%3Dc/marketplace.json"));
    // Reading the value back must give the original path, which shows that the escaping loses
    // nothing.
    EXPECT_EQ(QUrlQuery(link).queryItemValue(QStringLiteral("marketplacePath"), QUrl::FullyDecoded),
              QStringLiteral("/home/ユーザー/My Apps/a&b=c/marketplace.json"));
}

} // namespace
} // namespace voxlane::test
