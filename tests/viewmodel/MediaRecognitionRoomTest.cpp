// The file recognition of media sessions as an object of its own: the sessions that recognise,
// the start's refusals and its failed or stopped starts, and the completion notice, driven through
// its public interface with a recording workspace in place of the view model, a store in a
// temporary folder, an account of the test's and no backend (no start here gets as far as a
// reservation).

#include "EventLoopWait.h"
#include "ManualClock.h"
#include "TestRoomWorkspaces.h"
#include "TestUsageAccount.h"

#include "backend/BackendBaseURL.h"
#include "backend/CreditCompletionJournal.h"
#include "backend/CreditService.h"
#include "dictionary/LingleDictionaryCache.h"
#include "dictionary/UserDictionaryStore.h"
#include "model/SessionStore.h"
#include "model/TranscriptPersistenceWriter.h"
#include "platform/DesktopNotificationCenter.h"
#include "viewmodel/LocalNotificationService.h"
#include "viewmodel/MediaRecognition.h"
#include "viewmodel/MediaRecognitionWorkspace.h"
#include "viewmodel/UsageAccount.h"
#include "viewmodel/UsageBalance.h"
#include "viewmodel/UsageSettlement.h"

#include <QDBusConnection>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace voxlane::test {
namespace media_recognition_room_test {

// Records what the room asks of the window; nothing is shown.
class RecordingWorkspace final : public MediaRecognitionWorkspace
{
public:
    RecordingWorkspace(SessionStore &store, const Clock &clock) : writer(store, clock) {}

    TranscriptPersistenceWriter &storeOwner() override { return writer; }
    const std::optional<VoxlaneSession> &shownSession() const override { return shown; }
    void showChangedSession(const VoxlaneSession &session) override { shown = session; }
    void showRecognisedSession(const VoxlaneSession &session) override { shown = session; }
    void showFileRunStarted(const VoxlaneSession &session) override { shown = session; }
    void stopPlayback() override { ++playbackStops; }
    // QHash::value() gives an empty handle for a session without a start task, so callers can test
    // the result instead of asking first.
    TaskHandle startTask(const QUuid &sessionID) const override { return startTasks.value(sessionID); }
    void keepStartTask(const QUuid &sessionID, const TaskHandle &task) override
    {
        // A new start of the same session replaces its handle in startTasks, while keptTasks goes
        // on holding each handle ever given. That is how a test can still look at a task after it
        // was dropped.
        startTasks.insert(sessionID, task);
        keptTasks.append(task);
    }
    void dropStartTask(const QUuid &sessionID, const TaskHandle &task) override
    {
        // The entry goes only if it still holds this very task. If a session were started again
        // before its earlier start had ended, the late drop of the earlier task would leave the
        // newer one in place.
        if (startTasks.value(sessionID) == task)
            startTasks.remove(sessionID);
    }
    bool hasLiveRuns() const override { return false; }
    void showStatus(const QString &text, ApplicationStatusKind kind) override
    {
        // Only the latest status is remembered, so an empty text means that no status has been
        // shown since the test began.
        status = text;
        statusKind = kind;
    }
    void showRecognitionStatus(const QString &text) override { recognitionText = text; }
    // Both kinds of banner share one list; an empty second value marks a banner that belongs to no
    // session, so a test can tell a general error from one tied to a session.
    void showErrorBanner(const QString &message) override { banners.append({message, std::nullopt}); }
    void showSessionErrorBanner(const QString &message, const QUuid &sessionID) override
    {
        banners.append({message, sessionID});
    }
    void removeSessionNotice(const QUuid &) override {}
    void showSessionRow(const VoxlaneSession &) override {}
    void reloadSessionList() override {}

