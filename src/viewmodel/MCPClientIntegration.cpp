/*
 * Gets the integration files shipped with the program installed by asking the desktop to open
 * something: the Claude Desktop package itself, or a codex: link that carries the marketplace
 * file's path. Both installs first find the resource file, then look for the client, and only then
 * open; the first step that fails is returned and nothing after it runs. Resource and desktop
 * entry folders, the PATH lookup and the opening all come from the Environment given at
 * construction.
 */
#include "MCPClientIntegration.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUrlQuery>

namespace voxlane {

namespace {

const QString kClaudeDesktop = QStringLiteral("Claude Desktop");
const QString kCodex = QStringLiteral("Codex");

// Desktop entry names under which Claude Desktop is installed on Linux.
const QStringList kClaudeDesktopEntries{QStringLiteral("com.anthropic.claudefordesktop.desktop"),
                                        QStringLiteral("claude-desktop.desktop"), QStringLiteral("claude.desktop")};

// The MimeType key of a desktop entry's main group lists the scheme handler.
bool handlesScheme(const QString &contents, const QString &scheme)
{
    const QString wanted = QStringLiteral("x-scheme-handler/") + scheme;
    for (const QStringView line : QStringView(contents).split(u'\n')) {
        const QStringView trimmed = line.trimmed();
        if (!trimmed.startsWith(u"MimeType="))
            continue;
        // The 9 is the length of "MimeType=". For example
        // "MimeType=text/html;x-scheme-handler/codex;" splits into "text/html",
        // "x-scheme-handler/codex" and an empty piece after the last semicolon, which matches
        // nothing. Whole pieces are compared, so "x-scheme-handler/codex2" is no match for
        // "codex".
        for (const QStringView type : trimmed.sliced(9).split(u';')) {
            if (type.trimmed() == wanted)
                return true;
        }
    }
    return false;
}

} // namespace

QString MCPClientIntegrationError::errorDescription() const
{
    switch (kind) {
    case Kind::bundledFileMissing:
        return QStringLiteral("Voxlaneに") + text + QStringLiteral("の連携ファイルが含まれていません。Voxlaneを更新してください。");
    case Kind::clientNotInstalled:
        return text + QStringLiteral("が見つかりません。先に") + text + QStringLiteral("をインストールしてください。");
    case Kind::couldNotOpen:
        return text + QStringLiteral("を開けませんでした。アプリを起動してから、もう一度お試しください。");
    }
    // Reached only with a value outside the enumerators. Leaving out a default label lets the
    // compiler warn when a new kind has no message here.
    return text;
}

MCPClientIntegration::Environment MCPClientIntegration::systemEnvironment()
{
    Environment environment;
    const QString programFolder = QCoreApplication::applicationDirPath();
    const QString beside = programFolder + QStringLiteral("/resources");
    // A "resources" entry beside the executable wins. Otherwise the path is worked out textually:
    // a program in /opt/voxlane/bin gets /opt/voxlane/share/voxlane. That folder is not checked
    // here; a missing one shows up later as bundledFileMissing.
    environment.resourceFolder =
        QFileInfo::exists(beside) ? beside : QDir::cleanPath(programFolder + QStringLiteral("/../share/voxlane"));
    environment.applicationFolders = QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation);
    environment.findExecutable = [](const QString &name) { return QStandardPaths::findExecutable(name); };
    environment.open = [](const QUrl &url) { return QDesktopServices::openUrl(url); };
    return environment;
}

// Both functions of the environment must be set: they are called without a check, and an empty
// std::function throws when called.
MCPClientIntegration::MCPClientIntegration(Environment environment) : m_environment(std::move(environment)) {}

