#pragma once

#include "model/Result.h"

#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>

namespace voxlane {

// Why an MCP client could not be given its integration file; each case carries one text.
struct MCPClientIntegrationError {
    enum class Kind { bundledFileMissing, clientNotInstalled, couldNotOpen };
    Kind kind;
    QString text; // the file's label, or the client's name

    QString errorDescription() const;
    bool operator==(const MCPClientIntegrationError &) const = default;
};

// Hands the MCP integration files shipped with the program to the two MCP clients, which install
// them: the Claude Desktop extension package is opened with the desktop's default handler, the
// Codex plug-in marketplace through a codex://plugins/voxlane?marketplacePath=… link. Neither
// waits for the client.
//
// On Linux a client counts as installed when the desktop knows it: Claude Desktop through a
// desktop entry of its name (or its command on PATH), Codex through a desktop entry that handles
// the codex: scheme. Main thread (opening goes through QDesktopServices).
class MCPClientIntegration
{
public:
    struct Environment {
        QString resourceFolder;        // the program's resources (Integrations/… below it)
        QStringList applicationFolders; // folders of desktop entries, most important first
        std::function<QString(const QString &)> findExecutable; // "" when not on PATH
        std::function<bool(const QUrl &)> open;                 // true when the desktop took it
    };

    // The program's own: resources beside the executable (or its installed share folder), the
    // XDG application folders, PATH and QDesktopServices.
    static Environment systemEnvironment();

    explicit MCPClientIntegration(Environment environment = systemEnvironment());

    static constexpr const char *claudeDesktopResourcePath = "Integrations/Claude/Voxlane.mcpb";
    static constexpr const char *codexResourcePath = "Integrations/CodexMarketplace/.agents/plugins/marketplace.json";

    Result<void, MCPClientIntegrationError> installClaudeDesktopIntegration() const;
    Result<void, MCPClientIntegrationError> installCodexIntegration() const;

    // The file below the resources folder, or bundledFileMissing carrying the label.
    Result<QString, MCPClientIntegrationError> integrationResourcePath(const QString &resourcePath,
                                                                        const QString &label) const;
    // codex://plugins/voxlane?marketplacePath=<the path, percent-encoded>
    static QUrl codexLink(const QString &marketplacePath);

private:
    bool hasDesktopEntry(const std::function<bool(const QString &fileName, const QString &contents)> &matches) const;

    Environment m_environment;
};

} // namespace voxlane
