// The store's layout, the ownership rule, audio locations, and saving and loading sessions.

#include "SessionStoreTestSupport.h"

#include "FileSizeLimit.h"
#include "ManualClock.h"

#include <QFileInfo>

#include <sys/resource.h>

#include <csignal>

using namespace voxlane;
using namespace store_test;

namespace {

// Tests open their own store over these folders and rewrite session.json with writeBytes to play
// another writer, so what the store last saw and what is on disk can be made to differ.
class SessionStoreTest : public ::testing::Test
{
protected:
    // Members are destroyed in reverse order and after those of a derived fixture, so the folders
    // and the clock outlive a store that a test or a derived fixture holds.
    StoreFolders folders;
    test::ManualClock clock;

    // Each call gives a separate store over the same folders. No account is active yet: with
    // requiresAccount left true, a test has to call activateAccount before it can save or load.
    std::unique_ptr<SessionStore> openStore(bool requiresAccount = true)
    {
        return std::make_unique<SessionStore>(folders.root(), folders.legacyRoot(), requiresAccount, clock);
    }

    // The path is put together here by hand instead of being asked of the store, so a change to
    // the on-disk layout fails these tests.
    QString sessionFile(const QUuid &id) const { return folders.root() + u'/' + uuidText(id) + "/session.json"; }
    // audioFileURL returns a path and no error, so a refusal can be recognised only by comparing
    // with this one location under the root.
    QString denied() const { return folders.root() + "/access-denied"; }
};

TEST_F(SessionStoreTest, ConstructionCreatesTheRootButNeverThePreviousLayout)
{
    // The root must be absent at this point, or the isDir check below would hold without the
    // constructor having done anything.
    ASSERT_FALSE(QFileInfo::exists(folders.root()));
    const auto store = openStore();
    EXPECT_TRUE(QFileInfo(folders.root()).isDir());
    EXPECT_FALSE(QFileInfo::exists(folders.legacyRoot()));
    EXPECT_EQ(store->rootDirectory(), folders.root());
    EXPECT_EQ(store->legacyRootDirectory(), folders.legacyRoot());
}

TEST_F(SessionStoreTest, DefaultFoldersLieBelowTheDataLocation)
{
    // Only the ends of the paths are compared, because the data location in front of them depends
    // on the user and the platform.
    EXPECT_TRUE(SessionStore::defaultRootDirectory().endsWith("/Voxlane/SessionsV4"));
    EXPECT_TRUE(SessionStore::defaultLegacyRootDirectory().endsWith("/Voxlane/SessionsV3"));
}

TEST_F(SessionStoreTest, WithoutAnAccountNothingIsAccessible)
{
    // The store requires an account and none is activated, so even a session that would be
    // accessible to its owner is refused on each route tried below.
    const auto store = openStore();
    const VoxlaneSession session = makeTestSession(uuid(1));
    EXPECT_FALSE(store->isAccessible(session));
    EXPECT_EQ(store->audioFileURL(session.id, "audio/a.wav"), denied());
    EXPECT_EQ(store->save(session).error().kind(), SessionStoreError::Kind::accountAccessDenied);
    // The refusal has to come before anything is written; an error returned after creating the
    // document would still fail here.
    EXPECT_FALSE(QFileInfo::exists(sessionFile(session.id)));
}

TEST_F(SessionStoreTest, OwnershipRule)
{
    const VoxlaneSession mine = makeTestSession(uuid(1), QStringLiteral("A"));
    const VoxlaneSession theirs = makeTestSession(uuid(2), QStringLiteral("B"));
    const VoxlaneSession ownerless = makeTestSession(uuid(3), std::nullopt);

    const auto scoped = openStore(true);
    ASSERT_STORE_OK(scoped->activateAccount(QStringLiteral("A")));
    EXPECT_TRUE(scoped->isAccessible(mine));
    EXPECT_FALSE(scoped->isAccessible(theirs));
    // A missing owner does not count as a match for the active account: a store that requires
    // accounts treats an ownerless session like someone else's.
    EXPECT_FALSE(scoped->isAccessible(ownerless));

    // No account is activated here. With requiresAccount false, the owner no longer matters, so
    // B's session and the ownerless one are both accessible, and the ownerless one can be saved
    // and loaded.
    const auto open = openStore(false);
    EXPECT_TRUE(open->isAccessible(theirs));
    EXPECT_TRUE(open->isAccessible(ownerless));
    EXPECT_STORE_OK(open->save(ownerless));
    EXPECT_STORE_OK(open->loadSession(ownerless.id));
}

TEST_F(SessionStoreTest, AudioLocationsStayInsideTheSessionFolder)
{
    const auto store = openStore();
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
    const VoxlaneSession session = makeTestSession(uuid(1));
    // The save is needed for the table below: access to audio is decided from the stored document,
    // and without one each row would come back as denied.
    ASSERT_STORE_OK(store->save(session));
    const QString folder = folders.root() + u'/' + uuidText(session.id);

    struct Case {
        const char *relativePath;
        QString expected;
    };
    // A path is normalised first and judged afterwards. "audio/./R/../R.waveform" loses "." and
    // the pair "R/..", which leaves "audio/R.waveform" and is accepted, while "audio/../../x.wav"
    // becomes "../x.wav" and leaves the folder. "audio/.." comes down to the session folder
    // itself, which is refused just like "" and ".". The limit is the session folder and not its
    // audio subfolder, so "session.json" passes.
    const Case cases[] = {
        {"audio/R/R.wav", folder + "/audio/R/R.wav"},
        {"audio/./R/../R.waveform", folder + "/audio/R.waveform"},
        {"session.json", folder + "/session.json"},
        {"../00000002-0000-4000-8000-000000000000/audio/x.wav", denied()},
        {"audio/../../x.wav", denied()},
        {"..", denied()},
        {"", denied()},
        {".", denied()},
        {"audio/..", denied()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(store->audioFileURL(session.id, QString::fromUtf8(c.relativePath)), c.expected) << c.relativePath;
}

TEST_F(SessionStoreTest, AudioAccessFollowsTheStoredOwner)
{
    const auto store = openStore();
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
    const VoxlaneSession session = makeTestSession(uuid(1));
    ASSERT_STORE_OK(store->save(session));
    const QString inside = folders.root() + u'/' + uuidText(session.id) + "/audio/a.wav";
    EXPECT_EQ(store->audioFileURL(session.id, "audio/a.wav"), inside);
    EXPECT_EQ(store->audioFileURL(session.id, "audio/a.wav"), inside); // from the cache

    // Another writer replaces the file: the next check reads it again instead of trusting the cache.
    writeBytes(sessionFile(session.id), storedText(makeTestSession(session.id, QStringLiteral("B"))));
    EXPECT_EQ(store->audioFileURL(session.id, "audio/a.wav"), denied());
    writeBytes(sessionFile(session.id), storedText(session));
    // The refusal is not remembered: once the document names A again, access returns. A deletion
    // behaves differently and holds even when the file reappears.
    EXPECT_EQ(store->audioFileURL(session.id, "audio/a.wav"), inside);

    // A missing or undecodable document gives no access.
    writeBytes(sessionFile(session.id), "{");
    EXPECT_EQ(store->audioFileURL(session.id, "audio/a.wav"), denied());
    QFile::remove(sessionFile(session.id));
    EXPECT_EQ(store->audioFileURL(session.id, "audio/a.wav"), denied());
    // An unknown session, and after the account is cleared.
    EXPECT_EQ(store->audioFileURL(uuid(9), "audio/a.wav"), denied());
    // The valid document is put back before the account is cleared, so the denial that follows can
    // come only from the missing account and not from the missing file.
    writeBytes(sessionFile(session.id), storedText(session));
    store->clearAccount();
    EXPECT_EQ(store->audioFileURL(session.id, "audio/a.wav"), denied());
}

// The list is worked out from the recording and the folder name alone; "/s/F" does not have to
// exist, and neither a store nor an account is needed.
TEST_F(SessionStoreTest, RecordingFilesAreListedInOrderAndStandardised)
{
    AudioRecording recording;
    recording.relativePath = "audio/R/R.wav";
    recording.waveformRelativePath = "audio/R/./R.waveform";
    AudioRecordingSegment second;
    second.relativePath = "audio/R/R-0002.wav";
    second.waveformRelativePath = "audio/R/x/../R-0002.waveform";
    AudioRecordingSegment first;
    first.relativePath = "audio/R/R.wav";
    first.waveformRelativePath = "audio/R/R.waveform";
    // The segments are in list order here, although the second was built first, so the expected
    // result shows that the listing follows the list.
    recording.segments = {first, second};
    // The recording's own audio and waveform come first, then the same pair for each segment.
    // Duplicates stay: the first segment names the recording's own files, so R.wav and R.waveform
    // appear twice, and a caller working through the list meets them again.
    // "audio/R/x/../R-0002.waveform" is reduced to "audio/R/R-0002.waveform".
    EXPECT_EQ(SessionStore::recordingFileURLs(recording, "/s/F"),
              (QStringList{"/s/F/audio/R/R.wav", "/s/F/audio/R/R.waveform", "/s/F/audio/R/R.wav",
                           "/s/F/audio/R/R.waveform", "/s/F/audio/R/R-0002.wav", "/s/F/audio/R/R-0002.waveform"}));
}

TEST_F(SessionStoreTest, SavingANewSessionCreatesItsFolderAndStoredFile)
{
    const auto store = openStore();
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
    // The hexadecimal letters in this id make the folder name checked below show both the zero
    // padding and the upper case: 0xabc gives 00000ABC.
    VoxlaneSession session = makeTestSession(uuid(0xabc));
    session.transcripts = {makeItem(uuid(10), 5000)};
    ASSERT_STORE_OK(store->save(session));

    EXPECT_TRUE(QFileInfo(folders.root() + "/00000ABC-0000-4000-8000-000000000000").isDir());
    // The store's bytes must equal storedText exactly. Other tests write storedText straight to
    // disk in place of a save, and this check is what makes such files equivalent to the store's
    // own.
    EXPECT_EQ(readBytes(sessionFile(session.id)), storedText(session));
    const SessionStoreResult<VoxlaneSession> loaded = store->loadSession(session.id);
    ASSERT_STORE_OK(loaded);
    EXPECT_EQ(loaded.value(), session);
}

TEST_F(SessionStoreTest, ASaveNeverHandsAStoredSessionToAnotherOwner)
{
    const VoxlaneSession theirs = makeTestSession(uuid(1), QStringLiteral("B"));
    // The file is in place before the store is opened, so the store has written nothing itself and
    // must learn the owner from the disk.
    writeBytes(sessionFile(theirs.id), storedText(theirs));
    const QByteArray before = readBytes(sessionFile(theirs.id));

    const auto store = openStore();
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
    // The session passed in claims owner A under the same id. The stored owner B decides, because
    // otherwise a caller could take over a session just by filling in its own account.
    const SessionStoreStatus saved = store->save(makeTestSession(theirs.id, QStringLiteral("A"), "奪取"));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().kind(), SessionStoreError::Kind::accountAccessDenied);
    // The full message is compared, so rewording this text means changing the test as well.
    EXPECT_EQ(saved.error().errorDescription(), QStringLiteral("このアカウントではセッションにアクセスできません。"));
    EXPECT_EQ(readBytes(sessionFile(theirs.id)), before);

    // Also when the store itself wrote the file last and another writer gave it away since.
    const VoxlaneSession mine = makeTestSession(uuid(3));
    ASSERT_STORE_OK(store->save(mine));
    writeBytes(sessionFile(mine.id), storedText(makeTestSession(mine.id, QStringLiteral("B"))));
    EXPECT_EQ(store->save(mine).error().kind(), SessionStoreError::Kind::accountAccessDenied);

    // A stored file that cannot be decoded is simply replaced.
    writeBytes(sessionFile(uuid(2)), "{\"id\":\"broken\"");
    // A truncated document names no owner that could be compared, so the save goes ahead. Reading
    // is stricter: audioFileURL denies access when the document cannot be decoded.
    EXPECT_STORE_OK(store->save(makeTestSession(uuid(2))));
    EXPECT_EQ(readBytes(sessionFile(uuid(2))), storedText(makeTestSession(uuid(2))));
}

TEST_F(SessionStoreTest, AChildIsSavedOnlyWhileItsSourceBelongsToTheAccount)
{
    const auto store = openStore();
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
    const VoxlaneSession source = makeTestSession(uuid(1));
    const VoxlaneSession translation = childOf(source, uuid(2), VoxlaneSessionRole::translation);

    // The source folder is missing: the read error of the source.
    SessionStoreStatus saved = store->save(translation);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().kind(), SessionStoreError::Kind::fileSystem);
    // The message has to name the source's id, not the child's, since it is the source's document
    // that could not be read.
    EXPECT_TRUE(saved.error().errorDescription().contains(uuidText(source.id)));
    // The source is checked before the child is written, so a refused child leaves no document
    // behind.
    EXPECT_FALSE(QFileInfo::exists(sessionFile(translation.id)));

    ASSERT_STORE_OK(store->save(source));
    EXPECT_STORE_OK(store->save(translation));

    // The source passes to another account (another writer): the child can no longer be saved.
    writeBytes(sessionFile(source.id), storedText(makeTestSession(source.id, QStringLiteral("B"))));
    // The child was saved successfully a moment ago and has not changed. The source's owner is
    // therefore checked again on each of these saves and not just when the child is first stored.
    saved = store->save(translation);
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().kind(), SessionStoreError::Kind::accountAccessDenied);

