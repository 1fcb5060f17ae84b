/*
 * Runs the whole view model against a scripted backend and follows an account through launch,
 * token refresh, sign-out and deletion. Each test stores a signed-in account, launches the model,
 * acts on it mostly through its account object and then checks the model's state along with the
 * keyring, the files on disk or the backend's request log. Time comes from a clock that the tests
 * move by hand, so a token expires without waiting. Where the order of events matters, a scripted
 * backend answer is held and released at a chosen moment.
 */
#include "ViewModelTestSupport.h"
#include "FileRemovalWatch.h"
#include "LiveRunPlacement.h"
#include "viewmodel/UsageSettlement.h"

#include <QPointer>

#include <algorithm>

#include "backend/BackendBaseURL.h"
#include "dictionary/UserDictionaryStore.h"
#include "model/SettingsWriter.h"
#include "subtitles/WaveformViewPreference.h"
#include "viewmodel/LiveWaveformHistoryStore.h"
#include "viewmodel/StatusText.h"

namespace voxlane::test {
namespace {

// The helpers put a recognition in progress without any audio, read the journal of used time from
// disk and turn the deletion callback into a plain return value.
class AccountLifecycleTest : public ViewModelTest
{
protected:
    // Each call builds a new journal object on the program's file, so a check does not depend on
    // what an earlier object had in memory.
    std::unique_ptr<CreditCompletionJournal> journal()
    {
        return std::make_unique<CreditCompletionJournal>(dataFolder() + QStringLiteral("/pending-credit-completions.json"),
                                                         m_clock);
    }
    // Journal entries are looked up by server and account, so the tests must name the server in
    // the same text form as the program.
    QString server() const { return backendServerText(apiBaseURL()); }

