// Utterances appended to a stored session without writing its whole document: what each append
// writes, what a store opened afterwards (as after a crash) reads, when the store refuses to append,
// and the fold of the record into the document by the next save.

#include "SessionStoreTestSupport.h"

#include "model/TranscriptRecord.h"

using namespace voxlane;
using namespace store_test;

namespace {

class SessionStoreRecordTest : public ::testing::Test
{
public:
    StoreFolders folders;
    SessionStore store{folders.root(), folders.legacyRoot()};

    void SetUp() override { ASSERT_STORE_OK(store.activateAccount(QStringLiteral("A"))); }

    QString folderOf(const QUuid &id) const { return folders.root() + u'/' + uuidText(id); }
    QString documentOf(const QUuid &id) const { return folderOf(id) + QStringLiteral("/session.json"); }
    QString recordOf(const QUuid &id) const
    {
        return folderOf(id) + u'/' + QLatin1StringView(transcriptrecord::fileName);
    }
    qint64 recordSize(const QUuid &id) const { return QFileInfo(recordOf(id)).size(); }

    // A stored session of `count` utterances.
    VoxlaneSession savedSession(const QUuid &id, int count)
    {
        VoxlaneSession session = makeTestSession(id);
        for (int n = 0; n < count; ++n)
            session.transcripts.append(makeItem(uuid(10000 + n), n * 1000));
        EXPECT_STORE_OK(store.save(session));
        return session;
    }

    // Appends `count` new utterances to `session` (and to its record); whether the store took them.
    bool append(VoxlaneSession &session, int count, int firstNumber)
    {
        const std::optional<QUuid> after = session.transcripts.isEmpty()
                                               ? std::nullopt
                                               : std::optional<QUuid>(session.transcripts.constLast().id);
        QList<TranscriptItem> items;
        for (int n = 0; n < count; ++n)
            items.append(makeItem(uuid(firstNumber + n), (firstNumber + n) * 1000));
        const QDateTime updatedAt = session.updatedAt.addSecs(60);
        const SessionStoreResult<bool> appended =
            store.appendTranscripts(session.id, session.ownerAccountID, after, items, updatedAt);
        EXPECT_TRUE(appended.ok());
        if (!appended.ok() || !appended.value())
            return false;
        session.transcripts.append(items);
        session.updatedAt = updatedAt;
        return true;
    }

