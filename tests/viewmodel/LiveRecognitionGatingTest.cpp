/*
 * Checks when recognition may start, which reason is given when it may not, and how the control's
 * title follows a run. A case signs in with a chosen balance, builds a session, saves and
 * activates it through the fixture, then reads the recognition control. Runs are registered
 * directly with the view model as contexts whose captures never start, so changing a context's
 * fields is enough to move the control from one state to the next. The rules for live and media
 * sessions are laid out as tables, one row for each situation, and the other cases cover child
 * sessions, an active run and a launch without an account.
 */
#include "ViewModelTestSupport.h"

#include "PipeWireTestAudio.h"

#include "model/SessionStore.h"

namespace voxlane::test {
namespace {

// Declared ahead because the fixture's inline bodies call it, while its definition comes after the
// class.
bool waitForEvents(const std::function<bool()> &condition);

// The gating over real services: a signed-in account on the backend stand-in with a balance of
// our choosing, a stored session made active, and an input device that exists (a virtual source
// of the private PipeWire) or does not.
class LiveRecognitionGatingTest : public ViewModelTest
{
protected:
    MainViewModel &launchSignedIn(qint64 balance)
    {
        // The view model of an earlier case goes before the next account is stored.
        m_viewModel.reset();
        // The balance is in place before the launch, so the first one the view model reads is
        // already the chosen one.
        setBalance(balance);
        storeSignedInAccount();
        MainViewModel &model = launchAndRestore();
        EXPECT_TRUE(model.account().isAuthenticated());
        // Both conditions are needed: a value must have arrived and no request may still be
        // running, or a case could judge the gating by a balance that is about to change.
        EXPECT_TRUE(waitForEvents([&] { return model.usageBalance().creditBalance().has_value() && !model.usageBalance().isCreditBalanceLoading(); }));
        return model;
    }

    // Saves the session through a store of its own and makes it the active one.
    void show(MainViewModel &model, const VoxlaneSession &session)
    {
        // A failed ASSERT leaves only this helper; the calling case goes on with whatever session
        // was active before.
        ASSERT_TRUE(openStore()->save(session).ok());
        model.activateSession(session);
        ASSERT_TRUE(model.activeSession().has_value());
        ASSERT_EQ(model.activeSession()->id, session.id);
    }

    // Each call gives a fresh id, since a run keys its captures by input id and two equal ids
    // would merge into one entry. Without a value, sourceID means that no source has been chosen.
    static InputConfiguration deviceInput(const std::optional<QString> &sourceID)
    {
        InputConfiguration input;
        input.id = QUuid::createUuid();
        input.kind = InputKind::device;
        input.sourceID = sourceID;
        input.label = QStringLiteral("マイク");
        input.colorHex = QStringLiteral("10B981");
        return input;
    }

