/*
 * Exercises the user's word list through the file it is stored in: tests edit through one store,
 * then read the bytes, or open a second store on the same path, to see what was really kept. Many
 * of them also write a prepared or damaged document first and watch how a store opens it. A
 * document holds the words, including deleted ones kept as tombstones, next to a queue of numbered
 * mutations waiting for the server. The main rules checked are the exact file form, when a write
 * happens at all, how server changes and signed-out words are merged, and that unreadable files
 * are set aside.
 */
#include "dictionary/UserDictionaryStore.h"

#include "ManualClock.h"

#include "TestFiles.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace voxlane;
using Kind = UserDictionaryError::Kind;

namespace {

using voxlane::test::readFileBytes;
using voxlane::test::writeFileBytes;

// A deleted word is also made disabled, and both dates are the same. The random identifier means
// that words with equal text are still separate entries.
UserDictionaryWord makeWord(const QString &written, const QString &spoken, const QDateTime &at, bool deleted = false)
{
    UserDictionaryWord word;
    word.id = QUuid::createUuid();
    word.written = written;
    word.spoken = spoken;
    word.isEnabled = !deleted;
    word.isDeleted = deleted;
    word.createdAt = word.updatedAt = at;
    return word;
}

// The keys of every JSON object in a pretty-printed file, in file order, must be sorted.
bool keysSortedAtEveryLevel(const QByteArray &text)
{
    static const QRegularExpression keyLine(QStringLiteral("^( *)\"([^\"]+)\" : "));
    // Indentation stands in for nesting depth, so the last key seen is remembered per column
    // instead of parsing the JSON, which would lose the order in the file.
    QMap<qsizetype, QString> lastKeyAtIndent;
    for (const QString &line : QString::fromUtf8(text).split(QLatin1Char('\n'))) {
        static const QRegularExpression nonBlank(QStringLiteral("\\S"));
        const qsizetype indent = line.indexOf(nonBlank);
        const auto match = keyLine.match(line);
        if (match.hasMatch()) {
            const QString key = match.captured(2);
            // With >= a key that appears twice in one object is refused as well as one out of
            // order.
            if (lastKeyAtIndent.contains(indent) && lastKeyAtIndent.value(indent) >= key)
                return false;
            lastKeyAtIndent[indent] = key;
        }
        // Keys sit two columns deeper than the brace that opens their object. Without this reset
        // the "operation" of a second mutation would be compared with the "written" of the first
        // and wrongly refused.
        if (line.endsWith(QLatin1Char('{')))
            lastKeyAtIndent.remove(indent + 2); // a new object begins
    }
    return true;
}

class UserDictionaryStoreTest : public ::testing::Test
{
protected:
    QString path(const QString &name) const { return QDir(folder.path()).filePath(name); }
    QString signedOut() const { return path(QStringLiteral("user-words.json")); }

    QTemporaryDir folder;
    // The start time carries 400 milliseconds on purpose, so that tests can tell a time held in
    // memory from the whole second written to the file.
    test::ManualClock clock{QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53, 400), Qt::UTC)};
};

} // namespace

