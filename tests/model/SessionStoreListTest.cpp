// The session list, the archive marker, session families and the deletion of single sessions.

#include "SessionStoreTestSupport.h"

#include "model/SessionStoreFiles.h"

#include <QJsonArray>

using namespace voxlane;
using namespace store_test;

namespace {

// Exercises a session store on folders made for each test, with account "A" active before the test
// body runs. Sessions of "A" mostly go in through save(), while documents of account "B", damaged
// ones and stray files are written straight to disk, as another writer would leave them. The tests
// then compare what the store reports, or the error kind it refuses with, against the expected ids
// and often against the files left in the session folder. Times matter throughout, because lists
// come back newest first and several checks index into them.
class SessionStoreListTest : public ::testing::Test
{
protected:
    StoreFolders folders;
    // Must stay below folders: members are initialised in declaration order, so the store's
    // constructor already needs the folder paths. On teardown the store goes first, while folders
    // still exists.
    std::unique_ptr<SessionStore> store = std::make_unique<SessionStore>(folders.root(), folders.legacyRoot());

    void SetUp() override { ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A"))); }

    // Only builds the path and creates nothing, so tests can use it both to plant files behind the
    // store's back and to check that a folder is gone.
    QString folderOf(const QUuid &id) const { return folders.root() + u'/' + uuidText(id); }

    void save(const VoxlaneSession &session) { ASSERT_STORE_OK(store->save(session)); }

    // Keeps the order of the list, so comparing the result with an expected list checks the
    // sorting as well as the contents.
    QList<QUuid> ids(const QList<SessionSummary> &summaries)
    {
        QList<QUuid> result;
        for (const SessionSummary &summary : summaries)
            result.append(summary.id);
        return result;
    }
    QList<QUuid> ids(const QList<VoxlaneSession> &sessions)
    {
        QList<QUuid> result;
        for (const VoxlaneSession &session : sessions)
            result.append(session.id);
        return result;
    }
};

TEST_F(SessionStoreListTest, SummariesAreNewestFirstAndEqualDatesKeepTheFolderOrder)
{
    // Six sessions share this creation date, so the date alone cannot order them and the tie rule
    // decides.
    const QDateTime same = date("2025-03-14T09:00:00Z");
    for (quint32 n = 1; n <= 6; ++n)
        save(makeTestSession(uuid(n), QStringLiteral("A"), QString::number(n), same));
    save(makeTestSession(uuid(7), QStringLiteral("A"), "newest", date("2025-03-15T09:00:00Z")));
    save(makeTestSession(uuid(8), QStringLiteral("A"), "oldest", date("2025-03-13T09:00:00Z")));

    // The expected order is built as session 7, then the six equal dates, then session 8. The
    // middle part is taken from the folder listing itself, so the test does not depend on which
    // order the file system yields.
    QList<QUuid> expected{uuid(7)};
    for (const QString &entry : storefiles::listFolder(folders.root()).value()) {
        // Entries of the root whose name is no stored id are passed over. Sessions 7 and 8 are
        // left out here because their dates fix their places at the two ends.
        const std::optional<QUuid> id = parseStoredUuid(entry);
        if (id && *id != uuid(7) && *id != uuid(8))
            expected.append(*id);
    }
    expected.append(uuid(8));
    EXPECT_EQ(ids(store->listSummaries()), expected);
}

TEST_F(SessionStoreListTest, SummaryFieldsComeFromTheDocument)
{
    VoxlaneSession empty = makeTestSession(uuid(1));
    empty.sessionType = VoxlaneSessionType::media;
    empty.state = VoxlaneSessionState::completed;
    save(empty);

    // Dated 08:00 so that this session is listed after the empty one; the indexes 0 and 1 below
    // rely on that.
    VoxlaneSession spoken = makeTestSession(uuid(2), QStringLiteral("A"), "話", date("2025-03-14T08:00:00Z"));
    spoken.transcripts = {makeItem(uuid(10), 5000, date("2025-03-14T10:00:00Z")),
                          // The later instant and the larger offset come from different items.
                          makeItem(uuid(11), 9000, date("2025-03-14T09:00:00Z")),
                          makeItem(uuid(12), 1000, date("2025-03-14T10:00:30Z"))};
    save(spoken);

    const QList<SessionSummary> summaries = store->listSummaries();
    ASSERT_EQ(summaries.size(), 2);
    const SessionSummary &first = summaries[0];
    EXPECT_EQ(first.id, empty.id);
    EXPECT_EQ(first.transcriptCount, 0);
    // Without items both values are absent rather than zero, which keeps an empty session distinct
    // from one whose item starts at 0.
    EXPECT_FALSE(first.latestTranscriptAt.has_value());
    EXPECT_FALSE(first.latestTranscriptMilliseconds.has_value());
    EXPECT_EQ(first.sessionType, VoxlaneSessionType::media);
    EXPECT_EQ(first.state, VoxlaneSessionState::completed);

    const SessionSummary &second = summaries[1];
    EXPECT_EQ(second.title, QStringLiteral("話"));
    EXPECT_EQ(second.transcriptCount, 3);
    // The instant is an item's recognition start plus its offset: 10:00:30 + 1000 ms = 10:00:31.
    // The other two give 10:00:05 and 09:00:09, so the item with the smallest offset wins here.
    EXPECT_EQ(second.latestTranscriptAt, date("2025-03-14T10:00:31Z"));
    // The largest offset is found separately, from the 9000 ms item, although that item has the
    // earliest instant.
    EXPECT_EQ(second.latestTranscriptMilliseconds, 9000);

    // Saving the same id again replaces the document, and both values must fall back with it:
    // 10:00:00 + 5000 ms = 10:00:05, and 9000 becomes 5000.
    spoken.transcripts = {makeItem(uuid(10), 5000, date("2025-03-14T10:00:00Z"))};
    save(spoken);
    // Copied by value because the list is a temporary; a reference to its element would dangle
    // after this statement.
    const SessionSummary single = store->listSummaries()[1];
    EXPECT_EQ(single.latestTranscriptAt, date("2025-03-14T10:00:05Z"));
    EXPECT_EQ(single.latestTranscriptMilliseconds, 5000);
}

TEST_F(SessionStoreListTest, TheListSkipsEverythingThatIsNoSessionOfTheAccount)
{
    save(makeTestSession(uuid(1)));
    // A well-formed document in the right folder; only its owner keeps it out of the list.
    writeBytes(folderOf(uuid(2)) + "/session.json", storedText(makeTestSession(uuid(2), QStringLiteral("B"))));
    writeBytes(folderOf(uuid(3)) + "/session.json", "not json");
    // Valid JSON whose id matches the folder, but with no other field, so it parses and still does
    // not decode as a session.
    writeBytes(folderOf(uuid(4)) + "/session.json", R"({"id":"00000004-0000-4000-8000-000000000000"})");
    writeBytes(folders.root() + "/notes.txt", "hello");
    writeBytes(folders.root() + "/.hidden", "");
    QDir().mkpath(folders.root() + "/empty");

    EXPECT_EQ(ids(store->listSummaries()), (QList<QUuid>{uuid(1)}));
    // The unreadable document stays as it was.
    EXPECT_EQ(readBytes(folderOf(uuid(3)) + "/session.json"), "not json");
}

TEST_F(SessionStoreListTest, ArchiveMarker)
{
    const VoxlaneSession source = makeTestSession(uuid(1));
    const VoxlaneSession translation = childOf(source, uuid(2), VoxlaneSessionRole::translation);
    save(source);
    save(translation);

    ASSERT_STORE_OK(store->setArchived(source.id, true));
    // The marker is compared byte for byte: no spaces and no line break at the end.
    EXPECT_EQ(readBytes(folderOf(source.id) + "/archived.json"), QByteArray("{\"archived\":true}"));
    // 17 bytes: two braces, 10 for the quoted key, one colon and 4 for the value.
    EXPECT_EQ(readBytes(folderOf(source.id) + "/archived.json").size(), 17);
    ASSERT_STORE_OK(store->setArchived(source.id, true)); // again: no harm
    ASSERT_STORE_OK(store->setArchived(source.id, false));
    EXPECT_FALSE(QFileInfo::exists(folderOf(source.id) + "/archived.json"));
    ASSERT_STORE_OK(store->setArchived(source.id, false)); // nothing to remove

    const SessionStoreStatus child = store->setArchived(translation.id, true);
    ASSERT_FALSE(child.ok());
    EXPECT_EQ(child.error().kind(), SessionStoreError::Kind::archiveRequiresParent);
    EXPECT_EQ(child.error().errorDescription(), QStringLiteral("親セッションからアーカイブ・復元してください。"));
    // The refusal has to come before any write, or a marker would stay behind in the child's
    // folder.
    EXPECT_FALSE(QFileInfo::exists(folderOf(translation.id) + "/archived.json"));

    // Another account's session and a missing one.
    writeBytes(folderOf(uuid(3)) + "/session.json", storedText(makeTestSession(uuid(3), QStringLiteral("B"))));
    // The two failures are told apart: session 3 has a readable document that names another owner,
    // while session 4 has no document to read at all.
    EXPECT_EQ(store->setArchived(uuid(3), true).error().kind(), SessionStoreError::Kind::accountAccessDenied);
    EXPECT_EQ(store->setArchived(uuid(4), true).error().kind(), SessionStoreError::Kind::fileSystem);
}

TEST_F(SessionStoreListTest, AnArchivedSourceTakesItsWholeFamilyAlong)
{
    // Two families: 1 has the translation 2, which has the subtitle 3; 4 has the translation 5.
    // The three levels show that archiving reaches past direct children.
    const VoxlaneSession source = makeTestSession(uuid(1), QStringLiteral("A"), "元");
    const VoxlaneSession translation = childOf(source, uuid(2), VoxlaneSessionRole::translation);
    const VoxlaneSession subtitleOfTranslation = childOf(translation, uuid(3), VoxlaneSessionRole::subtitle);
    const VoxlaneSession other = makeTestSession(uuid(4), QStringLiteral("A"), "他");
    const VoxlaneSession otherChild = childOf(other, uuid(5), VoxlaneSessionRole::translation);
    for (const VoxlaneSession &session : {source, translation, subtitleOfTranslation, other, otherChild})
        save(session);
    // Only the source gets a marker. Its descendants count as archived through their parent links,
    // so nothing is written for them.
    ASSERT_STORE_OK(store->setArchived(source.id, true));
    // A marker in a child's folder has no effect.
    writeBytes(folderOf(otherChild.id) + "/archived.json", "{\"archived\":true}");

    EXPECT_EQ(store->archivedSessionIDs(), (QSet<QUuid>{source.id, translation.id, subtitleOfTranslation.id}));
    // Only the given summaries are considered.
    const QList<SessionSummary> some{makeSessionSummary(source), makeSessionSummary(subtitleOfTranslation)};
    // The translation is missing from the given summaries, so the chain from subtitle to source is
    // broken and the subtitle is not counted.
    EXPECT_EQ(store->archivedSessionIDs(some), (QSet<QUuid>{source.id}));

    const SessionStoreResult<QList<QUuid>> family = store->archivedSessionFamilyIDs(source.id);
    ASSERT_STORE_OK(family);
    // The child comes before its source, the order in which deleteSession accepts them. The
    // subtitle, a grandchild, is not in this list although archivedSessionIDs() names it.
    EXPECT_EQ(family.value(), (QList<QUuid>{translation.id, source.id}));

    // One error kind covers two cases: a source that is not archived, and a child that is archived
    // only through its source.
    EXPECT_EQ(store->archivedSessionFamilyIDs(other.id).error().kind(), SessionStoreError::Kind::archiveRequiresParent);
    EXPECT_EQ(store->archivedSessionFamilyIDs(translation.id).error().kind(),
              SessionStoreError::Kind::archiveRequiresParent);
}

TEST_F(SessionStoreListTest, ASourceWithChildrenCannotBeDeleted)
{
    const VoxlaneSession source = makeTestSession(uuid(1));
    const VoxlaneSession translation = childOf(source, uuid(2), VoxlaneSessionRole::translation);
    save(source);
    save(translation);
    // An audio file besides the document, to show below that a refused deletion has removed
    // nothing from the folder.
    writeBytes(folderOf(source.id) + "/audio/R/R.wav", "RIFF");

    const SessionStoreStatus refused = store->deleteSession(source.id);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind(), SessionStoreError::Kind::translationChildrenExist);
    EXPECT_EQ(refused.error().errorDescription(),
              QStringLiteral("子セッションがあるため元のセッションを削除できません。先に子セッションを削除してください。"));
    EXPECT_TRUE(QFileInfo::exists(folderOf(source.id) + "/audio/R/R.wav"));
    // A refused session must not be recorded as deleted either.
    EXPECT_FALSE(store->isDeleted(source.id));

