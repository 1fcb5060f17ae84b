// The bridge folder against links planted by another program of the user: a "commands",
// "responses" or bridge folder that is a symbolic link, planted before the bridge starts or
// swapped in while it runs, and an entry of "commands" flipped between a folder and a link while
// the bridge clears it. A folder of files outside the bridge must stay whole in every case.

#include "EventLoopWait.h"
#include "ManualClock.h"
#include "ViewModelTestSupport.h"

#include "model/StoredJson.h"
#include "viewmodel/MCPBridgeService.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace voxlane::test {
namespace {

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

int modeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(native(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

bool isLink(const QString &path)
{
    struct stat status {};
    return ::lstat(native(path).constData(), &status) == 0 && S_ISLNK(status.st_mode);
}

void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
}

// Every entry below a folder with its mode and content, to compare before and after.
QStringList inventory(const QString &folder)
{
    QStringList entries;
    QStringList pending{QString()};
    while (!pending.isEmpty()) {
        const QString below = pending.takeFirst();
        const QString path = folder + below;
        entries.append(below + QStringLiteral(" %1").arg(modeOf(path), 0, 8));
        const QStringList names = QDir(path).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                       QDir::Name);
        for (const QString &name : names) {
            const QString child = below + u'/' + name;
            if (QFileInfo(folder + child).isDir() && !isLink(folder + child)) {
                pending.append(child);
                continue;
            }
            QFile file(folder + child);
            file.open(QIODevice::ReadOnly);
            entries.append(child + QStringLiteral(" %1 ").arg(modeOf(folder + child), 0, 8) + QString::fromLatin1(file.readAll().toHex()));
        }
    }
    return entries;
}

class MCPBridgeFolderLinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        coreApplication();
        ASSERT_TRUE(m_folder.isValid());
        // The outside folder: 40 files, a subfolder with more, and a "commands" and "responses"
        // of its own (for a bridge folder pointed at it). 0755, as a home folder's would be.
        ASSERT_TRUE(QDir().mkpath(outside() + QStringLiteral("/sub/deeper")));
        ASSERT_TRUE(QDir().mkpath(outside() + QStringLiteral("/commands")));
        ASSERT_TRUE(QDir().mkpath(outside() + QStringLiteral("/responses")));
        for (int i = 0; i < 40; ++i)
            writeFile(outside() + QStringLiteral("/file-%1.txt").arg(i), QByteArray("outside ") + QByteArray::number(i));
        writeFile(outside() + QStringLiteral("/sub/deeper/kept.txt"), "kept");
        writeFile(outside() + QStringLiteral("/commands/c.json"), "{}");
        ASSERT_EQ(::chmod(native(outside()).constData(), 0755), 0);
        m_outsideBefore = inventory(outside());
        ASSERT_GT(m_outsideBefore.size(), 40);
    }

    QString outside() const { return m_folder.path() + QStringLiteral("/outside"); }
    QString root() const { return m_folder.path() + QStringLiteral("/Voxlane/MCP"); }

    std::unique_ptr<MCPBridgeService> makeService()
    {
        auto service = std::make_unique<MCPBridgeService>(root(), &m_clock);
        QObject::connect(service.get(), &MCPBridgeService::snapshotWritten, [this] { ++m_snapshotWrites; });
        QObject::connect(service.get(), &MCPBridgeService::responseWritten, [this] { ++m_responseWrites; });
        return service;
    }

    QByteArray command(const QString &token) const
    {
        return QJsonDocument(QJsonObject{
                                 {QStringLiteral("id"), formatStoredUuid(QUuid::createUuid())},
                                 {QStringLiteral("createdAt"), formatStoredDate(m_clock.now())},
                                 {QStringLiteral("token"), token},
                                 {QStringLiteral("name"), QStringLiteral("get_session")},
                                 {QStringLiteral("arguments"), QJsonObject()},
                             })
            .toJson();
    }

    // Uses the bridge as the view model does: reads commands, writes a snapshot and an answer.
    void useBridge(MCPBridgeService &service)
    {
        service.pendingCommands();
        const int snapshots = m_snapshotWrites, responses = m_responseWrites;
        MCPAppSnapshot snapshot;
        snapshot.creditBalanceStatus = QStringLiteral("signedOut");
        service.publishSnapshot(snapshot, 1);
        service.writeResponse(MCPBridgeResponse::succeeded(QUuid::createUuid()));
        ASSERT_TRUE(waitUntil([&] { return m_snapshotWrites > snapshots && m_responseWrites > responses; }));
    }

    void expectOutsideWhole() { EXPECT_EQ(inventory(outside()), m_outsideBefore); }

    QTemporaryDir m_folder;
    ManualClock m_clock;
    QStringList m_outsideBefore;
    int m_snapshotWrites = 0;
    int m_responseWrites = 0;
};