    // A running live recognition of the shown session, with one utterance of its run.
    LiveRecognitionContext &startRecognition(MainViewModel &model)
    {
        LiveRecognitionContext context;
        // Needs a shown session: the optional is dereferenced without a check.
        context.session = *model.activeSession();
        context.sessionID = context.session.id;
        context.runID = QUuid::createUuid();
        // The utterance runs from 0 to 4,000 ms, and its end is the used time that the
        // refused-refresh test later finds in the journal.
        TranscriptItem item = newUtterance(QStringLiteral("こんにちは"), 0, 4'000, m_clock.now());
        if (!context.session.inputs.isEmpty())
            item.inputID = context.session.inputs[0].id;
        // Ties the utterance to this run rather than to an earlier one of the same session.
        item.recognitionRunID = context.runID;
        context.session.transcripts.append(item);
        // The reservation is what the used time is settled against, and the journal entry is
        // recognised by it.
        context.reservationID = QStringLiteral("res-running");
        context.creditAccessToken = makeAccessToken(QStringLiteral("user-demo"));
        return placeLiveRun(model, context);
    }

    // Returns only after the account has given its answer, so the checks that follow see the state
    // after the deletion or its refusal.
    AccountFlowResult<std::monostate> deleteAccount(MainViewModel &model)
    {
        return awaitResult<AccountFlowResult<std::monostate>>([&](auto done) { model.account().deleteAccount(done); });
    }
};

TEST_F(AccountLifecycleTest, LaunchWithTheBackendUpSignsIn)
{
    storeSignedInAccount();
    // Read before the launch, because the launch replaces this item with the rotated token.
    const QByteArray storedToken = keyringItem(QStringLiteral("firebase-refresh-token"));
    MainViewModel &model = launchAndRestore();
    EXPECT_TRUE(model.account().isAuthenticated());
    EXPECT_FALSE(model.account().isAuthenticationOffline());
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ログインしました"));
    // The refresh token was exchanged for a new one.
    const QByteArray newToken = keyringItem(QStringLiteral("firebase-refresh-token"));
    EXPECT_FALSE(newToken.isEmpty());
    EXPECT_NE(newToken, storedToken);
    // The balance may arrive after the restore has ended, so it is waited for on its own.
    ASSERT_TRUE(waitUntil([&] { return model.usageBalance().creditBalance().has_value(); }));
}

TEST_F(AccountLifecycleTest, LaunchWithTheBackendDownStaysSignedInOffline)
{
    storeSignedInAccount();
    backend().mergeState({{QStringLiteral("outage"), true}});
    MainViewModel &model = launchAndRestore();
    EXPECT_TRUE(model.account().isAuthenticated());
    // Offline is a state on top of being signed in: both flags are true here, and only a refusal
    // by the backend would end the sign-in.
    EXPECT_TRUE(model.account().isAuthenticationOffline());
    EXPECT_EQ(model.usageBalance().creditBalanceError(), QStringLiteral("オフラインです。保存済みセッションはそのまま利用できます。"));
    EXPECT_EQ(model.usageBalance().creditStatusText(), QStringLiteral("オフライン"));
    ASSERT_TRUE(model.activeSession().has_value()) << "the saved sessions stay usable";
    // The stored token has to survive the outage, since the later token request signs in online
    // with it.
    EXPECT_FALSE(keyringItem(QStringLiteral("firebase-refresh-token")).isEmpty());

    // Once the backend is back, the next token request signs in online again.
    backend().mergeState({{QStringLiteral("outage"), false}});
    // No relaunch is needed: asking for a token is enough to try the refresh again and to leave
    // the offline state.
    const auto token = awaitResult<AccountFlowResult<QString>>([&](auto done) { model.account().validAccessToken(done); });
    ASSERT_TRUE(token.ok()) << token.errorDescription().toStdString();
    EXPECT_FALSE(model.account().isAuthenticationOffline());
}

TEST_F(AccountLifecycleTest, RefusedRefreshAtLaunchSignsOutAndStopsRunningRecognitions)
{
    storeSignedInAccount();
    EXPECT_TRUE(AccountKeychainStore(SystemKeychain::shared(), m_clock, m_keychainService)
                    .savePendingEmailVerification(QStringLiteral("later@example.com"))
                    .ok());
    // The backend no longer knows the refresh token; its answer is held until a recognition runs.
    backend().mergeState({{QStringLiteral("refreshTokens"), QJsonObject()}});
    // The held answer keeps the launch's refresh open, which leaves time to start a recognition
    // before the refusal arrives.
    backend().script({{"method", "POST"}, {"path", "/auth/refresh"}, {"status", 401}, {"hold", "refresh"},
                      {"json", envelope("invalid_refresh_token", "ログインの有効期限が切れました。")}});
    MainViewModel &model = launch();
    ASSERT_TRUE(model.activeSession().has_value());
    const QUuid sessionID = model.activeSession()->id;
    startRecognition(model);
    // Taken before the release, so that exactly one step can be checked afterwards; a reset that
    // ran twice would show as generation + 2.
    const quint64 generation = model.account().authenticationGeneration();
    // The stopped run's own save ends whenever its stop does, before or after this test looks, and
    // while the account is gone it says it could not save (what the run held was already written at
    // the reset). So the status lines are collected as they are set.
    QStringList statuses;
    // Connected before the answer is released, or a line set and replaced quickly would be missed.
    QObject::connect(&model.statusLine(), &StatusLine::changed, &model, [&] { statuses.append(model.statusLine().text()); });
    backend().release(QStringLiteral("refresh"));

    ASSERT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
    EXPECT_FALSE(model.account().isAuthenticated());
    EXPECT_EQ(model.account().authenticationGeneration(), generation + 1);
    EXPECT_TRUE(statuses.contains(QStringLiteral("アカウントへの再ログインが必要です"))) << statuses.join(u'|').toStdString();
    EXPECT_EQ(model.usageBalance().creditBalanceError(), QStringLiteral("ログインの有効性を確認できませんでした。もう一度ログインしてください。"));
    EXPECT_FALSE(model.activeSession().has_value());
    EXPECT_TRUE(model.sessionSummaries().isEmpty());
    EXPECT_EQ(model.sessionInputs().inputs().size(), 2);
    EXPECT_FALSE(model.account().currentAccountID().has_value());
    // The keychain lets go of the sign-in's items without the window waiting for it.
    EXPECT_TRUE(waitUntil([&] { return keyringItem(QStringLiteral("account-user")).isEmpty(); }));
    // Only account-user is waited for, so the refresh token must be gone by the time that item is.
    EXPECT_TRUE(keyringItem(QStringLiteral("firebase-refresh-token")).isEmpty());
    EXPECT_FALSE(keyringItem(QStringLiteral("pending-email-verification")).isEmpty()) << "pending items are kept";

    // The recognition was stopped and its session saved before the reset; its used time is
    // journalled for the account once the stop has ended.
    ASSERT_TRUE(waitUntil([&] { return !model.hasActiveRecognition(); }));
    auto store = openStore();
    const auto saved = store->loadSession(sessionID);
    ASSERT_TRUE(saved.ok());
    // The size is asserted before the first element is used, since an empty list would make the
    // next line read out of range.
    ASSERT_EQ(saved.value().transcripts.size(), 1);
    EXPECT_EQ(saved.value().transcripts[0].text, QStringLiteral("こんにちは"));
    // The entry is written as part of the settlement, so reading the journal earlier could find it
    // empty.
    ASSERT_TRUE(waitUntil([&] { return !model.usageSettlement().hasSettlementsInFlight(); }));
    const auto pending = journal()->pendingCompletions(server(), QStringLiteral("user-demo"));
    ASSERT_TRUE(pending.ok());
    ASSERT_EQ(pending.value().size(), 1);
    EXPECT_EQ(pending.value()[0].reservationID, QStringLiteral("res-running"));
    // The one utterance spans 0 to 4,000 ms, which gives 4,000 ms of used time.
    EXPECT_EQ(pending.value()[0].consumedMilliseconds, 4'000);
}

TEST_F(AccountLifecycleTest, ConcurrentTokenRequestsShareOneRefresh)
{
    storeSignedInAccount();
    MainViewModel &model = launchAndRestore();
    ASSERT_TRUE(model.account().isAuthenticated());
    // The launch has already refreshed once, so the later checks count from this number and not
    // from zero.
    const qsizetype refreshes = backend().requests(QStringLiteral("/auth/refresh")).size();

    // The token lives an hour: with 61 s left it is handed out, with 60 s left it is refreshed.
    m_clock.shiftDate(std::chrono::seconds(3600 - 61));
    // The clock has moved 3,600 - 61 = 3,539 s, which leaves 61 s, and the token from the launch
    // is returned without a request.
    const auto cached = awaitResult<AccountFlowResult<QString>>([&](auto done) { model.account().validAccessToken(done); });
    ASSERT_TRUE(cached.ok());
    EXPECT_EQ(backend().requests(QStringLiteral("/auth/refresh")).size(), refreshes);

    // One more second leaves exactly 60 s. The limit itself already counts as too short, so the
    // next request for a token refreshes.
    m_clock.shiftDate(std::chrono::seconds(1));
    std::optional<AccountFlowResult<QString>> first, second;
    model.account().validAccessToken([&](AccountFlowResult<QString> token) { first = token; });
    // Asked before the event loop runs again, so the first caller's refresh is still out and this
    // one has to join it.
    model.account().validAccessToken([&](AccountFlowResult<QString> token) { second = token; });
    ASSERT_TRUE(waitUntil([&] { return first && second; }));
    ASSERT_TRUE(first->ok()) << first->errorDescription().toStdString();
    ASSERT_TRUE(second->ok());
    EXPECT_EQ(first->value(), second->value());
    EXPECT_NE(first->value(), cached.value());
    // Two callers add one request. A second one would send a refresh token that the first had
    // already used up.
    EXPECT_EQ(backend().requests(QStringLiteral("/auth/refresh")).size(), refreshes + 1);
    EXPECT_TRUE(model.account().isAuthenticated()) << "the rotated refresh token was used once";
}

TEST_F(AccountLifecycleTest, ManyCallersAtLaunchShareOneRefreshOfTheRotatingToken)
{
    // The backend rotates refresh tokens and answers slowly; while the launch restore refreshes,
    // the window, a settlement's token provider and the dictionary sync all ask for a token.
    storeSignedInAccount();
    backend().mergeState({{QStringLiteral("refreshDelaySeconds"), 0.5}});
    // Uses launch() and not launchAndRestore(), so the restore's refresh is still under way when
    // the other callers arrive.
    MainViewModel &model = launch();
    // The settlement side gets its tokens through this function object and not from the account
    // directly, so it is a separate way in to the same refresh.
    const CreditService::AccessTokenProvider provider = model.usageSettlement().accessTokenProvider();
    // Both lists get their full size here and never grow, because the callbacks keep references to
    // the elements.
    QList<std::optional<AccountFlowResult<QString>>> direct(4);
    for (auto &slot : direct)
        model.account().validAccessToken([&slot](AccountFlowResult<QString> token) { slot = token; });
    QList<std::optional<CreditResult<QString>>> provided(3);
    for (auto &slot : provided)
        provider([&slot](CreditResult<QString> token) { slot = token; });
    // The sync reports nothing back to this test, so a refresh of its own could only show in the
    // request count at the end.
    model.wordDictionaries().syncUserDictionary();
    const auto everyoneAnswered = [&] {
        return std::all_of(direct.begin(), direct.end(), [](const auto &slot) { return slot.has_value(); })
            && std::all_of(provided.begin(), provided.end(), [](const auto &slot) { return slot.has_value(); });
    };
    ASSERT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication() && everyoneAnswered(); }));
    ASSERT_TRUE(waitUntil([&] { return backend().requests(QStringLiteral("/auth/refresh")).size() >= 1; }));