    // Children first: once the translation is gone, the source has no child left and the same call
    // that was refused above succeeds.
    ASSERT_STORE_OK(store->deleteSession(translation.id));
    ASSERT_STORE_OK(store->deleteSession(source.id));
    EXPECT_FALSE(QFileInfo::exists(folderOf(source.id)));
    EXPECT_FALSE(QFileInfo::exists(folderOf(translation.id)));
    EXPECT_TRUE(store->listSummaries().isEmpty());
}

TEST_F(SessionStoreListTest, AChildOfAnotherAccountBlocksTheDeletionToo)
{
    const VoxlaneSession source = makeTestSession(uuid(1));
    save(source);
    VoxlaneSession foreignChild = childOf(source, uuid(2), VoxlaneSessionRole::subtitle);
    // The child keeps its link to the source of "A" but belongs to "B". It has to block the
    // deletion even though "A" never sees it in a list; otherwise the child of "B" would lose its
    // source.
    foreignChild.ownerAccountID = "B";
    writeBytes(folderOf(foreignChild.id) + "/session.json", storedText(foreignChild));
    EXPECT_EQ(store->deleteSession(source.id).error().kind(), SessionStoreError::Kind::translationChildrenExist);

    // Another account's session itself is not deleted.
    EXPECT_EQ(store->deleteSession(foreignChild.id).error().kind(), SessionStoreError::Kind::accountAccessDenied);
    EXPECT_TRUE(QFileInfo::exists(folderOf(foreignChild.id) + "/session.json"));
}

TEST_F(SessionStoreListTest, ASessionWithoutADocumentIsDeletedOnlyWithoutAccounts)
{
    writeBytes(folderOf(uuid(1)) + "/audio/a.wav", "RIFF");
    // With no document there is no owner to compare with the active account, so the deletion is
    // refused and the folder stays.
    EXPECT_EQ(store->deleteSession(uuid(1)).error().kind(), SessionStoreError::Kind::accountAccessDenied);
    EXPECT_TRUE(QFileInfo::exists(folderOf(uuid(1))));

    // A second store on the same folders, with false as third argument and no account activated;
    // for it the missing owner is no obstacle.
    SessionStore open(folders.root(), folders.legacyRoot(), false);
    ASSERT_STORE_OK(open.deleteSession(uuid(1)));
    EXPECT_FALSE(QFileInfo::exists(folderOf(uuid(1))));
}

TEST_F(SessionStoreListTest, ChildLookupsAndTranslationLanguages)
{
    // The creation times run from 08:00 to 11:00 in the order source, hant, hans, subtitle, so the
    // newest-first lists below are exactly the reverse.
    const VoxlaneSession source = makeTestSession(uuid(1), QStringLiteral("A"), "元", date("2025-03-14T08:00:00Z"));
    VoxlaneSession hant = childOf(source, uuid(2), VoxlaneSessionRole::translation, "zh-Hant");
    hant.createdAt = date("2025-03-14T09:00:00Z");
    VoxlaneSession hans = childOf(source, uuid(3), VoxlaneSessionRole::translation, "zh-CN");
    hans.createdAt = date("2025-03-14T10:00:00Z");
    VoxlaneSession subtitle = childOf(source, uuid(4), VoxlaneSessionRole::subtitle);
    subtitle.createdAt = date("2025-03-14T11:00:00Z");
    // Matches a request for Traditional Chinese by its language, but its owner "B" must keep it
    // out of each lookup below.
    VoxlaneSession foreign = childOf(source, uuid(5), VoxlaneSessionRole::translation, "zh-TW");
    foreign.ownerAccountID = "B";
    for (const VoxlaneSession &session : {source, hant, hans, subtitle})
        save(session);
    writeBytes(folderOf(foreign.id) + "/session.json", storedText(foreign));

    EXPECT_EQ(ids(store->childSessions(source.id)), (QList<QUuid>{subtitle.id, hans.id, hant.id}));
    // The subtitle is a child too, but only sessions with the translation role are returned here.
    EXPECT_EQ(ids(store->translationChildren(source.id)), (QList<QUuid>{hans.id, hant.id}));
    EXPECT_EQ(ids(store->loadAccessibleSessions()), (QList<QUuid>{subtitle.id, hans.id, hant.id, source.id}));

    struct Case {
        const char *request;
        std::optional<QUuid> expected;
    };
    // Requests are matched by script, not by text: case, underscores and surrounding white space
    // do not matter. "ZH_TW" and "zh-hk" find the zh-Hant session, "zh" and "zh-SG" the zh-CN one,
    // and a language without a translation finds nothing.
    const Case cases[] = {
        {"ZH_TW", hant.id}, {" zh-hk\n", hant.id}, {"zh", hans.id}, {"zh-SG", hans.id}, {"en", std::nullopt},
    };
    for (const Case &c : cases) {
        const std::optional<VoxlaneSession> found = store->translationSession(source.id, QString::fromUtf8(c.request));
        // Both sides are optionals, so a missing session compares equal to an expected nullopt
        // without being dereferenced.
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, c.expected) << c.request;
    }
}

} // namespace