TEST_F(UserDictionaryStoreTest, FileFormIsFixed)
{
    UserDictionaryStore::Document document;
    document.revision = 3;
    document.updatedAt = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::UTC);
    UserDictionaryWord word;
    word.id = QUuid(QStringLiteral("6f1c2b7e-0a4d-4c1e-9b2a-3d4e5f607182"));
    word.written = QStringLiteral("音声/認識");
    word.spoken = QStringLiteral("オンセイニンシキ");
    word.createdAt = word.updatedAt = document.updatedAt;
    document.words = {word};
    document.nextMutationSequence = 3;
    // One mutation of each operation: the upsert carries the word's text and state, while the
    // delete leaves them empty, and the encoder then omits their keys instead of writing nulls.
    document.pendingMutations = {{1, word.id, UserDictionaryMutation::Operation::Upsert, word.written, word.spoken, true},
                                 {2, word.id, UserDictionaryMutation::Operation::Delete, {}, {}, {}}};
    // The comparison fixes details a JSON parser would overlook: sorted keys, a space before each
    // colon, "/" written as "\/", Japanese text left unescaped, upper-case identifiers without
    // braces, and no line break at the end.
    EXPECT_EQ(UserDictionaryStore::encodeDocument(document).toStdString(),
              "{\n"
              "  \"nextMutationSequence\" : 3,\n"
              "  \"pendingMutations\" : [\n"
              "    {\n"
              "      \"isEnabled\" : true,\n"
              "      \"operation\" : \"upsert\",\n"
              "      \"sequence\" : 1,\n"
              "      \"spoken\" : \"オンセイニンシキ\",\n"
              "      \"wordID\" : \"6F1C2B7E-0A4D-4C1E-9B2A-3D4E5F607182\",\n"
              "      \"written\" : \"音声\\/認識\"\n"
              "    },\n"
              "    {\n"
              "      \"operation\" : \"delete\",\n"
              "      \"sequence\" : 2,\n"
              "      \"wordID\" : \"6F1C2B7E-0A4D-4C1E-9B2A-3D4E5F607182\"\n"
              "    }\n"
              "  ],\n"
              "  \"revision\" : 3,\n"
              "  \"schemaVersion\" : 2,\n"
              "  \"serverRevision\" : 0,\n"
              "  \"updatedAt\" : \"2025-03-14T09:26:53Z\",\n"
              "  \"words\" : [\n"
              "    {\n"
              "      \"createdAt\" : \"2025-03-14T09:26:53Z\",\n"
              "      \"id\" : \"6F1C2B7E-0A4D-4C1E-9B2A-3D4E5F607182\",\n"
              "      \"isDeleted\" : false,\n"
              "      \"isEnabled\" : true,\n"
              "      \"serverRevision\" : 0,\n"
              "      \"spoken\" : \"オンセイニンシキ\",\n"
              "      \"updatedAt\" : \"2025-03-14T09:26:53Z\",\n"
              "      \"written\" : \"音声\\/認識\"\n"
              "    }\n"
              "  ]\n"
              "}");

    // A file of the first version has no schemaVersion; missing keys take their defaults.
    const auto first = UserDictionaryStore::decodeDocument(R"({"words":[]})", document.updatedAt);
    ASSERT_TRUE(first);
    // Decoding keeps version 1 as read, although the encoder above writes 2 for a new document.
    EXPECT_EQ(first->schemaVersion, 1);
    EXPECT_EQ(first->nextMutationSequence, 1);
    // The second argument of decodeDocument supplies the date when the file has none.
    EXPECT_EQ(first->updatedAt, document.updatedAt);
}