    // A subtitle version whose artifact owner was deleted in this run.
    writeBytes(sessionFile(source.id), storedText(source));
    const VoxlaneSession subtitle = childOf(source, uuid(3), VoxlaneSessionRole::subtitle);
    ASSERT_STORE_OK(store->save(subtitle));
    // Deleting through the store makes it remember the ids. Removing the files directly would not,
    // and the source written back below would then be accepted again.
    ASSERT_STORE_OK(store->deleteSession(subtitle.id));
    ASSERT_STORE_OK(store->deleteSession(translation.id));
    ASSERT_STORE_OK(store->deleteSession(source.id));
    writeBytes(sessionFile(source.id), storedText(source)); // reappears
    // The child has an id not used before, so the refusal cannot come from its own deletion; it
    // comes from the deleted source, although that source's document is back on disk with the
    // right owner.
    saved = store->save(childOf(source, uuid(4), VoxlaneSessionRole::subtitle));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().kind(), SessionStoreError::Kind::accountAccessDenied);
}

TEST_F(SessionStoreTest, ADeletedSessionStaysInaccessibleForTheRun)
{
    const auto store = openStore();
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
    const VoxlaneSession session = makeTestSession(uuid(1));
    ASSERT_STORE_OK(store->save(session));
    ASSERT_STORE_OK(store->deleteSession(session.id));
    EXPECT_TRUE(store->isDeleted(session.id));

    // A save arriving after the deletion is refused and does not bring the folder back.
    EXPECT_EQ(store->save(session).error().kind(), SessionStoreError::Kind::accountAccessDenied);
    EXPECT_FALSE(QFileInfo::exists(folders.root() + u'/' + uuidText(session.id)));

    // Neither does another writer that recreates it.
    writeBytes(sessionFile(session.id), storedText(session));
    // The owner still matches the active account, so only the remembered deletion can make this
    // false.
    EXPECT_FALSE(store->isAccessible(session));
    EXPECT_EQ(store->loadSession(session.id).error().kind(), SessionStoreError::Kind::accountAccessDenied);
    EXPECT_EQ(store->audioFileURL(session.id, "audio/a.wav"), denied());
    // A list load leaves the deleted session out without an error, whereas loadSession above
    // reports why it was refused.
    EXPECT_TRUE(store->loadSessions({session.id}).isEmpty());
}

