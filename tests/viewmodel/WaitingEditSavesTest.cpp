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
        EXPECT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
        return model;
    }

    // The session stored and shown (a media session when asked, its file gone).
    VoxlaneSession show(MainViewModel &model, bool isMedia = false)
    {
        QList<InputConfiguration> inputs = defaultInputConfigurations();
        inputs[0].sourceID = QStringLiteral("mic-1");
        inputs[1].sourceID = QStringLiteral("org.example.player");
        VoxlaneSession session = itemsPerInput(makeStoredSession(QStringLiteral("会議")), inputs, m_clock.now());
        if (isMedia) {
            session.sessionType = VoxlaneSessionType::media;
            ExternalMediaReference reference;
            reference.id = QUuid::createUuid();
            reference.displayName = QStringLiteral("取材.m4a");
            reference.originalAbsolutePath = dataFolder() + QStringLiteral("/gone/取材.m4a");
            reference.isAvailable = false;
            session.mediaSource = reference;
        }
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

    model.sessionInputs().renameInput(QStringLiteral("司会"), microphone);
    model.sessionInputs().toggleEchoCancellation(microphone);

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
    ASSERT_TRUE(waitUntil([&] { return model.statusLine().text() == QStringLiteral("セッション名を変更しました"); }));

    const VoxlaneSession copied = showAndEdit(model);
    ASSERT_TRUE(model.subtitleCues().createEditCopy(copied.id, SubtitleExportSettings()));
    ASSERT_TRUE(waitUntil([&] { return model.statusLine().text() == QStringLiteral("字幕編集版を作成しました"); }));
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

// A subtitle copy of a session not shown whose edit still waits: the copy is made from the session
// as the store's owner has it once the edit is written, never from the older file.
TEST_F(WaitingEditSavesTest, ASubtitleCopyOfASessionNotShownHasItsWaitingEdit)
{
    MainViewModel &model = launchWithoutSources();
    const VoxlaneSession edited = showAndEdit(model);
    show(model);
    ASSERT_TRUE(model.transcriptPersistenceWriter().waitingDocument(edited.id).has_value());

    ASSERT_TRUE(model.subtitleCues().createEditCopy(edited.id, SubtitleExportSettings()));
    ASSERT_TRUE(waitUntil([&] { return model.statusLine().text() == QStringLiteral("字幕編集版を作成しました"); }));
    ASSERT_TRUE(model.activeSession().has_value());
    const VoxlaneSession copy = *model.activeSession();
    ASSERT_TRUE(copy.subtitleMetadata.has_value());
    EXPECT_EQ(copy.subtitleMetadata->sourceSessionID, edited.id);
    EXPECT_EQ(copy.subtitleSources->at(0).displayText(), kEdited);

    EXPECT_EQ(afterRestart(edited.id).transcripts[0].displayText(), kEdited);
    auto storedCopy = openStore()->loadSession(copy.id);
    ASSERT_TRUE(storedCopy.ok());
    EXPECT_EQ(storedCopy.value().subtitleSources->at(0).displayText(), kEdited);
}

// The backend stops accepting the sign-in while edits of two sessions still wait (one shown, one
// left for another): the forced sign-out has them written on the store's owner before the store
// lets go of the account, as a sign-out of the user's own does.
TEST_F(WaitingEditSavesTest, AForcedSignOutWritesTheWaitingEditsFirst)
{
    MainViewModel &model = launchWithoutSources();
    const VoxlaneSession left = showAndEdit(model);
    const VoxlaneSession shown = show(model);
    model.editTranscriptText({{shown.transcripts[1].id, kEdited}});
    ASSERT_TRUE(model.transcriptPersistenceWriter().waitingDocument(left.id).has_value());
    ASSERT_TRUE(model.transcriptPersistenceWriter().waitingDocument(shown.id).has_value());

    // The access token has run out and the backend refuses its refresh.
    backend().mergeState({{QStringLiteral("refreshTokens"), QJsonObject()}});
    backend().script({{"method", "POST"}, {"path", "/auth/refresh"}, {"status", 401}, {"times", 1},
                      {"json", envelope("invalid_refresh_token", "ログインの有効期限が切れました。")}});
    m_clock.shiftDate(std::chrono::hours(1));
    model.usageBalance().refreshCreditBalance();
    ASSERT_TRUE(waitUntil([&] { return !model.account().isAuthenticated(); }));
    EXPECT_FALSE(model.activeSession().has_value());
    EXPECT_TRUE(model.sessionSummaries().isEmpty());

    const VoxlaneSession storedShown = afterRestart(shown.id);
    ASSERT_EQ(storedShown.transcripts.size(), 2);
    EXPECT_EQ(storedShown.transcripts[1].displayText(), kEdited);
    auto storedLeft = openStore()->loadSession(left.id);
    ASSERT_TRUE(storedLeft.ok());
    EXPECT_EQ(storedLeft.value().transcripts[0].displayText(), kEdited);
}

// The other way round: a change is written by the store's owner first (a rename, a media file
// relinked), and the edit is made on the window's copy before the change's answer reaches the
// window (the copy does not have it yet). The edit's later write keeps the change.
TEST_F(WaitingEditSavesTest, AnEditMadeBeforeTheWindowHearsOfAChangeKeepsTheChange)
{
    const QString relinkedPath = dataFolder() + QStringLiteral("/取材.m4a");
    ASSERT_TRUE(QDir().mkpath(dataFolder()));
    QFile relinkedFile(relinkedPath);
    ASSERT_TRUE(relinkedFile.open(QIODevice::WriteOnly));
    relinkedFile.close();
    struct Case {
        const char *name;
        bool isMedia;
        std::function<void(MainViewModel &, const VoxlaneSession &)> change;
        QString status;
        std::function<void(const VoxlaneSession &stored)> check;
    };
    const Case cases[] = {
        {"rename", false,
         [](MainViewModel &model, const VoxlaneSession &session) {
             model.renameSession(session.id, QStringLiteral("定例会議"));
         },
         QStringLiteral("セッション名を変更しました"),
         [](const VoxlaneSession &stored) { EXPECT_EQ(stored.title, QStringLiteral("定例会議")); }},
        {"relink", true,
         [&](MainViewModel &model, const VoxlaneSession &) { model.mediaImportExport().relinkMediaSource(QUrl::fromLocalFile(relinkedPath)); },
         QStringLiteral("元ファイルを再指定しました"),
         [&](const VoxlaneSession &stored) {
             ASSERT_TRUE(stored.mediaSource.has_value());
             EXPECT_EQ(stored.mediaSource->originalAbsolutePath, QFileInfo(relinkedPath).absoluteFilePath());
             EXPECT_TRUE(stored.mediaSource->isAvailable);
         }},
    };
    launchWithoutSources();
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        MainViewModel &model = *m_viewModel;
        const VoxlaneSession session = show(model, testCase.isMedia);
        settle(model);

        testCase.change(model, session);
        // This thread waits (handling no events) until the owner has run the change and then a job
        // of the test's own: the change is on disk and its answer waits in this thread's queue.
        std::promise<void> ran;
        model.transcriptPersistenceWriter().saveLater(
            QUuid::createUuid(),
            [&ran](const std::optional<VoxlaneSession> &) {
                ran.set_value();
                return storeSuccess();
            },
            {});
        ran.get_future().wait();
        model.editTranscriptText({{session.transcripts[0].id, kEdited}});
        ASSERT_TRUE(waitUntil([&] { return model.statusLine().text() == testCase.status; }));

        const VoxlaneSession stored = afterRestart(session.id);
        testCase.check(stored);
        EXPECT_EQ(stored.transcripts[0].displayText(), kEdited);
    }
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
    LiveRecognitionContext *context = model.liveRecognition().run(session.id).get();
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
