// The input strip's edits of the active session over a real store: what each edit changes, what
// is refused while recognising, what reaches a running recognition instead of the file, and the
// refresh of the source lists.

#include "ViewModelTestSupport.h"
#include "LiveRunPlacement.h"

#include "EventLoopWait.h"
#include "ManualClock.h"

#include "viewmodel/InputDefaults.h"
#include "viewmodel/StoreOwner.h"

#include <future>

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

class InputEditsTest : public ViewModelTest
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

    // A stored live session with a microphone and an application input, shown, with one item of
    // each input.
    VoxlaneSession showLiveSession(MainViewModel &model)
    {
        VoxlaneSession session = makeStoredSession(QStringLiteral("会議"));
        session.inputs = defaultInputConfigurations();
        session.inputs[0].sourceID = QStringLiteral("mic-1");
        session.inputs[0].outputDeviceUID = QStringLiteral("speaker-1");
        session.inputs[1].sourceID = QStringLiteral("org.example.player");
        for (const InputConfiguration &input : session.inputs) {
            TranscriptItem item;
            item.id = QUuid::createUuid();
            item.inputID = input.id;
            item.text = input.label;
            item.colorHex = input.colorHex;
            item.recognitionStartedAt = m_clock.now();
            item.createdAt = m_clock.now();
            session.transcripts.append(item);
        }
        const auto saved = openStore()->save(session);
        EXPECT_TRUE(saved.ok()) << saved.error().errorDescription().toStdString();
        model.activateSession(session);
        return session;
    }

    // The file once every save handed to the edit writer is written.
    VoxlaneSession stored(const QUuid &sessionID)
    {
        if (m_viewModel)
            settle(*m_viewModel);
        auto loaded = openStore()->loadSession(sessionID);
        EXPECT_TRUE(loaded.ok());
        return loaded.ok() ? loaded.value() : VoxlaneSession();
    }

    // A running live recognition of the session, with an idle capture for its first input.
    LiveRecognitionContext &startRecognising(MainViewModel &model, const VoxlaneSession &session)
    {
        LiveRecognitionContext context;
        context.sessionID = session.id;
        context.runID = QUuid::createUuid();
        context.session = session;
        context.inputs = model.sessionInputs().inputs();
        context.captures.insert(model.sessionInputs().inputs()[0].id,
                                std::make_shared<AudioCaptureSession>([](CapturedAudioChunk &&) {}));
        LiveRecognitionContext &added = placeLiveRun(model, context);
        EXPECT_TRUE(model.isRecognizing()) << "a registered run of the shown session recognises";
        return added;
    }
};

TEST(InputColor, NormalisesSixHexadecimalDigitsOnly)
{
    const struct {
        const char *text;
        std::optional<QString> stored;
    } cases[] = {
        {" #8b5cf6 ", QStringLiteral("8B5CF6")},
        {"10b981", QStringLiteral("10B981")},
        {"\n#10B981;\t", QStringLiteral("10B981")},
        {"8B-5CF6", std::nullopt}, // inner characters stay, so seven remain
        {"GGGGGG", std::nullopt},  // six letters, but not hexadecimal
        {"8b5cf", std::nullopt},
        {"#8b5cf6a", std::nullopt},
        {"", std::nullopt},
        {"８Ｂ５ＣＦ６", std::nullopt}, // full-width digits are no hexadecimal digits
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(normalizedInputColor(QString::fromUtf8(c.text)), c.stored);
    }
}

