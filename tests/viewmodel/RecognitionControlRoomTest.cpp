// The start/stop control as an object of its own: whether the shown session may start recognising
// and why not, the banner of a refused press, the control's title and flags, and the time a media
// session's trimmed range lacks, driven through its public interface with a workspace of the
// test's in place of the view model.

#include "viewmodel/LiveRecognitionContext.h"
#include "viewmodel/RecognitionControl.h"
#include "viewmodel/RecognitionControlWorkspace.h"

#include <gtest/gtest.h>

#include <functional>

namespace voxlane::test {
namespace recognition_control_room_test {

// 3,600,000 ms is 60 × 60 × 1000. That is well above the 60,000 ms the media session below needs,
// so a case runs short of time only when it lowers the balance itself.
CreditBalance hourLeft()
{
    CreditBalance balance;
    balance.availableMilliseconds = 3600000;
    return balance;
}

// The window as the test sets it: a signed-in account with an hour left, nothing running.
class TestWorkspace final : public RecognitionControlWorkspace
{
public:
    // Hands out the member itself, not a copy. A test can therefore change the field after the
    // control is built and the next query sees it; the second test below depends on this.
    const std::optional<VoxlaneSession> &shownSession() const override { return shown; }
    const QList<TranscriptItem> &shownItems() const override { return items; }
    // Follows the shown session, so with nothing shown the answer is empty, and the banner of a
    // refused press is then expected under no session at all.
    std::optional<QUuid> chosenSessionID() const override { return shown ? std::optional(shown->id) : std::nullopt; }
    bool isOpeningSession() const override { return opening; }
    bool isRecognitionRunning() const override { return recognising; }
    const QList<InputConfiguration> &shownInputs() const override { return inputs; }
    QList<InputConfiguration> usableInputs() const override { return usable; }
    QList<SessionSummary> childSessionSummaries(const QUuid &) const override { return children; }
    bool isSignedIn() const override { return signedIn; }
    bool isAccountBusy() const override { return accountBusy; }
    const std::optional<CreditBalance> &creditBalance() const override { return balance; }
    bool isCreditBalanceLoading() const override { return balanceLoading; }
    bool isImportingMedia() const override { return importing; }
    const QSet<QUuid> &translatingSessionIDs() const override { return translating; }
    std::shared_ptr<LiveRecognitionContext> liveRun(const QUuid &sessionID) const override
    {
        // Answers only for the session the run belongs to. Once a test shows another session, a
        // run left in the field no longer counts for it.
        return run && run->sessionID == sessionID ? run : nullptr;
    }
    bool isStartingRun(const QUuid &sessionID) const override { return starting.contains(sessionID); }
    // An id that is not in the map gives a default-constructed handle, which is why the presence
    // of a start is answered by contains() above and not by this value.
    TaskHandle startTask(const QUuid &sessionID) const override { return starting.value(sessionID); }
    // The same two sets are given for whichever session is asked about, with the capturing inputs
    // first and the failed ones second. Swapping them would still compile, as both have the same
    // type.
    std::pair<QSet<QUuid>, QSet<QUuid>> runInputStatus(const QUuid &) const override { return {capturing, failed}; }
    void showErrorBanner(const QString &message, const std::optional<QUuid> &sessionID) override
    {
        // Kept in order of arrival and never cleared here, so a test can check that exactly one
        // banner came from one press.
        banners.append({message, sessionID});
    }

