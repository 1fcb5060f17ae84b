/*
 * Runs the recognition of media files through the main view model, against a speech service and a
 * backend whose answers are scripted, from the start to the settlement of the reserved time. The
 * cases script the speech service, store a session and launch the model on it before they start a
 * recognition. Time is a manual clock: waitUntilAdvancing() moves it over the polls, while
 * waitUntil() leaves it standing so that requests on their way do not time out. The outcome is
 * then compared across the session on disk, the request logs, the settlements and what the model
 * shows. A completed run bills its speech, a stopped run the whole reservation, a failed run
 * nothing.
 */
#include "MediaRecognitionFixture.h"
#include "viewmodel/UsageSettlement.h"

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

TEST_F(MediaRecognitionTest, ATwelveMinuteFileIsRecognisedEndToEnd)
{
    // Each inner list is one job's successive states. Even the shortest has two, so no job is
    // completed at its first poll; the check further down that the jobs are polled together
    // depends on this.
    startSpeechService({{QStringLiteral("async"),
                         QJsonObject{{QStringLiteral("jobs"),
                                      QJsonArray{QJsonObject{{QStringLiteral("states"), QJsonArray{QStringLiteral("queued"), QStringLiteral("processing"), QStringLiteral("processing"), QStringLiteral("completed")}}},
                                                 QJsonObject{{QStringLiteral("states"), QJsonArray{QStringLiteral("queued"), QStringLiteral("completed")}}},
                                                 QJsonObject{{QStringLiteral("states"), QJsonArray{QStringLiteral("started"), QStringLiteral("processing"), QStringLiteral("completed")}}}}}}}});
    // Three parts of 240,000 ms make 720,000 ms, the twelve minutes that the backend is later
    // expected to have reserved.
    const VoxlaneSession session = storeMediaSession(3, 240000);
    // The completion is announced on the desktop's notification server (a stand-in on the private bus).
    QLockFile busLock(notificationBusLockPath());
    // Zero means that a lock is never taken over merely because of its age. With Qt's default of
    // 30 seconds, another waiting test process could seize it while this test still uses the bus.
    busLock.setStaleLockTime(0);
    ASSERT_TRUE(busLock.tryLock(60'000)) << "the notification bus lock was not free within a minute";
    std::optional<NotificationServerStandin> notificationServer;
    // Without a session bus the test still runs: m_notifications stays null, launchOn() is given a
    // null pointer, and the notification checks near the end are skipped.
    if (QDBusConnection::sessionBus().isConnected()) {
        // The server is registered before the notification centre is made, so that there is
        // someone to announce to from the beginning.
        notificationServer.emplace();
        ASSERT_TRUE(notificationServer->isRegistered());
        m_notifications = std::make_unique<LocalNotificationService>(std::make_unique<DesktopNotificationCenter>(), m_clock);
    }
    MainViewModel &model = launchOn(session, std::nullopt, m_notifications.get());
    // Registered as the word manager does: saved, handed to recognition.
    const Result<void, QString> added = model.wordDictionaries().addUserDictionaryWord(
        QStringLiteral("ボックス レーン"), QStringLiteral("ボックスレーン"));
    ASSERT_TRUE(added.ok()) << added.error().toStdString();
    ASSERT_TRUE(model.recognitionControl().canStart())
        << model.recognitionControl().startBlockReason().value_or(QString()).toStdString();

    // Collected at each change, because the texts of uploading and waiting have long been replaced
    // when the run ends.
    QStringList statusTexts;
    QObject::connect(&model, &MainViewModel::recognitionStatusTextChanged, [&] { statusTexts.append(model.recognitionStatusText()); });
    model.startRecognition(false, true);
    // Checked without any wait: the status and the set of recognising sessions have to change
    // within startRecognition() itself.
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("音声認識を準備しています"));
    EXPECT_TRUE(model.mediaRecognition().recognizingSessionIDs().contains(session.id));
    ASSERT_TRUE(waitUntilAdvancing([&] { return finished(model, session.id); }, 10s));

    // Uploads in order, each with the key, the parameters (the vocabulary encoded) and the audio.
    const QList<QJsonObject> uploads = speechLog(QStringLiteral("upload"));
    // Fatal, since the loop below indexes three uploads.
    ASSERT_EQ(uploads.size(), 3);
    for (int n = 0; n < 3; ++n) {
        // The fields are checked by position, so their order in the form is part of what is
        // tested: the key, then the parameters, then the audio.
        const QJsonArray fields = uploads[n].value(QStringLiteral("fields")).toArray();
        ASSERT_EQ(fields.size(), 3);
        EXPECT_EQ(fields[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("u"));
        EXPECT_TRUE(fields[0].toObject().value(QStringLiteral("value")).toString().startsWith(QStringLiteral("ak-")));
        EXPECT_EQ(fields[1].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("d"));
        const QString d = fields[1].toObject().value(QStringLiteral("value")).toString();
        // The registered word has a blank inside its written form. Here that blank arrives as an
        // underscore, while the blank that separates the written from the spoken form arrives as
        // %20, so the two cannot be confused.
        EXPECT_TRUE(d.startsWith(QStringLiteral("grammarFileNames=-a-general profileWords=%E3%83%9C%E3%83%83%E3%82%AF%E3%82%B9_%E3%83%AC")))
            << d.toStdString();
        EXPECT_TRUE(d.contains(QStringLiteral("%20%E3%83%9C"))) << d.toStdString(); // the blank between written and spoken
        // The content ID is the run's ID followed by the part's number, counted from one: the
        // first upload ends in -1, the third in -3.
        EXPECT_TRUE(d.endsWith(QStringLiteral(" speakerDiarization=False loggingOptOut=True contentId=")
                               + formatStoredUuid(storedSession(session.id).recognitionRuns.last().id) + u'-' + QString::number(n + 1)))
            << d.toStdString();
        const QJsonObject audio = fields[2].toObject();
        EXPECT_EQ(audio.value(QStringLiteral("filename")).toString(), QStringLiteral("audio.flac"));
        EXPECT_EQ(audio.value(QStringLiteral("contentType")).toString(), QStringLiteral("audio/flac"));
        EXPECT_TRUE(uploads[n].value(QStringLiteral("boundary")).toString().startsWith(QStringLiteral("Voxlane-")));
    }
    // Polled together: the first poll of every job before any job completed.
    const QList<QJsonObject> polls = speechLog(QStringLiteral("poll"));
    // Gathers the jobs polled before the first completed answer. Polling one job to its end before
    // turning to the next would leave only one name here; three names show that each job had its
    // turn first.
    QSet<QString> beforeCompletion;
    for (const QJsonObject &poll : polls) {
        if (poll.value(QStringLiteral("status")).toString() == QStringLiteral("completed"))
            break;
        beforeCompletion.insert(poll.value(QStringLiteral("job")).toString());
    }
    EXPECT_EQ(beforeCompletion.size(), 3);

    // The results on the session timeline, the run completed with billable = min(speech, reserved).
    const VoxlaneSession stored = storedSession(session.id);
    EXPECT_EQ(stored.state, VoxlaneSessionState::completed);
    ASSERT_EQ(stored.recognitionRuns.size(), 1);
    const RecognitionRun &run = stored.recognitionRuns[0];
    EXPECT_EQ(run.state, RecognitionRunState::completed);
    EXPECT_EQ(run.mode, RecognitionRunMode::mediaFile);
    EXPECT_EQ(run.providerStatus, QStringLiteral("completed"));
    EXPECT_EQ(run.providerJobIDs, (QStringList{QStringLiteral("job-1"), QStringLiteral("job-2"), QStringLiteral("job-3")}));
    // Each part's result starts at 1,000 ms within its own part, and the parts begin at 0, 240,000
    // and 480,000 ms. On the session's timeline that gives 1,000, 241,000 and 481,000.
    QList<qint64> starts;
    for (const TranscriptItem &item : stored.transcripts) {
        starts.append(item.startMilliseconds);
        // Each item names the run that made it, which is what allows a run's items to be told from
        // others.
        EXPECT_EQ(item.recognitionRunID, run.id);
        EXPECT_EQ(item.recordingID, session.recordings[0].id);
    }
    EXPECT_EQ(starts, (QList<qint64>{1000, 241000, 481000}));
    EXPECT_EQ(run.billableMilliseconds, 6000); // three utterances of 2 s, well below 720 s reserved
    EXPECT_EQ(model.transcripts().size(), 3);
    const QList<QJsonObject> settled = settlements();
    ASSERT_EQ(settled.size(), 1);
    EXPECT_EQ(settled[0].value(QStringLiteral("action")).toString(), QStringLiteral("complete"));
    EXPECT_EQ(settled[0].value(QStringLiteral("consumedMilliseconds")).toInt(), 6000);
    const QJsonObject reserved = reservation(*run.creditReservationID);
    EXPECT_EQ(reserved.value(QStringLiteral("mode")).toString(), QStringLiteral("mediaFile"));
    EXPECT_EQ(reserved.value(QStringLiteral("requestedMilliseconds")).toInt(), 720000);
    // One key was handed out for three uploads: a key is reused between parts. Only a refused
    // upload makes the run ask for another, as the next test shows.
    EXPECT_EQ(reserved.value(QStringLiteral("instantKeys")).toArray().size(), 1);
    EXPECT_EQ(reserved.value(QStringLiteral("instantKeys")).toArray()[0].toObject().value(QStringLiteral("purpose")).toString(),
              QStringLiteral("mediaFile"));

    // What the window shows, and the announcement.
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("認識結果を確認・編集できます"));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ファイル認識が完了しました"));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::result);
    ASSERT_TRUE(model.mediaRecognition().completionNotice().has_value());
    EXPECT_EQ(model.mediaRecognition().completionNotice()->sessionID, session.id);
    if (notificationServer) {
        // The announcement travels over D-Bus and can arrive after the run has ended, so it is
        // waited for.
        ASSERT_TRUE(waitUntil([&] { return !notificationServer->notifications().isEmpty(); }));
        EXPECT_EQ(notificationServer->notifications().size(), 1);
        // Both sides are lowered, so only the letter case of the UUID is left open. The identifier
        // is built from the run's ID and not the session's, so another run of the same session
        // would get its own notification.
        EXPECT_EQ(notificationServer->notifications()[0].identifier().toLower(),
                  QStringLiteral("voxlane.media-completed.") + formatStoredUuid(run.id).toLower());
    }
    ASSERT_TRUE(model.sessionBanners().all().contains(session.id));
    const SessionBanner banner = model.sessionBanners().all().value(session.id);
    EXPECT_EQ(banner.kind, SessionBanner::Kind::information);
    EXPECT_TRUE(banner.message.startsWith(QStringLiteral("ファイル認識が完了しました。")));
    EXPECT_TRUE(statusTexts.contains(QStringLiteral("音声をACPへ送信中 2/3")));
    EXPECT_TRUE(statusTexts.contains(QStringLiteral("ACPの処理開始を待っています…")));
    // Whether this text is first shown before or after a job has completed depends on the order of
    // the answers, so either count is accepted.
    EXPECT_TRUE(statusTexts.contains(QStringLiteral("ACPでファイルを音声認識中 0/3")) || statusTexts.contains(QStringLiteral("ACPでファイルを音声認識中 1/3")));
    EXPECT_TRUE(workFiles().size() <= 1) << workFiles().join(u' ').toStdString(); // the root alone stays
}

// Makes a speech service script in which each inner list holds the states of one job, in the order
// in which the jobs are created. The rules are for requests that should go wrong; with none given,
// the service answers normally.
QJsonObject jobsScript(const QList<QStringList> &states, const QJsonArray &rules = {})
{
    QJsonArray jobs;
    for (const QStringList &list : states)
        jobs.append(QJsonObject{{QStringLiteral("states"), QJsonArray::fromStringList(list)}});
    return {{QStringLiteral("async"), QJsonObject{{QStringLiteral("jobs"), jobs}}}, {QStringLiteral("rules"), rules}};
}

TEST_F(MediaRecognitionTest, AnUploadRefusedTwiceAsksTheBackendForTwoKeysAndFails)
{
    // No job is scripted, because neither upload gets through: the rules refuse the first and the
    // second with 401.
    startSpeechService(jobsScript({}, QJsonArray{QJsonObject{{QStringLiteral("on"), QStringLiteral("upload")}, {QStringLiteral("nth"), 1}, {QStringLiteral("httpStatus"), 401}},
                                                 QJsonObject{{QStringLiteral("on"), QStringLiteral("upload")}, {QStringLiteral("nth"), 2}, {QStringLiteral("httpStatus"), 401}}}));
    const VoxlaneSession session = storeMediaSession(1, 5000);
    MainViewModel &model = launchOn(session);
    model.startRecognition(false, true);
    ASSERT_TRUE(waitUntilAdvancing([&] { return finished(model, session.id); }, 10s));

    const VoxlaneSession stored = storedSession(session.id);
    ASSERT_EQ(stored.recognitionRuns.size(), 1);
    const RecognitionRun &run = stored.recognitionRuns[0];
    EXPECT_EQ(run.state, RecognitionRunState::failed);
    EXPECT_EQ(run.billableMilliseconds, 0);
    // The failure is recorded on the run alone. The session goes back to ready, so that it can be
    // recognised again.
    EXPECT_EQ(stored.state, VoxlaneSessionState::ready);
    // Two keys and two uploads: the first refusal fetches a fresh key and tries again, the second
    // ends the run. A loop that kept asking for keys would show higher counts here.
    EXPECT_EQ(reservation(*run.creditReservationID).value(QStringLiteral("instantKeys")).toArray().size(), 2);
    EXPECT_EQ(speechLog(QStringLiteral("upload")).size(), 2);
    const QList<QJsonObject> settled = settlements();
    ASSERT_EQ(settled.size(), 1);
    // A failed run is settled as a cancellation with nothing consumed, in contrast to a stopped
    // run, which is charged its reservation.
    EXPECT_EQ(settled[0].value(QStringLiteral("action")).toString(), QStringLiteral("cancel"));
    EXPECT_EQ(settled[0].value(QStringLiteral("consumedMilliseconds")).toInt(), 0);
    EXPECT_EQ(model.sessionBanners().all().value(session.id).message,
              QStringLiteral("ファイル認識用の認証キーを更新できませんでした。時間をおいてもう一度お試しください。"));
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("接続を確認して再度認識してください"));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ファイル認識に失敗しました"));
    EXPECT_FALSE(model.mediaRecognition().completionNotice().has_value());
    EXPECT_TRUE(workFiles().size() <= 1) << workFiles().join(u' ').toStdString();
}

