// The bridge folder's file protocol on a real temporary folder: permissions, the token, the exact
// bytes of "snapshot.json" and its session cache, command intake and response files.

#include "EventLoopWait.h"
#include "ManualClock.h"
#include "RecordBuilders.h"

#include "model/StoredJson.h"
#include "viewmodel/MCPBridgeService.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdio>

#include <sys/stat.h>

namespace voxlane::test {
namespace {

int bridgeModeOf(const QString &path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBridgeFile(const QString &path, const QByteArray &data, int mode = 0644)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    file.write(data);
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
}

class MCPBridgeServiceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        coreApplication();
        ASSERT_TRUE(m_folder.isValid());
    }

    QString root() const { return m_folder.path() + QStringLiteral("/Voxlane/MCP"); }

    std::unique_ptr<MCPBridgeService> makeService()
    {
        auto service = std::make_unique<MCPBridgeService>(root(), &m_clock);
        QObject::connect(service.get(), &MCPBridgeService::snapshotWritten, [this] { ++m_snapshotWrites; });
        QObject::connect(service.get(), &MCPBridgeService::snapshotCleared, [this] { ++m_snapshotClears; });
        QObject::connect(service.get(), &MCPBridgeService::responseWritten, [this] { ++m_responseWrites; });
        return service;
    }

    // Publishes and waits for the write.
    QByteArray publish(MCPBridgeService &service, const MCPAppSnapshot &snapshot, quint64 revision)
    {
        const int before = m_snapshotWrites;
        service.publishSnapshot(snapshot, revision);
        EXPECT_TRUE(waitUntil([&] { return m_snapshotWrites > before; }));
        return readAll(service.snapshotFilePath());
    }

    QByteArray commandJson(const MCPBridgeService &service, qint64 ageMilliseconds = 0) const
    {
        const QJsonObject command{
            {QStringLiteral("id"), formatStoredUuid(QUuid::createUuid())},
            {QStringLiteral("createdAt"), formatStoredDate(m_clock.now().addMSecs(-ageMilliseconds))},
            {QStringLiteral("token"), service.token()},
            {QStringLiteral("name"), QStringLiteral("get_session")},
            {QStringLiteral("arguments"), QJsonObject{{QStringLiteral("sessionID"), QStringLiteral("x")}}},
        };
        return QJsonDocument(command).toJson(QJsonDocument::Compact);
    }

    QTemporaryDir m_folder;
    ManualClock m_clock;
    int m_snapshotWrites = 0;
    int m_snapshotClears = 0;
    int m_responseWrites = 0;
};

TEST_F(MCPBridgeServiceTest, MakesPrivateFoldersAndAToken)
{
    // A root left open to others by an earlier version is made private too.
    ASSERT_TRUE(QDir().mkpath(root()));
    ASSERT_EQ(::chmod(QFile::encodeName(root()).constData(), 0755), 0);

    auto service = makeService();
    for (const QString &folder : {root(), service->commandsDirectory(), service->responsesDirectory()})
        EXPECT_EQ(bridgeModeOf(folder), 0700) << folder.toStdString();
    EXPECT_EQ(bridgeModeOf(service->tokenFilePath()), 0600);
    const QString token = service->token();
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}){2}$"))
                    .match(token)
                    .hasMatch())
        << token.toStdString();
    EXPECT_EQ(readAll(service->tokenFilePath()), token.toUtf8());
    EXPECT_TRUE(QDir(root()).entryList(QDir::Hidden | QDir::Files | QDir::NoDotAndDotDot).contains(QStringLiteral("token")));
    EXPECT_EQ(QDir(root()).entryList(QDir::Hidden | QDir::Files | QDir::NoDotAndDotDot).size(), 1)
        << "no temporary file is left behind";

    // The next start keeps it.
    service.reset();
    EXPECT_EQ(makeService()->token(), token);
}