TEST_F(UserDictionaryStoreTest, SeriesOfEditsGivesTheStoredForm)
{
    // These characters are picked for their Base64 form, which would contain "+", "/" and "="
    // padding. The file name uses the URL-safe alphabet without padding, hence "YT8-fj8_Pw", so no
    // account name can put a slash into the path.
    const QString account = QStringLiteral("a?>~???");
    {
        UserDictionaryStore store(clock, signedOut());
        // The identifier is trimmed before use; otherwise the padding would be encoded too and
        // lead to another file.
        ASSERT_TRUE(store.switchAccount(QStringLiteral("  ") + account + QStringLiteral("\n")).ok());
        EXPECT_EQ(store.accountUserID(), account);
        EXPECT_EQ(QFileInfo(store.filePath()).fileName(), QStringLiteral("user-words-YT8-fj8_Pw.json"));

        const auto tokyo = store.addWord(QStringLiteral(" 東京 "), QStringLiteral("トウキョウ"));
        ASSERT_TRUE(tokyo.ok());
        // The clock goes from 53.400 to 54.900 seconds. The later check for 09:26:54 therefore
        // shows that fractions are cut off, since rounding would give 55.
        clock.advance(std::chrono::milliseconds(1500));
        const QUuid tokyoID = tokyo.value().words.first().id;
        ASSERT_TRUE(store.addWord(QStringLiteral("大阪"), QStringLiteral("おおさか")).ok());
        ASSERT_TRUE(store.updateWord(tokyoID, QStringLiteral("東京都"), QStringLiteral("トウキョウト")).ok());
        ASSERT_TRUE(store.setWordEnabled(tokyoID, false).ok());
        const auto deleted = store.deleteWord(tokyoID);
        ASSERT_TRUE(deleted.ok());
        // Five edits, five revisions: two additions, an update, a switch to disabled and a
        // deletion. The result lists one word because the deleted one is hidden from callers.
        EXPECT_EQ(deleted.value().revision, 5);
        EXPECT_EQ(deleted.value().words.size(), 1);
    }

    const QByteArray text = readFileBytes(path(QStringLiteral("user-words-YT8-fj8_Pw.json")));
    const QJsonObject file = QJsonDocument::fromJson(text).object();
    EXPECT_TRUE(keysSortedAtEveryLevel(text)) << text.toStdString();
    EXPECT_EQ(file.value(QStringLiteral("schemaVersion")).toInt(), 2);
    EXPECT_EQ(file.value(QStringLiteral("revision")).toInt(), 5);
    EXPECT_EQ(file.value(QStringLiteral("nextMutationSequence")).toInt(), 6);
    const QJsonArray mutations = file.value(QStringLiteral("pendingMutations")).toArray();
    // Edits are queued one by one and not merged, even though four of the five concern the same
    // word. They are numbered from 1, so the next free number is 6.
    ASSERT_EQ(mutations.size(), 5);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(mutations[i].toObject().value(QStringLiteral("sequence")).toInt(), i + 1);
    EXPECT_EQ(mutations[4].toObject().keys().size(), 3); // a delete carries sequence, wordID, operation
    EXPECT_EQ(mutations[3].toObject().value(QStringLiteral("isEnabled")), QJsonValue(false));
    const QJsonArray words = file.value(QStringLiteral("words")).toArray();
    ASSERT_EQ(words.size(), 2); // the tombstone stays
    EXPECT_EQ(words[0].toObject().value(QStringLiteral("isDeleted")), QJsonValue(true));
    // The tombstone keeps the text from the last update before the deletion, and its place in the
    // file is still that of the first word added.
    EXPECT_EQ(words[0].toObject().value(QStringLiteral("written")).toString(), QStringLiteral("東京都"));
    static const QRegularExpression upperUuid(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    static const QRegularExpression wholeSecond(QStringLiteral("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ$"));
    EXPECT_TRUE(upperUuid.match(words[1].toObject().value(QStringLiteral("id")).toString()).hasMatch());
    EXPECT_TRUE(upperUuid.match(mutations[0].toObject().value(QStringLiteral("wordID")).toString()).hasMatch());
    EXPECT_TRUE(wholeSecond.match(file.value(QStringLiteral("updatedAt")).toString()).hasMatch());
    EXPECT_EQ(words[1].toObject().value(QStringLiteral("createdAt")).toString(), QStringLiteral("2025-03-14T09:26:54Z"));

    // The file reads back as the same dictionary.
    UserDictionaryStore again(clock, signedOut());
    ASSERT_TRUE(again.switchAccount(account).ok());
    EXPECT_EQ(again.snapshot().revision, 5);
    EXPECT_EQ(again.pendingMutations().size(), 5);
    // Encoding what was read gives the same bytes, so opening and saving a file loses nothing and
    // causes no spurious differences.
    EXPECT_EQ(UserDictionaryStore::encodeDocument(again.document()), text);
}

TEST_F(UserDictionaryStoreTest, WordLimitCountsLiveWordsOnly)
{
    UserDictionaryStore::Document document;
    document.updatedAt = clock.now();
    // 999 live words and five tombstones make 1004 entries. If tombstones counted, the next
    // addition would already be over the limit of 1000.
    for (int i = 0; i < 999; ++i)
        document.words.append(makeWord(QStringLiteral("語%1").arg(i), QStringLiteral("ご"), clock.now()));
    for (int i = 0; i < 5; ++i)
        document.words.append(makeWord(QStringLiteral("消%1").arg(i), QStringLiteral("け"), clock.now(), true));
    writeFileBytes(signedOut(), UserDictionaryStore::encodeDocument(document));

    UserDictionaryStore store(clock, signedOut());
    const auto thousandth = store.addWord(QStringLiteral("千"), QStringLiteral("せん"));
    ASSERT_TRUE(thousandth.ok());
    EXPECT_EQ(thousandth.value().words.size(), 1000);

    const auto full = store.addWord(QStringLiteral("千一"), QStringLiteral("せんいち"));
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error(), UserDictionaryError::limitReached(1000));
    // With the list full, a repeated pair still reports a duplicate and a bad written form still
    // reports invalid text. The limit is checked after both, so the user learns the more specific
    // reason.
    EXPECT_EQ(store.addWord(QStringLiteral("千"), QStringLiteral("せん")).error().kind(), Kind::Duplicate);
    EXPECT_EQ(store.addWord(QStringLiteral("a|b"), QStringLiteral("せん")).error().kind(), Kind::InvalidWritten);
    // A deleted word's pair may come back as a new word once there is room.
    ASSERT_TRUE(store.deleteWord(thousandth.value().words.first().id).ok());
    const auto readded = store.addWord(QStringLiteral("消0"), QStringLiteral("け"));
    ASSERT_TRUE(readded.ok());
    // The tombstone is not revived. The new word is added beside it under its own identifier, so
    // two entries share the written form.
    EXPECT_EQ(std::count_if(store.document().words.cbegin(), store.document().words.cend(),
                            [](const auto &w) { return w.written == QStringLiteral("消0"); }),
              2);
}