TEST_F(MediaRecognitionTest, StoppingWhileWaitingRemovesTheRunsItemsAndCancelsWithTheReservedTime)
{
    // The first job completes at its first poll, while the second stays in progress for 40 polls.
    // That leaves a long stretch in which one part is merged and the run still goes on.
    startSpeechService(jobsScript({{QStringLiteral("completed")}, QStringList(40, QStringLiteral("processing"))}));
    VoxlaneSession session = storeMediaSession(2, 30000);
    MainViewModel &model = launchOn(session);
    model.startRecognition(false, true);
    // The first part is merged while the second still waits: shown once it is on disk.
    ASSERT_TRUE(waitUntilAdvancing([&] { return !model.transcripts().isEmpty(); }, 10s));
    // Read from disk the moment the model shows the item, with no further wait. It would fail if
    // the window were updated before the write.
    EXPECT_EQ(storedSession(session.id).transcripts.size(), 1);
    EXPECT_EQ(model.transcripts().size(), 1);
    EXPECT_TRUE(model.isRecognizing());
    // More than the root folder has to exist now. Otherwise the check at the end, that only the
    // root is left, would prove nothing about the cleaning up.
    ASSERT_FALSE(workFiles().size() <= 1);

    model.stopRecognition(false); // not confirmed: refused
    EXPECT_TRUE(model.mediaRecognition().recognizingSessionIDs().contains(session.id));
    model.stopRecognition(true);
    // The clock stands still during this wait, so the stop has to end the run by itself and not at
    // the next poll that falls due.
    ASSERT_TRUE(waitUntil([&] { return finished(model, session.id); }));

    const VoxlaneSession stored = storedSession(session.id);
    // The first part's item was already stored and shown. Stopping takes it out again in both
    // places, so no partial result of a cancelled run remains.
    EXPECT_TRUE(stored.transcripts.isEmpty());
    EXPECT_TRUE(model.transcripts().isEmpty());
    EXPECT_EQ(stored.state, VoxlaneSessionState::ready);
    const RecognitionRun &run = stored.recognitionRuns.at(0);
    EXPECT_EQ(run.state, RecognitionRunState::cancelled);
    EXPECT_EQ(run.providerStatus, QStringLiteral("cancelled"));
    // Two parts of 30,000 ms were reserved, and the stop bills all 60,000, although one part alone
    // had been answered.
    EXPECT_EQ(run.billableMilliseconds, 60000);
    const QList<QJsonObject> settled = settlements();
    ASSERT_EQ(settled.size(), 1);
    EXPECT_EQ(settled[0].value(QStringLiteral("action")).toString(), QStringLiteral("cancel"));
    EXPECT_EQ(settled[0].value(QStringLiteral("consumedMilliseconds")).toInt(), 60000);
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("再度「文字起こしを開始」を押せます"));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ファイル認識を停止しました"));
    EXPECT_FALSE(model.isRecognizing());
    EXPECT_FALSE(model.mediaRecognition().completionNotice().has_value()); // announced only on success
    EXPECT_TRUE(workFiles().size() <= 1) << workFiles().join(u' ').toStdString();
    const int polls = int(speechLog(QStringLiteral("poll")).size());
    // At one poll every ten seconds, a minute would bring about six more if polling had not ended.
    // The short run of real events then gives such requests time to reach the service.
    m_clock.advance(60s);
    runEventsFor(200ms); // for a poll after the stop
    EXPECT_LE(speechLog(QStringLiteral("poll")).size(), polls + 1); // at most one already on its way
}

