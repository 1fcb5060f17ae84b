// The start-up maintenance: sessions of the previous layout copied into the current one, missing
// recognition languages filled in, audio files that no recording names removed (".partial."
// files of an unfinished recording kept).

#include "SessionStoreTestSupport.h"

#include "model/SessionStoreFiles.h"

#include <QJsonArray>

using namespace voxlane;
using namespace store_test;

namespace {

const QUuid meetingID = *parseStoredUuid("6f1c2b7e-0a4d-4c1e-9b2a-3d4e5f607182");
const QUuid translationID = *parseStoredUuid("0b5e7c3a-1d2f-4e6a-8b9c-0d1e2f3a4b5c");
const QUuid brokenID = *parseStoredUuid("2c2c2c2c-2c2c-4c2c-8c2c-2c2c2c2c2c2c");
const QUuid duplicateID = *parseStoredUuid("5d3c1b2a-9e8f-4a7b-8c6d-5e4f3a2b1c0d");
const QUuid alreadyThereID = *parseStoredUuid("7a7a7a7a-7a7a-4a7a-8a7a-7a7a7a7a7a7a");

// Every file below a folder with its bytes, to tell whether anything changed.
QMap<QString, QByteArray> snapshot(const QString &folder)
{
    QMap<QString, QByteArray> files;
    for (const QString &file : filesBelow(folder))
        files.insert(file, readBytes(folder + u'/' + file));
    return files;
}

class SessionStoreMigrationTest : public ::testing::Test
{
protected:
    StoreFolders folders;

    void SetUp() override { copyFixture("legacy-v3", folders.legacyRoot()); }

    std::unique_ptr<SessionStore> openStore()
    {
        return std::make_unique<SessionStore>(folders.root(), folders.legacyRoot());
    }
    QString folderOf(const QUuid &id) const { return folders.root() + u'/' + uuidText(id); }
    QString legacyMeeting() const { return folders.legacyRoot() + "/6f1c2b7e-0a4d-4c1e-9b2a-3d4e5f607182"; }
};

TEST_F(SessionStoreMigrationTest, ThePreviousLayoutMovesIntoTheCurrentOne)
{
    // A session the current store already holds is never overwritten.
    const VoxlaneSession kept = makeTestSession(alreadyThereID, std::nullopt, "現行版");
    writeBytes(folderOf(alreadyThereID) + "/session.json", storedText(kept));
    const QMap<QString, QByteArray> legacyBefore = snapshot(folders.legacyRoot());

    const auto store = openStore();

    QStringList folderNames = QDir(folders.root()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    folderNames.sort();
    EXPECT_EQ(folderNames, (QStringList{uuidText(translationID), uuidText(duplicateID), uuidText(meetingID),
                                        uuidText(alreadyThereID)}));
    EXPECT_EQ(readBytes(folderOf(alreadyThereID) + "/session.json"), storedText(kept));
    EXPECT_FALSE(QFileInfo::exists(folderOf(brokenID))); // lacks a title: stays behind

    // The meeting: its document as the current reader understands it, in the stored form.
    const QByteArray text = readBytes(folderOf(meetingID) + "/session.json");
    const DecodeResult<VoxlaneSession> legacy = decodeSession(legacyBefore.value(
        "6f1c2b7e-0a4d-4c1e-9b2a-3d4e5f607182/session.json"));
    ASSERT_TRUE(legacy.ok());
    EXPECT_EQ(text, storedText(legacy.value()));
    const QJsonObject document = readObject(folderOf(meetingID) + "/session.json");
    EXPECT_EQ(document.value("schemaVersion").toInteger(), 4);
    EXPECT_EQ(document.value("id").toString(), "6F1C2B7E-0A4D-4C1E-9B2A-3D4E5F607182");
    EXPECT_EQ(document.value("recordings").toArray().at(0).toObject().value("recognitionRunID").toString(),
              "9F8E7D6C-5B4A-4392-8170-6F5E4D3C2B1A");
    EXPECT_FALSE(document.contains("keyOfTheOldLayout"));
    for (const QJsonValue input : document.value("inputs").toArray())
        EXPECT_EQ(input.toObject().value("recognitionLanguage").toString(), "ja");
    EXPECT_TRUE(text.contains("audio\\/rec-1\\/rec-1.wav"));

    // Its files: what the recordings name, the unfinished recording, hidden files and everything
    // outside "audio"; the recording nobody names is gone.
    EXPECT_EQ(filesBelow(folderOf(meetingID)),
              (QStringList{"audio/rec-1/.hidden-note", "audio/rec-1/rec-1.wav", "audio/rec-1/rec-1.waveform",
                           "audio/rec-2/rec-2-0002.wav", "audio/rec-2/rec-2-0002.waveform", "audio/rec-2/rec-2.wav",
                           "audio/rec-2/rec-2.waveform", "audio/rec-3/rec-3.partial.wav", "notes.txt",
                           "session.json"}));
    EXPECT_EQ(store->maintenanceReport().keptPartialRecordings,
              QStringList{folderOf(meetingID) + "/audio/rec-3/rec-3.partial.wav"});

    // Two legacy folders of one session: one of them is copied.
    const QString duplicateTitle = readObject(folderOf(duplicateID) + "/session.json").value("title").toString();
    EXPECT_TRUE(duplicateTitle == "重複 1" || duplicateTitle == "重複 2") << duplicateTitle.toStdString();

    // The previous layout is left exactly as it was.
    EXPECT_EQ(snapshot(folders.legacyRoot()), legacyBefore);
}

TEST_F(SessionStoreMigrationTest, MigratedSessionsAreClaimedByTheFirstAccount)
{
    const auto store = openStore();
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("B")));
    EXPECT_TRUE(store->listSummaries().isEmpty());
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
    const QList<SessionSummary> summaries = store->listSummaries();
    ASSERT_EQ(summaries.size(), 4);
    EXPECT_EQ(store->loadSession(translationID).value().ownerAccountID, QStringLiteral("A"));
    EXPECT_EQ(store->childSessions(meetingID).size(), 1);
}

