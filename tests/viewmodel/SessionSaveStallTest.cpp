// Saving a large session from the window (switching its real-time translation on): the window's
// event loop keeps running while the session goes to disk on the edit writer's thread, and an
// edit still waiting to be saved goes to disk with the new setting.

#include "EventLoopStallDetector.h"
#include "MeetingTranscript.h"
#include "ViewModelTestSupport.h"

#include <algorithm>
#include <optional>

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

// The window must not freeze: kStallBound is far below the write of the session.
constexpr int kSavedUtterances = 40'000;

class SessionSaveStallTest : public ViewModelTest
{
protected:
    // A day-long meeting: 40,000 utterances, stored.
    VoxlaneSession storeLargeSession()
    {
        VoxlaneSession session = makeStoredSession(QStringLiteral("終日の会議"));
        session.realtimeTranslationConfiguration =
            RealtimeTranslationConfiguration{false, true, QStringLiteral("en"), QStringLiteral("英語")};
        appendMeetingUtterances(session, kSavedUtterances, m_clock.now());
        EXPECT_TRUE(openStore()->save(session).ok());
        return session;
    }
};

TEST_F(SessionSaveStallTest, SwitchingRealtimeTranslationOnALargeSessionKeepsTheWindowResponsive)
{
    storeSignedInAccount();
    MainViewModel &model = launchAndRestore();
    ASSERT_TRUE(model.account().isAuthenticated());

    const VoxlaneSession session = storeLargeSession();
    selectSessionAndWait(model, session.id);
    ASSERT_TRUE(model.activeSession().has_value());
    ASSERT_EQ(model.activeSession()->transcripts.size(), kSavedUtterances);

    // An edit whose save still waits in the edit writer.
    const QUuid edited = session.transcripts[7].id;
    model.editTranscriptText({{edited, QStringLiteral("書き直した発話")}});
    ASSERT_TRUE(model.transcriptPersistenceWriter().waitingDocument(session.id).has_value());

    VoxlaneSession changed = *model.activeSession();
    changed.realtimeTranslationConfiguration->isEnabled = true;
    EventLoopStallDetector stalls;
    stalls.start();
    model.translation().setRealtimeTranslationTargets(changed);
    EXPECT_TRUE(model.activeSession()->realtimeTranslationConfiguration->isEnabled);
    ASSERT_TRUE(waitUntil([&] { return model.transcriptPersistenceWriter().isIdle(); }, 120s));
    stalls.stop();
    stalls.report("saving a session of 40,000 utterances from the window");
    EXPECT_LT(stalls.longestGap(), kStallBound);

    const auto stored = openStore()->loadSession(session.id);
    ASSERT_TRUE(stored.ok());
    EXPECT_TRUE(stored.value().realtimeTranslationConfiguration->isEnabled);
    EXPECT_EQ(stored.value().transcripts.size(), kSavedUtterances);
    EXPECT_EQ(stored.value().transcripts[7].displayText(), QStringLiteral("書き直した発話"));
    EXPECT_EQ(model.transcripts()[7].displayText(), QStringLiteral("書き直した発話"));
}