TEST_F(UserDictionaryStoreTest, EditsThatChangeNothingWriteNothing)
{
    UserDictionaryStore store(clock, signedOut());
    const QUuid a = store.addWord(QStringLiteral("画"), QStringLiteral("ガ")).value().words.first().id;
    const QUuid b = store.addWord(QStringLiteral("絵"), QStringLiteral("エ")).value().words.first().id;
    const QByteArray before = readFileBytes(signedOut());
    ASSERT_TRUE(QFile::remove(signedOut())); // any write would bring it back

    // After trimming and composing カ with its voiced mark, the text equals what is stored, so the
    // call succeeds without counting as an edit.
    EXPECT_TRUE(store.updateWord(a, QStringLiteral(" 画 "), QStringLiteral("カ") + QChar(0x3099)).ok());
    EXPECT_TRUE(store.setWordEnabled(a, true).ok());
    // Mutation numbers start at 1, so acknowledging up to 0 accepts nothing and needs no write.
    EXPECT_TRUE(store.acknowledgeMutations(0).ok());
    EXPECT_FALSE(QFileInfo::exists(signedOut()));
    EXPECT_EQ(store.pendingMutations().size(), 2);

    EXPECT_EQ(store.updateWord(a, QStringLiteral("絵"), QStringLiteral("エ")).error().kind(), Kind::Duplicate);
    ASSERT_TRUE(store.deleteWord(b).ok());
    // A deleted word answers like an unknown identifier for deleting, updating and switching
    // alike, so a tombstone cannot be edited back to life locally.
    for (const auto &failed : {store.deleteWord(b), store.updateWord(b, QStringLiteral("x"), QStringLiteral("エ")),
                               store.setWordEnabled(b, false), store.deleteWord(QUuid::createUuid())})
        EXPECT_EQ(failed.error().kind(), Kind::WordNotFound);
    EXPECT_NE(readFileBytes(signedOut()), before);
    // Two additions and one deletion took the numbers 1 to 3. The calls that changed nothing or
    // were refused used up none, so the sequence has no gaps from them.
    EXPECT_EQ(store.pendingMutations().last().sequence, 3);
}

TEST_F(UserDictionaryStoreTest, AcknowledgementDropsAcceptedMutations)
{
    UserDictionaryStore::Document document;
    document.updatedAt = clock.now();
    // The queue holds 3, 4, 6 and 7, so the next number is 8. The gap at 5 is deliberate: an
    // acknowledgement is a bound and need not match a queued mutation.
    document.nextMutationSequence = 8;
    for (qint64 sequence : {3, 4, 6, 7})
        document.pendingMutations.append({sequence, QUuid::createUuid(), UserDictionaryMutation::Operation::Delete, {}, {}, {}});
    writeFileBytes(signedOut(), UserDictionaryStore::encodeDocument(document));
    UserDictionaryStore store(clock, signedOut());

    ASSERT_TRUE(QFile::remove(signedOut()));
    // 2 lies below the lowest queued number, so nothing is dropped and the removed file is not
    // written again.
    ASSERT_TRUE(store.acknowledgeMutations(2).ok());
    EXPECT_FALSE(QFileInfo::exists(signedOut()));
    // Everything up to and including 5 goes, which is 3 and 4. The shortened queue must reach the
    // disk, or the same mutations would be back after a restart.
    ASSERT_TRUE(store.acknowledgeMutations(5).ok());
    EXPECT_TRUE(QFileInfo::exists(signedOut()));
    QList<qint64> left;
    for (const auto &m : store.pendingMutations())
        left << m.sequence;
    EXPECT_EQ(left, (QList<qint64>{6, 7}));
    EXPECT_EQ(store.snapshot().revision, 0); // an acknowledgement is not an edit
}