TEST_F(SessionStoreMigrationTest, RunningAgainChangesNothing)
{
    openStore();
    const QMap<QString, QByteArray> before = snapshot(folders.root());
    QMap<QString, std::optional<storefiles::FileStamp>> stamps;
    for (const QString &file : before.keys())
        stamps.insert(file, storefiles::fileStamp(folders.root() + u'/' + file));

    const auto again = openStore();
    EXPECT_EQ(snapshot(folders.root()), before);
    for (const QString &file : before.keys())
        EXPECT_EQ(storefiles::fileStamp(folders.root() + u'/' + file), stamps.value(file)) << file.toStdString();
    // The unfinished recording is reported at every start until something takes care of it.
    EXPECT_EQ(again->maintenanceReport().keptPartialRecordings.size(), 1);
}

TEST_F(SessionStoreMigrationTest, AFolderThatDisappearedIsCopiedAgain)
{
    openStore();
    ASSERT_TRUE(storefiles::removeEntry(folderOf(meetingID)).ok());
    openStore();
    EXPECT_TRUE(QFileInfo::exists(folderOf(meetingID) + "/audio/rec-1/rec-1.wav"));
}

// A session deleted from the store does not come back from the previous layout, whatever its
// legacy folder is called.
TEST_F(SessionStoreMigrationTest, ADeletedSessionDoesNotComeBack)
{
    const auto store = openStore();
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
    ASSERT_STORE_OK(store->deleteSession(translationID)); // legacy folder "Meeting Backup"
    ASSERT_STORE_OK(store->deleteSession(meetingID));     // legacy folder in lower case
    ASSERT_STORE_OK(store->deleteSession(duplicateID));   // two legacy folders
    EXPECT_FALSE(QFileInfo::exists(legacyMeeting()));
    EXPECT_FALSE(QFileInfo::exists(folders.legacyRoot() + "/Meeting Backup"));
    EXPECT_FALSE(QFileInfo::exists(folders.legacyRoot() + "/dup-first"));
    EXPECT_FALSE(QFileInfo::exists(folders.legacyRoot() + "/dup-second"));
    EXPECT_TRUE(QFileInfo::exists(folders.legacyRoot() + "/broken-title/session.json"));
    EXPECT_TRUE(QFileInfo::exists(folders.legacyRoot() + "/already-there/session.json"));

    const auto next = openStore();
    ASSERT_STORE_OK(next->activateAccount(QStringLiteral("A")));
    for (const QUuid &id : {meetingID, translationID, duplicateID})
        EXPECT_FALSE(QFileInfo::exists(folderOf(id))) << uuidText(id).toStdString();
}

