#include "TranscriptSaveWaits.h"
#include "WrittenSettings.h"
#include "ViewModelTestSupport.h"

#include "model/AtomicFile.h"
#include "model/LiveSessionSaveCoordinator.h"
#include "model/StoredJson.h"

#include <atomic>
#include <future>

namespace voxlane::test {
namespace {

class SessionsTest : public ViewModelTest
{
protected:
    MainViewModel &signedIn()
    {
        storeSignedInAccount();
        MainViewModel &model = launchAndRestore();
        EXPECT_TRUE(model.canModifySessions());
        return model;
    }

    QUuid createLiveSession(MainViewModel &model, const QString &name)
    {
        m_clock.shiftDate(std::chrono::seconds(1)); // each session its own creation time
        model.presentNewSessionSheet();
        model.newSessionForm().setName(name);
        model.createNewSession();
        EXPECT_TRUE(waitUntil([&] { return !model.newSessionForm().isPresented(); }));
        return model.activeSession() ? model.activeSession()->id : QUuid();
    }

    // A child session of `source` saved through the store, as the subtitle and translation flows do.
    VoxlaneSession saveSubtitleChild(const QUuid &sourceID, const QString &title)
    {
        VoxlaneSession child = makeStoredSession(title);
        child.sessionRole = VoxlaneSessionRole::subtitle;
        child.subtitleMetadata = SubtitleSessionMetadata{sourceID, sourceID};
        m_clock.shiftDate(std::chrono::seconds(1));
        EXPECT_TRUE(openStore()->save(child).ok());
        return child;
    }

    // Deletes through the view model and waits for the outcome; none when it was refused at once.
    static std::optional<bool> deleteAndWait(MainViewModel &model, const QUuid &id)
    {
        std::optional<bool> deleted;
        if (!model.deleteSession(id, [&deleted](bool outcome) { deleted = outcome; }))
            return std::nullopt;
        EXPECT_TRUE(waitUntil([&] { return deleted.has_value(); }));
        return deleted;
    }

    static bool deleteFamilyAndWait(MainViewModel &model, const QUuid &sourceID)
    {
        std::optional<bool> deleted;
        model.deleteArchivedSessionFamily(sourceID,
                                          [&deleted](const SessionChangeResult &outcome) { deleted = outcome.ok(); });
        EXPECT_TRUE(waitUntil([&] { return deleted.has_value(); }));
        return deleted.value_or(false);
    }

