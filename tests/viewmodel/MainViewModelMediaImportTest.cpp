#include "ViewModelTestSupport.h"

#include "../audio/MediaImportServiceFixtures.h"

#include "model/StoredJson.h"

namespace voxlane::test {
namespace {

class MainViewModelMediaImportTest : public ViewModelTest
{
protected:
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
        m_clock.shiftDate(std::chrono::seconds(1));
        model.presentNewSessionSheet();
        model.setNewSessionName(QStringLiteral("取材"));
        model.setNewSessionType(VoxlaneSessionType::media);
        model.setSelectedMediaFileURL(QUrl::fromLocalFile(file));
        model.createNewSession();
        EXPECT_TRUE(model.activeSession().has_value());
        return model.activeSession() ? model.activeSession()->id : QUuid();
    }

    QString sessionFolder(const QUuid &id) const { return sessionsFolder() + u'/' + formatStoredUuid(id); }
    QString media(const QString &name) const { return m_media.filePath(name); }

    QTemporaryDir m_media;
};

TEST_F(MainViewModelMediaImportTest, ImportedVideoCompletesTheSession)
{
    MainViewModel &model = signedIn();
    const QString video = media(QStringLiteral("interview.mp4"));
    ASSERT_TRUE(makeToneVideo(video, 2.0));
    std::vector<double> progress;
    QObject::connect(&model, &MainViewModel::mediaImportProgressChanged, [&] {
        if (model.mediaImportProgress())
            progress.push_back(*model.mediaImportProgress());
    });

    const QUuid id = createMediaSession(model, video);
    EXPECT_EQ(model.mediaImportProgress(), 0.0);
    EXPECT_EQ(model.statusText(), QStringLiteral("ファイルを取り込んでいます"));
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("音声を準備しています…"));
    EXPECT_FALSE(model.canModifySessions());
    ASSERT_TRUE(waitUntil([&] { return !model.mediaImportProgress().has_value(); }, std::chrono::seconds(60)));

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
    EXPECT_EQ(shown.recordings[0].recognitionStartedAt, shown.createdAt);
    EXPECT_EQ(shown.durationMilliseconds, shown.recordings[0].durationMilliseconds);
    EXPECT_NEAR(double(shown.durationMilliseconds), 2000.0, 30.0);
    const auto stored = openStore()->loadSession(id);
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored.value().state, VoxlaneSessionState::ready);
    EXPECT_EQ(stored.value().recordings.size(), 1);
    EXPECT_EQ(stored.value().recordings[0].relativePath, shown.recordings[0].relativePath);
    EXPECT_EQ(stored.value().mediaSource->originalAbsolutePath, shown.mediaSource->originalAbsolutePath);
    EXPECT_EQ(model.mediaWaveform().size(), shown.recordings[0].waveformSampleCount);

    const QJsonObject stream = probeAudioStream(sessionFolder(id) + u'/' + shown.recordings[0].relativePath);
    EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    EXPECT_EQ(stream.value(QStringLiteral("sample_rate")).toString(), QStringLiteral("16000"));

    // What the user is told.
    EXPECT_EQ(model.statusText(), QStringLiteral("ファイルの取り込みが完了しました"));
    EXPECT_EQ(model.statusKind(), ApplicationStatusKind::action);
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("内容を確認して「文字起こしを開始」を押してください"));
    const SessionBanner banner = model.sessionBanners().values.value(id);
    EXPECT_EQ(banner.kind, SessionBanner::Kind::information);
    EXPECT_EQ(banner.message, QStringLiteral("ファイルの取り込みが完了しました。内容を確認して文字起こしを開始してください。"));
    EXPECT_TRUE(model.canModifySessions());
    for (double fraction : progress)
        EXPECT_LE(fraction, 0.99);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST_F(MainViewModelMediaImportTest, FailedAndCancelledImportsMarkTheSessionFailed)
{
    MainViewModel &model = signedIn();

    // A video without sound: failed, with the reader's text as an error banner.
    const QString silent = media(QStringLiteral("silent.mp4"));
    ASSERT_TRUE(makeSilentVideo(silent, 1.0));
    const QUuid failedID = createMediaSession(model, silent);
    ASSERT_TRUE(waitUntil([&] { return !model.mediaImportProgress().has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(model.activeSession()->state, VoxlaneSessionState::failed);
    EXPECT_EQ(openStore()->loadSession(failedID).value().state, VoxlaneSessionState::failed);
    EXPECT_EQ(model.statusText(), QStringLiteral("ファイルの取り込みに失敗しました"));
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("別のファイルを選択してください"));
    const SessionBanner banner = model.sessionBanners().values.value(failedID);
    EXPECT_EQ(banner.kind, SessionBanner::Kind::error);
    EXPECT_EQ(banner.message, QStringLiteral("選択したファイルに利用できる音声トラックがありません。"));
    EXPECT_TRUE(filesBelow(sessionFolder(failedID) + QStringLiteral("/audio")).isEmpty());
    EXPECT_TRUE(model.canModifySessions());

    // A long file cancelled right after it started: the cancelled texts, no banner, no recording.
    const QString longAudio = media(QStringLiteral("lecture.wav"));
    ASSERT_TRUE(makeToneAudio(longAudio, 600.0, 16000, 1));
    const QUuid cancelledID = createMediaSession(model, longAudio);
    model.cancelMediaImport();
    EXPECT_EQ(model.statusText(), QStringLiteral("ファイル取り込みを中止しています"));
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("ファイル取り込みを中止しています…"));
    ASSERT_TRUE(waitUntil([&] { return !model.mediaImportProgress().has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(model.activeSession()->id, cancelledID);
    EXPECT_EQ(model.activeSession()->state, VoxlaneSessionState::failed);
    EXPECT_TRUE(model.activeSession()->recordings.isEmpty());
    EXPECT_EQ(openStore()->loadSession(cancelledID).value().state, VoxlaneSessionState::failed);
    EXPECT_EQ(model.statusText(), QStringLiteral("ファイルの取り込みを中止しました"));
    EXPECT_EQ(model.recognitionStatusText(), QStringLiteral("別のファイルを選択して再試行できます"));
    EXPECT_FALSE(model.sessionBanners().values.contains(cancelledID));
    EXPECT_TRUE(filesBelow(sessionFolder(cancelledID) + QStringLiteral("/audio")).isEmpty());
    EXPECT_TRUE(model.canModifySessions());

    // Cancelling with no import running changes nothing.
    model.cancelMediaImport();
    EXPECT_EQ(model.statusText(), QStringLiteral("ファイルの取り込みを中止しました"));
}

TEST_F(MainViewModelMediaImportTest, ImportOfASessionNoLongerShownKeepsTheShownOne)
{
    MainViewModel &model = signedIn();
    const QString longAudio = media(QStringLiteral("long.flac"));
    ASSERT_TRUE(makeToneAudio(longAudio, 30.0, 16000, 1));
    const QUuid importing = createMediaSession(model, longAudio);
    // Another session is shown before the import ends (the sidebar refuses while importing, so the
    // view model is driven directly, as an account change would).
    VoxlaneSession other = makeStoredSession(QStringLiteral("別"));
    ASSERT_TRUE(openStore()->save(other).ok());
    model.activateSession(other);
    ASSERT_TRUE(waitUntil([&] { return !model.mediaImportProgress().has_value(); }, std::chrono::seconds(60)));
    EXPECT_EQ(model.activeSession()->id, other.id);
    EXPECT_EQ(model.activeSession()->state, other.state);
    EXPECT_EQ(openStore()->loadSession(importing).value().state, VoxlaneSessionState::importing);
    EXPECT_TRUE(model.canModifySessions());
}

TEST_F(MainViewModelMediaImportTest, AccountChangeStopsTheImportAndHidesItsEnd)
{
    MainViewModel &model = signedIn();
    const QString longAudio = media(QStringLiteral("meeting.wav"));
    ASSERT_TRUE(makeToneAudio(longAudio, 600.0, 16000, 1));
    const QUuid importing = createMediaSession(model, longAudio);
    ASSERT_TRUE(model.activateAccount(QStringLiteral("user-other")));
    const QString statusAfterSwitch = model.statusText();
    ASSERT_TRUE(waitUntil([&] { return !model.mediaImportProgress().has_value(); }, std::chrono::seconds(60)));

    // The decoding stopped and removed what it wrote; nothing of it reached the screen.
    EXPECT_FALSE(model.activeSession().has_value());
    EXPECT_EQ(model.statusText(), statusAfterSwitch);
    EXPECT_TRUE(model.sessionBanners().values.isEmpty());
    EXPECT_TRUE(filesBelow(sessionFolder(importing) + QStringLiteral("/audio")).isEmpty());
    EXPECT_EQ(openStore()->loadSession(importing).value().state, VoxlaneSessionState::importing);
}

} // namespace
} // namespace voxlane::test
