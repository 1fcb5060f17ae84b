// The start request's refusals of a media session, and clearing a media session's results before
// it is recognised again.

#include "ViewModelTestSupport.h"

#include "model/SessionOperations.h"

namespace voxlane::test {
namespace {

// Each test launches its own model after the set-up, so the stored account is in place by the time
// the model restores its sign-in.
class RecognitionStartTest : public ViewModelTest
{
protected:
    void SetUp() override
    {
        // The base set-up runs first, as the account is stored in the environment it prepares.
        ViewModelTest::SetUp();
        storeSignedInAccount();
    }

    // A media session ready for recognition, with the results and the recording of an earlier run.
    VoxlaneSession recognisedMediaSession()
    {
        // The session is only built here; a test that needs it on disk saves it itself. Every call
        // makes new ids, so two calls give two independent sessions with the same content.
        VoxlaneSession session = makeStoredSession(QStringLiteral("講演"), QStringLiteral("user-demo"), VoxlaneSessionType::media);
        session.state = VoxlaneSessionState::completed;
        session.durationMilliseconds = 10'000;
        RecognitionRun run;
        // This id ties the parts together: the recording and the transcript item below both refer
        // to it, as they would after a real run.
        run.id = QUuid::createUuid();
        run.mode = RecognitionRunMode::mediaFile;
        run.state = RecognitionRunState::completed;
        run.startedAt = clock().now();
        run.completedAt = clock().now();
        session.recognitionRuns = {run};
        AudioRecording recording;
        recording.id = QUuid::createUuid();
        recording.recognitionRunID = run.id;
        recording.recognitionStartedAt = clock().now();
        recording.relativePath = QStringLiteral("media/source.m4a");
        recording.codec = QStringLiteral("aac-lc");
        recording.sampleRate = 16000;
        recording.durationMilliseconds = 10'000;
        session.recordings = {recording};
        TranscriptItem item = newUtterance(QStringLiteral("こんにちは"), 0, 900, clock().now());
        item.recognitionRunID = run.id;
        session.transcripts = {item};
        TranscriptTranslation translation;
        translation.id = QUuid::createUuid();
        // Refers to the item by id only, so this translation has no meaning once the item is gone,
        // and clearing is expected to remove it.
        translation.transcriptID = item.id;
        translation.targetLanguage = QStringLiteral("en");
        translation.text = QStringLiteral("Hello");
        translation.provider = QStringLiteral("test");
        translation.createdAt = clock().now();
        session.translations = {translation};
        RealtimeTranscriptTranslation realtime;
        realtime.id = QUuid::createUuid();
        realtime.sourceTranscriptID = item.id;
        // Carries its own copy of the source text besides the item's id, so it can still be read
        // after the transcript is cleared. Clearing is expected to keep it.
        realtime.sourceText = item.text;
        realtime.sourceLanguageCode = QStringLiteral("ja");
        realtime.targetLanguageCode = QStringLiteral("en");
        realtime.text = QStringLiteral("Hello");
        realtime.provider = QStringLiteral("test");
        realtime.createdAt = clock().now();
        session.realtimeTranslations = {realtime};
        return session;
    }