    // A live session with one microphone whose source is present.
    void showLiveSession()
    {
        // The channels, the usable channels and the session's own inputs become three separate
        // copies. A case can then empty the usable list alone (the source is chosen but gone), or
        // also reset the source id in the channel list (no source chosen), and get a different
        // reason for each.
        VoxlaneSession session;
        session.id = QUuid::createUuid();
        session.sessionType = VoxlaneSessionType::live;
        InputConfiguration microphone;
        microphone.id = QUuid::createUuid();
        microphone.sourceID = QStringLiteral("mic");
        session.inputs = {microphone};
        shown = session;
        inputs = session.inputs;
        usable = session.inputs;
    }
    // A ready media session of two minutes, trimmed to its second minute.
    void showMediaSession()
    {
        // Only the start of the range is set, so what remains is 120000 - 60000 = 60000 ms. The
        // session gets a new id, so a run or start stored for the one shown before does not match
        // it. Both channel lists are emptied, which shows that a media start needs no input
        // channel.
        VoxlaneSession session;
        session.id = QUuid::createUuid();
        session.sessionType = VoxlaneSessionType::media;
        session.state = VoxlaneSessionState::ready;
        session.durationMilliseconds = 120000;
        session.mediaTrimStartMilliseconds = 60000;
        shown = session;
        inputs.clear();
        usable.clear();
    }
    // A translation child of the shown session.
    SessionSummary translationChild() const
    {
        // The child is only returned; it counts once the caller puts it in the children list. Each
        // call makes a new id, so a caller that needs the id must read it from the child it
        // stored.
        SessionSummary child;
        child.id = QUuid::createUuid();
        child.sessionRole = VoxlaneSessionRole::translation;
        return child;
    }