TEST_F(MCPBridgeServiceTest, TokenFileRules)
{
    struct Case {
        const char *name;
        QByteArray content;
        bool kept;
    };
    const Case cases[] = {
        {"with a line break at its end", QByteArray("my-token\n"), true},
        {"any UTF-8 text", QByteArray("トークン"), true},
        {"empty", QByteArray(), false},
        {"not UTF-8", QByteArray("\xff\xfe\x80"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(QDir().mkpath(root()));
        writeBridgeFile(root() + QStringLiteral("/token"), c.content, 0644);
        auto service = makeService();
        EXPECT_EQ(bridgeModeOf(service->tokenFilePath()), 0600);
        if (c.kept) {
            EXPECT_EQ(service->token().toUtf8(), c.content);
            EXPECT_EQ(readAll(service->tokenFilePath()), c.content);
        } else {
            EXPECT_EQ(service->token().size(), 72);
            EXPECT_EQ(readAll(service->tokenFilePath()), service->token().toUtf8());
        }
    }

    // A token with its line break: a command must carry the line break too.
    writeBridgeFile(root() + QStringLiteral("/token"), "line\n", 0600);
    auto service = makeService();
    QJsonObject command = QJsonDocument::fromJson(commandJson(*service)).object();
    command.insert(QStringLiteral("token"), QStringLiteral("line"));
    writeBridgeFile(service->commandsDirectory() + QStringLiteral("/a.json"), QJsonDocument(command).toJson());
    command.insert(QStringLiteral("token"), QStringLiteral("line\n"));
    writeBridgeFile(service->commandsDirectory() + QStringLiteral("/b.json"), QJsonDocument(command).toJson());
    const QList<MCPBridgeCommand> accepted = service->pendingCommands();
    ASSERT_EQ(accepted.size(), 1);
    EXPECT_EQ(accepted[0].token, QStringLiteral("line\n"));
}

TEST_F(MCPBridgeServiceTest, SnapshotBytesAndSessionCache)
{
    auto service = makeService();
    MCPAppSnapshot snapshot;
    snapshot.appStatus = QStringLiteral("待機中");
    snapshot.recognitionStatus = QStringLiteral("準備完了");
    snapshot.creditBalanceStatus = QStringLiteral("signedOut");

    // No active session: the exact bytes, "updatedAt" first and "activeSession":null last.
    const QByteArray empty = publish(*service, snapshot, 0);
    EXPECT_EQ(empty,
              QByteArray(R"({"updatedAt":"2025-03-14T09:26:53Z","allowsMCPControl":false,"appStatus":"待機中",)"
                         R"("creditBalanceStatus":"signedOut","isAuthenticated":false,"isRecognizing":false,)"
                         R"("recognitionStatus":"準備完了","schemaVersion":2,"sessions":[],"transcriptCursor":0,)"
                         R"("activeSession":null})"));
    EXPECT_EQ(bridgeModeOf(service->snapshotFilePath()), 0600);

    // With a session: the session's compact JSON spliced in last.
    MCPSessionSnapshot session;
    session.id = uuid(1);
    session.title = QStringLiteral("A");
    session.createdAt = m_clock.now();
    session.updatedAt = m_clock.now();
    session.transcripts = {utterance(2, QStringLiteral("こんにちは"), 0, 1000, m_clock.now())};
    snapshot.isAuthenticated = true;
    snapshot.activeSessionID = session.id;
    snapshot.activeSession = session;
    m_clock.shiftDate(std::chrono::seconds(3));
    const QByteArray first = publish(*service, snapshot, 7);
    QJsonParseError error{};
    const QJsonObject parsed = QJsonDocument::fromJson(first, &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError) << first.toStdString();
    EXPECT_TRUE(first.startsWith(R"({"updatedAt":"2025-03-14T09:26:56Z","activeSessionID":"00000001-0000-4000-8000-000000000000",)"));
    EXPECT_TRUE(first.endsWith(R"(,"activeSession":)" + QJsonDocument(session.toJson()).toJson(QJsonDocument::Compact) + "}"));
    EXPECT_EQ(parsed.value(QStringLiteral("activeSession"))[QStringLiteral("transcripts")][0][QStringLiteral("text")].toString(),
              QStringLiteral("こんにちは"));

    // Same revision and session: the cached session bytes, even though the value differs.
    MCPAppSnapshot renamed = snapshot;
    renamed.activeSession->title = QStringLiteral("B");
    renamed.appStatus = QStringLiteral("新しい状態");
    const QByteArray cached = publish(*service, renamed, 7);
    EXPECT_TRUE(cached.contains(R"("appStatus":"新しい状態")"));
    EXPECT_TRUE(cached.contains(R"("title":"A")"));
    // A new revision encodes it again; so does another session under the same revision.
    EXPECT_TRUE(publish(*service, renamed, 8).contains(R"("title":"B")"));
    MCPAppSnapshot other = renamed;
    other.activeSession->id = uuid(3);
    other.activeSession->title = QStringLiteral("C");
    EXPECT_TRUE(publish(*service, other, 8).contains(R"("title":"C")"));
    // No session under the same revision: null again.
    other.activeSession.reset();
    EXPECT_TRUE(publish(*service, other, 8).endsWith(R"(,"activeSession":null})"));

    // Cleared: the file goes and the cache with it.
    service->clearSnapshot();
    ASSERT_TRUE(waitUntil([&] { return m_snapshotClears == 1; }));
    EXPECT_FALSE(QFile::exists(service->snapshotFilePath()));
    EXPECT_TRUE(publish(*service, renamed, 8).contains(R"("title":"B")"));
}

ino_t inodeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? status.st_ino : 0;
}

// A snapshot that differs from the one on disk only in its time of writing (the heartbeat, every
// 5 s) leaves the file as it is but for that time, written in place; any other change, or a file
// that is no longer the one written, gets the whole file written anew.
TEST_F(MCPBridgeServiceTest, TheHeartbeatBringsOnlyTheTimeOfAnUnchangedSnapshotUpToDate)
{
    auto service = makeService();
    MCPAppSnapshot snapshot;
    snapshot.isAuthenticated = true;
    snapshot.appStatus = QStringLiteral("待機中");
    snapshot.creditBalanceStatus = QStringLiteral("available");
    MCPSessionSnapshot session;
    session.id = uuid(1);
    session.title = QStringLiteral("会議");
    session.createdAt = m_clock.now();
    session.updatedAt = m_clock.now();
    for (quint32 i = 0; i < 200; ++i)
        session.transcripts.append(utterance(i + 2, QStringLiteral("発話の本文です"), i * 1000, i * 1000 + 900, m_clock.now()));
    snapshot.activeSessionID = session.id;
    snapshot.activeSession = session;
    const QString path = service->snapshotFilePath();

    const QByteArray first = publish(*service, snapshot, 7);
    const ino_t written = inodeOf(path);
    ASSERT_NE(written, ino_t(0));
    for (const int seconds : {5, 10}) {
        SCOPED_TRACE(seconds);
        m_clock.shiftDate(std::chrono::seconds(5));
        const QByteArray beat = publish(*service, snapshot, 7);
        EXPECT_EQ(inodeOf(path), written);
        EXPECT_EQ(bridgeModeOf(path), 0600);
        const QByteArray time = formatStoredDate(m_clock.now()).toLatin1();
        EXPECT_TRUE(beat.startsWith("{\"updatedAt\":\"" + time + "\","));
        EXPECT_EQ(beat.sliced(35), first.sliced(35));
        QJsonParseError error{};
        QJsonDocument::fromJson(beat, &error);
        EXPECT_EQ(error.error, QJsonParseError::NoError);
    }
    // Within the same second: nothing to bring up to date.
    EXPECT_EQ(publish(*service, snapshot, 7), readAll(path));

    // Another status, another revision: written whole.
    snapshot.appStatus = QStringLiteral("認識中");
    EXPECT_TRUE(publish(*service, snapshot, 7).contains(R"("appStatus":"認識中")"));
    const ino_t changed = inodeOf(path);
    EXPECT_NE(changed, written);
    session.transcripts.append(utterance(900, QStringLiteral("新しい発話"), 300'000, 301'000, m_clock.now()));
    snapshot.activeSession = session;
    EXPECT_TRUE(publish(*service, snapshot, 8).contains("新しい発話"));
    EXPECT_NE(inodeOf(path), changed);

    // A file that is not the one written (removed, or replaced by another program) is written whole.
    ASSERT_TRUE(QFile::remove(path));
    m_clock.shiftDate(std::chrono::seconds(5));
    EXPECT_TRUE(publish(*service, snapshot, 8).contains("新しい発話"));
    writeBridgeFile(path, "{}", 0600);
    m_clock.shiftDate(std::chrono::seconds(5));
    EXPECT_TRUE(publish(*service, snapshot, 8).contains("新しい発話"));
}

// Snapshots handed over faster than the bridge writes them (here while it encodes a long
// session): one waits at a time and the latest state is what is written; a removal keeps its
// place among them.
TEST_F(MCPBridgeServiceTest, SnapshotsHandedOverInABurstWaitOneAtATimeAndTheLatestIsWritten)
{
    auto service = makeService();
    MCPAppSnapshot snapshot;
    snapshot.isAuthenticated = true;
    snapshot.creditBalanceStatus = QStringLiteral("signedOut");
    MCPSessionSnapshot session;
    session.id = uuid(1);
    session.title = QStringLiteral("長い会議");
    session.createdAt = m_clock.now();
    session.updatedAt = m_clock.now();
    for (quint32 i = 0; i < 100'000; ++i)
        session.transcripts.append(utterance(i + 2, QStringLiteral("発話の本文です"), i * 1000, i * 1000 + 900, m_clock.now()));
    snapshot.activeSessionID = session.id;
    snapshot.activeSession = session;

    constexpr int burst = 50;
    for (int n = 1; n <= burst; ++n) {
        snapshot.appStatus = QStringLiteral("状態 %1").arg(n);
        service->publishSnapshot(snapshot, quint64(n));
    }
    const QByteArray latest = QStringLiteral(R"("appStatus":"状態 %1")").arg(burst).toUtf8();
    ASSERT_TRUE(waitUntil([&] { return readAll(service->snapshotFilePath()).contains(latest); }, std::chrono::seconds(120)));
    runEventsFor(std::chrono::milliseconds(50)); // for a write still on its way after the latest
    // One for each time the bridge took what waited: the first, then the latest (a loaded machine
    // may let it take one or two more in between).
    EXPECT_LT(m_snapshotWrites, 10);
    std::printf("%d snapshots handed over in a burst, %d written\n", burst, m_snapshotWrites);

    // Published, removed, published again: the file holds the last one.
    snapshot.activeSession.reset();
    snapshot.appStatus = QStringLiteral("消す前");
    service->publishSnapshot(snapshot, 1);
    service->clearSnapshot();
    snapshot.appStatus = QStringLiteral("消した後");
    service->publishSnapshot(snapshot, 2);
    ASSERT_TRUE(waitUntil([&] { return m_snapshotClears == 1; }));
    ASSERT_TRUE(waitUntil([&] { return readAll(service->snapshotFilePath()).contains(R"("appStatus":"消した後")"); }));
}

// A long session's snapshot (megabytes) is not rewritten for every live result: new utterances
// wait until the last write is size / 2 MB/s old and are then written together, the latest state;
// a change of the rest of the snapshot alone (the status) is written at once, with what waits.
TEST_F(MCPBridgeServiceTest, ALongSessionsNewUtterancesAreWrittenAtAPaceAndAStatusChangeAtOnce)
{
    auto service = makeService();
    MCPAppSnapshot snapshot;
    snapshot.isAuthenticated = true;
    snapshot.appStatus = QStringLiteral("認識中");
    snapshot.creditBalanceStatus = QStringLiteral("available");
    MCPSessionSnapshot session;
    session.id = uuid(1);
    session.title = QStringLiteral("長い会議");
    session.createdAt = m_clock.now();
    session.updatedAt = m_clock.now();
    for (quint32 i = 0; i < 20'000; ++i)
        session.transcripts.append(utterance(i + 2, QStringLiteral("発話の本文です"), i * 1000, i * 1000 + 900, m_clock.now()));
    snapshot.activeSessionID = session.id;
    snapshot.activeSession = session;
    const QString path = service->snapshotFilePath();
    // One live result more: the content revision and the transcript's, which only grew since 1.
    quint64 revision = 1;
    const auto result = [&](const QString &text) {
        ++revision;
        session.transcripts.append(utterance(quint32(100'000 + revision), text, 0, 0, m_clock.now()));
        snapshot.activeSession = session;
        const int before = m_snapshotWrites;
        service->publishSnapshot(snapshot, revision, MCPTranscriptRevision{revision, 1});
        EXPECT_TRUE(waitUntil([&] { return m_snapshotWrites > before; }));
    };

    service->publishSnapshot(snapshot, revision, MCPTranscriptRevision{revision, 1});
    ASSERT_TRUE(waitUntil([&] { return QFileInfo(path).size() > 0; }));
    const qint64 size = QFileInfo(path).size();
    ASSERT_GT(size, 4 << 20) << "a file that is written at a pace (2 s at least)";

    result(QStringLiteral("一つ目の結果"));
    result(QStringLiteral("二つ目の結果"));
    EXPECT_FALSE(readAll(path).contains("一つ目の結果")) << "written once its time has come, not at once";

    // The status changes alone: written now, with the results waiting.
    snapshot.appStatus = QStringLiteral("停止中");
    service->publishSnapshot(snapshot, revision, MCPTranscriptRevision{revision, 1});
    ASSERT_TRUE(waitUntil([&] { return readAll(path).contains(R"("appStatus":"停止中")"); }));
    EXPECT_TRUE(readAll(path).contains("二つ目の結果"));

    result(QStringLiteral("三つ目の結果"));
    EXPECT_FALSE(readAll(path).contains("三つ目の結果"));
    ASSERT_TRUE(waitUntil([&] { return readAll(path).contains("三つ目の結果"); }, std::chrono::seconds(60)));
    QJsonParseError error{};
    const QJsonObject written = QJsonDocument::fromJson(readAll(path), &error).object();
    ASSERT_EQ(error.error, QJsonParseError::NoError);
    EXPECT_EQ(written.value(QStringLiteral("activeSession")).toObject(),
              QJsonDocument::fromJson(session.toCompactJsonText()).object());
}

// The session's JSON is written one utterance at a time, in exactly the bytes of the whole tree.
TEST_F(MCPBridgeServiceTest, TheSessionIsEncodedItemByItemInTheBytesOfTheWholeTree)
{
    MCPSessionSnapshot session;
    session.id = uuid(1);
    session.title = QStringLiteral("定例/週次");
    session.createdAt = m_clock.now();
    session.updatedAt = m_clock.now();
    for (const qsizetype count : {0, 1, 3}) {
        SCOPED_TRACE(count);
        session.transcripts.clear();
        for (qsizetype i = 0; i < count; ++i) {
            TranscriptItem item = utterance(quint32(i + 2), QStringLiteral("こんにちは a/b \"引用\""), i * 1000,
                                            i * 1000 + 900, m_clock.now());
            item.confidence = 0.1 * double(i + 1);
            ACPRecognitionToken token;
            token.written = QStringLiteral("こんにちは");
            token.confidence = 0.75;
            item.acp = ACPRecognitionMetadata();
            item.acp->tokens = {token};
            session.transcripts.append(item);
        }
        EXPECT_EQ(session.toCompactJsonText(), writeStoredJson(session.toJson(), StoredJsonStyle::Compact).value());
    }
}

TEST_F(MCPBridgeServiceTest, CommandIntakeAcceptsOnlyFreshTokenBearingCommands)
{
    auto service = makeService();
    const QString commands = service->commandsDirectory();
    // Each command names its case, so that the accepted ones show which they were.
    auto command = [&](const char *label, qint64 age, const QString &key = {}, const QJsonValue &value = {}) {
        QJsonObject object = QJsonDocument::fromJson(commandJson(*service, age)).object();
        object.insert(QStringLiteral("name"), QString::fromUtf8(label));
        if (value.isUndefined())
            object.remove(key);
        else if (!key.isEmpty())
            object.insert(key, value);
        return QJsonDocument(object).toJson();
    };
    const QJsonValue absent(QJsonValue::Undefined);
    struct Case {
        const char *name;
        QByteArray content;
        bool accepted;
    };
    const Case cases[] = {
        {"fresh", command("fresh", 0), true},
        {"14 s old", command("14 s old", 14000), true},
        {"14 s ahead", command("14 s ahead", -14000), true},
        {"15 s old", command("15 s old", 15000), false},
        {"15 s ahead", command("15 s ahead", -15000), false},
        {"another token", command("another token", 0, QStringLiteral("token"), QStringLiteral("nope")), false},
        {"no arguments", command("no arguments", 0, QStringLiteral("arguments"), absent), false},
        {"a number argument", command("n", 0, QStringLiteral("arguments"), QJsonObject{{QStringLiteral("n"), 1}}), false},
        {"empty arguments", command("empty arguments", 0, QStringLiteral("arguments"), QJsonObject()), true},
        {"no name", command("", 0, QStringLiteral("name"), absent), false},
        {"a number name", command("", 0, QStringLiteral("name"), 5), false},
        {"lower-case id", command("lower-case id", 0, QStringLiteral("id"), QStringLiteral("0000000a-0000-4000-8000-00000000000b")), true},
        {"id in braces", command("braces", 0, QStringLiteral("id"), QStringLiteral("{0000000a-0000-4000-8000-00000000000b}")), false},
        {"a date that is no date", command("date", 0, QStringLiteral("createdAt"), QStringLiteral("yesterday")), false},
        {"not JSON", QByteArray("{\"id\":"), false},
        {"an array", QByteArray("[]"), false},
    };
    // Named so that name order differs from the order written; hidden files count too.
    QMap<QString, QString> acceptedByFile; // QMap orders these ASCII names as the bridge does
    int index = 0;
    for (const Case &c : cases) {
        const QString file = (index % 2 ? QStringLiteral("z%1.json") : QStringLiteral(".h%1")).arg(99 - index);
        writeBridgeFile(commands + u'/' + file, c.content);
        if (c.accepted)
            acceptedByFile.insert(file, QString::fromUtf8(c.name));
        ++index;
    }
    ASSERT_TRUE(QDir().mkpath(commands + QStringLiteral("/a-folder/inside")));
    ASSERT_TRUE(QFile::link(commands + QStringLiteral("/.h99"), commands + QStringLiteral("/link.json")));
    // A pipe must not block the reader.
    ASSERT_EQ(::mkfifo(QFile::encodeName(commands + QStringLiteral("/pipe")).constData(), 0600), 0);

    const QList<MCPBridgeCommand> accepted = service->pendingCommands();
    QStringList names;
    for (const MCPBridgeCommand &c : accepted)
        names.append(c.name);
    EXPECT_EQ(names, acceptedByFile.values()) << "a link is not followed; the rest in name order";
    EXPECT_TRUE(QDir(commands).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).isEmpty())
        << "every entry is removed, accepted or not";
    const auto lowerCase = std::find_if(accepted.begin(), accepted.end(),
                                        [](const MCPBridgeCommand &c) { return c.name == QStringLiteral("lower-case id"); });
    ASSERT_NE(lowerCase, accepted.end());
    EXPECT_EQ(lowerCase->id, QUuid(QStringLiteral("{0000000a-0000-4000-8000-00000000000b}")));
    // The two with the token but out of time get an error answer (their clients wait for one);
    // the rest leave no trace.
    ASSERT_TRUE(waitUntil([&] { return m_responseWrites == 2; }));
    const QStringList answers = QDir(service->responsesDirectory()).entryList(QDir::Files | QDir::Hidden);
    ASSERT_EQ(answers.size(), 2);
    for (const QString &answer : answers) {
        const QJsonObject response =
            QJsonDocument::fromJson(readAll(service->responsesDirectory() + u'/' + answer)).object();
        EXPECT_FALSE(response.value(QStringLiteral("success")).toBool());
        EXPECT_TRUE(response.value(QStringLiteral("message")).toString().contains(QStringLiteral("有効期限")));
    }
}

TEST_F(MCPBridgeServiceTest, CommandsComeInNameOrder)
{
    auto service = makeService();
    const QStringList names{QStringLiteral("b"), QStringLiteral("a"), QStringLiteral("\U0001F600"),
                            QStringLiteral("\uFF21"), QStringLiteral(".c"), QStringLiteral("B")};
    for (const QString &name : names) {
        QJsonObject object = QJsonDocument::fromJson(commandJson(*service)).object();
        object.insert(QStringLiteral("name"), name);
        writeBridgeFile(service->commandsDirectory() + u'/' + name, QJsonDocument(object).toJson());
    }
    QStringList order;
    for (const MCPBridgeCommand &command : service->pendingCommands())
        order.append(command.name);
    // Code point order: U+FF21 before U+1F600 (UTF-16 order would put the emoji first).
    EXPECT_EQ(order, (QStringList{QStringLiteral(".c"), QStringLiteral("B"), QStringLiteral("a"), QStringLiteral("b"),
                                  QStringLiteral("\uFF21"), QStringLiteral("\U0001F600")}));
}

TEST_F(MCPBridgeServiceTest, ResponsesArePrivateFilesNamedByTheUpperCaseID)
{
    auto service = makeService();
    const QUuid id(QStringLiteral("{0000abcd-0000-4000-8000-00000000ef01}"));
    service->writeResponse(MCPBridgeResponse::succeeded(id));
    MCPBridgeResponse refused = MCPBridgeResponse::failed(uuid(2), QStringLiteral("未対応の操作です。"));
    service->writeResponse(refused);
    ASSERT_TRUE(waitUntil([&] { return m_responseWrites == 2; }));
    const QString path = service->responsesDirectory() + QStringLiteral("/0000ABCD-0000-4000-8000-00000000EF01.json");
    EXPECT_EQ(readAll(path), QByteArray(R"({"id":"0000ABCD-0000-4000-8000-00000000EF01","message":"ok","success":true})"));
    EXPECT_EQ(bridgeModeOf(path), 0600);
    EXPECT_EQ(readAll(service->responsesDirectory() + u'/' + formatStoredUuid(uuid(2)) + QStringLiteral(".json")),
              QByteArray(R"({"id":"00000002-0000-4000-8000-000000000000","message":"未対応の操作です。","success":false})"));
    // An answer to the same ID replaces the file.
    service->writeResponse(MCPBridgeResponse::failed(id, QStringLiteral("again")));
    ASSERT_TRUE(waitUntil([&] { return m_responseWrites == 3; }));
    EXPECT_TRUE(readAll(path).contains("again"));
    EXPECT_EQ(QDir(service->responsesDirectory()).entryList(QDir::Files | QDir::Hidden).size(), 2);

    // An answer with a session (get_session), encoded utterance by utterance: the bytes of the
    // whole tree, a message with quotes and the answer's keys included.
    MCPBridgeResponse withSession = MCPBridgeResponse::succeeded(uuid(3), QStringLiteral(R"(a ,"success": b)"));
    MCPSessionSnapshot session;
    session.id = uuid(4);
    session.title = QStringLiteral("会議");
    session.createdAt = m_clock.now();
    session.updatedAt = m_clock.now();
    for (quint32 i = 0; i < 3; ++i)
        session.transcripts.append(utterance(i + 5, QStringLiteral("発話"), i * 1000, i * 1000 + 900, m_clock.now()));
    withSession.session = session;
    const QByteArray whole = QJsonDocument(withSession.toJson()).toJson(QJsonDocument::Compact);
    service->writeResponse(withSession);
    ASSERT_TRUE(waitUntil([&] { return m_responseWrites == 4; }));
    EXPECT_EQ(readAll(service->responsesDirectory() + u'/' + formatStoredUuid(uuid(3)) + QStringLiteral(".json")), whole);
}

} // namespace
} // namespace voxlane::test