Result<QString, MCPClientIntegrationError>
MCPClientIntegration::integrationResourcePath(const QString &resourcePath, const QString &label) const
{
    const QString path = m_environment.resourceFolder + u'/' + resourcePath;
    // Without the check for an empty folder, the path would start at "/" and be looked up from the
    // file system's root. A folder of that name does not count as the file.
    if (m_environment.resourceFolder.isEmpty() || !QFileInfo(path).isFile())
        return MCPClientIntegrationError{MCPClientIntegrationError::Kind::bundledFileMissing, label};
    return path;
}

QUrl MCPClientIntegration::codexLink(const QString &marketplacePath)
{
    QUrl link;
    link.setScheme(QStringLiteral("codex"));
    link.setHost(QStringLiteral("plugins"));
    link.setPath(QStringLiteral("/voxlane"));
    // Every character but the unreserved ones and "/" is percent-encoded ("&", "=", "+" and "#"
    // too), so that the path comes back whole from the query.
    link.setQuery(QStringLiteral("marketplacePath=")
                      + QString::fromLatin1(QUrl::toPercentEncoding(marketplacePath, "/")),
                  QUrl::StrictMode);
    return link;
}

// Folders are searched in the order given, without their subfolders, and the search ends at the
// first entry that `matches` accepts. A folder that does not exist simply yields no entries.
bool MCPClientIntegration::hasDesktopEntry(
    const std::function<bool(const QString &fileName, const QString &contents)> &matches) const
{
    for (const QString &folder : m_environment.applicationFolders) {
        const QFileInfoList entries =
            QDir(folder).entryInfoList({QStringLiteral("*.desktop")}, QDir::Files | QDir::Readable);
        for (const QFileInfo &entry : entries) {
            QFile file(entry.filePath());
            // An entry larger than 1 MiB or one that cannot be opened is passed over and the
            // search goes on, so one bad file does not hide the client.
            if (entry.size() > 1024 * 1024 || !file.open(QIODevice::ReadOnly))
                continue;
            if (matches(entry.fileName(), QString::fromUtf8(file.readAll())))
                return true;
        }
    }
    return false;
}

Result<void, MCPClientIntegrationError> MCPClientIntegration::installClaudeDesktopIntegration() const
{
    const auto file = integrationResourcePath(QLatin1StringView(claudeDesktopResourcePath),
                                              QStringLiteral("Claude Desktop用MCP"));
    if (!file)
        return file.error();
    // PATH is asked only when no desktop entry has one of the known names.
    const bool installed =
        hasDesktopEntry([](const QString &name, const QString &) { return kClaudeDesktopEntries.contains(name); })
        || !m_environment.findExecutable(QStringLiteral("claude-desktop")).isEmpty();
    if (!installed)
        return MCPClientIntegrationError{MCPClientIntegrationError::Kind::clientNotInstalled, kClaudeDesktop};
    // Success means that the desktop accepted the request, not that the client has finished
    // installing.
    if (!m_environment.open(QUrl::fromLocalFile(file.value())))
        return MCPClientIntegrationError{MCPClientIntegrationError::Kind::couldNotOpen, kClaudeDesktop};
    return {};
}

Result<void, MCPClientIntegrationError> MCPClientIntegration::installCodexIntegration() const
{
    const auto file = integrationResourcePath(QLatin1StringView(codexResourcePath), QStringLiteral("Codex用プラグイン"));
    if (!file)
        return file.error();
    const QUrl link = codexLink(file.value());
    if (!link.isValid())
        return MCPClientIntegrationError{MCPClientIntegrationError::Kind::couldNotOpen, kCodex};
    // Codex is recognised by the scheme its entry handles, whatever the entry's file name, since
    // the link can only be delivered to such a handler.
    if (!hasDesktopEntry([](const QString &, const QString &contents) { return handlesScheme(contents, QStringLiteral("codex")); }))
        return MCPClientIntegrationError{MCPClientIntegrationError::Kind::clientNotInstalled, kCodex};
    if (!m_environment.open(link))
        return MCPClientIntegrationError{MCPClientIntegrationError::Kind::couldNotOpen, kCodex};
    return {};
}

} // namespace voxlane