TEST_F(InputEditsTest, GainAndColourAreNormalisedAndSaved)
{
    MainViewModel &model = launchWithoutSources();
    const VoxlaneSession session = showLiveSession(model);
    const QUuid microphone = model.sessionInputs().inputs()[0].id;
    const QUuid application = model.sessionInputs().inputs()[1].id;

    model.sessionInputs().setRecognitionGainDecibels(25, microphone);
    EXPECT_EQ(model.sessionInputs().inputs()[0].recognitionGainDecibels, 18);
    EXPECT_EQ(stored(session.id).inputs[0].recognitionGainDecibels, 18);
    model.sessionInputs().setRecognitionGainDecibels(-3, microphone);
    EXPECT_EQ(model.sessionInputs().inputs()[0].recognitionGainDecibels, 0);
    EXPECT_EQ(stored(session.id).inputs[0].recognitionGainDecibels, 0);
    // The gain it already has (after clamping) saves nothing.
    const quint64 revision = model.mcpBridge().contentRevision();
    model.sessionInputs().setRecognitionGainDecibels(-1, microphone);
    EXPECT_EQ(model.mcpBridge().contentRevision(), revision);

    // The colour of the input, of its items and of the stored session.
    model.sessionInputs().setInputColor(QStringLiteral(" #8b5cf6 "), microphone);
    EXPECT_EQ(model.sessionInputs().inputs()[0].colorHex, QStringLiteral("8B5CF6"));
    const VoxlaneSession saved = stored(session.id);
    EXPECT_EQ(saved.inputs[0].colorHex, QStringLiteral("8B5CF6"));
    EXPECT_EQ(model.transcripts()[0].colorHex, QStringLiteral("8B5CF6"));
    EXPECT_EQ(saved.transcripts, model.activeSession()->transcripts);
    // Ignored texts and the colour it already has change and save nothing.
    const quint64 afterColour = model.mcpBridge().contentRevision();
    for (const QString &ignored : {QStringLiteral("8B-5CF6"), QStringLiteral("GGGGGG"), QStringLiteral("8b5cf6")}) {
        model.sessionInputs().setInputColor(ignored, microphone);
        EXPECT_EQ(model.sessionInputs().inputs()[0].colorHex, QStringLiteral("8B5CF6"));
    }
    EXPECT_EQ(model.mcpBridge().contentRevision(), afterColour);
    model.sessionInputs().setInputColor(QStringLiteral("ff0000"), application);
    EXPECT_EQ(model.transcripts()[0].colorHex, QStringLiteral("8B5CF6"));
    EXPECT_EQ(model.transcripts()[1].colorHex, QStringLiteral("FF0000"));
}

TEST_F(InputEditsTest, PlainEditsAndTheirConditions)
{
    MainViewModel &model = launchWithoutSources();
    const VoxlaneSession session = showLiveSession(model);
    const QUuid microphone = model.sessionInputs().inputs()[0].id;
    const QUuid application = model.sessionInputs().inputs()[1].id;

    // An input that no input has: nothing changes and nothing is saved.
    const QList<InputConfiguration> before = model.sessionInputs().inputs();
    const quint64 revision = model.mcpBridge().contentRevision();
    const QUuid nobody = QUuid::createUuid();
    model.sessionInputs().setInputSource(QStringLiteral("x"), nobody);
    model.sessionInputs().setInputKind(InputKind::application, nobody);
    model.sessionInputs().toggleEchoCancellation(nobody);
    model.sessionInputs().renameInput(QStringLiteral("x"), nobody);
    model.sessionInputs().toggleInputMuted(nobody);
    model.sessionInputs().toggleOutputMuted(nobody);
    model.sessionInputs().setRecognitionGainDecibels(6, nobody);
    model.sessionInputs().setInputOutputDevice(QStringLiteral("x"), nobody);
    model.sessionInputs().setInputRecognitionLanguage(RecognitionLanguage::english, nobody);
    model.sessionInputs().setInputColor(QStringLiteral("123456"), nobody);
    EXPECT_EQ(model.sessionInputs().inputs(), before);
    EXPECT_EQ(model.mcpBridge().contentRevision(), revision);

    // The kind it already has keeps label and source; a device kind without devices has none.
    model.sessionInputs().setInputKind(InputKind::device, microphone);
    EXPECT_EQ(model.sessionInputs().inputs()[0], before[0]);
    model.sessionInputs().setInputKind(InputKind::device, application);
    EXPECT_EQ(model.sessionInputs().inputs()[1].kind, InputKind::device);
    EXPECT_EQ(model.sessionInputs().inputs()[1].sourceID, std::nullopt);
    EXPECT_EQ(model.sessionInputs().inputs()[1].label, QStringLiteral("マイク"));
    model.sessionInputs().setInputKind(InputKind::application, application);
    EXPECT_EQ(model.sessionInputs().inputs()[1].label, QStringLiteral("アプリ"));
    // Echo cancellation and the monitor output belong to device inputs.
    const bool echo = model.sessionInputs().inputs()[1].isEchoCancellationEnabled;
    model.sessionInputs().toggleEchoCancellation(application);
    model.sessionInputs().setInputOutputDevice(QStringLiteral("speaker-1"), application);
    EXPECT_EQ(model.sessionInputs().inputs()[1].isEchoCancellationEnabled, echo);
    EXPECT_EQ(model.sessionInputs().inputs()[1].outputDeviceUID, std::nullopt);
    model.sessionInputs().toggleEchoCancellation(microphone);
    EXPECT_EQ(model.sessionInputs().inputs()[0].isEchoCancellationEnabled, !before[0].isEchoCancellationEnabled);
    // The output mute needs a monitor output; choosing none clears it.
    model.sessionInputs().toggleOutputMuted(microphone);
    EXPECT_TRUE(model.sessionInputs().inputs()[0].isOutputMuted);
    model.sessionInputs().setInputOutputDevice(std::nullopt, microphone);
    EXPECT_FALSE(model.sessionInputs().inputs()[0].isOutputMuted);
    model.sessionInputs().toggleOutputMuted(microphone);
    EXPECT_FALSE(model.sessionInputs().inputs()[0].isOutputMuted);
    model.sessionInputs().renameInput(QStringLiteral("司会"), microphone);
    model.sessionInputs().setInputSource(QStringLiteral("mic-2"), microphone);
    EXPECT_EQ(stored(session.id).inputs, model.sessionInputs().inputs());

    // The media session's language: refused for a live session.
    EXPECT_FALSE(model.sessionInputs().setRecognitionLanguage(RecognitionLanguage::english));
}

