// The shown session's inputs as an object of their own: the input strip's edits while the shown
// session recognises and while it does not, and the source lists with the inputs they make usable,
// driven through its public interface with a recording workspace in place of the view model, a
// store in a temporary folder, no source service and no backend.

#include "EventLoopWait.h"
#include "ManualClock.h"
#include "TestRoomWorkspaces.h"
#include "TestUsageAccount.h"

#include "backend/BackendBaseURL.h"
#include "dictionary/LingleCredentialStore.h"
#include "dictionary/LingleDictionaryCache.h"
#include "dictionary/UserDictionaryStore.h"
#include "dictionary/UserDictionarySyncService.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"
#include "viewmodel/LiveRecognitionContext.h"
#include "viewmodel/SessionInputs.h"
#include "viewmodel/SessionInputsWorkspace.h"
#include "viewmodel/UsageAccount.h"
#include "viewmodel/WordDictionaries.h"

#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace voxlane::test {
namespace session_inputs_room_test {

// Records what the room asks of the window; the shown session is the test's.
class RecordingWorkspace final : public SessionInputsWorkspace
{
public:
    // The saves are given the writer, so the writer has to be constructed first. The order of the
    // two members below decides that, not the order of this list.
    RecordingWorkspace(SessionStore &store, const Clock &clock)
        : writer(store, clock), saves(writer, store, [](const QUuid &, const QString &) {}, clock)
    {
    }

    const std::optional<VoxlaneSession> &shownSession() const override { return shown; }
    std::optional<QUuid> chosenSessionID() const override { return shown ? std::optional(shown->id) : std::nullopt; }
    bool isRecognitionRunning() const override { return recognising; }
    std::shared_ptr<LiveRecognitionContext> liveRun(const QUuid &sessionID) const override
    {
        // Gives the run only for its own session, which is how an edit finds the run that it has
        // to reach.
        return run && run->sessionID == sessionID ? run : nullptr;
    }
    void showChangedSession(const VoxlaneSession &session) override
    {
        // Takes the session over as the shown one, as the window would, so that the next edit
        // starts from it. The list keeps every version in order.
        shown = session;
        changed.append(session);
    }
    void showRecolouredSession(const VoxlaneSession &session) override
    {
        // Recorded in the same list as other changes, so the colour edit can be checked in the
        // same way as the rest.
        shown = session;
        changed.append(session);
    }
    void showInterimText(const QUuid &, const QHash<QUuid, QString> &) override {}
    void captionOutputChanged() override {}
    // Each answer is appended and none is replaced, so a test can tell a new answer by the growth
    // of the list.
    void showStoredList(const QList<SessionSummary> &summaries) override { storedLists.append(summaries); }
    void showRecognitionStatusText(const QString &text) override { recognitionText = text; }
    void showErrorBannerOnSelectedSession(const QString &message) override { banners.append(message); }
    TranscriptPersistenceWriter &storeOwner() override { return writer; }
    LiveSessionSaveCoordinator &liveSaves() override { return saves; }

    // Declared before the saves, which are built from it, and thus destroyed after them.
    TranscriptPersistenceWriter writer;
    LiveSessionSaveCoordinator saves;
    std::optional<VoxlaneSession> shown;
    bool recognising = false;
    std::shared_ptr<LiveRecognitionContext> run;
    QList<VoxlaneSession> changed;
    QList<QList<SessionSummary>> storedLists;
    QString recognitionText;
    QStringList banners;
};

class SessionInputsRoomTest : public ::testing::Test
{
protected:
    // A fatal assertion cannot be used in a constructor, so an invalid folder is reported as a
    // failure without stopping here.
    SessionInputsRoomTest() { EXPECT_TRUE(folder.isValid()); }