// A write that fails part-way (the file-size limit of the process stops it) leaves the previous
// "session.json" exactly as it was.
TEST_F(SessionStoreTest, AFailedWriteLeavesThePreviousFileIntact)
{
    const auto store = openStore();
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
    VoxlaneSession session = makeTestSession(uuid(1));
    ASSERT_STORE_OK(store->save(session));
    const QByteArray before = readBytes(sessionFile(session.id));

    // 200 utterances make the document more than twice the 4096-byte limit set below, so the write
    // starts and is then stopped part-way.
    for (int i = 0; i < 200; ++i)
        session.transcripts.append(makeItem(uuid(1000 + i), i * 1000));
    // This guards the test itself: if the encoding became compact enough to fit under the limit,
    // the save would succeed and the failure would not be exercised.
    ASSERT_GT(storedText(session).size(), 8192);

    // The lambda keeps the limit alive for the save alone. The status is returned before diskFull
    // is destroyed, and the reads and checks afterwards run without it.
    const SessionStoreStatus saved = [&] {
        test::FileSizeLimit diskFull(4096);
        // If the limit could not be set, the save would succeed for the wrong reason. EXPECT is
        // used because ASSERT returns without a value, which a lambda returning a status does not
        // allow.
        EXPECT_TRUE(diskFull.active());
        return store->save(session);
    }();

    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().kind(), SessionStoreError::Kind::fileSystem);
    EXPECT_EQ(readBytes(sessionFile(session.id)), before);
    // Hidden files are listed too, so a temporary file left over from the failed write would be
    // noticed even if its name began with a dot.
    EXPECT_EQ(QDir(folders.root() + u'/' + uuidText(session.id)).entryList(QDir::Files | QDir::Hidden),
              QStringList{"session.json"});
}