TEST_F(UserDictionaryStoreTest, ServerChangesMerge)
{
    UserDictionaryStore store(clock, signedOut());
    ASSERT_TRUE(store.switchAccount(QStringLiteral("user-1")).ok());
    // This addition leaves mutation 1 in the queue, and it is that pending entry which shields the
    // word from the server's version below.
    const QUuid local = store.addWord(QStringLiteral("ローカル"), QStringLiteral("ローカル")).value().words.first().id;
    const QDateTime at = QDateTime(QDate(2025, 1, 2), QTime(3, 4, 5), Qt::UTC);
    // Builds an enabled change with fixed dates, so that the cases differ only in identifier,
    // text, revision and deletion.
    auto change = [&](QUuid id, const QString &written, const QString &spoken, qint64 revision, bool deleted = false) {
        return UserDictionaryServerChange{id, written, spoken, true, deleted, at, at, revision};
    };
    const QUuid remote = QUuid::createUuid();
    const QUuid gone = QUuid::createUuid();
    // Five changes, each with its own fate. The first meets a queued local edit and is skipped
    // despite its revision of 50. The second is trimmed and added, and the third arrives as a
    // tombstone. The fourth has a quotation mark in its written form and the fifth a reading in
    // Latin letters, so both are refused.
    auto merged = store.applyServerChanges({change(local, QStringLiteral("上書き"), QStringLiteral("うわがき"), 50),
                                            change(remote, QStringLiteral(" 札幌 "), QStringLiteral("さっぽろ"), 3),
                                            change(gone, QStringLiteral("旧"), QStringLiteral("きゅう"), 4, true),
                                            change(QUuid::createUuid(), QStringLiteral("a\"b"), QStringLiteral("え"), 5),
                                            change(QUuid::createUuid(), QStringLiteral("c"), QStringLiteral("si"), 6)},
                                           7);
    ASSERT_TRUE(merged.ok());
    // The local addition made revision 1, and the merge as a whole adds one more, however many
    // words it brings.
    EXPECT_EQ(merged.value().revision, 2);
    QStringList live;
    for (const auto &w : merged.value().words)
        live << w.written;
    // The queued local edit wins; words that fail validation never arrive; the tombstone is hidden.
    EXPECT_EQ(live, (QStringList{QStringLiteral("ローカル"), QStringLiteral("札幌")}));
    EXPECT_EQ(store.document().words.size(), 3);
    EXPECT_TRUE(store.document().words.last().isDeleted);
    // The server revision comes from the second argument, not from the highest revision among the
    // changes, which was 50.
    EXPECT_EQ(store.serverRevision(), 7);

    ASSERT_TRUE(store.acknowledgeMutations(1).ok());
    // Same revision: ignored. Higher: replaces in place. Lower backend revision: kept at 7.
    merged = store.applyServerChanges({change(remote, QStringLiteral("別名"), QStringLiteral("べつめい"), 3)}, 5);
    // The change has revision 3, the same as the stored word, so it is skipped and the local
    // revision does not move.
    EXPECT_EQ(merged.value().revision, 2);
    EXPECT_EQ(store.serverRevision(), 7);
    // The revisions 8 and 9 are above the stored 3 and 4, so both changes apply. They count
    // together as one step of the local revision, from 2 to 3.
    merged = store.applyServerChanges({change(remote, QStringLiteral("札幌市"), QStringLiteral("さっぽろし"), 8),
                                       change(gone, QStringLiteral("旧"), QStringLiteral("きゅう"), 9)},
                                      9);
    EXPECT_EQ(merged.value().revision, 3);
    EXPECT_EQ(store.document().words[1].written, QStringLiteral("札幌市"));
    EXPECT_EQ(merged.value().words.size(), 3); // the tombstone came back to life

    // An empty list still writes the file, without a new revision.
    ASSERT_TRUE(QFile::remove(store.filePath()));
    // The server revision may have moved even when no word did, which is why this path saves while
    // a local edit that changes nothing does not.
    merged = store.applyServerChanges({}, 9);
    EXPECT_EQ(merged.value().revision, 3);
    EXPECT_TRUE(QFileInfo::exists(store.filePath()));
}