    static bool lists(const MainViewModel &model, const QUuid &id)
    {
        return std::any_of(model.sessionSummaries().cbegin(), model.sessionSummaries().cend(),
                           [&id](const SessionSummary &summary) { return summary.id == id; });
    }
};

// A session created while a picked one is still being opened is shown (it overtakes the pick)
// and stays the account's remembered one, although the pick's choice reaches the writer after the
// new session's (the writer, the store's owner, is held until both are asked for).
TEST_F(SessionsTest, ASessionCreatedWhileAPickIsOpenedIsTheOneRemembered)
{
    storeSignedInAccount();
    const VoxlaneSession picked = makeStoredSession(QStringLiteral("選んだ"));
    ASSERT_TRUE(openStore()->save(picked).ok());
    // The pick's read waits on its worker until released; so does the writer, below.
    struct Gate {
        std::promise<void> promise;
        std::shared_future<void> opened = promise.get_future().share();
        std::atomic<bool> reached{false};
        bool isOpen = false;
        void open()
        {
            if (!std::exchange(isOpen, true))
                promise.set_value();
        }
        ~Gate() { open(); }
    };
    auto read = std::make_shared<Gate>();
    auto writer = std::make_shared<Gate>();
    MainViewModelServices services = makeServices();
    services.store->setSessionReadObserver([read, id = picked.id](const QUuid &sessionID) {
        if (sessionID == id && !read->reached.exchange(true))
            read->opened.wait();
    });
    MainViewModel &model = launch(std::move(services));
    ASSERT_TRUE(waitUntil([&] { return model.canModifySessions() && model.activeSession().has_value(); }));
    model.transcriptPersistenceWriter().saveLater(
        QUuid::createUuid(),
        [writer](const std::optional<VoxlaneSession> &) {
            writer->reached = true;
            writer->opened.wait();
            return storeSuccess();
        },
        {});
    ASSERT_TRUE(waitUntil([&] { return writer->reached.load(); }));

    // The pick's read and the new session's save wait in the store's owner in that order; the
    // pick is read (and held) first, and its choice is handed over after the new session's save.
    model.selectSession(picked.id);
    model.presentNewSessionSheet();
    model.newSessionForm().setName(QStringLiteral("新しい会議"));
    model.createNewSession();
    ASSERT_TRUE(waitUntil([&] { return model.newSessionForm().isSavingSession(); }));
    writer->open();
    ASSERT_TRUE(waitUntil([&] { return read->reached.load(); }));
    read->open();
    ASSERT_TRUE(waitUntil([&] {
        return !model.newSessionForm().isPresented() && !model.isOpeningSession()
            && model.transcriptPersistenceWriter().isIdle();
    }));
    ASSERT_TRUE(model.activeSession().has_value());
    EXPECT_EQ(model.activeSession()->title, QStringLiteral("新しい会議"));
    const QUuid created = model.activeSession()->id;
    EXPECT_EQ(openStore()->currentSessionID(QStringLiteral("user-demo")), created);

    MainViewModel &again = launch();
    ASSERT_TRUE(again.activeSession().has_value());
    EXPECT_EQ(again.activeSession()->id, created);
}

TEST_F(SessionsTest, CreatesALiveSessionFromTheSheet)
{
    MainViewModel &model = signedIn();
    model.presentNewSessionSheet();
    EXPECT_TRUE(model.newSessionForm().isPresented());
    EXPECT_EQ(model.newSessionForm().type(), VoxlaneSessionType::live);
    EXPECT_EQ(model.newSessionForm().name().size(), 16) << "yyyy-MM-dd HH:mm";

    model.newSessionForm().setName(QStringLiteral("  週次ミーティング \n"));
    m_clock.shiftDate(std::chrono::minutes(1));
    const QList<SessionSummary> listedBefore = model.sessionSummaries();
    model.createNewSession();
    // The call returns before the source lists are read again (off the GUI thread); the session
    // comes with them. A second press meanwhile (the sheet is still up) makes no second session.
    EXPECT_TRUE(model.newSessionForm().isPresented());
    EXPECT_EQ(model.sessionSummaries().size(), listedBefore.size());
    model.createNewSession();
    ASSERT_TRUE(waitUntil([&] { return !model.newSessionForm().isPresented(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(model.sessionSummaries().size(), listedBefore.size() + 1);

    ASSERT_TRUE(model.activeSession().has_value());
    const VoxlaneSession created = *model.activeSession();
    EXPECT_EQ(created.title, QStringLiteral("週次ミーティング"));
    EXPECT_EQ(created.state, VoxlaneSessionState::ready);
    EXPECT_EQ(created.inputs.size(), 2);
    EXPECT_FALSE(model.newSessionForm().isPresented());
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("新しいセッションを作成しました"));
    EXPECT_TRUE(sessionFileExists(created.id));
    EXPECT_EQ(model.sessionSummaries().first().id, created.id) << "newest first";
    auto stored = openStore()->loadSession(created.id);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value(), created);
}

TEST_F(SessionsTest, BlankNameCreatesNothing)
{
    MainViewModel &model = signedIn();
    const int before = model.sessionSummaries().size();
    const QString status = model.statusLine().text();
    model.presentNewSessionSheet();
    model.newSessionForm().setName(QStringLiteral(" \n\t "));
    model.createNewSession();
    EXPECT_EQ(model.sessionSummaries().size(), before);
    EXPECT_EQ(model.statusLine().text(), status);
    EXPECT_TRUE(model.newSessionForm().isPresented());
}

TEST_F(SessionsTest, CreatesAMediaSessionNamedAfterTheFile)
{
    MainViewModel &model = signedIn();
    model.presentNewSessionSheet();
    model.newSessionForm().setName(QStringLiteral("取材"));
    model.newSessionForm().setType(VoxlaneSessionType::media);

    // Without a file: a banner, the sheet stays.
    model.createNewSession();
    ASSERT_TRUE(model.currentSessionBanner().has_value());
    EXPECT_EQ(model.currentSessionBanner()->message, QStringLiteral("動画または音声ファイルを選択してください。"));
    EXPECT_TRUE(model.newSessionForm().isPresented());

    model.newSessionForm().setMediaFileURL(QUrl::fromLocalFile(QStringLiteral("/tmp/Interview 1.final.mov")));
    // The import of the missing file starts once the session is stored and may fail before this
    // test looks again, so the state it is shown with first is taken as it is shown.
    std::optional<VoxlaneSessionState> shownFirst;
    QObject::connect(&model, &MainViewModel::activeSessionChanged, &model, [&] {
        if (!shownFirst && model.activeSession() && model.activeSession()->sessionType == VoxlaneSessionType::media)
            shownFirst = model.activeSession()->state;
    });
    model.createNewSession();
    ASSERT_TRUE(waitUntil([&] { return !model.newSessionForm().isPresented(); }));
    ASSERT_TRUE(model.activeSession().has_value());
    const VoxlaneSession created = *model.activeSession();
    EXPECT_EQ(created.sessionType, VoxlaneSessionType::media);
    EXPECT_EQ(shownFirst, VoxlaneSessionState::importing);
    ASSERT_EQ(created.inputs.size(), 1);
    EXPECT_EQ(created.inputs[0].label, QStringLiteral("Interview 1.final"));
    EXPECT_EQ(created.inputs[0].colorHex, QStringLiteral("8B5CF6"));
    EXPECT_FALSE(model.newSessionForm().mediaFileURL().has_value());
    EXPECT_TRUE(sessionFileExists(created.id));
    EXPECT_TRUE(lists(model, created.id));
}

TEST_F(SessionsTest, OpensAStoredSessionAndClosesItsInterruptedWork)
{
    MainViewModel &model = signedIn();
    VoxlaneSession interrupted = makeStoredSession(QStringLiteral("途中"));
    interrupted.state = VoxlaneSessionState::recognizing;
    ASSERT_TRUE(openStore()->save(interrupted).ok());
    reloadSessionListAndWait(model);

    selectSessionAndWait(model, interrupted.id);
    ASSERT_TRUE(model.activeSession().has_value());
    EXPECT_EQ(model.activeSession()->id, interrupted.id);
    EXPECT_EQ(model.activeSession()->state, VoxlaneSessionState::ready);
    EXPECT_EQ(model.selectedSessionID(), interrupted.id);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("保存済みセッションを表示しています"));
    EXPECT_EQ(openStore()->loadSession(interrupted.id).value().state, VoxlaneSessionState::ready);
    // A live session with no inputs shows the two default ones; the file keeps none.
    ASSERT_EQ(model.sessionInputs().inputs().size(), 2);
    EXPECT_EQ(model.sessionInputs().inputs()[1].label, QStringLiteral("アプリ"));
    EXPECT_TRUE(openStore()->loadSession(interrupted.id).value().inputs.isEmpty());
    EXPECT_EQ(openStore()->currentSessionID(QStringLiteral("user-demo")), interrupted.id);
}

// Whether a session opened from the list is in display order is found where it is read: whether
// its file is shown as read or written anew on opening (interrupted work closed), and however often
// the sessions are switched, the shown order is that of the shown utterances.
TEST_F(SessionsTest, OpenedSessionsShowTheirUtterancesInDisplayOrder)
{
    MainViewModel &model = signedIn();
    const QDateTime started = clock().now();
    const auto utterance = [&](qint64 start, const QString &text) {
        TranscriptItem item;
        item.id = QUuid::createUuid();
        item.inputID = uuid(900);
        item.recognitionStartedAt = started;
        item.createdAt = started;
        item.startMilliseconds = start;
        item.endMilliseconds = start + 500;
        item.text = text;
        return item;
    };
    // Stored out of display order (a slower input's result written after later ones).
    VoxlaneSession asRead = makeStoredSession(QStringLiteral("読んだまま"));
    asRead.transcripts = {utterance(1000, QStringLiteral("一")), utterance(3000, QStringLiteral("三")),
                          utterance(2000, QStringLiteral("二"))};
    VoxlaneSession writtenAnew = makeStoredSession(QStringLiteral("閉じて書き直す"));
    writtenAnew.state = VoxlaneSessionState::recognizing;
    writtenAnew.transcripts = {utterance(5000, QStringLiteral("五")), utterance(4000, QStringLiteral("四"))};
    VoxlaneSession inOrder = makeStoredSession(QStringLiteral("順どおり"));
    inOrder.transcripts = {utterance(100, QStringLiteral("甲")), utterance(200, QStringLiteral("乙"))};
    for (const VoxlaneSession *session : {&asRead, &writtenAnew, &inOrder})
        ASSERT_TRUE(openStore()->save(*session).ok());
    reloadSessionListAndWait(model);

    const auto texts = [](const QList<TranscriptItem> &items) {
        QStringList shown;
        for (const TranscriptItem &item : items)
            shown.append(item.text);
        return shown.join(QString());
    };
    const struct {
        const VoxlaneSession *session;
        QString expected;
    } openings[] = {
        {&asRead, QStringLiteral("一二三")}, {&writtenAnew, QStringLiteral("四五")}, {&inOrder, QStringLiteral("甲乙")},
        {&asRead, QStringLiteral("一二三")}, {&writtenAnew, QStringLiteral("四五")}, {&asRead, QStringLiteral("一二三")},
        {&inOrder, QStringLiteral("甲乙")},
    };
    for (const auto &opening : openings) {
        selectSessionAndWait(model, opening.session->id);
        ASSERT_EQ(model.selectedSessionID(), opening.session->id) << qPrintable(opening.session->title);
        EXPECT_EQ(texts(model.sortedTranscripts()), opening.expected) << qPrintable(opening.session->title);
    }
    EXPECT_EQ(openStore()->loadSession(writtenAnew.id).value().state, VoxlaneSessionState::ready);
}

TEST_F(SessionsTest, OpeningAnotherAccountsSessionLeavesTheShownOne)
{
    MainViewModel &model = signedIn();
    const QUuid shown = *model.selectedSessionID();
    auto otherStore = openStore(QStringLiteral("user-other"));
    VoxlaneSession foreign = makeStoredSession(QStringLiteral("他人"), QStringLiteral("user-other"));
    ASSERT_TRUE(otherStore->save(foreign).ok());
    const quint64 revision = model.mcpBridge().contentRevision();

    selectSessionAndWait(model, foreign.id);
    EXPECT_EQ(model.selectedSessionID(), shown);
    EXPECT_EQ(model.mcpBridge().contentRevision(), revision);
    ASSERT_TRUE(model.currentSessionBanner().has_value());
    EXPECT_EQ(model.currentSessionBanner()->message, QStringLiteral("このアカウントではセッションにアクセスできません。"));
}

TEST_F(SessionsTest, RenamesAndReportsOnDiskAndInTheList)
{
    MainViewModel &model = signedIn();
    const QUuid id = createLiveSession(model, QStringLiteral("旧名"));
    const quint64 caption = model.captionOutput().revision();

    m_clock.shiftDate(std::chrono::minutes(5));
    model.renameSession(id, QStringLiteral(" 新名 "));
    ASSERT_TRUE(waitUntil([&] { return model.statusLine().text() == QStringLiteral("セッション名を変更しました"); }));
    EXPECT_EQ(model.activeSession()->title, QStringLiteral("新名"));
    EXPECT_EQ(model.activeSession()->updatedAt, m_clock.now());
    EXPECT_EQ(openStore()->loadSession(id).value().title, QStringLiteral("新名"));
    EXPECT_TRUE(waitUntil([&] { return model.sessionSummaries().first().title == QStringLiteral("新名"); }));
    EXPECT_EQ(model.captionOutput().revision(), caption + 1);

    // The same title again: nothing saved, no message.
    model.statusLine().set(QStringLiteral("別の表示"), ApplicationStatusKind::result);
    m_clock.shiftDate(std::chrono::minutes(5));
    model.renameSession(id, QStringLiteral("新名\n"));
    waitUntilWriterIdle(model.transcriptPersistenceWriter());
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("別の表示"));
    EXPECT_NE(openStore()->loadSession(id).value().updatedAt, m_clock.now());

    model.renameSession(id, QStringLiteral("  "));
    ASSERT_TRUE(model.currentSessionBanner().has_value());
    EXPECT_EQ(model.currentSessionBanner()->message, QStringLiteral("セッション名を入力してください。"));
}

TEST_F(SessionsTest, DeletesChildrenBeforeTheirParent)
{
    MainViewModel &model = signedIn();
    const QUuid parent = createLiveSession(model, QStringLiteral("親"));
    const VoxlaneSession child = saveSubtitleChild(parent, QStringLiteral("親（字幕用）"));
    // The sidebar lists the child (no list read before it still under way).
    ASSERT_TRUE(waitUntil([&] { return !model.isReloadingSessionSummaries(); }));
    reloadSessionListAndWait(model);

    // Refused at once: the sidebar lists a child.
    EXPECT_FALSE(model.deleteSession(parent));
    ASSERT_TRUE(model.currentSessionBanner().has_value());
    EXPECT_EQ(model.currentSessionBanner()->message,
              QStringLiteral("子セッションがあるため元のセッションを削除できません。先に子セッションを削除してください。"));
    EXPECT_TRUE(sessionFileExists(parent));

    EXPECT_EQ(deleteAndWait(model, child.id), true);
    EXPECT_FALSE(sessionFileExists(child.id));
    EXPECT_FALSE(lists(model, child.id));
    EXPECT_EQ(model.selectedSessionID(), parent) << "deleting another session keeps the shown one";
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("セッションを削除しました"));