TEST_F(SessionStoreTest, LoadSessionsSkipsWhatCannotBeReadOrIsNotTheAccounts)
{
    const auto store = openStore();
    ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A")));
    const VoxlaneSession first = makeTestSession(uuid(1), QStringLiteral("A"), "1");
    const VoxlaneSession second = makeTestSession(uuid(2), QStringLiteral("A"), "2");
    ASSERT_STORE_OK(store->save(first));
    ASSERT_STORE_OK(store->save(second));
    writeBytes(sessionFile(uuid(3)), storedText(makeTestSession(uuid(3), QStringLiteral("B"))));

    // The result follows the order of the request, second before first. The session of B and the
    // id that has no folder drop out without an error, so the result can be shorter than the
    // request and its positions need not match.
    const QList<VoxlaneSession> loaded = store->loadSessions({second.id, uuid(3), uuid(4), first.id});
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded[0], second);
    EXPECT_EQ(loaded[1], first);

    // Loading one at a time gives the reason the list load hides: another owner is
    // accountAccessDenied, a missing document is fileSystem.
    EXPECT_EQ(store->loadSession(uuid(3)).error().kind(), SessionStoreError::Kind::accountAccessDenied);
    EXPECT_EQ(store->loadSession(uuid(4)).error().kind(), SessionStoreError::Kind::fileSystem);
    // This is valid JSON with an id and a title, so it fails on content and not on syntax, and the
    // error has to name the missing field createdAt.
    writeBytes(sessionFile(uuid(5)), R"({"id":"00000005-0000-4000-8000-000000000000","title":"x"})");
    const SessionStoreResult<VoxlaneSession> undecodable = store->loadSession(uuid(5));
    EXPECT_EQ(undecodable.error().kind(), SessionStoreError::Kind::decoding);
    EXPECT_TRUE(undecodable.error().errorDescription().contains("createdAt"));
}

