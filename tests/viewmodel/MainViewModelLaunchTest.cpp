/*
 * Launches the view model against prepared data folders and a scripted backend, then checks what
 * it shows, stores and requests. Tests first write the state an earlier run could have left: an
 * account, session files, settings or caches. They then build the model with construct, launch or
 * launchAndRestore and read the outcome from the model, from a newly opened store or from the
 * settings. The launch's sign-in overwrites the status line when it finishes, so tests that check
 * the line right after launch script a held token refresh beforehand and release it later.
 */
#include "ViewModelTestSupport.h"
#include "WrittenSettings.h"
#include "FileRemovalWatch.h"

#include "backend/TranslationLanguageCache.h"
#include "dictionary/UserDictionaryStore.h"
#include "model/AtomicFile.h"
#include "model/StoredJson.h"

#include <QJsonArray>

#include <atomic>
#include <future>

namespace voxlane::test {
namespace {

class LaunchTest : public ViewModelTest
{
protected:
    // The launch's sign-in reports itself once the backend answers its token refresh, which may
    // come before or after the first session is shown: held until the test has read what the
    // launch showed, then let go.
    void holdTheLaunchRefresh()
    {
        // Must be scripted before the model is built, because the launch sends the refresh by
        // itself. The hold name has to equal the one passed to release below, or the request stays
        // unanswered and every wait for the end of the restore fails.
        backend().script({{"method", "POST"}, {"path", "/auth/refresh"}, {"hold", "launch-refresh"}, {"times", 1}});
    }
    void releaseTheLaunchRefresh() { backend().release(QStringLiteral("launch-refresh")); }
};

TEST_F(LaunchTest, FirstLaunchWithEmptyDataShowsNoSession)
{
    // Built with construct and checked without waiting: any wait before the next checks would let
    // the launch tasks run and change what they see, such as the language fetch still being under
    // way.
    MainViewModel &model = construct(makeServices());

    // As construction leaves it, before the launch tasks run.
    EXPECT_EQ(model.account().serviceConfiguration(), VoxlaneServiceConfiguration::builtIn());
    QStringList codes;
    for (const TranslationLanguage &language : model.translation().translationLanguages())
        codes.append(language.code);
    EXPECT_EQ(codes, (QStringList{"ja", "en", "zh", "ko"})) << "without a cache, the built-in languages";
    EXPECT_TRUE(model.translation().isTranslationLanguageLoading()) << "and a fetch";

    ASSERT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
    // The restore is over, yet the line still says a session is being prepared and its kind is
    // still processing: with no account there is no session to announce.
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("セッションを準備中"));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::processing);
    EXPECT_FALSE(model.activeSession().has_value());
    EXPECT_FALSE(model.selectedSessionID().has_value());
    EXPECT_TRUE(model.sessionSummaries().isEmpty());
    EXPECT_FALSE(model.account().isAuthenticated());
    EXPECT_FALSE(model.mcpBridge().isEnabled());
    EXPECT_FALSE(model.mcpBridge().allowsControl());
    EXPECT_TRUE(model.wordDictionaries().selectedLingleDictionaryAccountIDs().isEmpty());
    EXPECT_EQ(model.mcpBridge().contentRevision(), 0u);
    // The restore has already ended here, so a running restore is not what blocks changes. The
    // signed-in launch in the next test ends with the same call returning true.
    EXPECT_FALSE(model.canModifySessions());
    // Two default inputs until a session is shown.
    ASSERT_EQ(model.sessionInputs().inputs().size(), 2);
    EXPECT_EQ(model.sessionInputs().inputs()[0].label, QStringLiteral("マイク"));
    EXPECT_FALSE(QFile::exists(snapshotPath()));
    // No refresh token: no sign-in request.
    EXPECT_TRUE(backend().requests(QStringLiteral("/auth/refresh")).isEmpty());
}