    // Deleting the shown session takes it off the screen at once and shows another one of the
    // account once it is gone, read off the window's thread.
    std::optional<bool> deleted;
    EXPECT_TRUE(model.deleteSession(parent, [&deleted](bool outcome) { deleted = outcome; }));
    EXPECT_FALSE(model.activeSession().has_value());
    EXPECT_FALSE(model.deleteSession(parent)) << "a deletion on its way is not asked twice";
    ASSERT_TRUE(waitUntil([&] { return deleted.has_value(); }));
    EXPECT_TRUE(*deleted);
    EXPECT_FALSE(sessionFileExists(parent));
    EXPECT_FALSE(lists(model, parent));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("セッションを削除しました"));
    ASSERT_TRUE(waitUntil([&] { return model.activeSession().has_value(); }));
    EXPECT_NE(model.activeSession()->id, parent);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("セッションを削除しました"));
}

TEST_F(SessionsTest, ASourceWhoseChildIsNotListedYetComesBackWithTheReason)
{
    MainViewModel &model = signedIn();
    const QUuid parent = createLiveSession(model, QStringLiteral("親"));
    // Stored behind the view model's back once its list is read: the sidebar does not list the
    // child, the store knows it.
    ASSERT_TRUE(waitUntil([&] { return !model.isReloadingSessionSummaries(); }));
    const VoxlaneSession child = saveSubtitleChild(parent, QStringLiteral("親（字幕用）"));
    ASSERT_FALSE(lists(model, child.id));

    EXPECT_EQ(deleteAndWait(model, parent), false);
    EXPECT_TRUE(sessionFileExists(parent));
    ASSERT_TRUE(waitUntil([&] { return model.activeSession() && model.activeSession()->id == parent; }));
    EXPECT_TRUE(lists(model, parent));
    ASSERT_TRUE(model.currentSessionBanner().has_value());
    EXPECT_EQ(model.currentSessionBanner()->message,
              QStringLiteral("子セッションがあるため元のセッションを削除できません。先に子セッションを削除してください。"));
}