TEST_F(SessionStoreMigrationTest, WithoutAPreviousLayoutNothingIsCopied)
{
    ASSERT_TRUE(storefiles::removeEntry(folders.legacyRoot()).ok());
    openStore();
    EXPECT_TRUE(QDir(folders.root()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(folders.legacyRoot()));
}

// Links in a session of the previous layout are neither followed nor carried over: a copied link
// would point elsewhere from its new place (".." then names the current store), and one to the
// user's files would bring those files into the store's clean-up. They stay behind and are
// reported; everything else of the session is copied.
TEST_F(SessionStoreMigrationTest, LinksStayInThePreviousLayout)
{
    const QString outside = folders.base() + "/Music";
    writeBytes(outside + "/song.mp3", "music");
    const QString legacy = folders.legacyRoot() + "/linked";
    VoxlaneSession session = makeTestSession(uuid(20));
    AudioRecording take;
    take.id = uuid(21);
    take.relativePath = "audio/real/take.wav";
    take.recognitionStartedAt = date("2025-03-14T10:00:00Z");
    take.codec = "ima-adpcm";
    session.recordings = {take};
    writeBytes(legacy + "/session.json", storedText(session));
    writeBytes(legacy + "/audio/real/take.wav", "take");
    QStringList links;
    for (const auto &[name, target] : {std::pair{"audio/elsewhere", outside}, std::pair{"audio/up", QString("..")},
                                       std::pair{"audio/real/song.mp3", outside + "/song.mp3"},
                                       std::pair{"notes.txt", QString("/etc/hostname")}}) {
        const QString link = legacy + u'/' + QString::fromLatin1(name);
        std::filesystem::create_symlink(QFile::encodeName(target).toStdString(), QFile::encodeName(link).toStdString());
        links.append(QFileInfo(legacy).canonicalFilePath() + u'/' + QString::fromLatin1(name));
    }

    const auto store = openStore();

    const QString migrated = folderOf(uuid(20));
    EXPECT_EQ(filesBelow(migrated), (QStringList{"audio/real/take.wav", "session.json"}));
    for (const char *name : {"audio/elsewhere", "audio/up", "audio/real/song.mp3", "notes.txt"})
        EXPECT_FALSE(storefiles::entryExists(migrated + u'/' + QString::fromLatin1(name))) << name;
    EXPECT_EQ(filesBelow(outside), QStringList{"song.mp3"});
    QStringList reported = store->maintenanceReport().skippedLinks;
    reported.sort();
    links.sort();
    EXPECT_EQ(reported, links);
}

// ---- recognition languages ---------------------------------------------------------------------

TEST(SessionStoreLanguageBackfillTest, MissingLanguagesBecomeJapanese)
{
    StoreFolders folders;
    struct Case {
        const char *name;
        const char *document;
        const char *expected; // null: the file is not rewritten
    };
    const Case cases[] = {
        {"missing and null", R"({"id":"x","inputs":[{"a":1},{"recognitionLanguage":null}],"transcripts":[{"recognitionLanguage":"en"}]})",
         R"({"id":"x","inputs":[{"a":1,"recognitionLanguage":"ja"},{"recognitionLanguage":"ja"}],"transcripts":[{"recognitionLanguage":"en"}]})"},
        {"items only", R"({"transcripts":[{"t":"a\/b"}],"extra":{"z":1,"a":[]}})",
         R"({"extra":{"a":[],"z":1},"transcripts":[{"recognitionLanguage":"ja","t":"a\/b"}]})"},
        {"other values stay", R"({"inputs":[{"recognitionLanguage":"ko"},{"recognitionLanguage":7}]})", nullptr},
        {"complete", R"({"inputs":[{"recognitionLanguage":"ja"}],"transcripts":[]})", nullptr},
        {"transcripts not a list", R"({"inputs":[{}],"transcripts":{"a":{}}})",
         R"({"inputs":[{"recognitionLanguage":"ja"}],"transcripts":{"a":{}}})"},
        {"a list holding a non-object", R"({"inputs":[{},3],"transcripts":"x"})", nullptr},
        {"no object", R"([{"inputs":[{}]}])", nullptr},
        {"no JSON", R"({"inputs":[{}])", nullptr},
    };
    QMap<QString, std::optional<storefiles::FileStamp>> stamps;
    for (const Case &c : cases) {
        const QString path = folders.root() + u'/' + QString::fromUtf8(c.name) + "/session.json";
        writeBytes(path, c.document);
        stamps.insert(path, storefiles::fileStamp(path));
    }

    SessionStore store(folders.root(), folders.legacyRoot());

    for (const Case &c : cases) {
        const QString path = folders.root() + u'/' + QString::fromUtf8(c.name) + "/session.json";
        if (c.expected) {
            const QByteArray expected =
                writeStoredJson(QJsonDocument::fromJson(c.expected).object(), StoredJsonStyle::PrettySorted).value();
            EXPECT_EQ(readBytes(path), expected) << c.name;
        } else {
            EXPECT_EQ(readBytes(path), QByteArray(c.document)) << c.name;
            EXPECT_EQ(storefiles::fileStamp(path), stamps.value(path)) << c.name;
        }
    }
}

// ---- audio files nobody names ------------------------------------------------------------------

TEST(SessionStoreAudioCleanupTest, OnlyTheFilesOfTheRecordingsStay)
{
    StoreFolders folders;
    const QUuid r = uuid(0x42);
    const QString rText = uuidText(r);
    VoxlaneSession session = makeTestSession(uuid(1));
    AudioRecording recording;
    recording.id = r;
    recording.relativePath = "audio/" + rText + u'/' + rText + ".wav";
    recording.waveformRelativePath = "audio/" + rText + u'/' + rText + ".waveform";
    recording.recognitionStartedAt = date("2025-03-14T10:00:00Z");
    recording.codec = "ima-adpcm";
    session.recordings = {recording};
    // A run that the document lists before it lists the run's recordings (the program ended in
    // between): its files stay for the recovery at start, which lists them.
    RecognitionRun run;
    run.id = uuid(0x77);
    run.startedAt = date("2025-03-14T10:00:00Z");
    session.recognitionRuns = {run};
    const QString runText = uuidText(run.id);
    const QString inputText = uuidText(uuid(0x78));
    ASSERT_TRUE(encodeSession(session).ok());
    const QString folder = folders.root() + u'/' + uuidText(session.id);
    writeBytes(folder + "/session.json", storedText(session));
    for (const QString &file : {inputText + ".m4a", inputText + ".waveform", inputText + "-0002.m4a"})
        writeBytes(folder + "/audio/" + runText + u'/' + file, "x");
    // A later segment the document does not list yet (the program ended before the save that
    // lists it) stays for the recovery at start.
    for (const QString &file : QStringList{rText + u'/' + rText + ".wav", rText + u'/' + rText + ".waveform",
                                rText + u'/' + rText + "-0002.wav", rText + u'/' + rText + "-0002.waveform",
                                rText + u'/' + rText + ".partial.wav", rText + "/other.bin", "stray.wav",
                                ".hidden", ".cache/x.bin", "deep/er/file.m4a"})
        writeBytes(folder + "/audio/" + file, "x");
    std::filesystem::create_symlink("/etc/hostname",
                                    QFile::encodeName(folder + "/audio/link.wav").toStdString());

    // A session whose document cannot be decoded keeps everything; one without recordings keeps
    // nothing but the unfinished recording.
    const QString broken = folders.root() + u'/' + uuidText(uuid(2));
    writeBytes(broken + "/session.json", R"({"id":"00000002-0000-4000-8000-000000000000"})");
    writeBytes(broken + "/audio/a.wav", "x");
    const QString empty = folders.root() + u'/' + uuidText(uuid(3));
    writeBytes(empty + "/session.json", storedText(makeTestSession(uuid(3))));
    writeBytes(empty + "/audio/a.wav", "x");
    writeBytes(empty + "/audio/b.partial.m4a", "x");

    SessionStore store(folders.root(), folders.legacyRoot());

    EXPECT_EQ(filesBelow(folder + "/audio"),
              (QStringList{".cache/x.bin", ".hidden", rText + u'/' + rText + "-0002.wav",
                           rText + u'/' + rText + "-0002.waveform", rText + u'/' + rText + ".partial.wav",
                           rText + u'/' + rText + ".wav", rText + u'/' + rText + ".waveform",
                           runText + u'/' + inputText + "-0002.m4a", runText + u'/' + inputText + ".m4a",
                           runText + u'/' + inputText + ".waveform"}));
    EXPECT_TRUE(QFileInfo(folder + "/audio/link.wav").isSymLink());
    EXPECT_TRUE(QFileInfo(folder + "/audio/deep/er").isDir()); // folders stay
    EXPECT_EQ(filesBelow(broken), (QStringList{"audio/a.wav", "session.json"}));
    EXPECT_EQ(filesBelow(empty), (QStringList{"audio/b.partial.m4a", "session.json"}));
    QStringList reported = store.maintenanceReport().keptPartialRecordings;
    reported.sort();
    EXPECT_EQ(reported, (QStringList{folder + "/audio/" + rText + u'/' + rText + ".partial.wav",
                                     empty + "/audio/b.partial.m4a"}));
}

// A link where a session folder or its "audio" folder should be leads the clean-up out of that
// folder: into the store itself, the session's own document, or the user's other files. Links are
// left alone and reported; only the real audio folders are cleaned.
TEST(SessionStoreAudioCleanupTest, LinksAreNeverFollowed)
{
    StoreFolders folders;
    const QString outside = folders.base() + "/Music";
    writeBytes(outside + "/song.mp3", "music");
    writeBytes(outside + "/audio/take.wav", "music");
    writeBytes(outside + "/session.json", storedText(makeTestSession(uuid(9))));

    struct Case {
        quint32 session;
        const char *linkName; // below the session folder; empty: the session folder itself
        QString target;
    };
    const Case cases[] = {
        {2, "audio", ".."},                   // the store's root: every session
        {3, "audio", "."},                    // the session's own folder
        {4, "audio", outside},                // somewhere else entirely
        {5, "audio", outside + "/audio"},
        {6, "", outside},                     // the session folder itself
    };
    // A plain session, whose stray file goes, shows the clean-up still runs.
    const QString plain = folders.root() + u'/' + uuidText(uuid(1));
    writeBytes(plain + "/session.json", storedText(makeTestSession(uuid(1))));
    writeBytes(plain + "/audio/stray.wav", "x");
    QStringList links;
    for (const Case &c : cases) {
        const QString folder = folders.root() + u'/' + uuidText(uuid(c.session));
        const QString link = *c.linkName ? folder + u'/' + QString::fromLatin1(c.linkName) : folder;
        if (*c.linkName)
            writeBytes(folder + "/session.json", storedText(makeTestSession(uuid(c.session))));
        QDir().mkpath(QFileInfo(link).absolutePath());
        std::filesystem::create_symlink(QFile::encodeName(c.target).toStdString(),
                                        QFile::encodeName(link).toStdString());
        links.append(link);
    }
    const QStringList rootBefore = filesBelow(folders.root());
    const QStringList outsideBefore = filesBelow(outside);

    const SessionStore store(folders.root(), folders.legacyRoot());

    EXPECT_EQ(filesBelow(outside), outsideBefore);
    QStringList expectedRoot = rootBefore;
    expectedRoot.removeAll(uuidText(uuid(1)) + "/audio/stray.wav");
    EXPECT_EQ(filesBelow(folders.root()), expectedRoot);
    for (const QString &link : std::as_const(links))
        EXPECT_TRUE(QFileInfo(link).isSymLink()) << link.toStdString();
    QStringList reported = store.maintenanceReport().skippedLinks;
    reported.sort();
    links.sort();
    EXPECT_EQ(reported, links);
}

// ---- what interrupted writes left -------------------------------------------------------------

// A write killed between its temporary file and the rename leaves "<name>.XXXXXX" beside the
// file. The store removes such leftovers of its own files when it opens, and nothing else.
TEST(SessionStoreLeftoversTest, LeftoversOfInterruptedWritesAreRemoved)
{
    StoreFolders folders;
    const QString session = uuidText(uuid(1));
    writeBytes(folders.root() + u'/' + session + "/session.json", storedText(makeTestSession(uuid(1))));
    const QStringList leftovers{session + "/session.json.AbCdEf", session + "/archived.json.zzzZZZ",
                                "account-current-sessions.json.QwErTy", "pending-account-deletions.json.XXXXXX"};
    const QStringList others{session + "/session.json.AbCdE",     session + "/session.json.AbCdEfg",
                             session + "/session.json.AbC1Ef",    session + "/session.json.AbCdEf.bak",
                             session + "/notes.json.AbCdEf",      "session.json.AbCdEf",
                             "account-current-sessions.json.AbCd-f"};
    for (const QString &name : leftovers + others)
        writeBytes(folders.root() + u'/' + name, "x");
    QDir().mkpath(folders.root() + u'/' + session + "/archived.json.FolDer");
    std::filesystem::create_symlink("/etc/hostname",
                                    QFile::encodeName(folders.root() + "/account-current-sessions.json.LiNkEd")
                                        .toStdString());

    SessionStore store(folders.root(), folders.legacyRoot());

    QStringList expected = others;
    expected.append(session + "/session.json");
    expected.sort();
    EXPECT_EQ(filesBelow(folders.root()), expected);
    EXPECT_TRUE(QFileInfo(folders.root() + u'/' + session + "/archived.json.FolDer").isDir());
    EXPECT_TRUE(QFileInfo(folders.root() + "/account-current-sessions.json.LiNkEd").isSymLink());
}

} // namespace