    TranscriptPersistenceWriter writer;
    std::optional<VoxlaneSession> shown;
    int playbackStops = 0;
    QHash<QUuid, TaskHandle> startTasks;
    QList<TaskHandle> keptTasks;
    QString status;
    std::optional<ApplicationStatusKind> statusKind;
    QString recognitionText;
    QList<std::pair<QString, std::optional<QUuid>>> banners;
};

class MediaRecognitionRoomTest : public ::testing::Test
{
protected:
    MediaRecognitionRoomTest()
    {
        // EXPECT is used because gtest's ASSERT macros return from the function and cannot be used
        // in a constructor. The members are already built at this point, the store's path
        // included.
        EXPECT_TRUE(folder.isValid());
        // Connected before the test body runs, so `changes` counts from the first call a test
        // makes. Tests rely on the running total: a start that begins and ends adds two.
        QObject::connect(&room, &MediaRecognition::runsChanged, [this] { ++changes; });
    }

    // A media session with a stored recording's length, shown in the workspace.
    VoxlaneSession showMediaSession(bool withTranscript)
    {
        // The session is not saved to the store and holds no recordings: it exists in the
        // workspace and in the returned copy alone. A second call takes the screen from the
        // session of the first, which is how a test gets one session shown and one not.
        VoxlaneSession session;
        session.id = QUuid::createUuid();
        session.title = QStringLiteral("取材");
        session.sessionType = VoxlaneSessionType::media;
        session.createdAt = clock.now();
        session.updatedAt = clock.now();
        session.durationMilliseconds = 60000;
        // An earlier result is what makes a new start a re-recognition, which needs its own
        // confirmation.
        if (withTranscript) {
            TranscriptItem item;
            item.id = QUuid::createUuid();
            item.text = QStringLiteral("前の結果");
            item.endMilliseconds = 1000;
            session.transcripts = {item};
        }
        workspace.shown = session;
        return session;
    }

    // Gives both confirmations and leaves hasChildSessions at its default, so a test has to change
    // only the answer it wants refused.
    static MediaRecognition::StartRequest request(const VoxlaneSession &session)
    {
        MediaRecognition::StartRequest request;
        request.session = session;
        request.rerecognitionConfirmed = true;
        request.fileUsageConfirmed = true;
        return request;
    }