TEST_F(MediaRecognitionTest, HeartbeatsEveryMinuteAndAnUnknownReservationFailsTheRun)
{
    // Sixty states at ten seconds a poll last about ten minutes, well beyond the three heartbeats
    // needed here, so the job cannot complete first.
    startSpeechService(jobsScript({QStringList(60, QStringLiteral("processing"))}));
    const VoxlaneSession session = storeMediaSession(1, 5000);
    MainViewModel &model = launchOn(session);
    model.startRecognition(false, true);
    ASSERT_TRUE(waitUntilAdvancing([&] { return !speechLog(QStringLiteral("poll")).isEmpty(); }, 10s));
    // Reads the reservation's ID from the stored run at each call, so it may be used only once a
    // run is on disk. The wait for the first poll above makes sure of that.
    const auto heartbeats = [&] { return backend().requests(QStringLiteral("/usage/") + *storedSession(session.id).recognitionRuns.at(0).creditReservationID + QStringLiteral("/heartbeat")); };
    // Nothing before the first minute, then one a minute, sequence counting up, nothing consumed.
    ASSERT_TRUE(waitUntilAdvancing([&] { return heartbeats().size() == 2; }, 10s));
    const QList<QJsonObject> sent = heartbeats();
    EXPECT_EQ(loggedJsonBody(sent[0]), (QJsonObject{{QStringLiteral("sequence"), 1}, {QStringLiteral("consumedMilliseconds"), 0}}));
    EXPECT_EQ(loggedJsonBody(sent[1]), (QJsonObject{{QStringLiteral("sequence"), 2}, {QStringLiteral("consumedMilliseconds"), 0}}));

    // Added after the second heartbeat has been logged and valid for one request, so it is the
    // third heartbeat that is answered with 404.
    backend().script({{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("pathRegex"), QStringLiteral("/usage/.*/heartbeat")},
                      {QStringLiteral("status"), 404},
                      {QStringLiteral("json"), QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QStringLiteral("RESERVATION_NOT_FOUND")}, {QStringLiteral("message"), QStringLiteral("利用時間の予約が見つかりません。")}}}}},
                      {QStringLiteral("times"), 1}});
    // Gathered at each change, since the message need not still be standing when the run has
    // ended.
    QStringList shownErrors;
    QObject::connect(&model.usageBalance(), &UsageBalance::creditChanged, [&] {
        if (model.usageBalance().creditBalanceError())
            shownErrors.append(*model.usageBalance().creditBalanceError());
    });
    // The clock moves on (over the polls' sleeps) only until the third heartbeat has reached the
    // backend, and stands still until its answer has been taken in: each poll moves it 10 s, and six
    // polls answered while the heartbeat was on its way would time it out (a lost heartbeat, which
    // does not end the run).
    ASSERT_TRUE(waitUntilAdvancing([&] { return heartbeats().size() == 3; }, 10s));
    // Waits without moving the clock until the refusal has been taken in. Only then may the polls
    // go on, for the reason given above.
    ASSERT_TRUE(waitUntil([&] { return !shownErrors.isEmpty(); }));
    ASSERT_TRUE(waitUntilAdvancing([&] { return finished(model, session.id); }, 10s));
    EXPECT_EQ(heartbeats().size(), 3);
    EXPECT_TRUE(shownErrors.contains(QStringLiteral("利用時間の予約が見つかりません。"))) << shownErrors.join(u'|').toStdString();
    const VoxlaneSession stored = storedSession(session.id);
    EXPECT_EQ(stored.recognitionRuns.at(0).state, RecognitionRunState::failed);
    // The backend no longer knows the reservation, so the run counts as failed and bills nothing,
    // even though the job was still in progress.
    EXPECT_EQ(stored.recognitionRuns.at(0).billableMilliseconds, 0);
    EXPECT_EQ(stored.recognitionRuns.at(0).providerStatus, QStringLiteral("error"));
    const QList<QJsonObject> settled = settlements();
    ASSERT_EQ(settled.size(), 1);
    EXPECT_EQ(settled[0].value(QStringLiteral("action")).toString(), QStringLiteral("cancel"));
    EXPECT_EQ(settled[0].value(QStringLiteral("consumedMilliseconds")).toInt(), 0);
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("接続を確認して再度認識してください"));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ファイル認識に失敗しました"));
    // Two minutes would bring two more heartbeats at one a minute. The count staying at three
    // shows that the timer ended with the run.
    m_clock.advance(120s);
    runEventsFor(200ms); // for a heartbeat after the failure
    EXPECT_EQ(heartbeats().size(), 3);
    EXPECT_TRUE(workFiles().size() <= 1) << workFiles().join(u' ').toStdString();
}