TEST_F(UserDictionaryStoreTest, SignedOutWordsMoveIntoTheFirstAccount)
{
    UserDictionaryStore store(clock, signedOut());
    ASSERT_TRUE(store.addWord(QStringLiteral("一"), QStringLiteral("いち")).ok());
    ASSERT_TRUE(store.addWord(QStringLiteral("二"), QStringLiteral("に")).ok());
    // The three words share one date, so the position of the new one in the result depends on its
    // text. It is looked up by written form instead.
    const auto added = store.addWord(QStringLiteral("三"), QStringLiteral("さん")).value().words;
    const QUuid three = std::find_if(added.cbegin(), added.cend(), [](const auto &w) {
                            return w.written == QStringLiteral("三");
                        })->id;
    // The disabled state has to survive the move into the account, which is checked further down.
    ASSERT_TRUE(store.setWordEnabled(three, false).ok());

    // The account already has "二 に".
    UserDictionaryStore::Document existing;
    existing.updatedAt = clock.now();
    existing.words = {makeWord(QStringLiteral("二"), QStringLiteral("に"), clock.now())};
    // The account's file is in place before the switch, so the move has to merge with existing
    // words and not just rename the signed-out file.
    writeFileBytes(store.accountFilePath(QStringLiteral("user@example.com")), UserDictionaryStore::encodeDocument(existing));

    const auto switched = store.switchAccount(QStringLiteral("user@example.com"));
    ASSERT_TRUE(switched.ok());
    // Sixteen bytes of identifier give 22 Base64 characters once the padding is dropped.
    EXPECT_EQ(QFileInfo(store.filePath()).fileName(), QStringLiteral("user-words-dXNlckBleGFtcGxlLmNvbQ.json"));
    EXPECT_EQ(switched.value().words.size(), 3);
    // Only the two words that really moved are queued for the server. The four edits made while
    // signed out are not carried over one by one, and the whole move counts as a single revision.
    EXPECT_EQ(store.pendingMutations().size(), 2);
    EXPECT_EQ(store.snapshot().revision, 1);
    const auto threeNow = std::find_if(switched.value().words.cbegin(), switched.value().words.cend(),
                                       [](const auto &w) { return w.written == QStringLiteral("三"); });
    EXPECT_FALSE(threeNow->isEnabled);
    // A moved word gets a new identifier in the account, so identifiers held from before the
    // switch no longer find it.
    EXPECT_NE(threeNow->id, three);
    // The signed-out file is read straight from disk: both its words and its queue must be empty
    // there, or the same words would move again into the next account.
    const auto signedOutFile = UserDictionaryStore::decodeDocument(readFileBytes(signedOut()), clock.now());
    ASSERT_TRUE(signedOutFile);
    EXPECT_TRUE(signedOutFile->words.isEmpty());
    EXPECT_TRUE(signedOutFile->pendingMutations.isEmpty());

    // The same account or a blank one changes nothing; another account carries nothing.
    EXPECT_EQ(store.switchAccount(QStringLiteral("user@example.com")).value(), switched.value());
    // A blank identifier does not sign the user out; leaveAccount further down is the way back to
    // the signed-out file.
    EXPECT_EQ(store.switchAccount(QStringLiteral(" \n")).value(), switched.value());
    EXPECT_TRUE(store.switchAccount(QStringLiteral("other")).value().words.isEmpty());
    // With nothing to carry over, switching writes no file. One appears with the first change.
    EXPECT_FALSE(QFileInfo::exists(store.accountFilePath(QStringLiteral("other"))));

    // Deleting an account: the store lets go of its file only when it is the one in use (back to
    // the signed-out file), and the file goes; a file already gone is no failure.
    store.leaveAccount(QStringLiteral("user@example.com"));
    ASSERT_TRUE(UserDictionaryStore::removeAccountFile(store.accountFilePath(QStringLiteral("user@example.com"))));
    EXPECT_FALSE(QFileInfo::exists(store.accountFilePath(QStringLiteral("user@example.com"))));
    // The account left was not the one in use, so the store stays on "other".
    EXPECT_EQ(store.accountUserID(), QStringLiteral("other"));
    store.leaveAccount(QStringLiteral("other"));
    // This account never had a file, and removing it still reports success.
    ASSERT_TRUE(UserDictionaryStore::removeAccountFile(store.accountFilePath(QStringLiteral("other"))));
    EXPECT_FALSE(store.accountUserID());
    EXPECT_EQ(store.filePath(), signedOut());
}