TEST_F(SessionsTest, DeletingAMediaSessionForgetsItsPlaybackPosition)
{
    MainViewModel &model = signedIn();
    const QUuid id = createLiveSession(model, QStringLiteral("消す"));
    const QString key = formatStoredUuid(id);
    {
        QSettings settings;
        settings.setValue(QStringLiteral("voxlane.mediaPlaybackPositions.v1"), QVariantMap{{key, 5000}});
    }
    // The positions are read at launch.
    MainViewModel &relaunched = launchAndRestore();
    ASSERT_TRUE(relaunched.playback().rememberedMediaPlaybackPositions().contains(id));
    EXPECT_EQ(deleteAndWait(relaunched, id), true);
    EXPECT_FALSE(relaunched.playback().rememberedMediaPlaybackPositions().contains(id));
    EXPECT_TRUE(writtenSetting(QStringLiteral("voxlane.mediaPlaybackPositions.v1")).toMap().isEmpty());
}

TEST_F(SessionsTest, BulkDeleteOfAnArchivedFamily)
{
    MainViewModel &model = signedIn();
    const QUuid keep = *model.selectedSessionID();
    const QUuid parent = createLiveSession(model, QStringLiteral("親"));
    const VoxlaneSession first = saveSubtitleChild(parent, QStringLiteral("子1"));
    const VoxlaneSession second = saveSubtitleChild(parent, QStringLiteral("子2"));
    selectSessionAndWait(model, keep);
    ASSERT_TRUE(openStore()->setArchived(parent, true).ok());
    reloadSessionListAndWait(model);
    EXPECT_EQ(model.archivedSessions().size(), 3);
    EXPECT_TRUE(model.canModifySessionFamily(parent));
    EXPECT_FALSE(model.canModifySessionFamily(first.id)) << "only a source has a family";

    // A child is refused by the store's family rule.
    EXPECT_FALSE(deleteFamilyAndWait(model, first.id));

    EXPECT_TRUE(deleteFamilyAndWait(model, parent));
    for (const QUuid &id : {parent, first.id, second.id})
        EXPECT_FALSE(sessionFileExists(id));
    EXPECT_TRUE(model.archivedSessions().isEmpty());
    EXPECT_EQ(model.selectedSessionID(), keep);
    EXPECT_TRUE(sessionFileExists(keep));
}