TEST_F(MediaRecognitionTest, ASessionWithoutRecordingIsRefusedAndItsReservationCancelled)
{
    startSpeechService();
    VoxlaneSession session = storeMediaSession(1, 5000);
    session.recordings.clear();
    // Saves over the session just stored, under the same ID, so that the model is launched on a
    // session without any recording.
    ASSERT_TRUE(openStore()->save(session).ok());
    MainViewModel &model = launchOn(session);
    // The second argument is the confirmation of the usage time. Without it the start is refused
    // within the call, which is why the banner can be read without a wait.
    model.startRecognition(false, false);
    EXPECT_EQ(model.sessionBanners().all().value(session.id).message,
              QStringLiteral("ファイル認識は、使用時間を画面で確認してから開始してください。"));
    model.startRecognition(false, true);
    // Waits for the settlement as well, because the session can stop recognising before the
    // cancellation has reached the backend.
    ASSERT_TRUE(waitUntil([&] { return finished(model, session.id) && !settlements().isEmpty(); }));
    EXPECT_EQ(model.sessionBanners().all().value(session.id).message,
              QStringLiteral("ファイルの準備が完了していません。"));
    EXPECT_FALSE(model.isRecognizing());
    // The missing recording shows up only after time has been reserved, so the reservation must be
    // given back. No run was stored that a later launch could find unfinished.
    EXPECT_EQ(settlements().at(0).value(QStringLiteral("action")).toString(), QStringLiteral("cancel"));
    EXPECT_TRUE(storedSession(session.id).recognitionRuns.isEmpty());
    EXPECT_EQ(storedSession(session.id).state, VoxlaneSessionState::ready);
}