TEST_F(UserDictionaryStoreTest, UnreadableFileIsMovedAsideNeverOverwritten)
{
    const QDateTime at = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::UTC);
    UserDictionaryStore::Document document;
    document.updatedAt = at;
    document.words = {makeWord(QStringLiteral("東京"), QStringLiteral("トウキョウ"), at)};
    QByteArray fractional = UserDictionaryStore::encodeDocument(document);
    // The result is still valid JSON with a plausible date. It is refused because the stored form
    // allows whole seconds only, so strict decoding is tested and not just broken syntax.
    fractional.replace("\"2025-03-14T09:26:53Z\"", "\"2025-03-14T09:26:53.250Z\"");
    QByteArray missingKey = UserDictionaryStore::encodeDocument(document);
    // Renaming the key leaves a word without its reading. A word lacking a key makes the file
    // unreadable, unlike missing keys at the top level, which take defaults.
    missingKey.replace("\"spoken\" :", "\"spelling\" :");

    for (const QByteArray &damaged : {QByteArray("{\"words\": [ {"), fractional, missingKey}) {
        SCOPED_TRACE(damaged.left(60).toStdString());
        // The clock stands still, so each round would produce the same name for the set-aside
        // file. Clearing the folder makes that name free again.
        QDir(folder.path()).removeRecursively();
        writeFileBytes(signedOut(), damaged);
        UserDictionaryStore store(clock, signedOut());
        EXPECT_TRUE(store.snapshot().words.isEmpty());
        ASSERT_TRUE(store.readFailure());
        // The suffix is the clock's time in UTC, cut to the second and written without colons.
        const QString aside = signedOut() + QStringLiteral(".unreadable-20250314T092653Z");
        EXPECT_TRUE(store.readFailure()->contains(QFileInfo(aside).fileName()));
        EXPECT_EQ(readFileBytes(aside), damaged);
        // The damaged file is moved and not copied, so the next edit finds the path free and
        // cannot overwrite the only copy.
        EXPECT_FALSE(QFileInfo::exists(signedOut()));

        ASSERT_TRUE(store.addWord(QStringLiteral("新"), QStringLiteral("しん")).ok());
        EXPECT_EQ(readFileBytes(aside), damaged);
        // A second damaged file in the same second gets a name of its own.
        writeFileBytes(signedOut(), damaged);
        // The clock still shows the same second, so the plain name is taken by the first damaged
        // file, and this one gets "-2" rather than replacing it.
        UserDictionaryStore second(clock, signedOut());
        EXPECT_EQ(readFileBytes(aside + QStringLiteral("-2")), damaged);
    }
}

// Counters the store raises by one per edit are refused when read at a value that leaves no
// room to count on: the file is set aside like any unreadable one, and the next edit starts afresh.
TEST_F(UserDictionaryStoreTest, CountersWithoutRoomToCountOnAreRefused)
{
    const QDateTime at = QDateTime(QDate(2025, 3, 14), QTime(9, 26, 53), Qt::UTC);
    for (const char *key : {"revision", "nextMutationSequence"}) {
        SCOPED_TRACE(key);
        QDir(folder.path()).removeRecursively();
        UserDictionaryStore::Document document;
        document.updatedAt = at;
        document.words = {makeWord(QStringLiteral("東京"), QStringLiteral("トウキョウ"), at)};
        (QByteArray(key) == "revision" ? document.revision : document.nextMutationSequence) =
            std::numeric_limits<qint64>::max();
        // Apart from the one counter at its maximum the document is valid, so a refusal can only
        // be due to that value. Adding one to it would overflow a signed 64-bit integer.
        const QByteArray stored = UserDictionaryStore::encodeDocument(document);
        writeFileBytes(signedOut(), stored);

        UserDictionaryStore store(clock, signedOut());
        ASSERT_TRUE(store.readFailure());
        EXPECT_TRUE(store.snapshot().words.isEmpty());
        EXPECT_EQ(readFileBytes(signedOut() + QStringLiteral(".unreadable-20250314T092653Z")), stored);
        const auto added = store.addWord(QStringLiteral("新"), QStringLiteral("しん"));
        ASSERT_TRUE(added.ok());
        // Counting begins again at 1 for both the revision and the mutation number, which shows
        // that nothing of the refused file was taken over.
        EXPECT_EQ(added.value().revision, 1);
        EXPECT_EQ(store.pendingMutations().constLast().sequence, 1);
    }
}