    // The session as a store opened now reads it (what a restart after a crash finds).
    VoxlaneSession readAfterRestart(const QUuid &id) const
    {
        SessionStore restarted(folders.root(), folders.legacyRoot());
        EXPECT_STORE_OK(restarted.activateAccount(QStringLiteral("A")));
        SessionStoreResult<VoxlaneSession> loaded = restarted.loadSession(id);
        EXPECT_STORE_OK(loaded);
        return loaded.ok() ? loaded.value() : VoxlaneSession{};
    }
};

// An append writes what it adds, whatever the size of the session, and leaves the document alone;
// a store opened afterwards reads the appended utterances and updatedAt, ignores a torn last line,
// and its recovery of the interrupted session folds the record into the document.
TEST_F(SessionStoreRecordTest, AppendsWriteOnlyWhatTheyAddAndAreReadAfterARestart)
{
    VoxlaneSession small = savedSession(uuid(1), 10);
    VoxlaneSession large = savedSession(uuid(2), 3000);
    const QByteArray largeDocument = readBytes(documentOf(large.id));
    ASSERT_TRUE(append(small, 1, 50000));
    ASSERT_TRUE(append(large, 1, 60000));
    EXPECT_GT(recordSize(small.id), 0);
    EXPECT_LE(recordSize(large.id), recordSize(small.id) + 16) << "an append costs what it adds";
    EXPECT_EQ(readBytes(documentOf(large.id)), largeDocument);

    ASSERT_TRUE(append(large, 3, 60001));
    EXPECT_EQ(readAfterRestart(large.id), large);
    EXPECT_EQ(store.loadSession(large.id).value(), large);

    // A line the crash cut short is not read.
    QFile record(recordOf(large.id));
    ASSERT_TRUE(record.open(QIODevice::Append));
    record.write(QByteArrayLiteral("{\"document\":\"12-\",\"after\":\""));
    record.close();
    VoxlaneSession read = readAfterRestart(large.id);
    EXPECT_EQ(read, large);

    // The start after the crash closes the session and writes it whole; the record goes.
    SessionStore restarted(folders.root(), folders.legacyRoot());
    ASSERT_STORE_OK(restarted.activateAccount(QStringLiteral("A")));
    const SessionStoreResult<VoxlaneSession> closed = restarted.saveInterruptedSession(read);
    ASSERT_STORE_OK(closed);
    EXPECT_EQ(closed.value(), large) << "nothing to close: only folded";
    EXPECT_FALSE(QFileInfo::exists(recordOf(large.id)));
    EXPECT_EQ(decodeSession(readBytes(documentOf(large.id))).value(), large);
}

// The store appends only onto the files it wrote itself and knows to end with the utterance the
// new ones follow; else it writes nothing and says so, and the caller saves the whole session.
TEST_F(SessionStoreRecordTest, AnAppendIsMadeOnlyOntoFilesTheStoreKnows)
{
    struct Case {
        const char *name;
        std::function<void(SessionStoreRecordTest &, VoxlaneSession &)> meanwhile;
    };
    const QList<Case> cases{
        {"the utterance followed is not the last stored", [](SessionStoreRecordTest &, VoxlaneSession &session) {
             session.transcripts.removeLast();
         }},
        {"another store wrote the document", [](SessionStoreRecordTest &test, VoxlaneSession &session) {
             SessionStore other(test.folders.root(), test.folders.legacyRoot());
             ASSERT_STORE_OK(other.activateAccount(QStringLiteral("A")));
             session.title = QStringLiteral("別の保存");
             ASSERT_STORE_OK(other.save(session));
         }},
        {"someone else wrote the record", [](SessionStoreRecordTest &test, VoxlaneSession &session) {
             QFile record(test.recordOf(session.id));
             ASSERT_TRUE(record.open(QIODevice::Append));
             record.write(QByteArrayLiteral("\n"));
         }},
    };
    int number = 1;
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        VoxlaneSession session = savedSession(uuid(number++), 5);
        ASSERT_TRUE(append(session, 1, 70000));
        testCase.meanwhile(*this, session);
        const qint64 sizeBefore = recordSize(session.id);
        const QByteArray documentBefore = readBytes(documentOf(session.id));
        EXPECT_FALSE(append(session, 1, 70001));
        EXPECT_EQ(recordSize(session.id), sizeBefore);
        EXPECT_EQ(readBytes(documentOf(session.id)), documentBefore);
    }

    // Not before the store wrote the session, and never for another account.
    VoxlaneSession unsaved = makeTestSession(uuid(20));
    EXPECT_FALSE(append(unsaved, 1, 71000));
    EXPECT_FALSE(QFileInfo::exists(folderOf(uuid(20))));
    const VoxlaneSession saved = savedSession(uuid(21), 2);
    const SessionStoreResult<bool> foreign = store.appendTranscripts(
        saved.id, QStringLiteral("B"), saved.transcripts.constLast().id, {makeItem(uuid(72000), 0)}, saved.updatedAt);
    ASSERT_FALSE(foreign.ok());
    EXPECT_EQ(foreign.error().kind(), SessionStoreError::Kind::accountAccessDenied);
}

// A save folds the record: the document holds what the record held and the record goes. A record
// that outlived that save (a crash between the two) names the document it extended and adds
// nothing to the new one, even where the new one ends with the utterance it followed.
TEST_F(SessionStoreRecordTest, ARecordBesideALaterDocumentAddsNothing)
{
    VoxlaneSession session = savedSession(uuid(1), 4);
    const VoxlaneSession before = session;
    ASSERT_TRUE(append(session, 2, 80000));
    const QByteArray record = readBytes(recordOf(session.id));

    ASSERT_STORE_OK(store.save(session));
    EXPECT_FALSE(QFileInfo::exists(recordOf(session.id)));
    writeBytes(recordOf(session.id), record);
    EXPECT_EQ(readAfterRestart(session.id), session) << "no utterance twice";

    // The appended utterances deleted again: the document ends where the record began.
    VoxlaneSession deleted = before;
    deleted.updatedAt = session.updatedAt.addSecs(60);
    ASSERT_STORE_OK(store.save(deleted));
    writeBytes(recordOf(session.id), record);
    EXPECT_EQ(readAfterRestart(session.id), deleted) << "deleted utterances stay deleted";
}

} // namespace
