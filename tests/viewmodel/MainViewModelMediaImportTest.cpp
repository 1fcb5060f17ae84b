/*
 * Runs real media files through the view model's import: tones and silent videos are generated,
 * handed over through the new-session sheet or the file chooser, and decoded in the background.
 * The import's progress value ties the tests together: it holds a fraction while an import runs
 * and is empty once it has ended, whether it succeeded, failed or was cancelled. The tests
 * therefore wait for it to clear and then compare the session shown, the session file on disk, the
 * status texts and the banners. Relinks and re-imports share one chooser, whose remembered purpose
 * decides what happens to the chosen file.
 */
#include "ViewModelTestSupport.h"

#include "MediaImportServiceFixtures.h"

#include "model/StoredJson.h"
#include "model/VoxlaneSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <atomic>
#include <future>

namespace voxlane::test {
namespace {

// Google Test builds a new object of this class for each test, so each starts with its own empty
// media folder.
class MainViewModelMediaImportTest : public ViewModelTest
{
protected:
    // The account has to be stored before the launch, which restores it. The check is an EXPECT
    // because ASSERT macros cannot be used in a function that returns a value.
    MainViewModel &signedIn()
    {
        storeSignedInAccount();
        MainViewModel &model = launchAndRestore();
        EXPECT_TRUE(model.canModifySessions());
        return model;
    }

    // Creates a media session for the file through the new-session sheet, which starts the import.
    QUuid createMediaSession(MainViewModel &model, const QString &file)
    {
        // Moved by a full second, since the stored form drops milliseconds: times taken from this
        // clock now differ from earlier ones even after being stored.
        m_clock.shiftDate(std::chrono::seconds(1));
        model.presentNewSessionSheet();
        model.newSessionForm().setName(QStringLiteral("取材"));
        model.newSessionForm().setType(VoxlaneSessionType::media);
        model.newSessionForm().setMediaFileURL(QUrl::fromLocalFile(file));
        model.createNewSession();
        // The sheet closes once the session has been created. On return the import has been
        // started but has not ended, which the callers rely on to look at its first state or to
        // cancel it.
        EXPECT_TRUE(waitUntil([&] { return !model.newSessionForm().isPresented(); }));
        EXPECT_TRUE(model.activeSession().has_value());
        // A failed EXPECT does not leave the function, so the optional is tested again and a null
        // ID is returned when no session is shown.
        return model.activeSession() ? model.activeSession()->id : QUuid();
    }

