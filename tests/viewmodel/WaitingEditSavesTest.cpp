// A transcript edit whose save still waits in the edit writer, followed at once by another change
// of the same session (its inputs, a live start, a rename, the archive, a subtitle copy): after
// a restart over the same store folder, both changes are there. Whichever save lands last must
// not carry an older document over the other change.

#include "LiveRunTestSupport.h"
#include "ViewModelTestSupport.h"

#include "EventLoopWait.h"

#include "viewmodel/InputDefaults.h"

#include <future>

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

const QString kEdited = QStringLiteral("訂正した発話");

// A stored live session with the default inputs and one item per input, shown.
VoxlaneSession itemsPerInput(VoxlaneSession session, const QList<InputConfiguration> &inputs, const QDateTime &at)
{
    session.inputs = inputs;
    for (const InputConfiguration &input : inputs) {
        TranscriptItem item;
        item.id = QUuid::createUuid();
        item.inputID = input.id;
        item.text = input.label + QStringLiteral("の発話");
        item.colorHex = input.colorHex;
        item.recognitionStartedAt = at;
        item.createdAt = at;
        session.transcripts.append(item);
    }
    return session;
}

class WaitingEditSavesTest : public ViewModelTest
{
protected:
    void SetUp() override
    {
        ViewModelTest::SetUp();
        storeSignedInAccount();
    }

    // Without device discovery: the lists stay empty, whatever the machine's audio daemon has.
    MainViewModel &launchWithoutSources()
    {
        MainViewModelServices services = makeServices();
        services.sourceService.reset();
        MainViewModel &model = launch(std::move(services));
        EXPECT_TRUE(waitUntil([&] { return !model.isRestoringAuthentication(); }));
        return model;
    }

    // The session stored and shown.
    VoxlaneSession show(MainViewModel &model)
    {
        QList<InputConfiguration> inputs = defaultInputConfigurations();
        inputs[0].sourceID = QStringLiteral("mic-1");
        inputs[1].sourceID = QStringLiteral("org.example.player");
        const VoxlaneSession session = itemsPerInput(makeStoredSession(QStringLiteral("会議")), inputs, m_clock.now());
        EXPECT_TRUE(openStore()->save(session).ok());
        selectSessionAndWait(model, session.id);
        EXPECT_EQ(model.selectedSessionID(), session.id);
        return session;
    }

    // The session stored and shown, its first item edited with the save still waiting.
    VoxlaneSession showAndEdit(MainViewModel &model)
    {
        const VoxlaneSession session = show(model);
        model.editTranscriptText({{session.transcripts[0].id, kEdited}});
        EXPECT_TRUE(model.transcriptPersistenceWriter().waitingDocument(session.id).has_value());
        return session;
    }

    // The program ended once everything handed over is on disk, and started again over the same
    // folder: the session as the new run reads it.
    VoxlaneSession afterRestart(const QUuid &sessionID)
    {
        settle(*m_viewModel);
        launchWithoutSources();
        auto loaded = openStore()->loadSession(sessionID);
        EXPECT_TRUE(loaded.ok());
        return loaded.ok() ? loaded.value() : VoxlaneSession();
    }
};

TEST_F(WaitingEditSavesTest, AnInputChangeKeepsTheWaitingEdit)
{
    MainViewModel &model = launchWithoutSources();
    const VoxlaneSession session = showAndEdit(model);
    const QUuid microphone = session.inputs[0].id;

    model.renameInput(QStringLiteral("司会"), microphone);
    model.toggleEchoCancellation(microphone);

    const VoxlaneSession stored = afterRestart(session.id);
    EXPECT_EQ(stored.transcripts[0].displayText(), kEdited);
    EXPECT_EQ(stored.inputs[0].label, QStringLiteral("司会"));
    EXPECT_EQ(stored.inputs[0].isEchoCancellationEnabled, !session.inputs[0].isEchoCancellationEnabled);
}

TEST_F(WaitingEditSavesTest, ARenameAnArchiveAndASubtitleCopyKeepTheWaitingEdit)
{
    MainViewModel &model = launchWithoutSources();
    const VoxlaneSession renamed = showAndEdit(model);
    model.renameSession(renamed.id, QStringLiteral("定例会議"));
    ASSERT_TRUE(waitUntil([&] { return model.statusText() == QStringLiteral("セッション名を変更しました"); }));

    const VoxlaneSession copied = showAndEdit(model);
    ASSERT_TRUE(model.createSubtitleEditCopy(copied.id, SubtitleExportSettings()));
    ASSERT_TRUE(waitUntil([&] { return model.statusText() == QStringLiteral("字幕編集版を作成しました"); }));
    const QUuid copyID = *model.selectedSessionID();

    const VoxlaneSession archived = showAndEdit(model);
    std::optional<bool> archiving;
    model.setSessionArchived(archived.id, true, [&](bool changed) { archiving = changed; });
    ASSERT_TRUE(waitUntil([&] { return archiving.has_value(); }));
    EXPECT_EQ(archiving, true);

    const VoxlaneSession storedRenamed = afterRestart(renamed.id);
    EXPECT_EQ(storedRenamed.title, QStringLiteral("定例会議"));
    EXPECT_EQ(storedRenamed.transcripts[0].displayText(), kEdited);

    auto copy = openStore()->loadSession(copyID);
    ASSERT_TRUE(copy.ok());
    EXPECT_EQ(copy.value().subtitleMetadata->sourceSessionID, copied.id);
    EXPECT_EQ(copy.value().subtitleSources->at(0).displayText(), kEdited);
    auto source = openStore()->loadSession(copied.id);
    ASSERT_TRUE(source.ok());
    EXPECT_EQ(source.value().transcripts[0].displayText(), kEdited);

    auto stored = openStore()->loadSession(archived.id);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value().transcripts[0].displayText(), kEdited);
    ASSERT_TRUE(waitUntil([&] { return !m_viewModel->archivedSessions().isEmpty(); }));
    EXPECT_EQ(m_viewModel->archivedSessions().first().id, archived.id);
}