TEST_F(MediaRecognitionTest, StoppingWhileTheReservationIsPendingGivesItBackAndStartsNoRun)
{
    startSpeechService();
    const VoxlaneSession session = storeMediaSession(1, 5000);
    MainViewModel &model = launchOn(session);
    // The answer to the reservation takes 0.8 seconds, which leaves time for the stop to fall
    // between the request and its answer.
    backend().script({{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("path"), QStringLiteral("/usage/reservations")},
                      {QStringLiteral("delaySeconds"), 0.8}});
    // Counted before the start, so that the later comparison shows a balance read made because of
    // this start and its stop.
    const qsizetype balancesBefore = backend().requests(QStringLiteral("/credits/balance")).size();
    model.startRecognition(false, true);
    ASSERT_TRUE(model.mediaRecognition().recognizingSessionIDs().contains(session.id));
    model.stopRecognition(true);
    // Checked directly after the stop. The session still counts as stopping here, since its end
    // has to wait for the reservation's answer: only then is the ID known that must be given back.
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("ファイル認識を停止しています…"));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ファイル認識を停止しています"));
    ASSERT_TRUE(waitUntil([&] { return finished(model, session.id) && !settlements().isEmpty(); }));

    // The reservation made meanwhile is given back once, with nothing consumed, and the balance
    // read again; no run was stored or started.
    const QJsonObject reservations = backend().state().value(QStringLiteral("reservations")).toObject();
    // The stop does not call the request back: the backend did make the reservation. Ending the
    // start without cancelling it would leave the user's time held.
    ASSERT_EQ(reservations.size(), 1);
    const QList<QJsonObject> settled = settlements();
    ASSERT_EQ(settled.size(), 1);
    EXPECT_EQ(settled[0].value(QStringLiteral("reservationID")).toString(), reservations.keys().at(0));
    EXPECT_EQ(settled[0].value(QStringLiteral("action")).toString(), QStringLiteral("cancel"));
    EXPECT_EQ(settled[0].value(QStringLiteral("consumedMilliseconds")).toInt(), 0);
    EXPECT_TRUE(waitUntil([&] { return backend().requests(QStringLiteral("/credits/balance")).size() > balancesBefore; }));
    const VoxlaneSession stored = storedSession(session.id);
    EXPECT_TRUE(stored.recognitionRuns.isEmpty());
    EXPECT_EQ(stored.state, VoxlaneSessionState::ready);
    EXPECT_FALSE(model.isRecognizing());
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("再度「文字起こしを開始」を押せます"));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ファイル認識を停止しました"));
    // Far enough for a heartbeat or a poll to fall due, had the cancelled start gone on to run
    // after all.
    m_clock.advance(120s);
    runEventsFor(300ms); // for a key, heartbeat or upload after the stop
    EXPECT_TRUE(backend().requests(QStringLiteral("/acp/instant-appkey")).isEmpty());
    EXPECT_TRUE(backend().requests(QStringLiteral("/usage/") + reservations.keys().at(0) + QStringLiteral("/heartbeat")).isEmpty());
    EXPECT_TRUE(speechLog(QStringLiteral("upload")).isEmpty());
    // Still one settlement after two more minutes: the reservation is not given back a second
    // time.
    EXPECT_EQ(settlements().size(), 1);
}