TEST_F(InputEditsTest, WhileRecognisingSomeEditsAreRefusedAndOthersReachTheRun)
{
    MainViewModel &model = launchWithoutSources();
    const VoxlaneSession session = showLiveSession(model);
    LiveRecognitionContext &context = startRecognising(model, session);
    const QList<InputConfiguration> before = model.sessionInputs().inputs();
    const QUuid microphone = before[0].id;
    const VoxlaneSession active = *model.activeSession();

    model.sessionInputs().setInputSource(QStringLiteral("mic-2"), microphone);
    model.sessionInputs().setInputKind(InputKind::application, microphone);
    model.sessionInputs().toggleEchoCancellation(microphone);
    model.sessionInputs().renameInput(QStringLiteral("司会"), microphone);
    model.sessionInputs().setInputColor(QStringLiteral("123456"), microphone);
    EXPECT_EQ(model.sessionInputs().inputs(), before);

    // Mute and gain reach the run's inputs and its session, not the file nor the active session.
    model.sessionInputs().toggleInputMuted(microphone);
    model.sessionInputs().setRecognitionGainDecibels(12, microphone);
    EXPECT_TRUE(model.sessionInputs().inputs()[0].isInputMuted);
    EXPECT_EQ(model.sessionInputs().inputs()[0].recognitionGainDecibels, 12);
    EXPECT_EQ(context.inputs, model.sessionInputs().inputs());
    EXPECT_EQ(context.session.inputs, model.sessionInputs().inputs());
    EXPECT_EQ(*model.activeSession(), active);
    EXPECT_EQ(stored(session.id).inputs, session.inputs);

    // A monitor output that is not listed: the banner, and the previous output and mute restored.
    model.sessionInputs().toggleOutputMuted(microphone);
    ASSERT_TRUE(model.sessionInputs().inputs()[0].isOutputMuted);
    model.sessionInputs().setInputOutputDevice(QStringLiteral("speaker-gone"), microphone);
    EXPECT_EQ(model.sessionInputs().inputs()[0].outputDeviceUID, QStringLiteral("speaker-1"));
    EXPECT_TRUE(model.sessionInputs().inputs()[0].isOutputMuted);
    EXPECT_EQ(model.currentSessionBanner()->message,
              QStringLiteral("モニター出力を変更できません: 「マイク」のモニター出力が見つかりません。出力先を選び直してください。"));
    EXPECT_EQ(stored(session.id).inputs, session.inputs);

    // A language change goes into the run's session, clears the input's interim text and is
    // handed to the background saver.
    context.interimText.insert(microphone, QStringLiteral("途中"));
    const quint64 captions = model.captionOutput().revision();
    model.sessionInputs().setInputRecognitionLanguage(RecognitionLanguage::english, microphone);
    EXPECT_EQ(context.session.inputs[0].recognitionLanguage, RecognitionLanguage::english);
    EXPECT_EQ(context.interimText.value(microphone), QString());
    EXPECT_EQ(model.activeSession()->inputs[0].recognitionLanguage, RecognitionLanguage::english);
    EXPECT_EQ(model.captionOutput().revision(), captions + 1);
    EXPECT_TRUE(waitUntilAdvancing(
        [&] { return stored(session.id).inputs[0].recognitionLanguage == RecognitionLanguage::english; }));
}

