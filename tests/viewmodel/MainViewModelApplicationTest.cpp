// What the application shell asks of the view model: the settings tab, the count of recognising
// sessions, and the stop before the program ends, which leaves every waiting save on disk.

#include "ViewModelTestSupport.h"

#include "model/TranscriptPersistenceWriter.h"

namespace voxlane::test {
namespace {

using ApplicationOperationsTest = ViewModelTest;

TEST_F(ApplicationOperationsTest, SettingsSectionStartsAtTheAccountTabAndAnnouncesChanges)
{
    MainViewModel &model = launchAndRestore();
    EXPECT_EQ(model.selectedSettingsSection(), VoxlaneSettingsSection::account);
    int changes = 0;
    QObject::connect(&model, &MainViewModel::selectedSettingsSectionChanged, [&] { ++changes; });
    model.setSelectedSettingsSection(VoxlaneSettingsSection::about);
    model.setSelectedSettingsSection(VoxlaneSettingsSection::about);
    EXPECT_EQ(model.selectedSettingsSection(), VoxlaneSettingsSection::about);
    EXPECT_EQ(changes, 1);
}

TEST_F(ApplicationOperationsTest, StoppingForTheEndWritesWaitingEditsBeforeItReportsDone)
{
    storeSignedInAccount();
    VoxlaneSession session = makeStoredSession(QStringLiteral("会議"));
    const TranscriptItem item = newUtterance(QStringLiteral("こんにちは"), 0, 0, m_clock.now());
    session.transcripts = {item};
    ASSERT_TRUE(openStore()->save(session).ok());
    MainViewModel &model = launchAndRestore();
    selectSessionAndWait(model, session.id);
    ASSERT_TRUE(model.activeSession());
    EXPECT_EQ(model.recognizingSessionCount(), 0);

    // An edit whose save still waits for its quiet time, then the stop.
    model.editTranscriptText({{item.id, QStringLiteral("こんばんは")}});
    bool done = false;
    QString storedWhenDone;
    model.stopAllRecognitionForTermination([&] {
        done = true;
        const auto stored = openStore()->loadSession(session.id);
        if (stored.ok() && !stored.value().transcripts.isEmpty() && stored.value().transcripts[0].edit)
            storedWhenDone = stored.value().transcripts[0].edit->text;
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(storedWhenDone, QStringLiteral("こんばんは"));
    EXPECT_FALSE(model.hasActiveRecognition());
    EXPECT_EQ(model.recognizingSessionCount(), 0);
}

} // namespace
} // namespace voxlane::test