TEST_F(MediaRecognitionTest, StoppingWhileTheAudioIsPreparedEndsFfmpegAndRemovesTheWorkFolder)
{
    startSpeechService();
    const VoxlaneSession session = storeMediaSession(1, 5000);
    // An ffmpeg that never finishes: the run sits in the export until it is stopped.
    const QString pidFile = m_acpFolder.filePath(QStringLiteral("ffmpeg.pid"));
    const QString ffmpeg = m_acpFolder.filePath(QStringLiteral("ffmpeg"));
    // The shell writes its own process ID, and exec then puts sleep in its place under the same
    // ID. The file thus names the very process that has to end; without exec, sleep would be a
    // child with another ID and could outlive the shell.
    writeFileBytes(ffmpeg, QStringLiteral("#!/bin/sh\necho $$ > '%1'\nexec sleep 60\n").arg(pidFile).toUtf8());
    // The file is started as a program, so it needs the owner's execute permission, which writing
    // the bytes does not give.
    QFile::setPermissions(ffmpeg, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    MainViewModel &model = launchOn(session, ffmpeg);
    model.startRecognition(false, true);
    // Waits for content and not just for the file: the shell creates the file for the redirection
    // before echo has written into it.
    ASSERT_TRUE(waitUntil([&] { return !readFileBytes(pidFile).trimmed().isEmpty(); }));
    const QString pid = QString::fromLatin1(readFileBytes(pidFile).trimmed());
    EXPECT_FALSE(workFiles().size() <= 1); // the WAV part waits in the run's folder

    model.stopRecognition(true);
    ASSERT_TRUE(waitUntil([&] { return finished(model, session.id); }));
    // A process that is gone has no entry under /proc, and one that has ended but was not yet
    // collected by its parent has an empty cmdline. Either counts as ended.
    EXPECT_TRUE(waitUntil([&] { return !QFileInfo::exists(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline"))
                                       || readFileBytes(QStringLiteral("/proc/") + pid + QStringLiteral("/cmdline")).isEmpty(); }))
        << "ffmpeg still runs";
    const VoxlaneSession stored = storedSession(session.id);
    ASSERT_EQ(stored.recognitionRuns.size(), 1);
    EXPECT_EQ(stored.recognitionRuns[0].state, RecognitionRunState::cancelled);
    EXPECT_EQ(stored.state, VoxlaneSessionState::ready);
    EXPECT_EQ(settlements().at(0).value(QStringLiteral("action")).toString(), QStringLiteral("cancel"));
    // The run was already stored and had begun, so stopping it bills the full 5,000 ms reserved,
    // even though nothing was uploaded. A start stopped before its reservation arrives is settled
    // with zero instead.
    EXPECT_EQ(settlements().at(0).value(QStringLiteral("consumedMilliseconds")).toInt(), 5000);
    EXPECT_TRUE(speechLog(QStringLiteral("upload")).isEmpty());
    EXPECT_TRUE(workFiles().size() <= 1) << workFiles().join(u' ').toStdString();
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ファイル認識を停止しました"));
}

// What one part's answer becomes: Japanese results split at sentence ends, other languages kept
// whole; the upload holds the trimmed range alone, results land on the session timeline, and the
// run bills its speech time, at most what was reserved.
struct ResultCase {
    const char *name;
    RecognitionLanguage language;
    // Without values the whole recording is used. With them, only this range is uploaded, and the
    // item times are moved by the start of the range.
    std::optional<qint64> trimStart, trimEnd; // of a 12 s recording
    qint64 utteranceStart, utteranceEnd;      // in the part's answer
    // Whether the one utterance is expected to become more than one item.
    bool splits;
    // All in milliseconds: the length of the used range, the time charged for it, and the first
    // item's place on the session's timeline.
    qint64 reserved, billed, firstItemStart;
};

// gtest finds this function through the argument's namespace and prints the case's name in
// messages, instead of dumping the bytes of the struct.
void PrintTo(const ResultCase &c, std::ostream *out)
{
    *out << c.name;
}

class MediaRecognitionResultTest : public MediaRecognitionTest, public ::testing::WithParamInterface<ResultCase>
{
};

TEST_P(MediaRecognitionResultTest, ThePartsAnswerBecomesItemsOnTheTimelineAndIsBilled)
{
    const ResultCase c = GetParam();
    // Two full sentences, so a split at sentence ends has a place to happen, while the other
    // languages have a reason to be seen keeping the text whole.
    const QString text = QStringLiteral("今日は新しい録音機能について詳しく説明しますので最後までお聞きください。"
                                        "次に文字起こしの結果を確認して必要な部分を編集する方法を紹介します。");
    // The answer holds one segment with one utterance, whose times come from the case. Its token
    // list is empty, so the items have to be made without times for single words.
    const QJsonObject result{{QStringLiteral("results"),
                              QJsonObject{{QStringLiteral("segments"),
                                           QJsonArray{QJsonObject{{QStringLiteral("code"), QString()}, {QStringLiteral("message"), QString()},
                                                                  {QStringLiteral("text"), text},
                                                                  {QStringLiteral("results"),
                                                                   QJsonArray{QJsonObject{{QStringLiteral("starttime"), c.utteranceStart},
                                                                                          {QStringLiteral("endtime"), c.utteranceEnd},
                                                                                          {QStringLiteral("confidence"), 0.9},
                                                                                          {QStringLiteral("rulename"), QString()},
                                                                                          {QStringLiteral("text"), text},
                                                                                          {QStringLiteral("tokens"), QJsonArray()}}}}}}},
                                          {QStringLiteral("utteranceid"), QStringLiteral("utt-1")}}}};
    startSpeechService({{QStringLiteral("async"),
                         QJsonObject{{QStringLiteral("jobs"),
                                      QJsonArray{QJsonObject{{QStringLiteral("states"), QJsonArray{QStringLiteral("completed")}},
                                                             {QStringLiteral("result"), result}}}}}}});
    VoxlaneSession session = storeMediaSession(1, 12000, c.language);
    // The trim is set after the session was first stored, so the session is saved again before the
    // model is launched on it.
    session.mediaTrimStartMilliseconds = c.trimStart;
    session.mediaTrimEndMilliseconds = c.trimEnd;
    ASSERT_TRUE(openStore()->save(session).ok());
    MainViewModel &model = launchOn(session);
    model.startRecognition(false, true);
    ASSERT_TRUE(waitUntilAdvancing([&] { return finished(model, session.id); }, 10s));

    const VoxlaneSession stored = storedSession(session.id);
    ASSERT_EQ(stored.recognitionRuns.size(), 1);
    const RecognitionRun &run = stored.recognitionRuns[0];
    EXPECT_EQ(run.state, RecognitionRunState::completed);
    ASSERT_FALSE(stored.transcripts.isEmpty());
    QString joined;
    for (const TranscriptItem &item : stored.transcripts)
        joined += item.text;
    // Joined without anything in between, the items must give the exact text again: a split may
    // neither lose a character nor add one.
    EXPECT_EQ(joined, text);
    EXPECT_EQ(stored.transcripts.size() > 1, c.splits) << stored.transcripts.size();
    // The utterance's start in the answer plus the start of the trimmed range: 500 + 0 gives 500
    // in the untrimmed cases, and 0 + 2,000 gives 2,000 in the trimmed one.
    EXPECT_EQ(stored.transcripts.first().startMilliseconds, c.firstItemStart);
    EXPECT_EQ(reservation(*run.creditReservationID).value(QStringLiteral("requestedMilliseconds")).toInteger(), c.reserved);
    // The smaller of speech and reservation. From 500 to 4,500 ms is 4,000 of speech out of 12,000
    // reserved, so 4,000 is billed. In the trimmed case the utterance lasts 7,000 ms but the range
    // only 4,000, so again 4,000 is billed.
    EXPECT_EQ(run.billableMilliseconds, c.billed);
    ASSERT_EQ(settlements().size(), 1);
    EXPECT_EQ(settlements().at(0).value(QStringLiteral("consumedMilliseconds")).toInteger(), c.billed);
    // One 16 kHz mono 16-bit WAV part of the trimmed range (no ffmpeg here).
    const QList<QJsonObject> uploads = speechLog(QStringLiteral("upload"));
    ASSERT_EQ(uploads.size(), 1);
    const QJsonArray fields = uploads[0].value(QStringLiteral("fields")).toArray();
    // A header of 44 bytes, then 32 bytes for each millisecond: 16 samples of two bytes. The full
    // 12,000 ms give 384,044 bytes, the trimmed 4,000 ms give 128,044, so a file uploaded without
    // the trim would show up here.
    EXPECT_EQ(fields.last().toObject().value(QStringLiteral("size")).toInteger(), 44 + c.reserved * 32);
}

// The values follow the order of the struct's fields. The last argument builds each test's name
// from the case's own, so these names must be unique and made of letters and digits, as gtest
// demands.
INSTANTIATE_TEST_SUITE_P(
    Cases, MediaRecognitionResultTest,
    ::testing::Values(ResultCase{"JapaneseSplitsAtSentenceEnds", RecognitionLanguage::japanese, std::nullopt, std::nullopt, 500, 4500,
                                 true, 12000, 4000, 500},
                      ResultCase{"EnglishStaysWhole", RecognitionLanguage::english, std::nullopt, std::nullopt, 500, 4500, false,
                                 12000, 4000, 500},
                      ResultCase{"TrimmedRangeBillsAtMostTheReservation", RecognitionLanguage::english, 2000, 6000, 0, 7000,
                                 false, 4000, 4000, 2000}),
    [](const ::testing::TestParamInfo<ResultCase> &info) { return std::string(info.param.name); });

// Two sessions recognised side by side: each has its own reservation and run; the one on screen
// finishing first says that the other goes on, the other finishing off screen says it is done.
TEST_F(MediaRecognitionTest, TwoSessionsRecogniseSideBySideAndTheStatusLineTellsOfTheOther)
{
    // The first job created takes 31 polls, the second completes at its first. The session started
    // first is thereby made to end last.
    startSpeechService(jobsScript({QStringList(30, QStringLiteral("processing")) << QStringLiteral("completed"),
                                   {QStringLiteral("completed")}}));
    const VoxlaneSession later = storeMediaSession(1, 5000);
    const VoxlaneSession first = storeMediaSession(1, 5000);
    MainViewModel &model = launchOn(later);
    model.startRecognition(false, true);
    // The first session has to have its job before the second one starts, because the scripts are
    // tied to the order in which the jobs are created.
    ASSERT_TRUE(waitUntilAdvancing([&] { return !speechLog(QStringLiteral("poll")).isEmpty(); }, 10s));
    selectSessionAndWait(model, first.id);
    ASSERT_TRUE(waitUntil([&] { return model.activeSession() && model.activeSession()->id == first.id; }));
    EXPECT_FALSE(model.isRecognizing()); // the session on screen is not the one recognising
    ASSERT_TRUE(model.recognitionControl().canStart())
        << model.recognitionControl().startBlockReason().value_or(QString()).toStdString();
    model.startRecognition(false, true);
    // isRecognizing() speaks of the session on screen, whereas this set holds the sessions on and
    // off screen alike.
    EXPECT_EQ(model.mediaRecognition().recognizingSessionIDs(), (QSet<QUuid>{later.id, first.id}));
    // The clock stands still while requests are on their way (the other run's polls would move it
    // past their time-outs).
    ASSERT_TRUE(waitUntil([&] { return speechLog(QStringLiteral("upload")).size() == 2; }));

    ASSERT_TRUE(waitUntilAdvancing(
        [&] { return !model.mediaRecognition().recognizingSessionIDs().contains(first.id); }, 10s));
    // A precondition of what follows: if the slower run had ended too, the status line could no
    // longer tell of another one going on.
    ASSERT_TRUE(model.mediaRecognition().recognizingSessionIDs().contains(later.id))
        << "the stand-in let the earlier job finish first";
    // Lets the first settlement finish while the clock stands still. The order of the two
    // settlements checked at the end relies on this.
    ASSERT_TRUE(waitUntil([&] { return !model.usageSettlement().hasSettlementsInFlight(); }));
    EXPECT_EQ(model.sessionBanners().all().value(first.id).kind,
              SessionBanner::Kind::information);
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("認識結果を確認・編集できます"));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("他のファイル認識を継続しています"));
    // The shown session has its result, yet the status line is still of the processing kind,
    // because it covers the other run as well.
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::processing);

    ASSERT_TRUE(waitUntilAdvancing([&] { return finished(model, later.id); }, 10s));
    // The last run ends off screen, and the status line still reports it: nothing else is going on
    // that it would have to mention.
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ファイル認識が完了しました"));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::result);
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("認識結果を確認・編集できます")); // the screen's own, untouched
    const RecognitionRun laterRun = storedSession(later.id).recognitionRuns.value(0);
    const RecognitionRun firstRun = storedSession(first.id).recognitionRuns.value(0);
    EXPECT_EQ(laterRun.state, RecognitionRunState::completed);
    EXPECT_EQ(firstRun.state, RecognitionRunState::completed);
    EXPECT_NE(laterRun.creditReservationID, firstRun.creditReservationID);
    // The job numbers follow the order of the starts, while the settlements below follow the order
    // in which the runs ended.
    EXPECT_EQ(laterRun.providerJobIDs, QStringList{QStringLiteral("job-1")});
    EXPECT_EQ(firstRun.providerJobIDs, QStringList{QStringLiteral("job-2")});
    const QList<QJsonObject> settled = settlements();
    ASSERT_EQ(settled.size(), 2);
    EXPECT_EQ(settled[0].value(QStringLiteral("reservationID")).toString(), *firstRun.creditReservationID);
    EXPECT_EQ(settled[1].value(QStringLiteral("reservationID")).toString(), *laterRun.creditReservationID);
}