// ---- sessions left in the middle of a run ------------------------------------------------------

class InterruptedSessionTest : public SessionStoreTest
{
protected:
    // The initialiser may call openStore because the base class, with its folders and clock, is
    // fully built before this member.
    std::unique_ptr<SessionStore> store = openStore();
    const QUuid runID = uuid(50);

    void SetUp() override { ASSERT_STORE_OK(store->activateAccount(QStringLiteral("A"))); }

    // Utterances 10 and 12 belong to the run and 11 does not. Translation 20 belongs to 10,
    // translation 21 to 11 and realtime translation 22 to 12. Dropping the run's output must
    // therefore leave exactly utterance 11 and translation 21. The session is only built in memory
    // and not saved.
    VoxlaneSession sessionWithRun(RecognitionRunMode mode, RecognitionRunState state)
    {
        VoxlaneSession session = makeTestSession(uuid(1));
        RecognitionRun run;
        run.id = runID;
        run.mode = mode;
        run.state = state;
        run.startedAt = date("2025-03-14T10:00:00Z");
        // A status different from the expected "cancelled" lets a test see that closing the run
        // overwrites it.
        run.providerStatus = "queued";
        session.recognitionRuns = {run};
        session.transcripts = {makeItem(uuid(10), 0, date("2025-03-14T10:00:00Z"), runID),
                               makeItem(uuid(11), 1000, date("2025-03-14T10:00:00Z")),
                               makeItem(uuid(12), 2000, date("2025-03-14T10:00:00Z"), runID)};
        TranscriptTranslation translation;
        translation.id = uuid(20);
        translation.transcriptID = uuid(10);
        translation.targetLanguage = "en";
        translation.createdAt = date("2025-03-14T10:00:00Z");
        // The copy takes over language and creation date, so the two translations differ just in
        // id and in the utterance they belong to.
        TranscriptTranslation kept = translation;
        kept.id = uuid(21);
        kept.transcriptID = uuid(11);
        session.translations = {translation, kept};
        RealtimeTranscriptTranslation realtime;
        realtime.id = uuid(22);
        realtime.sourceTranscriptID = uuid(12);
        realtime.createdAt = date("2025-03-14T10:00:00Z");
        session.realtimeTranslations = {realtime};
        return session;
    }
};