    // A registered run of the session whose inputs all capture (the captures are not started).
    std::shared_ptr<LiveRecognitionContext> registerRun(MainViewModel &model, const VoxlaneSession &session)
    {
        auto context = std::make_shared<LiveRecognitionContext>();
        context->sessionID = session.id;
        context->runID = QUuid::createUuid();
        context->startedAt = m_clock.now();
        context->session = session;
        context->inputs = session.inputs;
        // One capture for each input, with a callback that drops its audio.
        for (const InputConfiguration &input : session.inputs)
            context->captures.insert(input.id, std::make_shared<AudioCaptureSession>([](CapturedAudioChunk &&) {}));
        // Registration succeeds only while the session has no run yet. The returned pointer is
        // shared with the view model, so later changes to the context are seen there at once.
        EXPECT_TRUE(model.liveRecognition().registerRun(context));
        return context;
    }
};

// The title expected wherever the shown session has no run of its own, whether or not it can
// start.
const QString kStart = QStringLiteral("文字起こしを開始");

// Waits while the event loop runs, with room for real audio on a busy machine.
bool waitForEvents(const std::function<bool()> &condition)
{
    return voxlane::test::waitUntil(condition, std::chrono::milliseconds(30000));
}

TEST_F(LiveRecognitionGatingTest, LiveSessionsByInputsBalanceAndOtherRecognitions)
{
    // Ends the case before a virtual microphone could be added to an audio server other than the
    // private one.
    ASSERT_TRUE(usesPrivatePipeWire());
    VirtualNode microphone(QStringLiteral("gating-mic"), QStringLiteral("Audio/Source/Virtual"));
    ASSERT_NE(microphone.id(), 0u);

    struct Case {
        const char *name;
        qint64 balance;
        QList<std::optional<QString>> sources; // one device input per entry
        bool anotherSessionRecognizes;
        bool canStart;
        std::optional<QString> reason;
    };
    const QString present = microphone.name();
    const QString unplugged = QStringLiteral("unplugged-device");
    // The rows sit on the edges: 1 ms of balance is enough for a live session and 0 ms is not, and
    // one usable input makes up for an unplugged one. A source that cannot be found and a source
    // never chosen give different reasons.
    const QList<Case> cases = {
        {"usable input and 1 ms", 1, {present}, false, true, std::nullopt},
        {"usable input and 0 ms", 0, {present}, false, false,
         QStringLiteral("音声認識時間が足りません。設定から時間をチャージしてください。")},
        {"only an unplugged device", 60000, {unplugged}, false, false,
         QStringLiteral("選択した入力元が見つかりません。アプリや音声デバイスを確認してください。")},
        {"no input has a source", 60000, {std::nullopt, std::nullopt}, false, false,
         QStringLiteral("チャンネルの入力元を選択してください。")},
        {"one of two inputs usable", 60000, {unplugged, present}, false, true, std::nullopt},
        {"another session recognises", 60000, {present}, true, true, std::nullopt},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Every row launches anew. The launch drops the previous view model, so a run registered
        // for one row does not reach the next.
        MainViewModel &model = launchSignedIn(c.balance);
        // The device list fills while the event loop runs; judged too early, the present
        // microphone would count as not found.
        ASSERT_TRUE(waitForEvents([&] {
            return std::any_of(model.sessionInputs().inputDevices().cbegin(), model.sessionInputs().inputDevices().cend(),
                               [&](const AudioDevice &d) { return d.uid == present; });
        }));
        VoxlaneSession session = makeStoredSession(QStringLiteral("live"));
        for (const auto &source : c.sources)
            session.inputs.append(deviceInput(source));
        // The other session gets the same inputs, so the row also shows that a source in use by
        // one run does not keep a second session from starting.
        if (c.anotherSessionRecognizes) {
            VoxlaneSession other = makeStoredSession(QStringLiteral("other"));
            other.inputs = session.inputs;
            show(model, other);
            registerRun(model, other);
        }
        // Shown last, so that this session and not the other one is active for the checks.
        show(model, session);

        EXPECT_EQ(model.recognitionControl().canStart(), c.canStart);
        EXPECT_EQ(model.recognitionControl().startBlockReason(), c.reason);
        EXPECT_FALSE(model.isRecognizing());
        // Unlike isRecognizing(), which looks at the shown session, this counts a run of any
        // session: in the last row the first is false and this one true.
        EXPECT_EQ(model.hasActiveRecognition(), c.anotherSessionRecognizes);
        EXPECT_EQ(model.recognitionControl().title(), kStart);
        EXPECT_FALSE(model.recognitionControl().isStopping());
        EXPECT_FALSE(model.recognitionControl().isBusy());
        // Depends on the balance alone, whatever the state of the inputs.
        EXPECT_EQ(model.recognitionControl().isCreditInsufficient(), c.balance <= 0);
        // The banner appears even when a start is possible; with no reason to give, it falls back
        // to the general text.
        model.recognitionControl().showUnavailableBanner();
        ASSERT_TRUE(model.currentSessionBanner().has_value());
        EXPECT_EQ(model.currentSessionBanner()->message,
                  c.reason.value_or(QStringLiteral("現在は音声認識を開始できません。")));
    }
}

TEST_F(LiveRecognitionGatingTest, MediaSessionsByStateAndBalance)
{
    struct Case {
        const char *name;
        VoxlaneSessionState state;
        qint64 duration;
        std::optional<qint64> trimStart, trimEnd;
        qint64 balance;
        bool withTranscript;
        bool canStart;
        std::optional<QString> reason;
        qint64 trimmed;
    };
    const QString busy = QStringLiteral("このセッションは現在ファイル音声認識を開始できません。");
    const QString importing = QStringLiteral("ファイルを取り込み中です。音声と波形の準備が終わるまでお待ちください。");
    const QString tooLittle = QStringLiteral("音声認識時間が足りません。設定から時間をチャージしてください。");
    // The balance must cover the trimmed length: 7000 - 2000 = 5000 ms, so 5000 is enough and 4999
    // is one short. The length never falls below 1 ms: an end at 0, a start at 9000 past an end at
    // 5000, and a file of no length all give 1, which a balance of 1 covers.
    const QList<Case> cases = {
        {"ready, balance exactly the trimmed length", VoxlaneSessionState::ready, 10000, 2000, 7000, 5000, false, true,
         std::nullopt, 5000},
        {"ready, one ms short", VoxlaneSessionState::ready, 10000, 2000, 7000, 4999, false, false, tooLittle, 5000},
        {"completed, re-recognition", VoxlaneSessionState::completed, 10000, std::nullopt, std::nullopt, 10000, true,
         true, std::nullopt, 10000},
        {"trim end not positive", VoxlaneSessionState::ready, 10000, std::nullopt, 0, 1, false, true, std::nullopt, 1},
        {"trim start past the end", VoxlaneSessionState::ready, 10000, 9000, 5000, 1, false, true, std::nullopt, 1},
        {"ready without audio", VoxlaneSessionState::ready, 0, std::nullopt, std::nullopt, 60000, false, true,
         QStringLiteral("認識する音声がありません。動画または音声ファイルを選択してください。"), 1},
        {"importing", VoxlaneSessionState::importing, 10000, std::nullopt, std::nullopt, 60000, false, false, importing,
         10000},
        {"awaiting credit", VoxlaneSessionState::awaitingCredit, 10000, std::nullopt, std::nullopt, 60000, false, false,
         busy, 10000},
        {"recognizing", VoxlaneSessionState::recognizing, 10000, std::nullopt, std::nullopt, 60000, false, false, busy,
         10000},
        {"failed", VoxlaneSessionState::failed, 10000, std::nullopt, std::nullopt, 60000, false, false,
         QStringLiteral("ファイルを準備できませんでした。別のファイルを選択してください。"), 10000},
        {"missing source", VoxlaneSessionState::missingSource, 10000, std::nullopt, std::nullopt, 60000, false, false,
         QStringLiteral("元のファイルが見つかりません。ファイルを再指定してください。"), 10000},
    };
    // A single launch serves all rows here, as no row registers a run; only the balance and the
    // session change.
    MainViewModel &model = launchSignedIn(60000);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        setBalance(c.balance);
        model.usageBalance().refreshCreditBalance();
        // The amount is compared too, because the previous row's balance is still readable until
        // the new answer arrives.
        ASSERT_TRUE(waitForEvents([&] {
            return !model.usageBalance().isCreditBalanceLoading() && model.usageBalance().creditBalance()
                && model.usageBalance().creditBalance()->availableMilliseconds == c.balance;
        }));
        VoxlaneSession session = makeStoredSession(QStringLiteral("media"), QStringLiteral("user-demo"),
                                                   VoxlaneSessionType::media);
        session.state = c.state;
        session.durationMilliseconds = c.duration;
        session.mediaTrimStartMilliseconds = c.trimStart;
        session.mediaTrimEndMilliseconds = c.trimEnd;
        // Among these rows only the completed one has a transcript, which is what makes it a
        // re-recognition.
        if (c.withTranscript) {
            TranscriptItem item;
            item.id = QUuid::createUuid();
            item.text = QStringLiteral("こんにちは");
            item.createdAt = m_clock.now();
            item.recognitionStartedAt = m_clock.now();
            session.transcripts.append(item);
        }
        show(model, session);
        // The length is worked out whatever the state: an importing or failed session of 10000 ms
        // still reports 10000.
        EXPECT_EQ(model.recognitionControl().mediaTrimmedDurationMilliseconds(), c.trimmed);
        // "ready without audio" passes the predicate (its length is 1 ms) but has a reason.
        EXPECT_EQ(model.recognitionControl().canStart(), c.canStart);
        EXPECT_EQ(model.recognitionControl().startBlockReason(), c.reason);
        EXPECT_EQ(model.recognitionControl().canRerecognize(), c.withTranscript);
        EXPECT_EQ(model.recognitionControl().title(), kStart);
    }
}

TEST_F(LiveRecognitionGatingTest, ChildSessionsRefuseReRecognitionOnlyWithATranscript)
{
    // 600000 ms against a source of 10000 ms, so the balance cannot be what blocks a start below.
    MainViewModel &model = launchSignedIn(600000);
    VoxlaneSession source = makeStoredSession(QStringLiteral("source"), QStringLiteral("user-demo"),
                                              VoxlaneSessionType::media);
    source.durationMilliseconds = 10000;
    ASSERT_TRUE(openStore()->save(source).ok());
    // Two children, saved in the reverse of their title order.
    for (const QString &title : {QStringLiteral("字幕 B"), QStringLiteral("字幕 A")}) {
        VoxlaneSession child = makeStoredSession(title, QStringLiteral("user-demo"), VoxlaneSessionType::media);
        child.sessionRole = VoxlaneSessionRole::subtitle;
        // The metadata ties the child to its source; the list of children is asked for by the
        // source's id.
        SubtitleSessionMetadata metadata;
        metadata.sourceSessionID = source.id;
        metadata.artifactOwnerSessionID = source.id;
        child.subtitleMetadata = metadata;
        ASSERT_TRUE(openStore()->save(child).ok());
    }
    show(model, source);
    // The children were stored behind the view model's back: they are listed once the list it
    // reads again on its worker comes back.
    ASSERT_TRUE(waitUntil([&] { return model.childSessionSummaries(source.id).size() == 2; }));
    // Saved as B, then A, but listed by title.
    EXPECT_EQ(titlesOf(model.childSessionSummaries(source.id)), (QStringList{"字幕 A", "字幕 B"}));
    EXPECT_TRUE(model.recognitionControl().canStart()); // no transcript yet

    // The item has no text: its mere presence in the transcript is enough to count.
    TranscriptItem item;
    item.id = QUuid::createUuid();
    item.createdAt = m_clock.now();
    item.recognitionStartedAt = m_clock.now();
    source.transcripts.append(item);
    // The view model holds the session as it was first shown, so the changed copy has to be saved
    // and activated again.
    show(model, source);
    EXPECT_FALSE(model.recognitionControl().canStart());
    EXPECT_EQ(model.recognitionControl().startBlockReason(),
              QStringLiteral("子セッションがあるため、この元セッションでは再認識できません。先に子セッションを削除してください。"));

    // A child session itself never starts.
    const QUuid childID = model.childSessionSummaries(source.id).first().id;
    auto child = openStore()->loadSession(childID);
    ASSERT_TRUE(child.ok());
    // Activated directly, since the child is already in the store and needs no second save.
    model.activateSession(child.value());
    EXPECT_EQ(model.recognitionControl().startBlockReason(),
              QStringLiteral("子セッションでは音声認識を開始できません。元のセッションで操作してください。"));
}

TEST_F(LiveRecognitionGatingTest, ControlTitleFollowsTheActiveRun)
{
    MainViewModel &model = launchSignedIn(600000);
    VoxlaneSession session = makeStoredSession(QStringLiteral("live"));
    // No such devices exist, and none are needed: the run is registered without starting a
    // capture.
    session.inputs = {deviceInput(QStringLiteral("a")), deviceInput(QStringLiteral("b"))};
    show(model, session);
    const auto context = registerRun(model, session);

    EXPECT_TRUE(model.isRecognizing());
    EXPECT_TRUE(model.recognitionControl().isBusy());
    EXPECT_FALSE(model.recognitionControl().canStart());
    // A start is refused while the session runs, but no reason is given, not even for the two
    // missing devices.
    EXPECT_EQ(model.recognitionControl().startBlockReason(), std::nullopt);
    EXPECT_EQ(model.recognitionControl().title(), QStringLiteral("文字起こしを終了"));
    // One of two capturing inputs lost its recognition: still a transcription.
    context->failedRecognitionInputs.insert(session.inputs[0].id);
    EXPECT_EQ(model.recognitionControl().title(), QStringLiteral("文字起こしを終了"));
    // Both lost it while recording goes on.
    context->failedRecognitionInputs.insert(session.inputs[1].id);
    EXPECT_EQ(model.recognitionControl().title(), QStringLiteral("録音を終了"));
    // Both inputs are still counted after their recognition failed, because their captures remain
    // in the run.
    EXPECT_EQ(model.liveRecognition().inputStatus(session.id).first.size(), 2);
    context->isStopping = true;
    EXPECT_TRUE(model.recognitionControl().isStopping());
    // Stopping takes precedence over the failed inputs, which would otherwise keep the title at
    // ending the recording.
    EXPECT_EQ(model.recognitionControl().title(), QStringLiteral("停止中…"));
    // A second registration of the same session is refused and changes nothing.
    auto second = std::make_shared<LiveRecognitionContext>();
    // Only the session is set, so the refusal rests on the session and not on an equal run id.
    second->sessionID = session.id;
    EXPECT_FALSE(model.liveRecognition().registerRun(second));
    // Compares the pointers: the first context must still be the registered one.
    EXPECT_EQ(model.liveRecognition().run(session.id), context);
}

TEST_F(LiveRecognitionGatingTest, SignedOutWithoutASession)
{
    MainViewModel &model = launchAndRestore();
    ASSERT_FALSE(model.account().isAuthenticated());
    // There are two obstacles here, no account and no session, and the reason below names the
    // missing session.
    EXPECT_FALSE(model.recognitionControl().canStart());
    EXPECT_EQ(model.recognitionControl().startBlockReason(),
              QStringLiteral("音声認識を開始するセッションがありません。"));
    // Zero, not the 1 ms floor, which applies only when there is a session to measure.
    EXPECT_EQ(model.recognitionControl().mediaTrimmedDurationMilliseconds(), 0);
    // Without an account there is no balance to judge, and that does not count as too little.
    EXPECT_FALSE(model.recognitionControl().isCreditInsufficient());
    EXPECT_EQ(model.recognitionControl().title(), kStart);
    // The banner must be readable even though there is no session it could belong to.
    model.recognitionControl().showUnavailableBanner();
    ASSERT_TRUE(model.currentSessionBanner().has_value());
    EXPECT_EQ(model.currentSessionBanner()->message, QStringLiteral("音声認識を開始するセッションがありません。"));
}

} // namespace
} // namespace voxlane::test