TEST_F(MediaRecognitionTest, ARefusedSettlementIsShownAndKeptInTheJournal)
{
    startSpeechService(jobsScript({{QStringLiteral("completed")}}));
    const VoxlaneSession session = storeMediaSession(1, 5000);
    MainViewModel &model = launchOn(session);
    // Only the completion call is refused, and only once. Reserving the time, fetching the key and
    // the recognition itself go through as usual.
    backend().script({{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("pathRegex"), QStringLiteral("/usage/.*/complete")},
                      {QStringLiteral("status"), 500},
                      {QStringLiteral("json"), QJsonObject{{QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), QStringLiteral("INTERNAL")}, {QStringLiteral("message"), QStringLiteral("保存に失敗しました。")}}}}},
                      {QStringLiteral("times"), 1}});
    model.startRecognition(false, true);
    ASSERT_TRUE(waitUntilAdvancing([&] { return finished(model, session.id); }, 10s));
    const qsizetype balances = backend().requests(QStringLiteral("/credits/balance")).size();

    // The run itself completed; only its settlement waits for the resend.
    EXPECT_EQ(storedSession(session.id).recognitionRuns.value(0).state, RecognitionRunState::completed);
    const SessionBanner banner = model.sessionBanners().all().value(session.id);
    // The error takes the place of the information banner that a completed run otherwise leaves,
    // so the user learns that the time was not settled.
    EXPECT_EQ(banner.kind, SessionBanner::Kind::error);
    EXPECT_TRUE(banner.message.startsWith(QStringLiteral("利用時間の確定に失敗しました: "))) << banner.message.toStdString();
    ASSERT_TRUE(model.usageBalance().creditBalanceError().has_value());
    // The banner is a fixed beginning followed by the same message that the usage balance holds,
    // so the two places cannot tell different stories.
    EXPECT_TRUE(banner.message.endsWith(*model.usageBalance().creditBalanceError()));
    EXPECT_TRUE(settlements().isEmpty());
    const QString journal = QString::fromUtf8(readFileBytes(dataFolder() + QStringLiteral("/pending-credit-completions.json")));
    // The backend has no settlement of this run, so the reservation's ID in the journal file is
    // what a later resend can work from.
    EXPECT_TRUE(journal.contains(*storedSession(session.id).recognitionRuns.value(0).creditReservationID)) << journal.toStdString();
    runEventsFor(300ms); // for a balance read the failed settlement would ask for
    EXPECT_EQ(backend().requests(QStringLiteral("/credits/balance")).size(), balances); // not read again
}