TEST_F(InterruptedSessionTest, AnUnfinishedFileRecognitionLeavesNoPartialTranscript)
{
    VoxlaneSession session = sessionWithRun(RecognitionRunMode::mediaFile, RecognitionRunState::running);
    session.sessionType = VoxlaneSessionType::media;
    session.state = VoxlaneSessionState::importing;
    // The time is an hour after the run started, so completedAt and updatedAt below can be told
    // apart from the dates already in the session.
    clock.setNow(date("2025-03-14T11:00:00Z"));

    const SessionStoreResult<VoxlaneSession> corrected = store->saveInterruptedSession(session);
    ASSERT_STORE_OK(corrected);
    const VoxlaneSession &result = corrected.value();
    EXPECT_EQ(result.state, VoxlaneSessionState::failed);
    // Both utterances of the cancelled run go and the one without a run stays; translations go
    // with the utterance they refer to, whichever of the two lists they are in.
    ASSERT_EQ(result.transcripts.size(), 1);
    EXPECT_EQ(result.transcripts[0].id, uuid(11));
    ASSERT_EQ(result.translations.size(), 1);
    EXPECT_EQ(result.translations[0].id, uuid(21));
    EXPECT_TRUE(result.realtimeTranslations.isEmpty());
    EXPECT_EQ(result.recognitionRuns[0].state, RecognitionRunState::cancelled);
    EXPECT_EQ(result.recognitionRuns[0].completedAt, date("2025-03-14T11:00:00Z"));
    EXPECT_EQ(result.recognitionRuns[0].providerStatus, QStringLiteral("cancelled"));
    EXPECT_EQ(result.updatedAt, date("2025-03-14T11:00:00Z"));
    // The corrected session is not just returned but also stored, so the caller can go on with the
    // result without saving it again.
    EXPECT_EQ(store->loadSession(session.id).value(), result);
}