TEST_F(SessionSaveStallTest, RenamingThenArchivingALargeShownSessionKeepsTheWindowResponsive)
{
    storeSignedInAccount();
    MainViewModel &model = launchAndRestore();
    ASSERT_TRUE(model.account().isAuthenticated());
    const VoxlaneSession session = storeLargeSession();
    selectSessionAndWait(model, session.id);
    ASSERT_EQ(model.activeSession()->transcripts.size(), kSavedUtterances);

    // Renamed with an edit still waiting in the edit writer: the file gets both.
    const QUuid edited = session.transcripts[7].id;
    model.editTranscriptText({{edited, QStringLiteral("書き直した発話")}});
    ASSERT_TRUE(model.transcriptPersistenceWriter().waitingDocument(session.id).has_value());
    EventLoopStallDetector renaming;
    renaming.start();
    model.renameSession(session.id, QStringLiteral("終日の会議（確定）"));
    ASSERT_TRUE(waitUntil([&] { return model.statusLine().text() == QStringLiteral("セッション名を変更しました"); }, 120s));
    ASSERT_TRUE(waitUntil([&] {
        const QList<SessionSummary> rows = model.sessionSummaries();
        return std::any_of(rows.cbegin(), rows.cend(), [&](const SessionSummary &row) {
            return row.id == session.id && row.title == QStringLiteral("終日の会議（確定）");
        });
    }, 120s));
    renaming.stop();
    renaming.report("renaming a session of 40,000 utterances");
    EXPECT_LT(renaming.longestGap(), kStallBound);
    EXPECT_EQ(model.activeSession()->title, QStringLiteral("終日の会議（確定）"));
    {
        const auto stored = openStore()->loadSession(session.id);
        ASSERT_TRUE(stored.ok());
        EXPECT_EQ(stored.value().title, QStringLiteral("終日の会議（確定）"));
        EXPECT_EQ(stored.value().transcripts[7].displayText(), QStringLiteral("書き直した発話"));
    }

    // Archived while shown: the other session is shown, the large one listed in the archive.
    EventLoopStallDetector archiving;
    archiving.start();
    std::optional<bool> archived;
    model.setSessionArchived(session.id, true, [&](bool changed) { archived = changed; });
    ASSERT_TRUE(waitUntil([&] { return archived.has_value(); }, 120s));
    archiving.stop();
    archiving.report("archiving a shown session of 40,000 utterances");
    EXPECT_LT(archiving.longestGap(), kStallBound);
    EXPECT_EQ(archived, true);
    ASSERT_TRUE(model.selectedSessionID().has_value());
    EXPECT_NE(*model.selectedSessionID(), session.id);
    ASSERT_EQ(model.archivedSessions().size(), 1);
    EXPECT_EQ(model.archivedSessions().first().id, session.id);
}

TEST_F(SessionSaveStallTest, OpeningALargeSessionWhoseEditIsBeingSavedWaitsForTheWriterOffTheWindow)
{
    storeSignedInAccount();
    MainViewModel &model = launchAndRestore();
    ASSERT_TRUE(model.account().isAuthenticated());
    const VoxlaneSession large = storeLargeSession();
    VoxlaneSession other = makeStoredSession(QStringLiteral("短い会議"));
    ASSERT_TRUE(openStore()->save(other).ok());
    selectSessionAndWait(model, large.id);
    ASSERT_EQ(model.selectedSessionID(), large.id);

    // An edit whose save still waits, then another session shown and the large one chosen again:
    // its save is written first (so that the file read holds the edit), on the writer's thread.
    const QUuid edited = large.transcripts[11].id;
    model.editTranscriptText({{edited, QStringLiteral("保存中の書き直し")}});
    ASSERT_TRUE(model.transcriptPersistenceWriter().waitingDocument(large.id).has_value());
    selectSessionAndWait(model, other.id);
    ASSERT_EQ(model.selectedSessionID(), other.id);

    // What is measured is the write the opening waits for, then the file read and decoded off
    // the window's thread and the session shown. Told before the view model's own wait, so first.
    EventLoopStallDetector stalls;
    bool written = false;
    model.transcriptPersistenceWriter().whenSessionSaved(large.id, [&] { written = true; });
    stalls.start();
    model.selectSession(large.id);
    // The call returned before the write: the session shown is still the other one.
    EXPECT_EQ(model.selectedSessionID(), other.id);
    EXPECT_EQ(model.openingSessionID(), large.id);
    ASSERT_TRUE(waitUntil([&] { return model.selectedSessionID() == large.id; }, 120s));
    stalls.stop();
    ASSERT_TRUE(written);
    EXPECT_FALSE(model.isOpeningSession());
    stalls.report("while the edit of a session of 40,000 utterances is written for its opening, then it opens");
    EXPECT_LT(stalls.longestGap(), kStallBound);

    EXPECT_EQ(model.transcripts()[11].displayText(), QStringLiteral("保存中の書き直し"));
    EXPECT_FALSE(model.transcriptPersistenceWriter().waitingDocument(large.id).has_value());
    const auto stored = openStore()->loadSession(large.id);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value().transcripts[11].displayText(), QStringLiteral("保存中の書き直し"));

    // A later choice wins over one still waiting for the writer.
    model.editTranscriptText({{edited, QStringLiteral("二度目の書き直し")}});
    model.selectSession(large.id);
    selectSessionAndWait(model, other.id);
    EXPECT_EQ(model.selectedSessionID(), other.id);
    ASSERT_TRUE(waitUntil([&] { return model.transcriptPersistenceWriter().isIdle(); }, 120s));
    QCoreApplication::processEvents();
    EXPECT_EQ(model.selectedSessionID(), other.id);
}

} // namespace
} // namespace voxlane::test