    EXPECT_TRUE(model.account().isAuthenticated());
    EXPECT_FALSE(model.account().isAuthenticationOffline());
    EXPECT_NE(model.statusLine().text(), QStringLiteral("アカウントへの再ログインが必要です"));
    EXPECT_EQ(backend().requests(QStringLiteral("/auth/refresh")).size(), 1);
    // One copy of the backend's state serves the checks of the access token and of the refresh
    // token below.
    const QJsonObject state = backend().state();
    ASSERT_TRUE(direct[0]->ok()) << direct[0]->errorDescription().toStdString();
    const QString token = direct[0]->value();
    // Looks the token up on the backend's side, which shows that it was really issued for this
    // account.
    EXPECT_EQ(state[QStringLiteral("accessTokens")][token].toString(), QStringLiteral("user-demo"));
    for (const auto &slot : direct) {
        ASSERT_TRUE(slot->ok()) << slot->errorDescription().toStdString();
        EXPECT_EQ(slot->value(), token);
    }
    for (const auto &slot : provided) {
        ASSERT_TRUE(slot->ok()) << slot->errorDescription().toStdString();
        EXPECT_EQ(slot->value(), token);
    }
    // The keychain holds the one refresh token the backend still accepts.
    const QJsonObject refreshTokens = state[QStringLiteral("refreshTokens")].toObject();
    // Rotation swaps one token for another, so a single refresh leaves a single entry; the next
    // line relies on there being a first key.
    ASSERT_EQ(refreshTokens.size(), 1);
    EXPECT_EQ(QString::fromUtf8(keyringItem(AccountKeychainStore::kRefreshTokenItem)), refreshTokens.keys().first());
    // No refresh went out after the launch's, e.g. from the dictionary sync.
    runEventsFor(std::chrono::milliseconds(200));
    EXPECT_EQ(backend().requests(QStringLiteral("/auth/refresh")).size(), 1);
}

TEST_F(AccountLifecycleTest, SignOutDuringTheLaunchRefreshDropsItsAnswer)
{
    storeSignedInAccount();
    // The refresh's failure goes out only once the sign-out is done.
    backend().script({{"method", "POST"}, {"path", "/auth/refresh"}, {"hold", "refresh"}, {"status", 401},
                      {"json", envelope("SERVER_BUSY", "混雑しています。")}});
    MainViewModel &model = launch();
    // The account from the keychain is taken on before the backend has answered, so the sign-out
    // below has something to sign out of.
    ASSERT_TRUE(waitUntil([&] { return model.account().isAuthenticated(); })); // the keychain's account, offline
    // Confirms that the held refresh is still open; without that the test would not cover a late
    // answer.
    ASSERT_TRUE(model.account().isRestoringAuthentication());
    model.account().logout();
    ASSERT_TRUE(waitUntil([&] { return !model.account().isAuthenticated(); }));
    // Released only after the sign-out has finished, which makes this the answer of a sign-in that
    // no longer exists.
    backend().release(QStringLiteral("refresh"));
    // The finished flag is the backend's own record that the answer went out. While no request is
    // recorded, value(0) gives an empty object and the wait simply goes on.
    ASSERT_TRUE(waitUntil([&] { return backend().requests(QStringLiteral("/auth/refresh")).value(0)[QStringLiteral("finished")].toBool(); }));
    runEventsFor(std::chrono::milliseconds(200)); // for the failure to reach the view model
    ASSERT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
    EXPECT_FALSE(model.account().isAuthenticated());
    EXPECT_FALSE(model.account().isAuthenticationOffline()) << "the late failure of the old sign-in changes nothing";
    // If the late failure were still acted on, it could replace this line with one about the old
    // account.
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ログアウトしました"));
}

TEST_F(AccountLifecycleTest, SignOutKeepsTheAccountsFiles)
{
    storeSignedInAccount();
    MainViewModel &model = launchAndRestore();
    // A registration still waiting for its code (sign-in completion removes an earlier one).
    EXPECT_TRUE(AccountKeychainStore(SystemKeychain::shared(), m_clock, m_keychainService)
                    .savePendingEmailVerification(QStringLiteral("later@example.com"))
                    .ok());
    ASSERT_TRUE(model.activeSession().has_value());
    const QUuid sessionID = model.activeSession()->id;

    // Not while a recognition runs, and without a word.
    LiveRecognitionContext &context = startRecognition(model);
    // Kept for comparison: the refused sign-out must leave the line exactly as it was.
    const QString status = model.statusLine().text();
    model.account().logout();
    EXPECT_TRUE(model.account().isAuthenticated());
    EXPECT_EQ(model.statusLine().text(), status);
    // The ID is copied out because the run that the reference points to is gone once the wait
    // below ends.
    const QUuid runningID = context.sessionID;
    model.liveRecognition().stop(runningID);
    ASSERT_TRUE(waitUntil([&] { return !model.liveRecognition().run(runningID); }));

    const quint64 generation = model.account().authenticationGeneration();
    model.account().logout();
    ASSERT_TRUE(waitUntil([&] { return !model.account().isAuthenticated(); }));
    // The refused attempt must not count, so the number is read after it and goes up by one for
    // the sign-out that took place.
    EXPECT_EQ(model.account().authenticationGeneration(), generation + 1);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ログアウトしました"));
    EXPECT_FALSE(model.account().currentAccountID().has_value());
    EXPECT_FALSE(model.activeSession().has_value());
    EXPECT_FALSE(model.usageBalance().creditBalance().has_value());
    EXPECT_FALSE(model.usageBalance().creditStatusText().has_value());
    // The snapshot names the signed-out state in words, while the status text for the window has
    // no value at all.
    EXPECT_EQ(model.usageBalance().creditStatusForMCPSnapshot(), QStringLiteral("signedOut"));
    EXPECT_TRUE(keyringItem(QStringLiteral("firebase-refresh-token")).isEmpty());
    EXPECT_TRUE(keyringItem(QStringLiteral("account-user")).isEmpty());
    // A registration waiting for its code belongs to a different address than the signed-in
    // account, so signing out leaves it alone.
    EXPECT_FALSE(keyringItem(QStringLiteral("pending-email-verification")).isEmpty());
    // Only the view of the session is dropped; its file is what the sign-in below opens again.
    EXPECT_TRUE(sessionFileExists(sessionID));

    // Signing in again brings the session back.
    ASSERT_TRUE(signInThroughAccountSheet(model));
    ASSERT_TRUE(waitUntil([&] { return model.activeSession().has_value(); }));
    EXPECT_EQ(model.activeSession()->id, sessionID);
}

TEST_F(AccountLifecycleTest, DeletionRemovesTheAccountEverywhere)
{
    storeSignedInAccount();
    MainViewModel &model = launchAndRestore();
    ASSERT_TRUE(model.activeSession().has_value());
    const QUuid sessionID = model.activeSession()->id;
    // Settlements of this account and of another one are waiting in the journal.
    ASSERT_TRUE(journal()->recordCompletion(server(), QStringLiteral("user-demo"), QStringLiteral("res-1"), 1000, false).ok());
    // The entry of user-other is there to show that the deletion clears the journal by account and
    // not as a whole.
    ASSERT_TRUE(journal()->recordCompletion(server(), QStringLiteral("user-other"), QStringLiteral("res-2"), 2000, false).ok());

    // A word of the account: its dictionary file.
    ASSERT_TRUE(model.wordDictionaries().addUserDictionaryWord(QStringLiteral("議事録"), QStringLiteral("ギジロク")).ok());
    // The store is used only to work out the file's path, so the test does not repeat the naming
    // rule.
    const QString dictionaryFile = UserDictionaryStore(m_clock).accountFilePath(QStringLiteral("user-demo"));
    ASSERT_TRUE(QFileInfo::exists(dictionaryFile));

    // The watch must exist before the deletion starts, since it has to see the removal happen and
    // the thread it happens on.
    const FileRemovalWatch removals(QFileInfo(dictionaryFile).path());
    const auto deleted = deleteAccount(model);
    ASSERT_TRUE(deleted.ok()) << deleted.errorDescription().toStdString();
    // The expected text goes through the same normalizing function as the status line, so the two
    // can be compared as they are.
    EXPECT_EQ(model.statusLine().text(), normalizedStatusText(QStringLiteral("アカウントを削除しました。ログインまたは新規作成してください。")));
    // The dictionary file went, off the window's thread.
    EXPECT_FALSE(QFileInfo::exists(dictionaryFile));
    const QList<FileRemovalWatch::Removal> dictionaryRemovals = removals.removalsOf(dictionaryFile);
    // Exactly one removal is required, and the assertion also guards the index in the next line.
    ASSERT_EQ(dictionaryRemovals.size(), 1);
    EXPECT_FALSE(dictionaryRemovals[0].isMainThread) << dictionaryRemovals[0].threadName.toStdString();
    EXPECT_FALSE(model.account().isAuthenticated());
    EXPECT_FALSE(model.account().isAccountRequestRunning());
    EXPECT_EQ(model.sessionInputs().inputs().size(), 2);
    EXPECT_FALSE(sessionFileExists(sessionID));
    // The backend must have dropped the account too, so a local wipe alone would not pass.
    EXPECT_FALSE(backend().state()[QStringLiteral("accounts")].toObject().contains(QStringLiteral("demo@example.com")));
    for (const char *item : {"firebase-refresh-token", "account-user", "pending-email-verification"})
        EXPECT_TRUE(keyringItem(QString::fromUtf8(item)).isEmpty()) << item;
    EXPECT_TRUE(journal()->pendingCompletions(server(), QStringLiteral("user-demo")).value().isEmpty());
    EXPECT_EQ(journal()->pendingCompletions(server(), QStringLiteral("user-other")).value().size(), 1);

    // Nothing of the account after a restart, and nothing left for the next launch to finish.
    MainViewModel &restarted = launchAndRestore();
    EXPECT_FALSE(restarted.account().isAuthenticated());
    EXPECT_FALSE(sessionFileExists(sessionID));
    EXPECT_FALSE(QFileInfo::exists(dictionaryFile));
    QFile deletions(sessionsFolder() + QStringLiteral("/pending-account-deletions.json"));
    // Two states pass: the file does not exist, or it exists without an entry for this account.
    if (deletions.open(QIODevice::ReadOnly))
        EXPECT_FALSE(QJsonDocument::fromJson(deletions.readAll()).object().contains(QStringLiteral("user-demo")));
}

TEST_F(AccountLifecycleTest, DeletionForgetsTheSessionsViewSettingsOffTheWindowsThread)
{
    storeSignedInAccount();
    MainViewModel &model = launchAndRestore();
    ASSERT_TRUE(model.activeSession().has_value());
    const QUuid gone = model.activeSession()->id;
    const QUuid other = QUuid::createUuid(); // a session of another account
    // The shared maps use this text form of the session ID as their key, so the test has to build
    // it the same way.
    const QString goneKey = formatStoredUuid(gone);
    const QString otherKey = formatStoredUuid(other);
    const QString scrollKey = QStringLiteral("voxlane.transcriptScrollPositions.v2");
    const QString selectionsKey = QStringLiteral("voxlane.transcriptSelections.v1");
    const QString modesKey = QStringLiteral("voxlane.transcriptDisplayModes.v1");
    const QString positionsKey = QStringLiteral("voxlane.mediaPlaybackPositions.v1");
    {
        // The block ends the settings object before the model is used further, and its destructor
        // writes out what is still pending.
        QSettings settings;
        // View settings are kept in two shapes: some have a key of their own per session, others
        // share one map with an entry per session. The first kind must lose its key and the second
        // only one entry.
        settings.setValue(playback_speed_preference::key(gone), 1.5);
        settings.setValue(playback_speed_preference::key(other), 2.0);
        settings.setValue(WaveformViewPreferenceStore::key(gone), QByteArray(R"({"pages":true})"));
        settings.setValue(LiveWaveformHistoryStore::key(gone), QByteArray("{}"));
        settings.setValue(scrollKey, QVariantMap{{goneKey, QStringLiteral("transcript-top")},
                                                 {otherKey, QStringLiteral("transcript-bottom")}});
        // The map holds nothing but the deleted session, which covers the case where removing an
        // entry leaves none.
        settings.setValue(modesKey, QVariantMap{{goneKey, QStringLiteral("editing")}});
    }
    // Written by the program as the window does: the positions, and a selection of the other
    // session's that may still be waiting to be written when the deletion reads the map.
    model.playback().rememberMediaPlaybackPosition(1200, gone, true);
    model.playback().rememberMediaPlaybackPosition(3400, other, true);
    // Goes through the program's own writer, so it takes the same path as the selections the
    // window saves.
    SettingsWriter::shared().setValue(selectionsKey, QVariantMap{{goneKey, QStringLiteral("a")}, {otherKey, QStringLiteral("b")}});
    SettingsWriter::shared().waitForWrites();

    // Settings objects lock the file for each write they make; the lock file goes when it ends.
    const QString lockFile = QSettings().fileName() + QStringLiteral(".lock");
    const FileRemovalWatch removals(QFileInfo(lockFile).path());
    const auto deleted = deleteAccount(model);
    ASSERT_TRUE(deleted.ok()) << deleted.errorDescription().toStdString();
    // The deletion may answer before its settings are on disk, so the queue is emptied before the
    // file is read.
    SettingsWriter::shared().waitForWrites();

    QSettings settings;
    for (const QString &key : {playback_speed_preference::key(gone), WaveformViewPreferenceStore::key(gone),
                               LiveWaveformHistoryStore::key(gone)})
        EXPECT_FALSE(settings.contains(key)) << key.toStdString();
    // The other session's values must come through unchanged, here 2.0, or the removal would have
    // been too broad.
    EXPECT_EQ(settings.value(playback_speed_preference::key(other)).toDouble(), 2.0);
    EXPECT_EQ(settings.value(scrollKey).toMap(), (QVariantMap{{otherKey, QStringLiteral("transcript-bottom")}}));
    EXPECT_EQ(settings.value(selectionsKey).toMap(), (QVariantMap{{otherKey, QStringLiteral("b")}}));
    // A missing key and a stored empty map both read as an empty map, so either one passes.
    EXPECT_EQ(settings.value(modesKey).toMap(), QVariantMap());
    const QVariantMap positions = settings.value(positionsKey).toMap();
    // Of the two positions, 1200 for the deleted session and 3400 for the other, only the second
    // may remain.
    EXPECT_EQ(positions.keys(), QStringList{otherKey});
    EXPECT_EQ(positions.value(otherKey).toLongLong(), 3400);
    // The file was written, and never on the window's thread.
    const QList<FileRemovalWatch::Removal> writes = removals.removalsOf(lockFile);
    // Without this check the loop below would pass on an empty list and show nothing about
    // threads.
    EXPECT_FALSE(writes.isEmpty());
    for (const FileRemovalWatch::Removal &write : writes)
        EXPECT_FALSE(write.isMainThread) << write.threadName.toStdString();
}

TEST_F(AccountLifecycleTest, DeletionErrorsDecideWhetherTheLocalDataGo)
{
    struct Case {
        const char *name;
        QJsonObject answer; // of DELETE /me; empty: the backend is down
        // Decides every check after the deletion: the result, the session file, the refresh token
        // and the sign-in all follow this one flag.
        bool wipes;
    };
    // A 404 means that the account is already gone from the backend, so the deletion counts as
    // done and the local data go. After the other answers the account may still exist, so the
    // files and the sign-in are kept.
    const Case cases[] = {
        {"already deleted", QJsonObject{{"status", 404}, {"json", envelope("USER_NOT_FOUND", "アカウントが見つかりません。")}}, true},
        {"revoked token", QJsonObject{{"status", 401}, {"json", envelope("ID_TOKEN_REVOKED", "ログインし直してください。")}}, false},
        {"server failure", QJsonObject{{"status", 500}, {"json", envelope("INTERNAL", "削除できませんでした。")}}, false},
        {"backend down", QJsonObject(), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one backend, so the state and scripts of the case before have to be
        // cleared first.
        backend().reset();
        storeSignedInAccount();
        MainViewModel &model = launchAndRestore();
        ASSERT_TRUE(model.account().isAuthenticated());
        const QUuid sessionID = model.activeSession()->id;
        if (c.answer.isEmpty()) {
            // Down, with the token expired: the refresh before the deletion fails.
            m_clock.shiftDate(std::chrono::hours(2));
            // The token lives an hour and the clock has moved two, so a refresh is needed first,
            // and with the backend down it cannot succeed.
            backend().mergeState({{QStringLiteral("outage"), true}});
        } else {
            // The table holds only the status and body; the method and path are added here, the
            // same for each scripted case.
            QJsonObject script = c.answer;
            script.insert(QStringLiteral("method"), QStringLiteral("DELETE"));
            script.insert(QStringLiteral("path"), QStringLiteral("/me"));
            backend().script(script);
        }
        const auto deleted = deleteAccount(model);
        // The running flag must be cleared on failure as well as on success.
        EXPECT_FALSE(model.account().isAccountRequestRunning());
        // Success and wiping go together: the 404 case reports success and removes the data, the
        // other three report an error and keep them.
        EXPECT_EQ(deleted.ok(), c.wipes) << deleted.errorDescription().toStdString();
        EXPECT_EQ(sessionFileExists(sessionID), !c.wipes);
        EXPECT_EQ(keyringItem(QStringLiteral("firebase-refresh-token")).isEmpty(), c.wipes);
        EXPECT_EQ(model.account().isAuthenticated(), !c.wipes);
        // A case that wiped nothing leaves its credentials in the keyring, so they are removed
        // before the next one begins.
        backend().mergeState({{QStringLiteral("outage"), false}});
        (void)AccountKeychainStore(SystemKeychain::shared(), m_clock, m_keychainService).clearStoredCredentials();
    }
}

TEST_F(AccountLifecycleTest, DeletionIsRefusedWhileRecognising)
{
    storeSignedInAccount();
    MainViewModel &model = launchAndRestore();
    startRecognition(model);
    // The refusal comes through the same callback as any other result, so waiting for it ends
    // although nothing was sent.
    const auto refused = deleteAccount(model);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.errorDescription(), QStringLiteral("音声認識を終了してからアカウントを削除してください。"));
    EXPECT_TRUE(model.account().isAuthenticated());
    // No request to /me shows that the deletion was refused before the backend was asked, so the
    // account there is untouched.
    EXPECT_TRUE(backend().requests(QStringLiteral("/me")).isEmpty());
}

} // namespace
} // namespace voxlane::test