    QCoreApplication &application = coreApplication(); // first: everything below posts to its loop
    ManualClock clock;
    // Members are built in this order and destroyed in reverse. The folder comes before the store,
    // journal, dictionaries and work path that lie in it, so it is removed only after they are
    // gone.
    QTemporaryDir folder;
    SessionStore store{folder.path() + QStringLiteral("/sessions"), std::nullopt, false, clock};
    QNetworkAccessManager network;
    CreditCompletionJournal journal{folder.path() + QStringLiteral("/completions.json"), clock};
    CreditService credit{apiBaseURL(), network, journal, clock};
    // No account ID means signed out. A test signs in by setting accountID, and the token requests
    // then collect in `waiting` until the test answers them.
    TestUsageAccount account{std::nullopt};
    TestUsageBalanceWorkspace balanceWindow;
    UsageBalance balance{credit, clock, account, balanceWindow};
    UsageSettlement usage{credit, clock, account, balance};
    UserDictionaryStore userDictionary{clock, folder.path() + QStringLiteral("/words.json")};
    LingleDictionaryCache lingleCache{folder.path() + QStringLiteral("/lingle"), apiBaseURL(), clock};
    // Announced nowhere: a notification server on the shared bus belongs to another test.
    LocalNotificationService notifications{
        std::make_unique<DesktopNotificationCenter>(QDBusConnection(QStringLiteral("voxlane-no-bus"))), clock};
    RecordingWorkspace workspace{store, clock};
    // Built after the services and the workspace it refers to, and so destroyed before them.
    MediaRecognition room{MediaRecognition::Services{store, clock, network, credit, account, usage, userDictionary,
                                                     lingleCache, notifications,
                                                     folder.path() + QStringLiteral("/work"), std::nullopt},
                          workspace};
    int changes = 0;
};

TEST_F(MediaRecognitionRoomTest, RefusedStartsLeaveTheSessionAsItWasAndAFailedStartEndsItsRecognitionWithTheReason)
{
    const VoxlaneSession recognised = showMediaSession(true);
    struct Refusal {
        bool rerecognitionConfirmed;
        bool hasChildSessions;
        bool fileUsageConfirmed;
        QString banner;
    };
    // Each row has exactly one thing wrong: the first lacks the re-recognition confirmation, the
    // second has child sessions, the third lacks the usage confirmation. The expected banner
    // therefore does not depend on the order in which the start checks them.
    const QList<Refusal> refusals = {
        {false, false, true, QStringLiteral("再認識する前に、現在の認識結果を削除する確認が必要です。")},
        {true, true, true,
         QStringLiteral("子セッションがあるため、この元セッションでは再認識できません。先に子セッションを削除してください。")},
        {true, false, false, QStringLiteral("ファイル認識は、使用時間を画面で確認してから開始してください。")},
    };
    for (const Refusal &refusal : refusals) {
        SCOPED_TRACE(refusal.banner.toStdString());
        // Only the banners are cleared between cases. The kept tasks, playback stops and status
        // add up over the loop, so they have to stay untouched through all three refusals.
        workspace.banners.clear();
        MediaRecognition::StartRequest asked = request(recognised);
        asked.rerecognitionConfirmed = refusal.rerecognitionConfirmed;
        asked.hasChildSessions = refusal.hasChildSessions;
        asked.fileUsageConfirmed = refusal.fileUsageConfirmed;
        room.start(asked);
        // Fatal, because constFirst() on an empty list is not allowed.
        ASSERT_EQ(workspace.banners.size(), 1);
        EXPECT_EQ(workspace.banners.constFirst().first, refusal.banner);
        EXPECT_FALSE(room.isRecognizing(recognised.id));
        EXPECT_TRUE(workspace.keptTasks.isEmpty());
        EXPECT_EQ(workspace.playbackStops, 0);
        EXPECT_TRUE(workspace.status.isEmpty());
    }
    // No refusal may mark the session as recognising even for a moment: beginning and ending again
    // would have counted two changes.
    EXPECT_EQ(changes, 0);

    // Signed out: the session recognises at once (playback stops), then the start ends with the
    // reason on that session and the session no longer recognises; its start task is gone.
    const VoxlaneSession fresh = showMediaSession(false);
    workspace.banners.clear();
    room.start(request(fresh));
    // No event loop has run since start(), so without an account the start begins and ends within
    // the call.
    EXPECT_EQ(changes, 2) << "began, then ended";
    EXPECT_FALSE(room.hasRecognitions());
    EXPECT_EQ(workspace.playbackStops, 1);
    // The handle is read from keptTasks because the finished start has already dropped its entry
    // from startTasks.
    ASSERT_EQ(workspace.keptTasks.size(), 1);
    EXPECT_TRUE(workspace.keptTasks.constFirst()->isFinished());
    EXPECT_TRUE(workspace.startTasks.isEmpty());
    ASSERT_EQ(workspace.banners.size(), 1);
    EXPECT_TRUE(workspace.banners.constFirst().first.contains(QStringLiteral("ログイン")))
        << workspace.banners.constFirst().first.toStdString();
    EXPECT_EQ(workspace.banners.constFirst().second, std::optional(fresh.id));
    EXPECT_EQ(workspace.status, QStringLiteral("ファイル認識を開始できませんでした"));

    // Signed in, but the token cannot be had: its reason, on the session whose start it was.
    account.accountID = QStringLiteral("user-demo");
    room.start(request(fresh));
    // With an account the start does not end at once: the session counts as recognising while its
    // token is awaited.
    EXPECT_TRUE(room.isRecognizing(fresh.id));
    ASSERT_EQ(account.waiting.size(), 1);
    // Takes the waiting callback out of the list and calls it with an error. The start ends inside
    // this call, so the next lines need no wait.
    account.waiting.takeFirst()(AccountFlowError::message(QStringLiteral("トークンを更新できません")));
    EXPECT_FALSE(room.isRecognizing(fresh.id));
    EXPECT_EQ(workspace.banners.constLast(),
              (std::pair<QString, std::optional<QUuid>>{QStringLiteral("トークンを更新できません"), fresh.id}));
    // The total of both starts: two changes from the signed-out one, two from this one.
    EXPECT_EQ(changes, 4);
}

TEST_F(MediaRecognitionRoomTest, AStopWhileTheStartWaitsCancelsItAndTheSessionEndsAsAStoppedRun)
{
    account.accountID = QStringLiteral("user-demo");
    // Stored in the workspace first and then replaced by the next line, so `other` is recognised
    // off screen while `session` is the one shown.
    const VoxlaneSession other = showMediaSession(false);
    const VoxlaneSession session = showMediaSession(false);
    room.stop(session.id); // not recognising: nothing to stop
    EXPECT_TRUE(workspace.status.isEmpty());

    room.start(request(other));
    room.start(request(session));
    // The callbacks wait in the order of the starts, `other` first and `session` last. The
    // takeLast() calls below depend on this.
    ASSERT_EQ(account.waiting.size(), 2);
    EXPECT_EQ(room.recognizingSessionIDs(), (QSet<QUuid>{other.id, session.id}));
    // Copied before the stop, because the entry is gone from startTasks once the start has ended.
    const TaskHandle start = workspace.startTask(session.id);
    ASSERT_TRUE(start);

    room.stop(session.id);
    EXPECT_EQ(workspace.recognitionText, QStringLiteral("ファイル認識を停止しています…"));
    EXPECT_EQ(workspace.status, QStringLiteral("ファイル認識を停止しています"));
    EXPECT_TRUE(start->isCancelled()) << "the start would otherwise reserve and run after the stop";
    // A stop concerns the named session alone; the handle of the other start must stay
    // uncancelled.
    EXPECT_FALSE(workspace.startTask(other.id)->isCancelled());

    // The token arrives: the cancelled start reserves nothing and ends as a stopped run, while
    // the other session's start goes on.
    account.waiting.takeLast()(AccountFlowResult<QString>(QStringLiteral("token")));
    EXPECT_TRUE(start->isFinished());
    EXPECT_FALSE(room.isRecognizing(session.id));
    EXPECT_TRUE(room.isRecognizing(other.id));
    EXPECT_EQ(workspace.recognitionText, QStringLiteral("再度「文字起こしを開始」を押せます"));
    // The status speaks for the whole window, so with another recognition going on it says so
    // instead of reporting the stop. The recognition text above belongs to the shown session.
    EXPECT_EQ(workspace.status, QStringLiteral("他のファイル認識を継続しています"));
    EXPECT_TRUE(workspace.banners.isEmpty());

    // The other start is stopped too: its end, not shown, changes no text of the shown session.
    workspace.recognitionText.clear();
    room.stop(other.id);
    account.waiting.takeLast()(AccountFlowResult<QString>(QStringLiteral("token")));
    EXPECT_FALSE(room.hasRecognitions());
    EXPECT_TRUE(workspace.startTasks.isEmpty());
    // This is the text stop() wrote. Had the end of the session off screen written its own text,
    // the one inviting a new start would stand here instead.
    EXPECT_EQ(workspace.recognitionText, QStringLiteral("ファイル認識を停止しています…"));
}

TEST_F(MediaRecognitionRoomTest, RecognisingSessionsAreSignalledOncePerChangeAndEachCompletionIsANewNotice)
{
    const QUuid first = QUuid::createUuid();
    room.markRecognizing(first);
    room.markRecognizing(first);
    room.endRecognizing(QUuid::createUuid()); // never recognised
    // One change for three calls: marking a session twice and ending one that was never marked
    // signal nothing.
    EXPECT_EQ(changes, 1);
    room.endRecognizing(first);
    room.endRecognizing(first);
    EXPECT_EQ(changes, 2);

    int notices = 0;
    QObject::connect(&room, &MediaRecognition::completionNoticeChanged, [&] { ++notices; });
    EXPECT_FALSE(room.completionNotice().has_value());
    room.announceCompletion(first);
    // Kept as a copy, because the next announcement replaces the notice held by the room.
    const MediaRecognitionCompletionNotice notice = *room.completionNotice();
    room.announceCompletion(first);
    // Two announcements for one session give two signals. A listener that compared session IDs
    // alone would take the second for the first, hence the new ID on each notice.
    EXPECT_EQ(notices, 2);
    EXPECT_EQ(room.completionNotice()->sessionID, first);
    EXPECT_NE(room.completionNotice()->id, notice.id) << "the same session's next completion is a new notice";
}

} // namespace media_recognition_room_test
} // namespace voxlane::test