TEST_F(UserDictionaryStoreTest, DatesAreStoredWholeSeconds)
{
    {
        UserDictionaryStore store(clock, signedOut());
        ASSERT_TRUE(store.addWord(QStringLiteral("a"), QStringLiteral("え")).ok());
        // The two words are added at 53.400 and 53.700. They differ in memory but fall into the
        // same second on disk, so their order changes after rereading.
        clock.advance(std::chrono::milliseconds(300));
        ASSERT_TRUE(store.addWord(QStringLiteral("b"), QStringLiteral("び")).ok());
        EXPECT_EQ(store.snapshot().words.first().written, QStringLiteral("b")); // newer first in memory
    }
    UserDictionaryStore reread(clock, signedOut());
    const auto words = reread.snapshot().words;
    ASSERT_EQ(words.size(), 2);
    EXPECT_EQ(words[0].updatedAt, words[1].updatedAt);
    EXPECT_EQ(words[0].written, QStringLiteral("a")); // equal dates: by written form
    EXPECT_EQ(words[0].updatedAt.time().msec(), 0);
}

// A write killed between its temporary file and the rename leaves "<file>.XXXXXX" beside the
// file. Opening the store removes such leftovers of its own files, and nothing else.
TEST_F(UserDictionaryStoreTest, LeftoversOfInterruptedWritesAreRemovedOnOpening)
{
    // A leftover ends in exactly six letters or digits after ".json.", and an account part may use
    // the URL-safe Base64 characters, including "_" and "-".
    const QStringList leftovers{QStringLiteral("user-words.json.AbCdEf"), QStringLiteral("user-words-QUJD.json.QwErTy"),
                                QStringLiteral("user-words-a_b-9.json.zzzzzz")};
    // Each name misses the pattern in one way: five characters, seven characters, a dash in the
    // suffix, a foreign base name, a set-aside file, a regular account file, a "+" that URL-safe
    // Base64 does not use, and a wrong extension. Loosening the pattern could delete user data
    // such as the set-aside or account files.
    const QStringList others{QStringLiteral("user-words.json.AbCdE"), QStringLiteral("user-words.json.AbCdEf1"),
                             QStringLiteral("user-words.json.Ab-dEf"), QStringLiteral("other.json.AbCdEf"),
                             QStringLiteral("user-words.json.unreadable-20250314T092653Z"),
                             QStringLiteral("user-words-QUJD.json"), QStringLiteral("user-words-Q+JD.json.AbCdEf"),
                             QStringLiteral("user-words.jsonx.AbCdEf")};
    for (const QString &name : leftovers + others)
        writeFileBytes(path(name), "x");

    // Constructing the store is enough to trigger the removal; no edit or account switch is
    // needed.
    UserDictionaryStore store(clock, signedOut());

    // Hidden files are listed too, and the comparison is with the whole folder, so a file newly
    // created by opening the store would also be noticed.
    QStringList remaining = QDir(folder.path()).entryList(QDir::Files | QDir::Hidden);
    QStringList expected = others;
    remaining.sort();
    expected.sort();
    EXPECT_EQ(remaining, expected);
}

TEST_F(UserDictionaryStoreTest, TheWordListAndItsFolderArePrivate)
{
    // Under this mask files would usually be created as 0644 and folders as 0755, readable by
    // others, so the private modes below must come from the store. The mask applies to the whole
    // process and is put back once the store is closed.
    const mode_t previousUmask = ::umask(022); // as open as a common desktop's
    // The Dictionary folder does not exist yet, so the store has to create it and its mode can be
    // checked as well.
    const QString list = path(QStringLiteral("Dictionary/user-words.json"));
    {
        UserDictionaryStore store(clock, list);
        ASSERT_TRUE(store.addWord(QStringLiteral("音声"), QStringLiteral("おんせい")).ok());
    }
    ::umask(previousUmask);
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(list).constData(), &status), 0);
    // The mask removes the file type from st_mode but keeps the special bits, so a stray setuid or
    // sticky bit would fail the comparison too.
    EXPECT_EQ(status.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(path(QStringLiteral("Dictionary"))).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
}