// The other way round: the rename is written by the store's owner first, and the edit is made on
// the window's copy before the rename's answer reaches the window (the copy still has the old
// title). The edit's later write keeps the new title.
TEST_F(WaitingEditSavesTest, AnEditMadeBeforeTheWindowHearsOfARenameKeepsTheNewTitle)
{
    MainViewModel &model = launchWithoutSources();
    const VoxlaneSession session = show(model);
    settle(model);

    model.renameSession(session.id, QStringLiteral("定例会議"));
    // This thread waits (handling no events) until the owner has run the rename and then a job of
    // the test's own: the rename is on disk and its answer waits in this thread's queue.
    std::promise<void> ran;
    model.transcriptPersistenceWriter().saveLater(
        QUuid::createUuid(),
        [&ran](const std::optional<VoxlaneSession> &) {
            ran.set_value();
            return storeSuccess();
        },
        {});
    ran.get_future().wait();
    ASSERT_EQ(openStore()->loadSession(session.id).value().title, QStringLiteral("定例会議"));
    ASSERT_EQ(model.activeSession()->title, QStringLiteral("会議"));
    model.editTranscriptText({{session.transcripts[0].id, kEdited}});
    ASSERT_TRUE(waitUntil([&] { return model.statusText() == QStringLiteral("セッション名を変更しました"); }));

    const VoxlaneSession stored = afterRestart(session.id);
    EXPECT_EQ(stored.title, QStringLiteral("定例会議"));
    EXPECT_EQ(stored.transcripts[0].displayText(), kEdited);
}

// The live start, over the private PipeWire daemon and the real clock: the run is written with
// the edit that waited when it started, and the edit is not written over by the run's saves.
class WaitingEditLiveStartTest : public LiveRunSetUpTest
{
};

TEST_F(WaitingEditLiveStartTest, ALiveStartKeepsTheWaitingEdit)
{
    MainViewModel &model = launchAndRestore();
    const auto microphone = addMicrophone(model, QStringLiteral("waiting-edit-mic"));
    const InputConfiguration input = deviceInput(QStringLiteral("マイク"), microphone->node->name(), QStringLiteral("10B981"));
    const VoxlaneSession session = itemsPerInput(makeStoredSession(QStringLiteral("会議")), {input}, clock().now());
    ASSERT_TRUE(openStore()->save(session).ok());
    selectSessionAndWait(model, session.id);
    ASSERT_EQ(model.selectedSessionID(), session.id);

    // The edit waits in the writer (at least the edit delay) while the run starts at once.
    model.editTranscriptText({{session.transcripts[0].id, kEdited}});
    ASSERT_TRUE(model.transcriptPersistenceWriter().waitingDocument(session.id).has_value());
    const QUuid runID = QUuid::createUuid();
    const auto outcome = runSetUp(model, *model.activeSession(), {input}, runID);
    ASSERT_FALSE(outcome->error.has_value()) << outcome->error->description.toStdString();
    LiveRecognitionContext *context = MainViewModelTestAccess::liveContext(model, session.id);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(context->session.transcripts[0].displayText(), kEdited);

    // The run's recording ends with a segment, saved with the run.
    ASSERT_TRUE(eventually([&] { return context->waveforms.value(input.id).size() >= 10; }));
    finishRecordings(model, *context);
    bool idle = false;
    model.transcriptPersistenceWriter().whenIdle([&] { idle = true; });
    ASSERT_TRUE(eventually([&] { return idle; }));

    launchAndRestore();
    auto stored = openStore()->loadSession(session.id);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value().transcripts[0].displayText(), kEdited);
    ASSERT_EQ(stored.value().recognitionRuns.size(), 1);
    EXPECT_EQ(stored.value().recognitionRuns.first().id, runID);
    ASSERT_EQ(stored.value().recordings.size(), 1);
    EXPECT_FALSE(stored.value().recordings.first().segments.isEmpty());
}

} // namespace
} // namespace voxlane::test