    // A reference as the stored file keeps it: times in whole seconds.
    static ExternalMediaReference asStored(ExternalMediaReference reference)
    {
        // Subtracting the time's own milliseconds cuts it to the second: 12:00:05.734 less 734 ms
        // is 12:00:05.000. A reference without a time is left as it is.
        if (reference.modifiedAt)
            reference.modifiedAt = reference.modifiedAt->addMSecs(-reference.modifiedAt->time().msec());
        return reference;
    }
    // Recording paths are relative to this folder, so the tests join the two to reach the audio
    // file.
    QString sessionFolder(const QUuid &id) const { return sessionsFolder() + u'/' + formatStoredUuid(id); }
    // The session as its stored file says (read directly: the view model's store owns the folder).
    VoxlaneSession storedSession(const QUuid &id) const
    {
        QFile file(sessionFolder(id) + QStringLiteral("/session.json"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        // When the file cannot be decoded, the error is recorded and a default session returned,
        // so the caller's comparisons fail instead of reading a value that is not there.
        DecodeResult<VoxlaneSession> decoded = decodeSession(file.readAll());
        EXPECT_TRUE(decoded.ok()) << decoded.error().description().toStdString();
        return decoded.ok() ? decoded.value() : VoxlaneSession();
    }
    // Only builds the path; the file itself has to be generated or moved there by the test.
    QString media(const QString &name) const { return m_media.filePath(name); }

    // Deleted with its contents when the test object is destroyed.
    QTemporaryDir m_media;
};

TEST_F(MainViewModelMediaImportTest, ImportedVideoCompletesTheSession)
{
    MainViewModel &model = signedIn();
    const QString video = media(QStringLiteral("interview.mp4"));
    ASSERT_TRUE(makeToneVideo(video, 2.0));
    std::vector<double> progress;
    // Progress is empty when no import is running, so only real fractions are collected. They are
    // checked at the end of the test.
    QObject::connect(&model.mediaImportExport(), &MediaImportExport::mediaImportProgressChanged, [&] {
        if (model.mediaImportExport().mediaImportProgress())
            progress.push_back(*model.mediaImportExport().mediaImportProgress());
    });

    const QUuid id = createMediaSession(model, video);
    // Nothing has been waited for since the sheet closed, so no progress report has been handled
    // yet and the value is still exactly 0.
    EXPECT_EQ(model.mediaImportExport().mediaImportProgress(), 0.0);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ファイルを取り込んでいます"));
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("音声を準備しています…"));
    // Sessions cannot be modified while an import runs; the same call is true again once it has
    // ended.
    EXPECT_FALSE(model.canModifySessions());
    // An empty progress only says that the import is over, not how it went, so the outcome is
    // checked separately below.
    ASSERT_TRUE(waitUntil([&] { return !model.mediaImportExport().mediaImportProgress().has_value(); }, std::chrono::seconds(60)));

    // The session, shown and stored: one recording, the media source, ready.
    ASSERT_TRUE(model.activeSession().has_value());
    const VoxlaneSession shown = *model.activeSession();
    EXPECT_EQ(shown.id, id);
    EXPECT_EQ(shown.state, VoxlaneSessionState::ready);
    ASSERT_EQ(shown.recordings.size(), 1);
    ASSERT_TRUE(shown.mediaSource.has_value());
    EXPECT_EQ(shown.mediaSource->kind, ExternalMediaKind::video);
    EXPECT_EQ(shown.mediaSource->displayName, QStringLiteral("interview.mp4"));
    EXPECT_EQ(shown.recordings[0].inputID, shown.inputs[0].id);
    // Recognition time is counted from the creation of the session, not from the moment the import
    // finished.
    EXPECT_EQ(shown.recordings[0].recognitionStartedAt, shown.createdAt);
    EXPECT_EQ(shown.durationMilliseconds, shown.recordings[0].durationMilliseconds);
    // The video was made 2.0 seconds long; anything from 1970 to 2030 ms is accepted, because
    // converting the audio need not keep the length to the millisecond.
    EXPECT_NEAR(double(shown.durationMilliseconds), 2000.0, 30.0);
    // Loaded without any further wait: a completed import must be on disk by the time its progress
    // is cleared.
    const auto stored = openStore()->loadSession(id);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value().state, VoxlaneSessionState::ready);
    EXPECT_EQ(stored.value().recordings.size(), 1);
    EXPECT_EQ(stored.value().recordings[0].relativePath, shown.recordings[0].relativePath);
    EXPECT_EQ(stored.value().mediaSource->originalAbsolutePath, shown.mediaSource->originalAbsolutePath);
    // The waveform may arrive after the import has ended, so it is polled for until it has as many
    // samples as the recording states.
    EXPECT_TRUE(waitUntil([&] { return model.sessionWaveforms().mediaWaveform().size() == shown.recordings[0].waveformSampleCount; }));

    // Probes the file that was written, not the source: the sound is kept as AAC at 16000 Hz. The
    // rate is compared as text because the probe reports it as a string.
    const QJsonObject stream = probeAudioStream(sessionFolder(id) + u'/' + shown.recordings[0].relativePath);
    EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    EXPECT_EQ(stream.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("16000"));