TEST_F(InputEditsTest, ABurstOfThreeSourceReportsRefreshesOnceAfterTheLast)
{
    MainViewModel &model = launchWithoutSources();
    int refreshes = 0;
    QObject::connect(&model.sessionInputs(), &SessionInputs::sourcesChanged, [&] { ++refreshes; });
    for (int report = 0; report < 3; ++report) {
        if (report > 0)
            m_clock.advance(50ms);
        model.sessionInputs().scheduleSourceRefresh(); // as the source service reports, from its own thread
        processPendingEvents();
    }
    m_clock.advance(179ms);
    EXPECT_EQ(refreshes, 0);
    m_clock.advance(1ms);
    EXPECT_EQ(refreshes, 1);
    m_clock.advance(1000ms);
    EXPECT_EQ(refreshes, 1);

    // Asked with the status flag while no application plays audio.
    model.sessionInputs().refreshSources(SessionInputs::ShownSessionUpdate::hint);
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("音声を再生してから入力元を選択してください"));
}

// A change of the shown session's inputs (or of a media session's recognition language, or of its
// real-time translation) is written on the store's owner, and its answer brings the list of the account it was written in.
// When the account changes before that answer arrives, the list belongs to the account left: it
// must never be shown once the window has let go of that account, neither under the account that
// follows nor in the signed-out window.
struct SaveBeforeAccountChange {
    const char *name;
    bool isMedia;
    std::function<void(MainViewModel &, const VoxlaneSession &)> change;
    std::function<void(const VoxlaneSession &stored)> written; // the change, on disk
    std::optional<QString> nextAccount; // the account the token refresh answers for; none: refused
};

void PrintTo(const SaveBeforeAccountChange &c, std::ostream *os)
{
    *os << c.name;
}

class InputSaveBeforeAccountChangeTest : public InputEditsTest,
                                         public ::testing::WithParamInterface<SaveBeforeAccountChange>
{
};

TEST_P(InputSaveBeforeAccountChangeTest, TheListItAnswersWithIsNeverShownUnderTheNextAccount)
{
    const SaveBeforeAccountChange &c = GetParam();
    VoxlaneSession session = makeStoredSession(QStringLiteral("会議"), QStringLiteral("user-demo"),
                                               c.isMedia ? VoxlaneSessionType::media : VoxlaneSessionType::live);
    session.inputs = defaultInputConfigurations();
    if (c.isMedia) {
        session.inputs = {session.inputs.first()};
        ExternalMediaReference reference;
        reference.id = QUuid::createUuid();
        reference.displayName = QStringLiteral("取材.m4a");
        reference.originalAbsolutePath = dataFolder() + QStringLiteral("/gone/取材.m4a");
        reference.isAvailable = false;
        session.mediaSource = reference;
    }
    ASSERT_TRUE(openStore()->save(session).ok());
    const VoxlaneSession others = makeStoredSession(QStringLiteral("別アカウントの会議"), QStringLiteral("user-other"));
    ASSERT_TRUE(openStore(QStringLiteral("user-other"))->save(others).ok());
    MainViewModel &model = launchWithoutSources();
    selectSessionAndWait(model, session.id);
    ASSERT_EQ(model.selectedSessionID(), session.id);
    settle(model);

    // The owner is held, so that the change's save waits behind it until the window has changed
    // account: the save is written in the account left and answers afterwards.
    std::promise<void> held;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    runOnStoreOwner(model.transcriptPersistenceWriter(), [&held, released] {
        held.set_value();
        released.wait();
    });
    held.get_future().wait();
    c.change(model, session);

    if (c.nextAccount) {
        const QString id = *c.nextAccount;
        backend().script({{"method", "POST"}, {"path", "/auth/refresh"}, {"status", 200}, {"times", 1},
                          {"json", QJsonObject{{"accessToken", makeAccessToken(id)},
                                               {"refreshToken", "rt-other"},
                                               {"expiresIn", 3600},
                                               {"user", QJsonObject{{"id", id},
                                                                    {"email", "other@example.com"},
                                                                    {"emailVerified", true}}}}}});
    } else {
        backend().mergeState({{QStringLiteral("refreshTokens"), QJsonObject()}});
        backend().script({{"method", "POST"}, {"path", "/auth/refresh"}, {"status", 401}, {"times", 1},
                          {"json", envelope("invalid_refresh_token", "ログインの有効期限が切れました。")}});
    }
    m_clock.shiftDate(std::chrono::hours(1));
    model.account().validAccessToken([](AccountFlowResult<QString>) {});
    const bool reset = waitUntil([&] { return !model.activeSession().has_value(); });

    QList<QList<QUuid>> shownLists;
    QObject::connect(&model, &MainViewModel::sessionSummariesChanged, &model, [&] {
        QList<QUuid> ids;
        for (const SessionSummary &summary : model.sessionSummaries() + model.archivedSessions())
            ids.append(summary.id);
        shownLists.append(ids);
    });
    release.set_value();
    ASSERT_TRUE(reset);

    if (c.nextAccount) {
        ASSERT_TRUE(waitUntil([&] {
            return model.account().currentAccountID() == c.nextAccount && !model.isOpeningSession()
                && !model.sessionSummaries().isEmpty();
        }));
    } else {
        ASSERT_TRUE(waitUntil([&] { return !model.account().isAuthenticated(); }));
    }
    settle(model); // the change's save has answered
    for (const QList<QUuid> &ids : std::as_const(shownLists))
        EXPECT_FALSE(ids.contains(session.id)) << "a list of the account left was shown";
    // What stays: the next account's own list (its sessions, and a default one it may be given),
    // or nothing while signed out.
    const QStringList titles = titlesOf(model.sessionSummaries());
    if (c.nextAccount) {
        EXPECT_TRUE(titles.contains(others.title)) << titles.join(u',').toStdString();
        EXPECT_FALSE(titles.contains(session.title)) << titles.join(u',').toStdString();
    } else {
        EXPECT_TRUE(titles.isEmpty()) << titles.join(u',').toStdString();
    }

    // The change itself was written, in its own account.
    c.written(stored(session.id));
}