    // Reads the file itself and not the model, so the checks see what was really written. A file
    // that cannot be opened or decoded gives a default session, whose lists are empty too. Checks
    // for emptiness therefore need a check of something kept, such as the title or the recordings,
    // beside them.
    VoxlaneSession stored(const QUuid &sessionID) const
    {
        QFile file(sessionsFolder() + u'/' + formatStoredUuid(sessionID) + QStringLiteral("/session.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const auto decoded = decodeSession(file.readAll());
        return decoded.ok() ? decoded.value() : VoxlaneSession{};
    }
};

// Both confirmations are needed, and each case withholds one of them. A refusal must leave the
// results in place, start nothing and reserve no usage time.
TEST_F(RecognitionStartTest, AMediaSessionWithResultsIsRefusedUntilBothAreConfirmed)
{
    MainViewModel &model = launchAndRestore();
    // A start is refused while the balance is unknown, so the test waits for it; otherwise the
    // refusals below could have that cause.
    ASSERT_TRUE(waitUntil([&] { return model.usageBalance().creditBalance().has_value(); }));
    const VoxlaneSession session = recognisedMediaSession();
    const SessionStoreStatus saved = openStore()->save(session);
    ASSERT_TRUE(saved.ok()) << saved.error().errorDescription().toStdString();
    model.activateSession(session);
    // Establishes that nothing else blocks the start, so the banners in the loop can only come
    // from the missing confirmations.
    ASSERT_TRUE(model.recognitionControl().canStart())
        << model.recognitionControl().startBlockReason().value_or(QString()).toStdString();

    struct Case {
        bool rerecognitionConfirmed;
        bool fileUsageConfirmed;
        QString banner;
    };
    const QList<Case> cases = {
        {false, true, QStringLiteral("再認識する前に、現在の認識結果を削除する確認が必要です。")},
        {true, false, QStringLiteral("ファイル認識は、使用時間を画面で確認してから開始してください。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.banner.toStdString());
        // Removes the banner of the previous round, so the one found below was set by this call.
        model.sessionBanners().remove(session.id);
        model.startRecognition(c.rerecognitionConfirmed, c.fileUsageConfirmed);
        ASSERT_TRUE(model.currentSessionBanner().has_value());
        EXPECT_EQ(model.currentSessionBanner()->message, c.banner);
        EXPECT_FALSE(model.isRecognizing());
        // The single item of the session is still shown: a refused request must not have begun to
        // clear the results.
        EXPECT_EQ(model.transcripts().size(), 1);
    }
    // Checked after both refusals: neither of them got as far as asking the backend to reserve
    // time.
    EXPECT_TRUE(backend().requests(QStringLiteral("/usage/reservations")).isEmpty());
}

// Clears one session that is shown and one that is only on disk, as the window may change for the
// first alone. Results and runs go and the state returns from completed to ready, while
// recordings, realtime translations and title stay.
TEST_F(RecognitionStartTest, ClearingForRerecognitionKeepsTheRecordingsAndRealtimeTranslations)
{
    MainViewModel &model = launchAndRestore();
    const VoxlaneSession shown = recognisedMediaSession();
    const VoxlaneSession hidden = recognisedMediaSession();
    VoxlaneSession live = makeStoredSession(QStringLiteral("会議"));
    live.transcripts = {newUtterance(QStringLiteral("残ります"), 0, 500, clock().now())};
    {
        // The block ends the life of this store before the model is asked to write the same
        // sessions.
        auto store = openStore();
        ASSERT_TRUE(store->save(shown).ok());
        ASSERT_TRUE(store->save(hidden).ok());
        ASSERT_TRUE(store->save(live).ok());
    }
    model.activateSession(shown);
    ASSERT_EQ(model.transcripts().size(), 1);

    for (const VoxlaneSession &session : {shown, hidden}) {
        // The call returns before the session is read and written (on the edit writer's thread).
        model.mediaRecognition().clearTranscriptsForRerecognition(session.id);
        if (session.id == shown.id) {
            // Checked before the event loop gets a turn, so the unchanged window shows that the
            // call itself does not wait for the disk.
            EXPECT_EQ(model.transcripts().size(), 1) << "the window follows once the session is on disk";
        }
        ASSERT_TRUE(waitUntil([&] { return model.transcriptPersistenceWriter().isIdle(); }));
        // An idle writer means that the disk is done; this turn of the loop delivers events still
        // queued for the window before it is checked.
        QCoreApplication::processEvents();
        const VoxlaneSession cleared = stored(session.id);
        EXPECT_TRUE(cleared.transcripts.isEmpty());
        EXPECT_TRUE(cleared.translations.isEmpty());
        EXPECT_TRUE(cleared.recognitionRuns.isEmpty());
        EXPECT_EQ(cleared.state, VoxlaneSessionState::ready);
        // Compared with the session as it was saved, so a recording that was lost or altered fails
        // as well.
        EXPECT_EQ(cleared.recordings, session.recordings);
        EXPECT_EQ(cleared.realtimeTranslations, session.realtimeTranslations);
        EXPECT_EQ(cleared.title, session.title);
    }
    // The window follows for the shown session only.
    EXPECT_TRUE(model.transcripts().isEmpty());
    // The active session must lose its runs along with the list of items, or a later save of it
    // could bring them back.
    EXPECT_TRUE(model.activeSession()->recognitionRuns.isEmpty());
    EXPECT_EQ(model.activeSession()->id, shown.id);

    // A live session and an unknown one are left alone.
    model.mediaRecognition().clearTranscriptsForRerecognition(live.id);
    model.mediaRecognition().clearTranscriptsForRerecognition(QUuid::createUuid());
    // Waiting for the writer first matters here: the check that nothing changed would prove little
    // while a write could still be pending.
    ASSERT_TRUE(waitUntil([&] { return model.transcriptPersistenceWriter().isIdle(); }));
    EXPECT_EQ(stored(live.id).transcripts.size(), 1);
}

} // namespace
} // namespace voxlane::test