TEST_F(LaunchTest, StoredAccountSignsInAndShowsANewDefaultSession)
{
    storeSignedInAccount();
    holdTheLaunchRefresh();
    MainViewModel &model = launch();

    // Offline restore during construction: signed in, the account's default session shown.
    EXPECT_TRUE(model.account().isAuthenticated());
    EXPECT_TRUE(model.account().isRestoringAuthentication());
    EXPECT_EQ(model.account().currentAccountID(), QStringLiteral("user-demo"));
    EXPECT_EQ(model.account().accountEmail(), QStringLiteral("demo@example.com"));
    ASSERT_TRUE(model.activeSession().has_value());
    EXPECT_EQ(model.activeSession()->title, QStringLiteral("デフォルト"));
    EXPECT_EQ(model.activeSession()->ownerAccountID, QStringLiteral("user-demo"));
    EXPECT_EQ(model.selectedSessionID(), model.activeSession()->id);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("デフォルトセッションを表示しています"));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::result);
    // A lower bound, because the test fixes only that showing a session raises the revision above
    // the 0 of an empty launch, not how many updates the launch makes.
    EXPECT_GE(model.mcpBridge().contentRevision(), 1u);
    EXPECT_FALSE(model.canModifySessions()) << "not while the sign-in restore runs";

    // The restore refreshes the token with the backend.
    releaseTheLaunchRefresh();
    ASSERT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
    EXPECT_TRUE(model.account().isAuthenticated());
    EXPECT_FALSE(model.account().isAuthenticationOffline());
    EXPECT_TRUE(model.canModifySessions());
    // One launch sends one refresh. A count of 2 would mean that the offline restore and the later
    // sign-in each asked the backend.
    EXPECT_EQ(backend().requests(QStringLiteral("/auth/refresh")).size(), 1);

    // On disk, owned by the account, and listed.
    const QUuid defaultID = model.activeSession()->id;
    EXPECT_TRUE(sessionFileExists(defaultID));
    // A second store over the same folder reads what reached the disk, so the checks below do not
    // rely on the model's memory.
    auto store = openStore();
    const auto stored = store->loadSession(defaultID);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value().title, QStringLiteral("デフォルト"));
    EXPECT_EQ(stored.value().sessionType, VoxlaneSessionType::live);
    EXPECT_EQ(titlesOf(model.sessionSummaries()), QStringList{QStringLiteral("デフォルト")});
    // The current session is remembered per account, and this entry is what lets a later launch
    // reopen the session instead of creating another default one.
    EXPECT_EQ(store->currentSessionID(QStringLiteral("user-demo")), defaultID);
}

TEST_F(LaunchTest, RemembersTheLastSessionAcrossLaunches)
{
    storeSignedInAccount();
    auto store = openStore();
    VoxlaneSession older = makeStoredSession(QStringLiteral("会議"));
    ASSERT_TRUE(store->save(older).ok());
    // Gives the second session a later date than the first. The remembered one is deliberately the
    // older, so a launch that simply opened the newest session would fail here.
    m_clock.shiftDate(std::chrono::minutes(1));
    VoxlaneSession newer = makeStoredSession(QStringLiteral("講演"));
    ASSERT_TRUE(store->save(newer).ok());
    ASSERT_TRUE(store->setCurrentSessionID(older.id, QStringLiteral("user-demo")).ok());
    // Closes the setup store before the launch opens the same folder.
    store.reset();

    holdTheLaunchRefresh();
    MainViewModel &model = launch();
    ASSERT_TRUE(model.activeSession().has_value());
    EXPECT_EQ(model.activeSession()->id, older.id);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("保存済みセッションを表示しています"));
    // The sign-in restore then reports the sign-in and keeps the shown session.
    releaseTheLaunchRefresh();
    ASSERT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ログインしました"));
    EXPECT_EQ(model.activeSession()->id, older.id);
    // The list runs newest first: 講演 was made a minute after 会議 and so comes before it, although
    // 会議 is the session shown.
    EXPECT_EQ(titlesOf(model.sessionSummaries()), (QStringList{QStringLiteral("講演"), QStringLiteral("会議")}));
}