// Links planted before the bridge starts, and swapped in while it runs.
TEST_F(MCPBridgeFolderLinkTest, AFolderThatIsALinkRefusesTheBridgeAndNothingHappensThroughIt)
{
    struct Case {
        const char *name;
        QString linked; // below the bridge root; empty for the root itself
        bool whileRunning;
    };
    const Case cases[] = {
        {"commands planted", QStringLiteral("commands"), false},
        {"responses planted", QStringLiteral("responses"), false},
        {"bridge folder planted", QString(), false},
        {"commands swapped in", QStringLiteral("commands"), true},
        {"responses swapped in", QStringLiteral("responses"), true},
        {"bridge folder swapped in", QString(), true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QDir(m_folder.path() + QStringLiteral("/Voxlane")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(root() + QStringLiteral("/commands")));
        ASSERT_TRUE(QDir().mkpath(root() + QStringLiteral("/responses")));
        const QString linked = c.linked.isEmpty() ? root() : root() + u'/' + c.linked;
        auto plant = [&] {
            ASSERT_EQ(::rename(native(linked).constData(), native(linked + QStringLiteral(".moved")).constData()), 0);
            ASSERT_EQ(::symlink(native(outside()).constData(), native(linked).constData()), 0);
        };

        std::unique_ptr<MCPBridgeService> service;
        if (!c.whileRunning) {
            plant();
            service = makeService();
        } else {
            service = makeService();
            ASSERT_TRUE(service->isUsable()) << service->folderProblem().toStdString();
            useBridge(*service);
            plant();
        }
        // Commands put where the link leads, with the right token: never read, never removed.
        writeFile(outside() + QStringLiteral("/commands/fresh.json"), command(service->token()));
        writeFile(outside() + QStringLiteral("/fresh.json"), command(service->token()));
        m_outsideBefore = inventory(outside());

        EXPECT_TRUE(service->pendingCommands().isEmpty());
        EXPECT_FALSE(service->isUsable());
        EXPECT_TRUE(service->folderProblem().contains(QStringLiteral("シンボリックリンク")))
            << service->folderProblem().toStdString();
        EXPECT_TRUE(service->folderProblem().contains(linked)) << service->folderProblem().toStdString();
        useBridge(*service);
        service->clearSnapshot();
        EXPECT_FALSE(service->openFolders()) << "stays off while the link is there";
        expectOutsideWhole();
        EXPECT_FALSE(QFile::exists(outside() + QStringLiteral("/snapshot.json")));

        // Mended: the link replaced by a real folder, the bridge is switched on again.
        ASSERT_EQ(::unlink(native(linked).constData()), 0);
        ASSERT_EQ(::rename(native(linked + QStringLiteral(".moved")).constData(), native(linked).constData()), 0);
        EXPECT_TRUE(service->openFolders());
        EXPECT_TRUE(service->folderProblem().isEmpty());
        writeFile(service->commandsDirectory() + QStringLiteral("/ok.json"), command(service->token()));
        EXPECT_EQ(service->pendingCommands().size(), 1);
        service.reset();
        expectOutsideWhole();
    }
}

// Every entry of "commands" goes, whatever its name or kind; links inside go as links.
TEST_F(MCPBridgeFolderLinkTest, EveryEntryOfCommandsIsRemovedWithoutFollowingLinks)
{
    auto service = makeService();
    ASSERT_TRUE(service->isUsable());
    const QString commands = service->commandsDirectory();
    // A name that is not UTF-8, holding a valid command.
    const QByteArray notUtf8 = native(commands) + "/\xff\xfe-command.json";
    {
        const QByteArray json = command(service->token());
        const int fd = ::open(notUtf8.constData(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, json.constData(), size_t(json.size())), json.size());
        ::close(fd);
    }
    // A folder holding links to the outside folder and to one of its files.
    ASSERT_TRUE(QDir().mkpath(commands + QStringLiteral("/folder/inner")));
    ASSERT_EQ(::symlink(native(outside()).constData(), native(commands + QStringLiteral("/folder/to-outside")).constData()), 0);
    ASSERT_EQ(::symlink(native(outside() + QStringLiteral("/file-1.txt")).constData(),
                        native(commands + QStringLiteral("/folder/inner/to-file")).constData()), 0);
    ASSERT_EQ(::symlink(native(outside()).constData(), native(commands + QStringLiteral("/top-link")).constData()), 0);
    // Folders nested deeper than the descriptors held at once.
    QString deep = commands + QStringLiteral("/deep");
    for (int level = 0; level < 100; ++level)
        deep += QStringLiteral("/d");
    ASSERT_TRUE(QDir().mkpath(deep));
    writeFile(deep + QStringLiteral("/bottom.txt"), "x");
    ASSERT_EQ(::mkfifo(native(commands + QStringLiteral("/pipe")).constData(), 0600), 0);

    const QList<MCPBridgeCommand> accepted = service->pendingCommands();
    ASSERT_EQ(accepted.size(), 1) << "the command of the non-UTF-8 name is taken once";
    EXPECT_TRUE(QDir(commands).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_TRUE(service->pendingCommands().isEmpty()) << "and never listed again";
    expectOutsideWhole();
}

// A thread flips an entry of "commands" between a folder and a link to the outside folder while
// the bridge clears the folder again and again, for a bounded number of passes.
TEST_F(MCPBridgeFolderLinkTest, ClearingRacesAgainstAnEntryFlippedToALink)
{
    auto service = makeService();
    ASSERT_TRUE(service->isUsable());
    const QByteArray entry = native(service->commandsDirectory() + QStringLiteral("/flip"));
    const QByteArray staging = native(m_folder.path() + QStringLiteral("/staging-link"));

    std::atomic<bool> stop = false;
    std::atomic<int> flips = 0;
    std::thread flipper([&] {
        while (!stop) {
            // A real folder with files, as the bridge would see it when it looks...
            if (::mkdir(entry.constData(), 0700) == 0 || errno == EEXIST) {
                for (int i = 0; i < 3; ++i) {
                    const QByteArray file = entry + "/file-" + QByteArray::number(i);
                    const int fd = ::open(file.constData(), O_WRONLY | O_CREAT | O_NOFOLLOW, 0600);
                    if (fd >= 0)
                        ::close(fd);
                }
            }
            // ...swapped for a link to the outside folder, and back.
            ::symlink(native(outside()).constData(), staging.constData());
            if (::renameat2(AT_FDCWD, staging.constData(), AT_FDCWD, entry.constData(), RENAME_EXCHANGE) == 0)
                ++flips;
            std::this_thread::yield();
            ::renameat2(AT_FDCWD, staging.constData(), AT_FDCWD, entry.constData(), RENAME_EXCHANGE);
        }
    });
    for (int pass = 0; pass < 3000 && (pass < 300 || flips < 200); ++pass)
        service->pendingCommands();
    stop = true;
    flipper.join();
    EXPECT_GT(flips.load(), 0);
    EXPECT_TRUE(service->isUsable()) << "an entry of commands may be anything; only the folders themselves refuse";
    expectOutsideWhole();
}

// Where the user meets it: the bridge switched on over a "commands" that is a link stays off, the
// status line and the MCP settings say why, and switching it on again once mended works.
class MCPBridgeFolderLinkViewModelTest : public ViewModelTest
{
};

TEST_F(MCPBridgeFolderLinkViewModelTest, TheBridgeStaysOffAndSaysWhyUntilMended)
{
    QTemporaryDir outside;
    ASSERT_TRUE(outside.isValid());
    const QString root = MCPBridgeService::defaultRootDirectory();
    const QString commands = root + QStringLiteral("/commands");
    ASSERT_TRUE(QDir().mkpath(root));
    ASSERT_EQ(::symlink(native(outside.path()).constData(), native(commands).constData()), 0);
    QSettings().setValue(QStringLiteral("mcp.enabled"), true);
    QSettings().setValue(QStringLiteral("mcp.allowControl"), true);
    storeSignedInAccount();
    MainViewModel &model = launch();
    ASSERT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));

    EXPECT_FALSE(model.mcpBridge().service().isUsable());
    const QString problem = model.mcpBridge().service().folderProblem();
    EXPECT_TRUE(problem.contains(commands)) << problem.toStdString();
    const qsizetype sessions = model.sessionSummaries().size();
    const QByteArray json = QJsonDocument(QJsonObject{
                                              {QStringLiteral("id"), formatStoredUuid(QUuid::createUuid())},
                                              {QStringLiteral("createdAt"), formatStoredDate(QDateTime::currentDateTimeUtc())},
                                              {QStringLiteral("token"), model.mcpBridge().service().token()},
                                              {QStringLiteral("name"), QStringLiteral("create_live_session")},
                                              {QStringLiteral("arguments"), QJsonObject()},
                                          })
                                .toJson();
    writeFile(outside.filePath(QStringLiteral("command.json")), json);
    model.mcpBridge().processPendingCommands();
    // The status line shows the reason (shortened with "…" where it is long).
    const QString status = model.statusLine().text();
    EXPECT_TRUE(status.startsWith(QStringLiteral("ローカルMCP連携を停止しました。")) && problem.startsWith(status.chopped(1)))
        << status.toStdString();
    EXPECT_TRUE(QFile::exists(outside.filePath(QStringLiteral("command.json"))));
    EXPECT_EQ(model.sessionSummaries().size(), sessions) << "no command ran";

    // Mended, and switched off and on again: the bridge runs.
    ASSERT_EQ(::unlink(native(commands).constData()), 0);
    model.mcpBridge().setEnabled(false);
    model.mcpBridge().setEnabled(true);
    EXPECT_TRUE(model.mcpBridge().service().folderProblem().isEmpty());
    EXPECT_EQ(modeOf(commands), 0700);
    writeFile(commands + QStringLiteral("/command.json"), json);
    model.mcpBridge().processPendingCommands();
    EXPECT_TRUE(waitUntil([&] { return model.sessionSummaries().size() == sessions + 1; }));
}

} // namespace
} // namespace voxlane::test