    std::optional<VoxlaneSession> shown;
    QList<TranscriptItem> items;
    bool opening = false;
    bool recognising = false;
    QList<InputConfiguration> inputs;
    // A subset of the channels above in the cases here. The two lists are set by hand, so nothing
    // keeps them in step when a case changes one.
    QList<InputConfiguration> usable;
    QList<SessionSummary> children;
    bool signedIn = true;
    bool accountBusy = false;
    std::optional<CreditBalance> balance = hourLeft();
    bool balanceLoading = false;
    bool importing = false;
    // In the table below this holds the id of a child, not of the shown session: the control has
    // to go through the children to learn that the family is being translated.
    QSet<QUuid> translating;
    std::shared_ptr<LiveRecognitionContext> run;
    // Keyed by session id. An entry may stay after its task is cancelled, and that is the state in
    // which the control is expected to say that it is stopping.
    QHash<QUuid, TaskHandle> starting;
    QSet<QUuid> capturing;
    QSet<QUuid> failed;
    QList<std::pair<QString, std::optional<QUuid>>> banners;
};

// Each case starts from the same allowed state, a live session with a usable input and an hour
// left, and changes only what its name says. Permission and reason are checked apart because a
// refusal may have no reason: opening a session, a live session while signed out, a busy account
// and a running recognition all refuse silently.
TEST(RecognitionControlRoomTest, AStartIsRefusedWithTheReasonTheWindowIsInAndAllowedOtherwise)
{
    struct Case {
        const char *name;
        // Runs after a live session is shown, so it may use the shown session and the first input
        // without checking that they exist.
        std::function<void(TestWorkspace &)> arrange;
        bool allowed;
        // Empty in two situations: the start is allowed, or it is refused without a text.
        std::optional<QString> reason;
    };
    const QString noTime = QStringLiteral("音声認識時間が足りません。設定から時間をチャージしてください。");
    const std::vector<Case> cases = {
        {"a live session with a usable input and time left", [](TestWorkspace &) {}, true, std::nullopt},
        {"no session shown", [](TestWorkspace &w) { w.shown.reset(); }, false,
         QStringLiteral("音声認識を開始するセッションがありません。")},
        {"another session being read", [](TestWorkspace &w) { w.opening = true; }, false, std::nullopt},
        {"signed out", [](TestWorkspace &w) { w.signedIn = false; }, false, std::nullopt},
        {"a sign-in restore under way", [](TestWorkspace &w) { w.accountBusy = true; }, false, std::nullopt},
        {"a child session shown", [](TestWorkspace &w) { w.shown->sessionRole = VoxlaneSessionRole::subtitle; }, false,
         QStringLiteral("子セッションでは音声認識を開始できません。元のセッションで操作してください。")},
        {"a translation of its family running",
         [](TestWorkspace &w) {
             // The order of these two lines matters: the child is stored first and its id is then
             // read back, as a second call of the helper would give an id that no child has.
             w.children = {w.translationChild()};
             w.translating = {w.children[0].id};
         },
         false, QStringLiteral("正式翻訳中は新しい音声認識を開始できません。翻訳の完了後にもう一度お試しください。")},
        {"a translation child not being translated", [](TestWorkspace &w) { w.children = {w.translationChild()}; },
         true, std::nullopt},
        {"no input with a source", [](TestWorkspace &w) { w.usable.clear(); w.inputs[0].sourceID.reset(); }, false,
         QStringLiteral("チャンネルの入力元を選択してください。")},
        {"its source gone", [](TestWorkspace &w) { w.usable.clear(); }, false,
         QStringLiteral("選択した入力元が見つかりません。アプリや音声デバイスを確認してください。")},
        {"the balance still loading", [](TestWorkspace &w) { w.balance.reset(); w.balanceLoading = true; }, false,
         QStringLiteral("音声認識の残時間を確認しています。しばらくお待ちください。")},
        {"the balance not had", [](TestWorkspace &w) { w.balance.reset(); }, false,
         QStringLiteral("音声認識の残時間を取得できませんでした。設定から再読み込みしてください。")},
        {"no time left", [](TestWorkspace &w) { w.balance->availableMilliseconds = 0; }, false, noTime},
        {"recognising already", [](TestWorkspace &w) { w.recognising = true; }, false, std::nullopt},
        {"a media session whose range the balance covers exactly",
         [](TestWorkspace &w) {
             w.showMediaSession();
             // The boundary: the range needs 60000 ms and the balance has exactly 60000, which is
             // enough.
             w.balance->availableMilliseconds = 60000;
         },
         true, std::nullopt},
        {"a media session whose range the balance does not cover",
         [](TestWorkspace &w) {
             w.showMediaSession();
             // One millisecond below the 60000 the range needs turns the same session into a
             // refusal.
             w.balance->availableMilliseconds = 59999;
         },
         false, noTime},
        {"a media session still importing",
         [](TestWorkspace &w) {
             w.showMediaSession();
             // Session state and window flag are both set, so this case does not tell which of the
             // two the reason comes from.
             w.shown->state = VoxlaneSessionState::importing;
             w.importing = true;
         },
         false,
         QStringLiteral("ファイルを取り込み中です。音声と波形の準備が終わるまでお待ちください。")},
        {"a media session whose file is missing",
         [](TestWorkspace &w) {
             w.showMediaSession();
             w.shown->state = VoxlaneSessionState::missingSource;
         },
         false, QStringLiteral("元のファイルが見つかりません。ファイルを再指定してください。")},
        {"a recognised media session with children",
         [](TestWorkspace &w) {
             w.showMediaSession();
             // One default item is enough to count the session as recognised. The reason is about
             // that result together with the child; the translation child is not being translated
             // here, so the translation refusal does not apply.
             w.shown->transcripts = {TranscriptItem{}};
             w.children = {w.translationChild()};
         },
         false, QStringLiteral("子セッションがあるため、この元セッションでは再認識できません。先に子セッションを削除してください。")},
        {"a media session signed out",
         [](TestWorkspace &w) {
             w.showMediaSession();
             // Signed out, a media session gives a reason, while the live session in the earlier
             // signed-out case gives none.
             w.signedIn = false;
         },
         false, QStringLiteral("ファイル認識にはログインが必要です。アカウントを作成するかログインしてください。")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestWorkspace workspace;
        workspace.showLiveSession();
        // Has to come after the live session is shown, since the arrange steps change that session
        // or replace it.
        c.arrange(workspace);
        RecognitionControl control(workspace);
        EXPECT_EQ(control.canStart(), c.allowed);
        EXPECT_EQ(control.startBlockReason(), c.reason);

        // A refused press says why on the chosen session (a general text when there is no reason).
        control.showUnavailableBanner();
        // A fatal check, because the next lines read the first banner and would go out of bounds
        // on an empty list.
        ASSERT_EQ(workspace.banners.size(), 1);
        // The banner is asked for in the allowed cases as well. It does not check whether a start
        // is possible, so it then shows the general text.
        EXPECT_EQ(workspace.banners[0].first, c.reason.value_or(QStringLiteral("現在は音声認識を開始できません。")));
        EXPECT_EQ(workspace.banners[0].second, workspace.chosenSessionID());
    }
}

// One control lives through the whole test while the workspace changes under it, so its answers
// have to be worked out from the workspace at each call. The steps build on one another: what a
// step leaves set still holds in the next.
TEST(RecognitionControlRoomTest, TheControlSaysWhatAPressWouldDoAndWhatTheMediaRangeLacks)
{
    TestWorkspace workspace;
    workspace.showLiveSession();
    RecognitionControl control(workspace);
    const QUuid sessionID = workspace.shown->id;
    EXPECT_EQ(control.title(), QStringLiteral("文字起こしを開始"));
    EXPECT_FALSE(control.isBusy());
    EXPECT_FALSE(control.isStopping());

    // A start under way, then cancelled: the control stops.
    workspace.recognising = true;
    const TaskHandle start = makeTask();
    // The map and the local variable refer to the same task, so cancelling through the variable
    // below is visible to the control without touching the map.
    workspace.starting.insert(sessionID, start);
    EXPECT_EQ(control.title(), QStringLiteral("文字起こしを終了"));
    EXPECT_TRUE(control.isBusy());
    EXPECT_FALSE(control.isStopping());
    // The entry stays in the map: the start is still under way, but its cancelled task turns the
    // title from ending to stopping.
    start->cancel();
    EXPECT_TRUE(control.isStopping());
    EXPECT_EQ(control.title(), QStringLiteral("停止中…"));

    // Running: every capture failed ends the recording; some failed is still a transcription.
    workspace.starting.clear();
    workspace.run = std::make_shared<LiveRecognitionContext>();
    // Without this id the workspace would not return the run for the shown session, and the checks
    // below would see no run at all.
    workspace.run->sessionID = sessionID;
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    workspace.capturing = {first, second};
    // One of two capturing inputs has failed, so the other can still be transcribed and the title
    // stays that of a transcription.
    workspace.failed = {first};
    EXPECT_EQ(control.title(), QStringLiteral("文字起こしを終了"));
    // The failed set now equals the capturing set. Both inputs still capture, so a recording is
    // all that is left to end, and the title says so.
    workspace.failed = {first, second};
    EXPECT_EQ(control.title(), QStringLiteral("録音を終了"));
    // Stopping takes precedence over the title for failed inputs: both inputs are still in the
    // failed set, yet the control says that it is stopping.
    workspace.run->isStopping = true;
    EXPECT_TRUE(control.isStopping());
    EXPECT_EQ(control.title(), QStringLiteral("停止中…"));

    // A media session: importing is busy, items make it re-recognisable while it does not run,
    // and its trimmed minute against the balance.
    workspace.run.reset();
    workspace.recognising = false;
    workspace.capturing.clear();
    workspace.showMediaSession();
    EXPECT_FALSE(control.isStopping());
    EXPECT_FALSE(control.canRerecognize());
    // The items come from the window's list. The session's own transcripts stay empty here, so
    // this list alone makes the session re-recognisable.
    workspace.items = {TranscriptItem{}};
    EXPECT_TRUE(control.canRerecognize());
    workspace.recognising = true;
    EXPECT_FALSE(control.canRerecognize());
    workspace.recognising = false;
    // The flag alone makes the control busy; the session's state is still ready and no recognition
    // runs.
    workspace.importing = true;
    EXPECT_TRUE(control.isBusy());
    EXPECT_EQ(control.mediaTrimmedDurationMilliseconds(), 60000);
    // The range needs 60000 ms and 45000 are left, so the shortfall is 60000 - 45000 = 15000.
    workspace.balance->availableMilliseconds = 45000;
    EXPECT_TRUE(control.isCreditInsufficient());
    EXPECT_EQ(control.creditShortfallMilliseconds(), 15000);
    // An exact match is sufficient and the shortfall is zero, in line with the boundary case of
    // the table above.
    workspace.balance->availableMilliseconds = 60000;
    EXPECT_FALSE(control.isCreditInsufficient());
    EXPECT_EQ(control.creditShortfallMilliseconds(), 0);
    workspace.signedIn = false; // nothing known of a balance without an account
    workspace.balance->availableMilliseconds = 0;
    EXPECT_FALSE(control.isCreditInsufficient());
}

} // namespace recognition_control_room_test
} // namespace voxlane::test