namespace {

// A store made with deferred maintenance touches no session folder until asked; the maintenance
// then does what it does at construction, but keeps an audio file written since the store was
// made (a recording finished in this run whose document is not saved yet).
TEST_F(SessionStoreMigrationTest, DeferredMaintenanceRunsWhenAskedAndKeepsThisRunsFiles)
{
    const QString folder = folderOf(uuid(7));
    VoxlaneSession session = makeTestSession(uuid(7));
    InputConfiguration input;
    input.id = uuid(70);
    session.inputs = {input};
    QJsonObject document = QJsonDocument::fromJson(storedText(session)).object();
    QJsonArray inputs = document.value("inputs").toArray();
    QJsonObject stored = inputs.at(0).toObject();
    stored.remove("recognitionLanguage");
    inputs.replace(0, stored);
    document.insert("inputs", inputs);
    const QByteArray old = QJsonDocument(document).toJson();
    writeBytes(folder + "/session.json", old);
    writeBytes(folder + "/audio/earlier.wav", "x");
    writeBytes(folder + "/session.json.AbCdEf", "half"); // an interrupted write
    {
        // Left by an earlier run.
        QFile earlier(folder + "/audio/earlier.wav");
        ASSERT_TRUE(earlier.open(QIODevice::ReadWrite));
        ASSERT_TRUE(earlier.setFileTime(QDateTime::currentDateTimeUtc().addSecs(-3600), QFileDevice::FileModificationTime));
    }

    SessionStore store(folders.root(), folders.legacyRoot(), true, Clock::system(), SessionStoreMaintenance::deferred);
    EXPECT_EQ(filesBelow(folder), (QStringList{"audio/earlier.wav", "session.json", "session.json.AbCdEf"}));
    EXPECT_EQ(readBytes(folder + "/session.json"), old);

    writeBytes(folder + "/audio/this-run.wav", "x");
    store.runDeferredMaintenance();
    EXPECT_EQ(filesBelow(folder), (QStringList{"audio/this-run.wav", "session.json"}));
    EXPECT_EQ(readObject(folder + "/session.json").value("inputs").toArray().at(0).toObject().value("recognitionLanguage"),
              QJsonValue("ja"));
    // The previous layout was copied at construction, as always.
    EXPECT_TRUE(QFileInfo::exists(folderOf(meetingID) + "/session.json"));
}

} // namespace