// The user picks another session in the sidebar while the launch still reads the remembered one
// (a day-long meeting takes seconds; here its read is held until after the click): the pick is
// shown, and the next launch opens the session the user left shown, not the one the launch was
// reading.
TEST_F(LaunchTest, ASessionPickedWhileTheRememberedOneIsReadIsTheOneTheNextLaunchOpens)
{
    storeSignedInAccount();
    const VoxlaneSession remembered = makeStoredSession(QStringLiteral("終日の会議"));
    m_clock.shiftDate(std::chrono::minutes(1));
    const VoxlaneSession picked = makeStoredSession(QStringLiteral("打ち合わせ"));
    {
        auto store = openStore();
        ASSERT_TRUE(store->save(remembered).ok());
        ASSERT_TRUE(store->save(picked).ok());
        ASSERT_TRUE(store->setCurrentSessionID(remembered.id, QStringLiteral("user-demo")).ok());
    }

    // The first read of the remembered session waits on its thread until released (at the latest
    // when the test ends, so that the view model's worker can be joined).
    struct Hold {
        std::promise<void> promise;
        std::shared_future<void> released = promise.get_future().share();
        // Atomic because the thread that reads the session sets it while the test thread polls it.
        std::atomic<bool> reached{false};
        bool isReleased = false;
        void release()
        {
            // A second release does nothing. Without the exchange, the destructor after an
            // explicit release would call set_value again, which throws std::future_error.
            if (!std::exchange(isReleased, true))
                promise.set_value();
        }
        ~Hold() { release(); }
    };
    auto hold = std::make_shared<Hold>();
    MainViewModelServices services = makeServices();
    // Replaces the store that makeServices supplied. The observer has to be attached before the
    // services are moved into the model, which owns the store from then on.
    services.store = std::make_unique<SessionStore>(sessionsFolder(), dataFolder() + QStringLiteral("/SessionsV3"), true,
                                                    clock(), SessionStoreMaintenance::deferred);
    services.store->setSessionReadObserver([hold, id = remembered.id](const QUuid &read) {
        // The ID is compared first, so reading another session does not use up the flag. The
        // exchange then lets just the first read of the remembered session block; later reads of
        // it pass straight through.
        if (read == id && !hold->reached.exchange(true))
            hold->released.wait();
    });
    // Uses construct because the first session cannot appear while its read is held, whereas other
    // tests expect a shown session as soon as launch returns.
    MainViewModel &model = construct(std::move(services));
    const auto isListed = [&](const QUuid &id) {
        return std::any_of(model.sessionSummaries().cbegin(), model.sessionSummaries().cend(),
                           [&](const SessionSummary &row) { return row.id == id; });
    };
    // All three are needed before the click: the held read has really begun, sessions may be
    // modified, and the row to be clicked is in the list.
    ASSERT_TRUE(waitUntil([&] { return hold->reached && model.canModifySessions() && isListed(picked.id); }));
    ASSERT_TRUE(model.launchOpening().isOpeningFirstSession());

    // The sidebar's click while the remembered session is still being read: the store's owner
    // reads the pick after the held read, whose answer is then dropped.
    model.selectSession(picked.id);
    EXPECT_TRUE(model.isOpeningSession());
    // Released only after the click. Released earlier, the launch could finish showing the
    // remembered session first, and the two openings would no longer overlap.
    hold->release();
    // Also waits for the persistence writer, since the next check reads the remembered ID from
    // disk through a separate store.
    ASSERT_TRUE(waitUntil([&] {
        return !model.isOpeningSession() && !model.launchOpening().isOpeningFirstSession()
            && model.transcriptPersistenceWriter().isIdle();
    }));
    ASSERT_TRUE(model.activeSession().has_value());
    EXPECT_EQ(model.activeSession()->id, picked.id);
    EXPECT_EQ(openStore()->currentSessionID(QStringLiteral("user-demo")), picked.id);

    MainViewModel &again = launch();
    ASSERT_TRUE(again.activeSession().has_value());
    EXPECT_EQ(again.activeSession()->id, picked.id);
}

TEST_F(LaunchTest, SessionsWithoutARememberedOneGetANewDefaultSession)
{
    storeSignedInAccount();
    auto store = openStore();
    ASSERT_TRUE(store->save(makeStoredSession(QStringLiteral("会議"))).ok());
    store.reset();

    MainViewModel &model = launchAndRestore();
    ASSERT_TRUE(model.activeSession().has_value());
    EXPECT_EQ(model.activeSession()->title, QStringLiteral("デフォルト"));
    // One saved session plus the new default makes 2. The saved one is listed but not opened,
    // because nothing marked it as the current one.
    EXPECT_EQ(model.sessionSummaries().size(), 2);
}