    // A live session with a microphone and an application input, shown, its inputs in the strip.
    VoxlaneSession showLiveSession()
    {
        // The session is put in the workspace directly and its inputs are given to the strip
        // separately, since the room keeps a list of its own. Every call makes new ids, so nothing
        // done to an earlier session applies to this one. The microphone comes first and the
        // application second, and the tests rely on these positions.
        InputConfiguration microphone;
        microphone.id = QUuid::createUuid();
        microphone.kind = InputKind::device;
        microphone.sourceID = QStringLiteral("mic");
        microphone.outputDeviceUID = QStringLiteral("speakers");
        microphone.label = QStringLiteral("マイク");
        microphone.colorHex = QStringLiteral("3B82F6");
        InputConfiguration player;
        player.id = QUuid::createUuid();
        player.kind = InputKind::application;
        player.sourceID = QStringLiteral("org.example.Player");
        player.label = QStringLiteral("アプリ");
        player.colorHex = QStringLiteral("F97316");
        VoxlaneSession session;
        session.id = QUuid::createUuid();
        session.title = QStringLiteral("定例");
        session.sessionType = VoxlaneSessionType::live;
        session.createdAt = clock.now();
        session.updatedAt = clock.now();
        session.inputs = {microphone, player};
        workspace.shown = session;
        room.showInputs(session.inputs);
        return session;
    }