    // What the user is told.
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ファイルの取り込みが完了しました"));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::action);
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("内容を確認して「文字起こしを開始」を押してください"));
    // value() returns a default banner for a session without one, so it is the message check that
    // shows the banner to be there.
    const SessionBanner banner = model.sessionBanners().all().value(id);
    EXPECT_EQ(banner.kind, SessionBanner::Kind::information);
    EXPECT_EQ(banner.message, QStringLiteral("ファイルの取り込みが完了しました。内容を確認して文字起こしを開始してください。"));
    EXPECT_TRUE(model.canModifySessions());
    // A running import does not report more than 0.99. Its completion is told by the progress
    // becoming empty, not by a final 1.0.
    for (double fraction : progress)
        EXPECT_LE(fraction, 0.99);
    // Progress may repeat a value but not go back: 0.2, 0.2, 0.5 is in order, while 0.5, 0.2 is
    // not.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

// Both cases run in one view model, one after the other, which also shows that a failed import
// does not block the next.
TEST_F(MainViewModelMediaImportTest, FailedAndCancelledImportsMarkTheSessionFailed)
{
    MainViewModel &model = signedIn();

    // A video without sound: failed, with the reader's text as an error banner.
    const QString silent = media(QStringLiteral("silent.mp4"));
    ASSERT_TRUE(makeSilentVideo(silent, 1.0));
    // The session is created all the same; that the file has no sound only comes out during the
    // import.
    const QUuid failedID = createMediaSession(model, silent);
    ASSERT_TRUE(waitUntil([&] { return !model.mediaImportExport().mediaImportProgress().has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(model.activeSession()->state, VoxlaneSessionState::failed);
    waitUntilWriterIdle(model.transcriptPersistenceWriter()); // the failed state is written off the main thread
    EXPECT_EQ(openStore()->loadSession(failedID).value().state, VoxlaneSessionState::failed);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ファイルの取り込みに失敗しました"));
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("別のファイルを選択してください"));
    const SessionBanner banner = model.sessionBanners().all().value(failedID);
    EXPECT_EQ(banner.kind, SessionBanner::Kind::error);
    EXPECT_EQ(banner.message, QStringLiteral("選択したファイルに利用できる音声トラックがありません。"));
    // No partly written audio may stay behind for a session that has no recording.
    EXPECT_TRUE(filesBelow(sessionFolder(failedID) + QStringLiteral("/audio")).isEmpty());
    EXPECT_TRUE(model.canModifySessions());

    // A long file cancelled right after it started: the cancelled texts, no banner, no recording.
    const QString longAudio = media(QStringLiteral("lecture.wav"));
    // Ten minutes at 16000 samples a second are 9.6 million samples, long enough for the import to
    // be still running when it is cancelled on the next lines.
    ASSERT_TRUE(makeToneAudio(longAudio, 600.0, 16000, 1));
    const QUuid cancelledID = createMediaSession(model, longAudio);
    // Cancelling only asks the import to stop. Until the progress clears, both texts say that it
    // is being cancelled; the final texts follow after that.
    model.mediaImportExport().cancelMediaImport();
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ファイル取り込みを中止しています"));
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("ファイル取り込みを中止しています…"));
    ASSERT_TRUE(waitUntil([&] { return !model.mediaImportExport().mediaImportProgress().has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(model.activeSession()->id, cancelledID);
    EXPECT_EQ(model.activeSession()->state, VoxlaneSessionState::failed);
    EXPECT_TRUE(model.activeSession()->recordings.isEmpty());
    waitUntilWriterIdle(model.transcriptPersistenceWriter()); // the failed state is written off the main thread
    EXPECT_EQ(openStore()->loadSession(cancelledID).value().state, VoxlaneSessionState::failed);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ファイルの取り込みを中止しました"));
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("別のファイルを選択して再試行できます"));
    // Unlike a failure, a cancellation was asked for, so no banner is shown for it.
    EXPECT_FALSE(model.sessionBanners().all().contains(cancelledID));
    EXPECT_TRUE(filesBelow(sessionFolder(cancelledID) + QStringLiteral("/audio")).isEmpty());
    EXPECT_TRUE(model.canModifySessions());

    // Cancelling with no import running changes nothing.
    model.mediaImportExport().cancelMediaImport();
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ファイルの取り込みを中止しました"));
}

// The end of an import is applied only to the session it belongs to. If another one is shown by
// then, that one must not take over the state or the recording.
TEST_F(MainViewModelMediaImportTest, ImportOfASessionNoLongerShownKeepsTheShownOne)
{
    MainViewModel &model = signedIn();
    const QString longAudio = media(QStringLiteral("long.flac"));
    ASSERT_TRUE(makeToneAudio(longAudio, 30.0, 16000, 1));
    const QUuid importing = createMediaSession(model, longAudio);
    // Another session is shown before the import ends (the sidebar refuses while importing, so the
    // view model is driven directly, as an account change would).
    VoxlaneSession other = makeStoredSession(QStringLiteral("別"));
    // Stored as well as shown, so the session exists on disk like any other.
    ASSERT_TRUE(openStore()->save(other).ok());
    // Nothing is waited for between the creation and this switch, so the import's end can only be
    // handled with the other session already shown.
    model.activateSession(other);
    ASSERT_TRUE(waitUntil([&] { return !model.mediaImportExport().mediaImportProgress().has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(model.activeSession()->id, other.id);
    EXPECT_EQ(model.activeSession()->state, other.state);
    // The imported session is not completed behind the user's back: its file still says importing,
    // as written at the start.
    EXPECT_EQ(openStore()->loadSession(importing).value().state, VoxlaneSessionState::importing);
    // The import is over for the view model even though its result was not used, so sessions can
    // be modified again.
    EXPECT_TRUE(model.canModifySessions());
}

TEST_F(MainViewModelMediaImportTest, AccountChangeStopsTheImportAndHidesItsEnd)
{
    MainViewModel &model = signedIn();
    const QString longAudio = media(QStringLiteral("meeting.wav"));
    // Long enough that the decoding is still under way when the account changes.
    ASSERT_TRUE(makeToneAudio(longAudio, 600.0, 16000, 1));
    const QUuid importing = createMediaSession(model, longAudio);
    // The account changes while the file is decoded: the next token refresh answers for another
    // account.
    backend().script({{"method", "POST"}, {"path", "/auth/refresh"}, {"status", 200}, {"times", 1},
                      {"json", QJsonObject{{"accessToken", makeAccessToken(QStringLiteral("user-other"))},
                                           {"refreshToken", "rt-other"},
                                           {"expiresIn", 3600},
                                           {"user", QJsonObject{{"id", "user-other"},
                                                                {"email", "other@example.com"},
                                                                {"emailVerified", true}}}}}});
    // Collects the texts from before the change of account on, since a text that is soon replaced
    // would be missed by looking at the status line afterwards.
    QStringList statuses;
    QObject::connect(&model.statusLine(), &StatusLine::changed, &model, [&] { statuses.append(model.statusLine().text()); });
    // An hour later the access token no longer counts as valid, so the request below leads to a
    // refresh and receives the scripted answer.
    m_clock.shiftDate(std::chrono::hours(1));
    // Stays empty until the callback has run, which tells "no answer yet" from an answer that is
    // an error.
    std::optional<AccountFlowResult<QString>> token;
    model.account().validAccessToken([&](AccountFlowResult<QString> answer) { token = answer; });
    // Three things end independently: the token request, the stopped import and the opening of the
    // other account's session. Checking before all are done could miss a late effect.
    ASSERT_TRUE(waitUntil([&] {
        return token && !model.mediaImportExport().mediaImportProgress().has_value() && !model.isOpeningSession();
    }, std::chrono::seconds(60)));
    ASSERT_TRUE(token->ok()) << token->errorDescription().toStdString();
    EXPECT_EQ(model.account().currentAccountID(), QStringLiteral("user-other"));

    // The decoding stopped and removed what it wrote; nothing of it reached the screen (the other
    // account's own session is shown).
    if (model.activeSession()) {
        // Whether the other account already has a session on screen is left open; if it has, it
        // must be its own.
        EXPECT_NE(model.activeSession()->id, importing);
        EXPECT_EQ(model.activeSession()->ownerAccountID, QStringLiteral("user-other"));
    }
    // This stem occurs in the import's running, completed, failed and cancelled texts alike, so
    // one search rules them all out.
    for (const QString &status : std::as_const(statuses))
        EXPECT_FALSE(status.contains(QStringLiteral("取り込"))) << status.toStdString();
    EXPECT_TRUE(model.sessionBanners().all().isEmpty());
    // The partly written audio is removed by the decoding as it stops, which may come after the
    // progress has cleared, hence the wait.
    EXPECT_TRUE(waitUntil([&] { return filesBelow(sessionFolder(importing) + QStringLiteral("/audio")).isEmpty(); }));
    // The former account's session stays on disk as it was when the import began; it is marked
    // neither failed nor ready.
    EXPECT_EQ(openStore()->loadSession(importing).value().state, VoxlaneSessionState::importing);
}

TEST_F(MainViewModelMediaImportTest, RelinkRefusesAnotherFileAndFollowsTheMovedOne)
{
    MainViewModel &model = signedIn();
    const QString video = media(QStringLiteral("interview.mp4"));
    ASSERT_TRUE(makeToneVideo(video, 2.0));
    const QUuid id = createMediaSession(model, video);
    ASSERT_TRUE(waitUntil([&] { return !model.mediaImportExport().mediaImportProgress().has_value(); }, std::chrono::seconds(60)));
    // Copied now, as the sessions activated later replace the one shown. It still has the full
    // precision of the file time.
    const ExternalMediaReference imported = *model.activeSession()->mediaSource;

    // The file moves away: shown again, the session plays its imported copy (no picture).
    ASSERT_TRUE(QDir(m_media.path()).mkpath(QStringLiteral("moved")));
    const QString moved = media(QStringLiteral("moved/取材テイク.mp4"));
    ASSERT_TRUE(QFile::rename(video, moved));
    // Activated anew from its stored form: the reference still names the old path, where there is
    // no file any more.
    model.activateSession(storedSession(id));
    ASSERT_NE(model.playback().mediaPlayer(), nullptr);
    EXPECT_FALSE(model.playback().mediaPreviewHasVideo());

    // A file of another size is refused and changes nothing; the relink's purpose is used up.
    const QString other = media(QStringLiteral("other.mp4"));
    // Three seconds instead of two make a file of a different size, which is what the refusal goes
    // by.
    ASSERT_TRUE(makeToneVideo(other, 3.0));
    // Opens the chooser of the new-session form and remembers that the next file is meant for a
    // relink.
    model.mediaImportExport().presentMediaRelink();
    EXPECT_TRUE(model.newSessionForm().isMediaFileChooserPresented());
    EXPECT_TRUE(model.mediaImportExport().isRelinkingMediaSource());
    // The purpose is dropped as soon as a file is taken, even though this one is refused, so a
    // later choice is not mistaken for a relink.
    model.newSessionForm().takeChosenFile(QUrl::fromLocalFile(other));
    EXPECT_FALSE(model.newSessionForm().isMediaFileChooserPresented());
    EXPECT_FALSE(model.mediaImportExport().isRelinkingMediaSource());
    const SessionBanner refused = model.sessionBanners().all().value(id);
    EXPECT_EQ(refused.kind, SessionBanner::Kind::error);
    EXPECT_EQ(refused.message, QStringLiteral("元ファイルとサイズが異なります。同じファイルを選択してください。"));
    // The shown session was read back from disk and has whole seconds, while the copy from the
    // import may have milliseconds. Both sides are cut to the second to be comparable.
    EXPECT_EQ(asStored(*model.activeSession()->mediaSource), asStored(imported));
    EXPECT_EQ(asStored(*storedSession(id).mediaSource), asStored(imported));

    // The moved file itself: the reference follows it, the player plays it, the list is reloaded.
    model.mediaImportExport().presentMediaRelink();
    model.newSessionForm().takeChosenFile(QUrl::fromLocalFile(moved));
    // Stored off the main thread, then shown.
    ASSERT_TRUE(waitUntil([&] { return model.statusLine().text() == QStringLiteral("元ファイルを再指定しました"); }));
    EXPECT_FALSE(model.mediaImportExport().isRelinkingMediaSource());
    EXPECT_FALSE(model.mediaImportExport().isRetryingMediaImport());
    const ExternalMediaReference relinked = *model.activeSession()->mediaSource;
    EXPECT_EQ(relinked.originalAbsolutePath, QFileInfo(moved).absoluteFilePath());
    EXPECT_EQ(relinked.displayName, QStringLiteral("取材テイク.mp4"));
    EXPECT_TRUE(relinked.isAvailable);
    // The reference stays the same one: its ID, kind, size and duration are kept, and the path,
    // the name and the file time are taken from the moved file.
    EXPECT_EQ(relinked.id, imported.id);
    EXPECT_EQ(relinked.kind, imported.kind);
    EXPECT_EQ(relinked.fileSize, imported.fileSize);
    EXPECT_EQ(relinked.durationMilliseconds, imported.durationMilliseconds);
    // In the window the time keeps its full precision; on disk it is cut to the second, which is
    // why the next line compares with asStored().
    EXPECT_EQ(relinked.modifiedAt, QFileInfo(moved).lastModified().toUTC());
    EXPECT_EQ(*storedSession(id).mediaSource, asStored(relinked));
    // A relink changes where the original is, not what was recorded from it.
    EXPECT_EQ(storedSession(id).recordings, model.activeSession()->recordings);
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("元ファイルを再指定しました"));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::result);
    ASSERT_NE(model.playback().mediaPlayer(), nullptr);
    // With the original found again the preview has its picture back, which the imported audio
    // copy could not provide.
    EXPECT_TRUE(model.playback().mediaPreviewHasVideo());
}

TEST_F(MainViewModelMediaImportTest, ReimportAfterAFailedImportCompletesTheSameSession)
{
    MainViewModel &model = signedIn();
    const QString silent = media(QStringLiteral("silent.mp4"));
    ASSERT_TRUE(makeSilentVideo(silent, 1.0));
    const QUuid id = createMediaSession(model, silent);
    ASSERT_TRUE(waitUntil([&] { return !model.mediaImportExport().mediaImportProgress().has_value(); }, std::chrono::seconds(60)));
    ASSERT_EQ(model.activeSession()->state, VoxlaneSessionState::failed);
    // Remembered to show later that the new recording is attached to the existing input and that
    // no input was added in its place.
    const QUuid inputID = model.activeSession()->inputs.first().id;
    const qsizetype sessionCount = model.sessionSummaries().size();

    // Uses the same chooser as a relink, but with a purpose of its own; the two are not set
    // together.
    model.mediaImportExport().retryMediaImportFromFile();
    EXPECT_TRUE(model.newSessionForm().isMediaFileChooserPresented());
    EXPECT_TRUE(model.mediaImportExport().isRetryingMediaImport());
    EXPECT_FALSE(model.mediaImportExport().isRelinkingMediaSource());
    // The space in the name shows that the input's label is the file name without its ending,
    // "second take", while the media source keeps "second take.wav".
    const QString take = media(QStringLiteral("second take.wav"));
    ASSERT_TRUE(makeToneAudio(take, 2.0, 16000, 1));
    // Taking the file closes the chooser and drops the purpose at once, but the import starts only
    // after the session has been stored as importing.
    model.newSessionForm().takeChosenFile(QUrl::fromLocalFile(take));
    EXPECT_FALSE(model.newSessionForm().isMediaFileChooserPresented());
    EXPECT_FALSE(model.mediaImportExport().isRetryingMediaImport());
    // The same session, back to importing once stored, its input named after the new file.
    ASSERT_TRUE(waitUntil([&] { return model.mediaImportExport().mediaImportProgress().has_value(); }));
    EXPECT_EQ(model.activeSession()->id, id);
    EXPECT_EQ(model.activeSession()->state, VoxlaneSessionState::importing);
    EXPECT_EQ(storedSession(id).state, VoxlaneSessionState::importing);
    EXPECT_EQ(storedSession(id).inputs.first().label, QStringLiteral("second take"));
    // Makes sure that the import is still running, as the refusal checked next depends on it.
    ASSERT_TRUE(model.mediaImportExport().mediaImportProgress().has_value());

    // While it runs, a second retry is not offered.
    model.mediaImportExport().retryMediaImportFromFile();
    EXPECT_FALSE(model.newSessionForm().isMediaFileChooserPresented());
    EXPECT_FALSE(model.mediaImportExport().isRetryingMediaImport());

    ASSERT_TRUE(waitUntil([&] { return !model.mediaImportExport().mediaImportProgress().has_value(); }, std::chrono::seconds(60)));
    const VoxlaneSession shown = *model.activeSession();
    EXPECT_EQ(shown.id, id);
    EXPECT_EQ(shown.state, VoxlaneSessionState::ready);
    ASSERT_EQ(shown.recordings.size(), 1);
    EXPECT_EQ(shown.recordings[0].inputID, inputID);
    ASSERT_TRUE(shown.mediaSource.has_value());
    EXPECT_EQ(shown.mediaSource->displayName, QStringLiteral("second take.wav"));
    EXPECT_NEAR(double(shown.durationMilliseconds), 2000.0, 30.0);
    const VoxlaneSession stored = storedSession(id);
    EXPECT_EQ(stored.state, VoxlaneSessionState::ready);
    EXPECT_EQ(stored.mediaSource->originalAbsolutePath, QFileInfo(take).absoluteFilePath());
    // The WAV file is converted like the sound of a video: the recording is AAC whatever the
    // source was.
    const QJsonObject stream = probeAudioStream(sessionFolder(id) + u'/' + shown.recordings[0].relativePath);
    EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("ファイルの取り込みが完了しました"));
    EXPECT_EQ(model.sessionBanners().all().value(id).kind, SessionBanner::Kind::information);
    EXPECT_EQ(model.sessionSummaries().size(), sessionCount); // no new session
}

// A re-import writes the session twice (importing at its start, the new recording at its end), and
// the window's copy follows each once its answer is back. An utterance corrected in between, from
// the copy that does not have the write yet, keeps the write: in the window and on disk.
TEST_F(MainViewModelMediaImportTest, CorrectionsMadeBeforeTheWindowHearsOfAReimportsWritesKeepThem)
{
    MainViewModel &model = signedIn();
    VoxlaneSession session = makeStoredSession(QStringLiteral("取材"), QStringLiteral("user-demo"), VoxlaneSessionType::media);
    InputConfiguration input;
    input.id = QUuid::createUuid();
    input.label = QStringLiteral("元の音声");
    session.inputs = {input};
    session.state = VoxlaneSessionState::ready;
    // The path lies in a folder this test does not create, so the session starts out with a source
    // that cannot be found and without any recording.
    ExternalMediaReference gone;
    gone.id = QUuid::createUuid();
    gone.displayName = QStringLiteral("取材.m4a");
    gone.originalAbsolutePath = media(QStringLiteral("gone/取材.m4a"));
    gone.isAvailable = false;
    session.mediaSource = gone;
    // One recognised utterance from 0 to 1000 ms, tied to the session's input, gives the
    // corrections below something to change.
    session.transcripts = {newUtterance(QStringLiteral("認識した発話"), 0, 1000, m_clock.now())};
    session.transcripts[0].inputID = input.id;
    ASSERT_TRUE(openStore()->save(session).ok());
    selectSessionAndWait(model, session.id);
    ASSERT_TRUE(model.activeSession().has_value());
    const QUuid itemID = session.transcripts[0].id;
    const QString take = media(QStringLiteral("second take.wav"));
    ASSERT_TRUE(makeToneAudio(take, 2.0, 16000, 1));
    TranscriptPersistenceWriter &writer = model.transcriptPersistenceWriter();
    // This thread waits (handling no events) until the owner has run what was asked of it so far
    // and a job of the test's own: what was asked is on disk, its answer waits in this thread's queue.
    const auto waitForTheOwner = [&writer] {
        // The job is saved under a new random ID, so it touches no real session and merely takes
        // its place in the queue behind the earlier work. Waiting on the future, unlike
        // waitUntil(), handles no events, so the window's copy stays as it was.
        std::promise<void> ran;
        writer.saveLater(
            QUuid::createUuid(),
            [&ran](const std::optional<VoxlaneSession> &) {
                ran.set_value();
                return storeSuccess();
            },
            {});
        ran.get_future().wait();
    };

    // The import's start is written; the correction is made from the copy without it.
    model.mediaImportExport().retryMediaImportFromFile();
    ASSERT_TRUE(model.mediaImportExport().isRetryingMediaImport());
    model.newSessionForm().takeChosenFile(QUrl::fromLocalFile(take));
    // From here on the disk says importing, while the window still holds the ready session with
    // its old source.
    waitForTheOwner();
    // Storing this stale copy as a whole would bring back the ready state and the missing source.
    // The correction must be merged into what is on disk instead.
    model.editTranscriptText({{itemID, QStringLiteral("一度目の訂正")}});
    // Sends the correction on before the blocking job is queued, so that it is already stored when
    // the file is read below.
    writer.flushPending();
    // Held until the import has ended and asked for its write.
    std::promise<void> release;
    // A shared future can be copied into the job, which a plain one cannot.
    std::shared_future<void> released = release.get_future().share();
    // Atomic because the owner's thread sets it while this thread polls it.
    std::atomic<bool> busy{false};
    writer.saveLater(
        QUuid::createUuid(),
        [&busy, released](const std::optional<VoxlaneSession> &) {
            busy = true;
            released.wait();
            return storeSuccess();
        },
        {});
    // Once the blocking job is running, what was queued before it has been stored, and the file
    // cannot change while it is read below.
    ASSERT_TRUE(waitUntil([&] { return busy.load(); }));
    const VoxlaneSession started = storedSession(session.id);
    EXPECT_EQ(started.state, VoxlaneSessionState::importing);
    // The start of a re-import removes the old source; its absence shows that the correction did
    // not write it back.
    EXPECT_FALSE(started.mediaSource.has_value());
    // The owner is held, so the import's final write can be asked for but not carried out. That
    // makes the session count as being saved, and the test goes on from exactly this point.
    ASSERT_TRUE(waitUntil([&] { return writer.isSavingSession(session.id); }, std::chrono::seconds(60)));

    // The import's end is written; the correction is made from the copy without the recording.
    release.set_value();
    // Again without handling events: the new recording is on disk, but its answer has not reached
    // the window.
    waitForTheOwner();
    model.editTranscriptText({{itemID, QStringLiteral("二度目の訂正")}});
    // Only now are events handled again, so the window receives the answer to the import's write
    // after the correction was already made.
    ASSERT_TRUE(waitUntil([&] { return !model.mediaImportExport().mediaImportProgress().has_value(); }));
    settle(model);

    // Each side must have both changes: the later correction and the import's result. Losing
    // either one would mean that one write had replaced the other.
    const VoxlaneSession shown = *model.activeSession();
    EXPECT_EQ(shown.transcripts.at(0).displayText(), QStringLiteral("二度目の訂正"));
    EXPECT_EQ(shown.state, VoxlaneSessionState::ready);
    ASSERT_EQ(shown.recordings.size(), 1);
    const VoxlaneSession stored = storedSession(session.id);
    EXPECT_EQ(stored.transcripts.at(0).displayText(), QStringLiteral("二度目の訂正"));
    EXPECT_EQ(stored.state, VoxlaneSessionState::ready);
    EXPECT_EQ(stored.inputs.first().label, QStringLiteral("second take"));
    ASSERT_TRUE(stored.mediaSource.has_value());
    EXPECT_EQ(stored.mediaSource->originalAbsolutePath, QFileInfo(take).absoluteFilePath());
    ASSERT_EQ(stored.recordings.size(), 1);
    // The same ID on both sides shows that the window took over the stored recording and did not
    // make up one of its own.
    EXPECT_EQ(stored.recordings[0].id, shown.recordings[0].id);
}

TEST_F(MainViewModelMediaImportTest, AChooserClosedWithoutAFileForgetsWhatItWasOpenedFor)
{
    MainViewModel &model = signedIn();
    const QString audio = media(QStringLiteral("talk.wav"));
    ASSERT_TRUE(makeToneAudio(audio, 1.0, 16000, 1));
    const QUuid id = createMediaSession(model, audio);
    ASSERT_TRUE(waitUntil([&] { return !model.mediaImportExport().mediaImportProgress().has_value(); }, std::chrono::seconds(60)));
    // The state to compare with after each round; neither round may change the source.
    const ExternalMediaReference imported = *model.activeSession()->mediaSource;

    // Opened for a relink or a re-import, then closed with nothing chosen: the next file chosen,
    // for a new session, is that session's file and touches the shown session in no way.
    const QString next = media(QStringLiteral("next.wav"));
    ASSERT_TRUE(makeToneAudio(next, 1.0, 16000, 1));
    // Both purposes go through the same steps, and the trace names the one that was running when a
    // check fails.
    for (const bool relink : {true, false}) {
        SCOPED_TRACE(relink ? "relink" : "re-import");
        if (relink)
            model.mediaImportExport().presentMediaRelink();
        else
            model.mediaImportExport().retryMediaImportFromFile();
        ASSERT_TRUE(model.newSessionForm().isMediaFileChooserPresented());
        // Closing the chooser without a file must clear the purpose too, not just hide the
        // chooser.
        model.newSessionForm().dismissFileChoosers();
        EXPECT_FALSE(model.newSessionForm().isMediaFileChooserPresented());
        EXPECT_FALSE(model.mediaImportExport().isRelinkingMediaSource());
        EXPECT_FALSE(model.mediaImportExport().isRetryingMediaImport());

        model.presentNewSessionSheet();
        model.newSessionForm().setType(VoxlaneSessionType::media);
        // With a purpose left over, this file would be taken as the relink or re-import of the
        // shown session instead of going to the form.
        model.newSessionForm().takeChosenFile(QUrl::fromLocalFile(next));
        EXPECT_EQ(model.newSessionForm().mediaFileURL(), QUrl::fromLocalFile(next));
        // Choosing a file for a new session starts nothing yet; the import begins when the session
        // is created.
        EXPECT_FALSE(model.mediaImportExport().mediaImportProgress().has_value());
        EXPECT_EQ(model.activeSession()->state, VoxlaneSessionState::ready);
        EXPECT_EQ(asStored(*model.activeSession()->mediaSource), asStored(imported));
        EXPECT_EQ(*storedSession(id).mediaSource, asStored(imported));
        // The completed import may still have its information banner, so only an error banner is
        // ruled out.
        EXPECT_FALSE(model.sessionBanners().all().contains(id) &&
                     model.sessionBanners().all().value(id).kind ==
                         SessionBanner::Kind::error);
        // Closes the sheet without creating a session, so the second round begins in the same
        // state as the first.
        model.newSessionForm().dismiss();
    }
}

} // namespace
} // namespace voxlane::test