TEST_F(SessionsTest, BannersStayWithTheirSession)
{
    MainViewModel &model = signedIn();
    const QUuid first = *model.selectedSessionID();
    model.setErrorBannerOnSelectedSession(QStringLiteral("最初の問題"));
    const QUuid second = createLiveSession(model, QStringLiteral("二つ目"));
    EXPECT_FALSE(model.currentSessionBanner().has_value());

    // A blank message leaves the banner as it was; clearing removes only error banners.
    model.setErrorBannerOnSelectedSession(QStringLiteral("二つ目の問題"));
    model.setErrorBannerOnSelectedSession(QStringLiteral("  "));
    EXPECT_EQ(model.currentSessionBanner()->message, QStringLiteral("二つ目の問題"));
    model.sessionBanners().removeIf(model.selectedSessionID(), SessionBanner::Kind::error);
    EXPECT_FALSE(model.currentSessionBanner().has_value());

    selectSessionAndWait(model, first);
    ASSERT_TRUE(model.currentSessionBanner().has_value());
    EXPECT_EQ(model.currentSessionBanner()->message, QStringLiteral("最初の問題"));
    EXPECT_FALSE(model.sessionBanners().all().contains(second));
}

TEST_F(SessionsTest, BackgroundSaveFailureIsShownOnItsOwnSession)
{
    MainViewModel &model = signedIn();
    const QUuid running = createLiveSession(model, QStringLiteral("認識中"));
    const QUuid looking = createLiveSession(model, QStringLiteral("閲覧中"));
    ASSERT_EQ(model.selectedSessionID(), looking);

    // A save the store refuses: the session now names another owner.
    VoxlaneSession refused = openStore()->loadSession(running).value();
    refused.ownerAccountID = QStringLiteral("user-other");
    model.liveSessionSaveCoordinator().enqueue(refused);
    // The coordinator arms its wait on its own thread, after the hand-over; other timers may come
    // due sooner, so wait for the save's own before moving the clock.
    ASSERT_TRUE(waitUntil([&] { return m_clock.hasTimerDueIn(LiveSessionSaveCoordinator::saveDelay); }));
    m_clock.advance(LiveSessionSaveCoordinator::saveDelay);

    ASSERT_TRUE(waitUntil([&] { return model.sessionBanners().all().contains(running); }));
    EXPECT_TRUE(model.sessionBanners().all().value(running).message.startsWith(
        QStringLiteral("認識結果を保存できません: ")));
    EXPECT_FALSE(model.currentSessionBanner().has_value()) << "not on the session being looked at";
}