TEST_F(LaunchTest, RememberedSessionThatCannotBeReadFallsBackToTheNextOne)
{
    storeSignedInAccount();
    auto store = openStore();
    VoxlaneSession readable = makeStoredSession(QStringLiteral("読める"));
    ASSERT_TRUE(store->save(readable).ok());
    // Makes the damaged session the newest as well as the remembered one, so the launch has to
    // pass over it on both counts.
    m_clock.shiftDate(std::chrono::minutes(1));
    VoxlaneSession damaged = makeStoredSession(QStringLiteral("壊れた"));
    ASSERT_TRUE(store->save(damaged).ok());
    ASSERT_TRUE(store->setCurrentSessionID(damaged.id, QStringLiteral("user-demo")).ok());
    store.reset();
    // The remembered session's file is damaged after it was listed... by being cut short.
    const QString damagedPath = sessionsFolder() + QLatin1Char('/') + formatStoredUuid(damaged.id) + QStringLiteral("/session.json");
    // The file still exists but its JSON stops after the first key, so parsing fails. This differs
    // from a session whose file is gone.
    ASSERT_TRUE(writeFileAtomically(damagedPath, "{\"id\":"));

    holdTheLaunchRefresh();
    MainViewModel &model = launch();
    ASSERT_TRUE(model.activeSession().has_value());
    // A remembered session that fails to load leads to the next stored one, not to a new default
    // session as when nothing was remembered.
    EXPECT_EQ(model.activeSession()->id, readable.id);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("保存済みセッションを表示しています"));
    // The sign-in restore then reports the sign-in and keeps the shown session.
    releaseTheLaunchRefresh();
    ASSERT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ログインしました"));
    // The fallback counts as a normal opening: no banner is left for the session that could not be
    // read.
    EXPECT_FALSE(model.currentSessionBanner().has_value());
}

TEST_F(LaunchTest, DefaultSessionThatCannotBeShownIsNotReportedAsShown)
{
    storeSignedInAccount();
    // The account's current session cannot be remembered: a folder stands where its file goes.
    ASSERT_TRUE(QDir().mkpath(sessionsFolder() + QStringLiteral("/account-current-sessions.json")));

    holdTheLaunchRefresh();
    MainViewModel &model = launch();
    // A session that cannot be recorded as current is not shown at all: nothing is active or
    // selected, and both the status line and a banner report the failure.
    EXPECT_FALSE(model.activeSession().has_value());
    EXPECT_FALSE(model.selectedSessionID().has_value());
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("デフォルトセッションを表示できません"));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::action);
    const auto banner = model.currentSessionBanner();
    ASSERT_TRUE(banner.has_value());
    EXPECT_EQ(banner->kind, SessionBanner::Kind::error);
    // Held until here so that the sign-in message could not replace the status text checked above.
    releaseTheLaunchRefresh();
}