const auto renameTheMicrophone = [](MainViewModel &model, const VoxlaneSession &session) {
    model.sessionInputs().renameInput(QStringLiteral("司会"), session.inputs[0].id);
};
const auto microphoneRenamed = [](const VoxlaneSession &stored) {
    EXPECT_EQ(stored.inputs[0].label, QStringLiteral("司会"));
};
const auto changeTheLanguage = [](MainViewModel &model, const VoxlaneSession &) {
    ASSERT_TRUE(model.sessionInputs().setRecognitionLanguage(RecognitionLanguage::english));
};
const auto languageChanged = [](const VoxlaneSession &stored) {
    EXPECT_EQ(stored.inputs[0].recognitionLanguage, RecognitionLanguage::english);
};
const auto turnOnRealtimeTranslation = [](MainViewModel &model, const VoxlaneSession &) {
    VoxlaneSession changed = *model.activeSession();
    changed.realtimeTranslationConfiguration =
        RealtimeTranslationConfiguration{true, true, QStringLiteral("en"), QStringLiteral("英語")};
    model.translation().setRealtimeTranslationTargets(changed);
};
const auto realtimeTranslationOn = [](const VoxlaneSession &stored) {
    ASSERT_TRUE(stored.realtimeTranslationConfiguration.has_value());
    EXPECT_TRUE(stored.realtimeTranslationConfiguration->isEnabled);
};

INSTANTIATE_TEST_SUITE_P(
    Cases, InputSaveBeforeAccountChangeTest,
    ::testing::Values(
        SaveBeforeAccountChange{"InputRenamedThenRefreshForAnotherAccount", false, renameTheMicrophone, microphoneRenamed,
                                QStringLiteral("user-other")},
        SaveBeforeAccountChange{"InputRenamedThenSignInRefused", false, renameTheMicrophone, microphoneRenamed, std::nullopt},
        SaveBeforeAccountChange{"LanguageChangedThenRefreshForAnotherAccount", true, changeTheLanguage, languageChanged,
                                QStringLiteral("user-other")},
        SaveBeforeAccountChange{"LanguageChangedThenSignInRefused", true, changeTheLanguage, languageChanged, std::nullopt},
        SaveBeforeAccountChange{"RealtimeTranslationThenRefreshForAnotherAccount", false, turnOnRealtimeTranslation, realtimeTranslationOn,
                                QStringLiteral("user-other")},
        SaveBeforeAccountChange{"RealtimeTranslationThenSignInRefused", false, turnOnRealtimeTranslation, realtimeTranslationOn,
                                std::nullopt}),
    [](const ::testing::TestParamInfo<SaveBeforeAccountChange> &info) { return std::string(info.param.name); });

} // namespace
} // namespace voxlane::test