TEST_F(SessionsTest, SavesOfADeletedSessionAreDropped)
{
    MainViewModel &model = signedIn();
    const QUuid doomed = createLiveSession(model, QStringLiteral("削除予定"));
    const QUuid other = createLiveSession(model, QStringLiteral("残る"));
    VoxlaneSession latest = openStore()->loadSession(doomed).value();
    latest.title = QStringLiteral("保存待ち");
    // Whether this save still waits or has been written, the deletion wins.
    model.liveSessionSaveCoordinator().enqueue(latest);
    ASSERT_EQ(deleteAndWait(model, doomed), true);
    // A save handed over after the deletion is refused by the store and must not be reported.
    model.liveSessionSaveCoordinator().enqueue(latest);

    // The coordinator's wait runs out; once a later call on its thread returns, the save has been
    // tried and its report (if any) is queued here.
    // The coordinator arms its wait on its own thread, after the hand-over; other timers may come
    // due sooner, so wait for the save's own before moving the clock.
    ASSERT_TRUE(waitUntil([&] { return m_clock.hasTimerDueIn(LiveSessionSaveCoordinator::saveDelay); }));
    m_clock.advance(LiveSessionSaveCoordinator::saveDelay);
    model.liveSessionSaveCoordinator().flush(QUuid::createUuid());
    processPendingEvents();
    EXPECT_FALSE(sessionFileExists(doomed));
    EXPECT_FALSE(model.sessionBanners().all().contains(doomed));
    EXPECT_FALSE(model.sessionBanners().all().contains(other));
    EXPECT_FALSE(model.currentSessionBanner().has_value());
}

} // namespace
} // namespace voxlane::test