TEST_F(LaunchTest, PendingAccountDeletionRemovesThatAccountsSessionsAndSettings)
{
    storeSignedInAccount();
    // Not the account that signs in, which is user-demo: the clean-up has to work for an account
    // nobody is signed in to.
    auto goneStore = openStore(QStringLiteral("user-gone"));
    VoxlaneSession gone = makeStoredSession(QStringLiteral("消える"), QStringLiteral("user-gone"));
    ASSERT_TRUE(goneStore->save(gone).ok());
    goneStore.reset();
    auto store = openStore();
    VoxlaneSession kept = makeStoredSession(QStringLiteral("残る"));
    ASSERT_TRUE(store->save(kept).ok());
    ASSERT_TRUE(store->setCurrentSessionID(kept.id, QStringLiteral("user-demo")).ok());
    store.reset();
    // An earlier run was deleting "user-gone" when it stopped.
    const QJsonObject journal{{QStringLiteral("user-gone"), QJsonArray{formatStoredUuid(gone.id)}}};
    // The journal maps an account ID to an array of its session IDs, here one account with one
    // session.
    ASSERT_TRUE(writeFileAtomically(sessionsFolder() + QStringLiteral("/pending-account-deletions.json"),
                                    QJsonDocument(journal).toJson(QJsonDocument::Compact)));
    const QString goneKey = formatStoredUuid(gone.id);
    const QString keptKey = formatStoredUuid(kept.id);
    {
        // The block ends before the launch so that the QSettings destructor writes the values out.
        // Two layouts are covered: keys that end in a session ID, which must disappear whole, and
        // maps shared by all sessions, which must lose one entry and keep the other.
        QSettings settings;
        settings.setValue(QStringLiteral("voxlane.playbackSpeed.v1.") + goneKey, 1.5);
        settings.setValue(QStringLiteral("voxlane.waveformView.v1.") + goneKey, QStringLiteral("x"));
        settings.setValue(QStringLiteral("voxlane.liveWaveform.v1.") + goneKey, QByteArray("{}"));
        settings.setValue(QStringLiteral("voxlane.playbackSpeed.v1.") + keptKey, 2.0);
        settings.setValue(QStringLiteral("voxlane.transcriptSelections.v1"),
                          QVariantMap{{goneKey, QStringLiteral("a")}, {keptKey, QStringLiteral("b")}});
        settings.setValue(QStringLiteral("voxlane.mediaPlaybackPositions.v1"),
                          QVariantMap{{goneKey, 1200}, {keptKey, 3400}});
    }

    // And its word dictionary's file.
    const QString dictionaryFile = UserDictionaryStore(m_clock).accountFilePath(QStringLiteral("user-gone"));
    ASSERT_TRUE(QDir().mkpath(QFileInfo(dictionaryFile).path()));
    ASSERT_TRUE(writeFileAtomically(dictionaryFile, QByteArray("{}")));

    // Started before the launch, or the removal could be over before anything is watching the
    // folder.
    const FileRemovalWatch removals(QFileInfo(dictionaryFile).path());
    MainViewModel &model = launchAndRestore();
    // The file is removed on another thread, so it may still be there when launchAndRestore
    // returns.
    ASSERT_TRUE(waitUntil([&] { return !QFileInfo::exists(dictionaryFile); }));

    EXPECT_FALSE(sessionFileExists(gone.id));
    EXPECT_TRUE(sessionFileExists(kept.id));
    // The dictionary file went off the window's thread.
    const QList<FileRemovalWatch::Removal> dictionaryRemovals = removals.removalsOf(dictionaryFile);
    ASSERT_EQ(dictionaryRemovals.size(), 1);
    EXPECT_FALSE(dictionaryRemovals[0].isMainThread) << dictionaryRemovals[0].threadName.toStdString();
    // Settings changes go through a shared writer, so pending writes must finish before a new
    // QSettings reads them back.
    SettingsWriter::shared().waitForWrites();
    QSettings settings;
    EXPECT_FALSE(settings.contains(QStringLiteral("voxlane.playbackSpeed.v1.") + goneKey));
    EXPECT_FALSE(settings.contains(QStringLiteral("voxlane.waveformView.v1.") + goneKey));
    EXPECT_FALSE(settings.contains(QStringLiteral("voxlane.liveWaveform.v1.") + goneKey));
    EXPECT_TRUE(settings.contains(QStringLiteral("voxlane.playbackSpeed.v1.") + keptKey));
    EXPECT_EQ(settings.value(QStringLiteral("voxlane.transcriptSelections.v1")).toMap(),
              (QVariantMap{{keptKey, QStringLiteral("b")}}));
    EXPECT_EQ(settings.value(QStringLiteral("voxlane.mediaPlaybackPositions.v1")).toMap().keys(), QStringList{keptKey});
    // The position must be gone from the model's own copy too, not just from the stored map.
    EXPECT_FALSE(model.playback().rememberedMediaPlaybackPositions().contains(gone.id));
    // The journal entry is finished.
    QFile file(sessionsFolder() + QStringLiteral("/pending-account-deletions.json"));
    // The file itself is expected to remain, with the finished account's entry taken out.
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(QJsonDocument::fromJson(file.readAll()).object().contains(QStringLiteral("user-gone")));
    EXPECT_FALSE(model.currentSessionBanner().has_value());
    ASSERT_TRUE(model.activeSession().has_value());
    EXPECT_EQ(model.activeSession()->id, kept.id);
}

TEST_F(LaunchTest, LanguageCacheDecidesWhetherTheListIsFetched)
{
    const QString cachePath = dataFolder() + QStringLiteral("/translation-languages-ja.json");
    // A fresh cache: shown and not fetched.
    TranslationLanguageCache::save({{QStringLiteral("fr"), QStringLiteral("フランス語")}}, cachePath, m_clock);
    {
        MainViewModel &model = launchAndRestore();
        ASSERT_EQ(model.translation().translationLanguages().size(), 1);
        EXPECT_EQ(model.translation().translationLanguages()[0].code, QStringLiteral("fr"));
        EXPECT_FALSE(model.translation().isTranslationLanguageLoading());
        EXPECT_TRUE(backend().requests(QStringLiteral("/translation/languages")).isEmpty());
    }
    // A day later it is stale: a fetch starts.
    m_clock.shiftDate(std::chrono::hours(25));
    // Uses construct so that the loading flag is read before the fetch has a chance to finish.
    MainViewModel &model = construct(makeServices());
    EXPECT_TRUE(model.translation().isTranslationLanguageLoading());
    ASSERT_TRUE(waitUntil([&] { return !model.translation().isTranslationLanguageLoading(); }));
    // Counts the requests of both launches: 0 from the first, as checked above, and 1 from this
    // one.
    EXPECT_EQ(backend().requests(QStringLiteral("/translation/languages")).size(), 1);
}

} // namespace
} // namespace voxlane::test