TEST_F(InterruptedSessionTest, AnInterruptedLiveRunKeepsWhatItRecognised)
{
    // A queued run counts as unfinished just as a running one does. This one is realtime, so it is
    // cancelled while its utterances and their realtime translations stay.
    VoxlaneSession session = sessionWithRun(RecognitionRunMode::realtime, RecognitionRunState::queued);
    session.state = VoxlaneSessionState::recognizing;
    const SessionStoreResult<VoxlaneSession> corrected = store->saveInterruptedSession(session);
    ASSERT_STORE_OK(corrected);
    // With its text kept, the session becomes ready, where the interrupted file recognition
    // becomes failed.
    EXPECT_EQ(corrected.value().state, VoxlaneSessionState::ready);
    EXPECT_EQ(corrected.value().transcripts, session.transcripts);
    EXPECT_EQ(corrected.value().realtimeTranslations, session.realtimeTranslations);
    EXPECT_EQ(corrected.value().recognitionRuns[0].state, RecognitionRunState::cancelled);
    // The fixture did not save this session, so the document can only come from the correction.
    EXPECT_TRUE(QFileInfo::exists(sessionFile(session.id)));
}

TEST_F(InterruptedSessionTest, ATranslationBeingUpdatedComesBackFailed)
{
    const VoxlaneSession source = makeTestSession(uuid(2));
    // The source must be stored first: the correction ends in a save, and a child is saved only
    // while its source can be read and belongs to the account.
    ASSERT_STORE_OK(store->save(source));
    VoxlaneSession translation = childOf(source, uuid(3), VoxlaneSessionRole::translation);
    translation.translationMetadata->generationState = TranslationGenerationState::updating;
    translation.state = VoxlaneSessionState::recognizing;
    const SessionStoreResult<VoxlaneSession> corrected = store->saveInterruptedSession(translation);
    ASSERT_STORE_OK(corrected);
    // Both states have to change: a generation state left at updating would make the translation
    // look as if it were still being produced.
    EXPECT_EQ(corrected.value().state, VoxlaneSessionState::failed);
    EXPECT_EQ(corrected.value().translationMetadata->generationState, TranslationGenerationState::failed);
}

TEST_F(InterruptedSessionTest, ASessionWithNothingUnfinishedIsNotWritten)
{
    VoxlaneSession session = sessionWithRun(RecognitionRunMode::mediaFile, RecognitionRunState::completed);
    session.state = VoxlaneSessionState::ready;
    const SessionStoreResult<VoxlaneSession> corrected = store->saveInterruptedSession(session);
    ASSERT_STORE_OK(corrected);
    EXPECT_EQ(corrected.value(), session);
    // Since the session was not saved beforehand, a missing document proves that nothing was
    // written. With a finished run and a ready state, the session comes back unchanged.
    EXPECT_FALSE(QFileInfo::exists(sessionFile(session.id)));

    // A failing save is the operation's failure.
    VoxlaneSession theirs = session;
    theirs.ownerAccountID = "B";
    // The importing state gives the session something to close, so a save is called for, and that
    // save is refused because the owner is B.
    theirs.state = VoxlaneSessionState::importing;
    EXPECT_EQ(store->saveInterruptedSession(theirs).error().kind(), SessionStoreError::Kind::accountAccessDenied);
}

} // namespace