    // The members are constructed in this order and destroyed in reverse. The application comes
    // first because the Qt objects below, the network manager among them, need it for as long as
    // they live.
    QCoreApplication &application = coreApplication();
    ManualClock clock;
    QTemporaryDir folder;
    // Placed in a folder of its own inside the temporary one, beside the dictionary files. The
    // folder is declared earlier, so it is removed only after the store is gone.
    SessionStore store{folder.path() + QStringLiteral("/sessions"), std::nullopt, false, clock};
    QNetworkAccessManager network;
    TestUsageAccount account{std::nullopt};
    UserDictionaryStore userDictionary{clock, folder.path() + QStringLiteral("/words.json")};
    UserDictionarySyncService dictionarySync{apiBaseURL(), [](auto) {}, &network, clock};
    LingleDictionaryCache lingleCache{folder.path() + QStringLiteral("/lingle"), apiBaseURL(), clock};
    LingleCredentialStore lingleCredentials;
    TestWordDictionariesWorkspace dictionaryWindow;
    // Built from the members above, so it has to stay below them.
    WordDictionaries dictionaries{
        WordDictionaries::Services{userDictionary, dictionarySync, lingleCache, lingleCredentials, clock, account},
        dictionaryWindow};
    RecordingWorkspace workspace{store, clock};
    // Last, so that it is destroyed before the workspace and the services it works with. The null
    // stands for the absent source service: the sources are just those a test passes to
    // setSources, and a refresh works on these.
    SessionInputs room{SessionInputs::Services{clock, nullptr, account, dictionaries, userDictionary}, workspace};
};

// One edit of the microphone input, whether it is kept with the session (refused while the session
// recognises) or reaches a running capture, and how to tell it was made.
struct InputEdit {
    const char *name;
    // Decides which outcome is expected while the session recognises: true means refused without a
    // signal, false means applied to the run.
    bool isSavedWithSession;
    std::function<void(SessionInputs &, const QUuid &)> edit;
    std::function<bool(const InputConfiguration &)> wasMade;
};

// Makes every edit twice, first while recognising and then not, each time on a new session. While
// recognising, an edit is either refused whole or goes to the run's copies. Otherwise it is shown
// and written to the store.
TEST_F(SessionInputsRoomTest, EditsKeptWithTheSessionWaitWhileItRecognisesAndTheOthersReachItsRun)
{
    // Each expected value differs from what the microphone starts with, so a row cannot pass
    // without its edit. Two rows also check how a value is adjusted: the colour is given as
    // #10b981 and kept as 10B981, without the sign and in capitals, and a gain of 30 is kept as
    // the maximum.
    const QList<InputEdit> edits = {
        {"rename", true, [](SessionInputs &r, const QUuid &id) { r.renameInput(QStringLiteral("司会"), id); },
         [](const InputConfiguration &i) { return i.label == QStringLiteral("司会"); }},
        {"source", true, [](SessionInputs &r, const QUuid &id) { r.setInputSource(QStringLiteral("usb"), id); },
         [](const InputConfiguration &i) { return i.sourceID == QStringLiteral("usb"); }},
        {"kind", true, [](SessionInputs &r, const QUuid &id) { r.setInputKind(InputKind::application, id); },
         [](const InputConfiguration &i) { return i.kind == InputKind::application; }},
        {"echo cancellation", true, [](SessionInputs &r, const QUuid &id) { r.toggleEchoCancellation(id); },
         [](const InputConfiguration &i) { return !i.isEchoCancellationEnabled; }},
        {"colour", true, [](SessionInputs &r, const QUuid &id) { r.setInputColor(QStringLiteral("#10b981"), id); },
         [](const InputConfiguration &i) { return i.colorHex == QStringLiteral("10B981"); }},
        {"input mute", false, [](SessionInputs &r, const QUuid &id) { r.toggleInputMuted(id); },
         [](const InputConfiguration &i) { return i.isInputMuted; }},
        {"monitor mute", false, [](SessionInputs &r, const QUuid &id) { r.toggleOutputMuted(id); },
         [](const InputConfiguration &i) { return i.isOutputMuted; }},
        {"gain", false, [](SessionInputs &r, const QUuid &id) { r.setRecognitionGainDecibels(30, id); },
         [](const InputConfiguration &i) { return i.recognitionGainDecibels == maximumRecognitionGainDecibels; }},
        {"language", false,
         [](SessionInputs &r, const QUuid &id) { r.setInputRecognitionLanguage(RecognitionLanguage::english, id); },
         [](const InputConfiguration &i) { return i.recognitionLanguage == RecognitionLanguage::english; }},
    };
    for (const InputEdit &e : edits) {
        SCOPED_TRACE(e.name);
        for (const bool recognising : {true, false}) {
            SCOPED_TRACE(recognising ? "recognising" : "not recognising");
            // A new session for each round, because the toggles would otherwise switch back what
            // the round before had switched.
            const VoxlaneSession session = showLiveSession();
            const QUuid microphone = session.inputs[0].id;
            workspace.changed.clear();
            workspace.recognising = recognising;
            workspace.run.reset();
            if (recognising) {
                // The run holds its own copy of the session, under another title than the one shown.
                workspace.run = std::make_shared<LiveRecognitionContext>();
                // The workspace finds the run by this id, so it must be that of the session just
                // shown.
                workspace.run->sessionID = session.id;
                workspace.run->session = session;
                workspace.run->session.title = QStringLiteral("実行中の写し");
                // The run holds the inputs twice, here and within its session. Both copies have to
                // follow an edit, and both are checked below.
                workspace.run->inputs = session.inputs;
            }
            // The trailing underscore keeps the name clear of Qt's signals macro.
            int signals_ = 0;
            // Connected after the session is shown, so only the edit is counted. It is
            // disconnected right after the edit because the counter is local to this round while
            // the room lives on.
            const QMetaObject::Connection counted =
                QObject::connect(&room, &SessionInputs::inputsChanged, [&] { ++signals_; });
            // The lists of earlier rounds are still there, so only growth beyond this size shows
            // an answer to this edit.
            const qsizetype listsBefore = workspace.storedLists.size();

            e.edit(room, microphone);
            QObject::disconnect(counted);

            if (recognising && e.isSavedWithSession) {
                EXPECT_EQ(room.inputs(), session.inputs) << "refused while recognising";
                EXPECT_EQ(signals_, 0);
                EXPECT_TRUE(workspace.changed.isEmpty());
                // The running capture must not receive an edit that the strip has refused, or the
                // two would differ.
                EXPECT_EQ(workspace.run->inputs, session.inputs);
                // A refused edit has no result to look for, so the checks of an applied edit are
                // skipped.
                continue;
            }
            EXPECT_TRUE(e.wasMade(room.inputs()[0]));
            EXPECT_EQ(room.inputs()[1], session.inputs[1]) << "the other input stays as it was";
            EXPECT_EQ(signals_, 1);
            if (recognising) {
                // The run takes the edit; the session shown is not written in its place.
                EXPECT_EQ(workspace.run->inputs, room.inputs());
                EXPECT_EQ(workspace.run->session.inputs, room.inputs());
                // The list may be empty, since the edit need not show anything. What was shown
                // must carry the run's title; the shown session's own title here would mean that
                // its older copy had taken the place of the run's.
                for (const VoxlaneSession &shown : workspace.changed)
                    EXPECT_EQ(shown.title, workspace.run->session.title) << "only the run's copy is shown";
                continue;
            }
            // Shown with the new inputs and written on the store's owner, whose answer lists it.
            ASSERT_FALSE(workspace.changed.isEmpty());
            EXPECT_EQ(workspace.changed.last().id, session.id);
            EXPECT_EQ(workspace.changed.last().inputs, room.inputs());
            // The writing finishes later than the call, so the test keeps waiting until a further
            // list arrives. It is fatal on a timeout because the next line reads the last list.
            ASSERT_TRUE(waitUntil([&] { return workspace.storedLists.size() > listsBefore; }));
            const QList<SessionSummary> &listed = workspace.storedLists.last();
            EXPECT_TRUE(std::any_of(listed.cbegin(), listed.cend(),
                                    [&](const SessionSummary &summary) { return summary.id == session.id; }));
        }
    }
    // Looked at once after all rounds: the refusals while recognising are silent, and no write may
    // have reported an error either.
    EXPECT_TRUE(workspace.banners.isEmpty()) << workspace.banners.join(u'\n').toStdString();
}

// Two rules are followed step by step: an input is usable only while its source is listed, and a
// refresh changes the shown inputs only when asked to and only where a source is missing.
TEST_F(SessionInputsRoomTest, TheListedSourcesMakeInputsUsableAndARefreshFillsOnlyAMicrophoneWithoutASource)
{
    const VoxlaneSession session = showLiveSession();
    int sourceChanges = 0;
    QObject::connect(&room, &SessionInputs::sourcesChanged, [&] { ++sourceChanges; });

    // Nothing listed yet: no input can capture.
    EXPECT_TRUE(room.usableInputs().isEmpty());
    // Sources are matched by their identifier. The number 7 goes with usb here and with mic in the
    // next list, yet only the second list makes the microphone usable.
    room.setSources({{7, QStringLiteral("usb"), QStringLiteral("USB"), true}}, {});
    EXPECT_EQ(sourceChanges, 1);
    EXPECT_TRUE(room.usableInputs().isEmpty()) << "neither source is listed";
    room.setSources({{7, QStringLiteral("mic"), QStringLiteral("Mic"), true}},
                    {{QStringLiteral("org.example.Player"), QStringLiteral("Player"), {42}}});
    // Both sources are listed now, so the whole strip is usable, in the order of the strip.
    EXPECT_EQ(room.usableInputs(), session.inputs);

    // A device input without a source: a refresh asked for the hint only leaves it empty; one asked
    // for the microphone as well gives it the first listed device. An input with a source keeps it.
    room.setSources({{7, QStringLiteral("usb"), QStringLiteral("USB"), false},
                     {8, QStringLiteral("mic"), QStringLiteral("Mic"), true}},
                    {});
    QList<InputConfiguration> inputs = session.inputs;
    // Only the microphone loses its source. The player keeps one that is not in the list just set,
    // which is the counterpart needed for the checks further down.
    inputs[0].sourceID.reset();
    room.showInputs(inputs);
    bool done = false;
    room.refreshSources(SessionInputs::ShownSessionUpdate::hint, [&] { done = true; });
    // Without a source service there is nothing to wait for, so the callback has already run when
    // the call returns.
    EXPECT_TRUE(done);
    EXPECT_EQ(room.inputs()[0].sourceID, std::nullopt);
    EXPECT_EQ(workspace.recognitionText, QStringLiteral("音声を再生してから入力元を選択してください"));
    room.refreshSources(SessionInputs::ShownSessionUpdate::hintAndMicrophone);
    // The place in the list decides: usb is first and is taken, although mic, the second entry, is
    // the one with true as its last value and was this input's earlier source.
    EXPECT_EQ(room.inputs()[0].sourceID, QStringLiteral("usb"));
    // A source that is set is kept even though it is not listed at the moment, so the input can
    // become usable again when its application returns.
    EXPECT_EQ(room.inputs()[1].sourceID, session.inputs[1].sourceID);
    EXPECT_EQ(room.usableInputs(), QList<InputConfiguration>{room.inputs()[0]}) << "the player is not listed";

    // A refresh asked for nothing of the shown session leaves its recognition line alone.
    workspace.recognitionText.clear();
    // The text was emptied just before, so even writing the same hint again would show.
    room.refreshSources(SessionInputs::ShownSessionUpdate::none);
    EXPECT_TRUE(workspace.recognitionText.isEmpty());
}

} // namespace session_inputs_room_test
} // namespace voxlane::test