namespace voxlane::test {
namespace {

TEST_F(SessionsTest, UpsertedSummariesFollowSavedSessions)
{
    MainViewModel &model = signedIn();
    const QUuid newest = createLiveSession(model, QStringLiteral("新しい"));

    // A session saved elsewhere with an older date goes to its date position, not to the end.
    VoxlaneSession older = makeStoredSession(QStringLiteral("古い"));
    older.createdAt = m_clock.now().addDays(-2);
    TranscriptItem late;
    late.id = QUuid::createUuid();
    late.recognitionStartedAt = m_clock.now();
    late.startMilliseconds = 9000;
    late.endMilliseconds = 9500;
    late.createdAt = m_clock.now();
    TranscriptItem early = late;
    early.id = QUuid::createUuid();
    early.startMilliseconds = 1000;
    early.endMilliseconds = 1500;
    older.transcripts = {late, early};
    ASSERT_TRUE(openStore()->save(older).ok());
    model.upsertSessionSummary(older);
    ASSERT_EQ(model.sessionSummaries().size(), 3);
    EXPECT_EQ(model.sessionSummaries().first().id, newest);
    const SessionSummary &row = model.sessionSummaries().last();
    EXPECT_EQ(row.id, older.id);
    EXPECT_EQ(row.transcriptCount, 2);
    EXPECT_EQ(row.latestTranscriptMilliseconds, 9000);
    EXPECT_EQ(row.latestTranscriptAt, m_clock.now().addMSecs(9000));

    // Replaced in place when saved again.
    older.title = QStringLiteral("古い（改）");
    model.upsertSessionSummary(older);
    EXPECT_EQ(model.sessionSummaries().size(), 3);
    EXPECT_EQ(model.sessionSummaries().last().title, QStringLiteral("古い（改）"));

    // Another account's session and an archived one are left out.
    model.upsertSessionSummary(makeStoredSession(QStringLiteral("他人"), QStringLiteral("user-other")));
    ASSERT_TRUE(openStore()->setArchived(older.id, true).ok());
    reloadSessionListAndWait(model);
    const QList<SessionSummary> before = model.sessionSummaries();
    older.title = QStringLiteral("古い（保管）");
    model.upsertSessionSummary(older);
    EXPECT_EQ(model.sessionSummaries(), before);
    ASSERT_EQ(model.archivedSessions().size(), 1);
    EXPECT_EQ(model.archivedSessions().first().title, QStringLiteral("古い")) << "as stored";
}

} // namespace
} // namespace voxlane::test