namespace {

// The list reads a document again only when its file changed; whatever changed it, the list
// shows the document as it is now.
TEST_F(SessionStoreListTest, TheListFollowsDocumentsChangedByAnyWriter)
{
    VoxlaneSession first = makeTestSession(uuid(1), QStringLiteral("A"), QStringLiteral("最初"));
    first.transcripts = {makeItem(uuid(11), 1000)};
    save(first);
    save(makeTestSession(uuid(2), QStringLiteral("A"), QStringLiteral("二番目"), date("2025-03-14T08:00:00Z")));
    // This first listing matters: the store has now read both documents, so the changes below test
    // whether it notices that they are outdated.
    ASSERT_EQ(ids(store->listSummaries()), (QList<QUuid>{uuid(1), uuid(2)}));

    // Another writer replaces one document (same size: a new title of as many bytes), another
    // store gives the other a new owner, and this store saves an item more.
    VoxlaneSession renamed = makeTestSession(uuid(2), QStringLiteral("A"), QStringLiteral("三番目"),
                                             date("2025-03-14T08:00:00Z"));
    // Both titles have three characters of 3 bytes each in UTF-8, 9 bytes in all, so the file size
    // alone does not reveal the change.
    writeBytes(folderOf(uuid(2)) + "/session.json", storedText(renamed));
    first.transcripts.append(makeItem(uuid(12), 7000));
    save(first);
    QList<SessionSummary> summaries = store->listSummaries();
    ASSERT_EQ(summaries.size(), 2);
    // The expected row is computed from the session in memory, so the whole summary is compared,
    // including the item just added.
    EXPECT_EQ(summaries[0], makeSessionSummary(first));
    EXPECT_EQ(summaries[1], makeSessionSummary(renamed));

    // A document another account now owns, one that became unreadable and a removed folder leave
    // the list; one that becomes readable again comes back.
    writeBytes(folderOf(uuid(2)) + "/session.json", storedText(makeTestSession(uuid(2), QStringLiteral("B"))));
    EXPECT_EQ(ids(store->listSummaries()), (QList<QUuid>{uuid(1)}));
    // An incomplete document, as a reader could meet it. The row has to vanish instead of showing
    // what was read earlier.
    writeBytes(folderOf(uuid(1)) + "/session.json", "{");
    EXPECT_TRUE(store->listSummaries().isEmpty());
    writeBytes(folderOf(uuid(1)) + "/session.json", storedText(first));
    EXPECT_EQ(ids(store->listSummaries()), (QList<QUuid>{uuid(1)}));
    // Removed behind the store's back, not through deleteSession(), so the store learns of it only
    // by looking at the folder.
    ASSERT_TRUE(QDir(folderOf(uuid(1))).removeRecursively());
    EXPECT_TRUE(store->listSummaries().isEmpty());
}

// The list row comes from the fields it shows, read with the document's own rules: a field of the
// wrong type or a transcript item without its start keeps the document out of the list.
TEST_F(SessionStoreListTest, ASummaryNeedsItsFieldsToDecode)
{
    const VoxlaneSession good = makeTestSession(uuid(1));
    struct Case {
        const char *name;
        const char *key;
        QJsonValue value;
    };
    // The item's start is 0 before the key is removed, so the case shows that a missing start is
    // an error and is not read as 0.
    QJsonObject itemWithoutStart = toJson(makeItem(uuid(9), 0));
    itemWithoutStart.remove(QStringLiteral("startMilliseconds"));
    const Case cases[] = {
        {"title of the wrong type", "title", 3},
        {"owner of the wrong type", "ownerAccountID", 5},
        {"unknown state", "state", "sleeping"},
        {"malformed creation date", "createdAt", "yesterday"},
        {"transcripts not a list", "transcripts", QJsonObject()},
        {"an item without its start", "transcripts", QJsonArray{itemWithoutStart}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts again from the good document and replaces a single key, so an empty
        // list can only be due to that field.
        QJsonObject document = QJsonDocument::fromJson(storedText(good)).object();
        document.insert(QString::fromLatin1(c.key), c.value);
        writeBytes(folderOf(uuid(1)) + "/session.json", QJsonDocument(document).toJson());
        EXPECT_TRUE(store->listSummaries().isEmpty());
    }
    // The counter-check: the unaltered document in the same folder is listed, so the store has not
    // given up on the session after the failed reads.
    writeBytes(folderOf(uuid(1)) + "/session.json", storedText(good));
    EXPECT_EQ(ids(store->listSummaries()), (QList<QUuid>{uuid(1)}));
}

} // namespace