// Quitting ends a file recognition as a stopped one and returns only once its reservation is
// settled: a run waiting at the speech service, and a start still waiting for its reservation.
class MediaRecognitionQuitTest : public MediaRecognitionTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P(MediaRecognitionQuitTest, EndsTheFileRecognitionAndWaitsForItsSettlement)
{
    // True stops a start whose reservation is still unanswered, false a run whose job is being
    // polled. Both have to end with exactly one cancellation, but with different times consumed
    // and different things stored.
    const bool reserving = GetParam();
    if (reserving)
        startSpeechService();
    else
        startSpeechService(jobsScript({QStringList(40, QStringLiteral("processing"))}));
    const VoxlaneSession session = storeMediaSession(1, 5000);
    MainViewModel &model = launchOn(session);
    if (reserving) {
        backend().script({{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("path"), QStringLiteral("/usage/reservations")},
                          {QStringLiteral("delaySeconds"), 0.8}});
    }
    // The backend answers the cancellation late: the quit still waits for it.
    backend().script({{QStringLiteral("method"), QStringLiteral("POST")}, {QStringLiteral("pathRegex"), QStringLiteral("/usage/.*/cancel")},
                      {QStringLiteral("delaySeconds"), 0.4}});
    model.startRecognition(false, true);
    // The first poll proves that the reservation, the key and the upload are behind the run. In
    // the other case there is deliberately no wait, so the quit meets the start with its request
    // still open.
    if (!reserving) {
        ASSERT_TRUE(waitUntilAdvancing([&] { return !speechLog(QStringLiteral("poll")).isEmpty(); }, 10s));
    }

    bool done = false;
    // These values are taken inside the callback. Checked only after the wait, they could pass
    // because something had finished in the meantime, although the callback had come too early.
    bool settledWhenDone = false;
    qsizetype settlementsWhenDone = 0;
    std::optional<VoxlaneSession> storedWhenDone;
    model.stopAllRecognitionForTermination([&] {
        done = true;
        settledWhenDone = !model.usageSettlement().hasSettlementsInFlight();
        settlementsWhenDone = settlements().size();
        // Read from disk at the moment the quit is allowed to go on, since anything written later
        // could be lost with the process.
        storedWhenDone = storedSession(session.id);
    });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_TRUE(settledWhenDone);
    // Exactly one: the cancellation delayed by 0.4 seconds had arrived before the callback, and it
    // was not sent twice. Fatal, because the next line takes the first entry.
    ASSERT_EQ(settlementsWhenDone, 1);
    const QJsonObject cancelled = settlements().at(0);
    EXPECT_EQ(cancelled.value(QStringLiteral("action")).toString(), QStringLiteral("cancel"));
    // A running run gives back what it had reserved; a start never began to use its reservation.
    EXPECT_EQ(cancelled.value(QStringLiteral("consumedMilliseconds")).toInt(), reserving ? 0 : 5000);
    EXPECT_TRUE(model.mediaRecognition().recognizingSessionIDs().isEmpty());
    EXPECT_FALSE(model.isRecognizing());
    ASSERT_TRUE(storedWhenDone.has_value());
    EXPECT_EQ(storedWhenDone->state, VoxlaneSessionState::ready);
    if (reserving) {
        // A run is stored only once its reservation is there, so a start stopped before that
        // leaves no trace in the session.
        EXPECT_TRUE(storedWhenDone->recognitionRuns.isEmpty());
    } else {
        ASSERT_EQ(storedWhenDone->recognitionRuns.size(), 1);
        EXPECT_EQ(storedWhenDone->recognitionRuns[0].state, RecognitionRunState::cancelled);
        EXPECT_EQ(storedWhenDone->recognitionRuns[0].billableMilliseconds, 5000);
    }
    EXPECT_TRUE(workFiles().size() <= 1) << workFiles().join(u' ').toStdString();
}

// The values only switch between the two situations; the names turn them into Running and
// Reserving in the test's output.
INSTANTIATE_TEST_SUITE_P(WhileRunningOrReserving, MediaRecognitionQuitTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &info) { return info.param ? "Reserving" : "Running"; });

} // namespace
} // namespace voxlane::test