namespace voxlane::test {
namespace {

TEST_F(SessionsTest, ChildOfAMediaSessionShowsTheWaveformOfItsAudioOwner)
{
    MainViewModel &model = signedIn();
    VoxlaneSession source = makeStoredSession(QStringLiteral("取材"), QStringLiteral("user-demo"), VoxlaneSessionType::media);
    AudioRecording recording;
    recording.id = QUuid::createUuid();
    recording.inputID = QUuid::createUuid();
    recording.relativePath = QStringLiteral("audio/media.wav");
    recording.waveformRelativePath = QStringLiteral("audio/media.waveform");
    recording.waveformSampleCount = 3;
    recording.durationMilliseconds = 300;
    recording.role = QStringLiteral("importedMediaAudio");
    recording.recognitionStartedAt = m_clock.now();
    source.recordings = {recording};
    const auto savedSource = openStore()->save(source);
    ASSERT_TRUE(savedSource.ok()) << savedSource.error().errorDescription().toStdString();
    const QString audioFolder = sessionsFolder() + QLatin1Char('/') + formatStoredUuid(source.id) + QStringLiteral("/audio");
    ASSERT_TRUE(QDir().mkpath(audioFolder));
    ASSERT_TRUE(writeFileAtomically(audioFolder + QStringLiteral("/media.waveform"), QByteArray("\x00\xff\x33", 3)));

    VoxlaneSession child = makeStoredSession(QStringLiteral("取材（字幕用）"), QStringLiteral("user-demo"), VoxlaneSessionType::media);
    child.sessionRole = VoxlaneSessionRole::subtitle;
    child.subtitleMetadata = SubtitleSessionMetadata{source.id, source.id};
    child.recordings = source.recordings;
    ASSERT_TRUE(openStore()->save(child).ok());

    selectSessionAndWait(model, child.id);
    ASSERT_EQ(model.selectedSessionID(), child.id);
    EXPECT_TRUE(waitUntil([&] { return model.sessionWaveforms().mediaWaveform() == QList<double>{0.0, 1.0, 0.2}; }));
    EXPECT_TRUE(model.sessionWaveforms().liveChannels().isEmpty());
    EXPECT_EQ(model.sessionInputs().inputs(), child.inputs) << "a media session's inputs as stored";
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("内容を確認して「文字起こしを開始」を押してください"));
}

} // namespace
} // namespace voxlane::test
