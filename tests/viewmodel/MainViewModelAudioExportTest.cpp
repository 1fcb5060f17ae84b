/*
 * Exports the recordings of a live session to audio files and checks the outcome in the status
 * line, the session's banner and the files written. The fixture signs in, stores a session
 * document, puts tone recordings and waveforms where the document names them, and then makes the
 * session the active one. An export that starts is finished later, so the tests wait for
 * `isLiveAudioExporting` to turn false before they read the result. Refusals for a signed-out user
 * or a media session are checked straight after the call. Exported files go to a temporary folder
 * of each test, apart from the store.
 */
#include "ViewModelTestSupport.h"

#include "MediaImportServiceFixtures.h"

#include "model/StoredJson.h"
#include "viewmodel/InputDefaults.h"

namespace voxlane::test {
namespace {

class MainViewModelAudioExportTest : public ViewModelTest
{
protected:
    MainViewModel &signedIn()
    {
        // The account has to be stored before the launch, which restores it.
        storeSignedInAccount();
        return launchAndRestore();
    }

    // A live session with two inputs, each with a recording of one run (a tone of the given
    // length, none for 0), stored and shown.
    VoxlaneSession showLiveSession(MainViewModel &model, double firstSeconds, double secondSeconds)
    {
        // The colon and the slash are there for the file name: the export below turns "定例: 10/1"
        // into "定例- 10-1".
        VoxlaneSession session = makeStoredSession(QStringLiteral("定例: 10/1"));
        session.inputs = defaultInputConfigurations();
        session.inputs[0].label = QStringLiteral("マイク");
        session.inputs[1].label = QStringLiteral("アプリ");
        // Both inputs share one run and one start time, so their recordings lie over each other in
        // a mix instead of following one another.
        const QUuid runID = QUuid::createUuid();
        QList<std::pair<QString, double>> files;
        for (int i = 0; i < 2; ++i) {
            const double seconds = i == 0 ? firstSeconds : secondSeconds;
            // The input stays configured but gets neither a recording entry nor a file, which is
            // how an input that never recorded looks.
            if (seconds <= 0)
                continue;
            AudioRecording recording;
            recording.id = QUuid::createUuid();
            recording.recognitionRunID = runID;
            recording.inputID = session.inputs[i].id;
            recording.recognitionStartedAt = session.createdAt;
            const QString base = QStringLiteral("audio/%1/%2").arg(formatStoredUuid(runID), formatStoredUuid(recording.inputID));
            recording.relativePath = base + QStringLiteral(".m4a");
            recording.waveformRelativePath = base + QStringLiteral(".waveform");
            recording.durationMilliseconds = qint64(seconds * 1000);
            // Ten waveform samples a second: 2.0 seconds give 20, the number of bytes written to
            // the waveform file below.
            recording.waveformSampleCount = qint64(seconds * 10);
            recording.codec = QStringLiteral("aac-lc");
            recording.sampleRate = 16000;
            recording.bitRate = 32000;
            session.recordings.append(recording);
            files.append({recording.relativePath, seconds});
        }
        session.durationMilliseconds = qint64(std::max(firstSeconds, secondSeconds) * 1000);
        // EXPECT rather than ASSERT, here and below, because a fatal assertion can't be used in a
        // function that returns a value.
        EXPECT_TRUE(openStore()->save(session).ok());
        // The files after the document names them (a store's start-up removes unnamed audio).
        const QString folder = sessionsFolder() + u'/' + formatStoredUuid(session.id) + u'/';
        for (const auto &[relativePath, seconds] : files) {
            QDir().mkpath(QFileInfo(folder + relativePath).absolutePath());
            EXPECT_TRUE(makeToneAudio(folder + relativePath, seconds, 16000, 1));
            // Has to come to the same path as `waveformRelativePath` above, since only the audio
            // path is carried in `files`.
            QFile waveform(folder + QString(relativePath).replace(QStringLiteral(".m4a"), QStringLiteral(".waveform")));
            EXPECT_TRUE(waveform.open(QIODevice::WriteOnly));
            waveform.write(QByteArray(int(seconds * 10), '\x40'));
        }
        // Comes last, so the session is shown with its document and files already in place.
        model.activateSession(session);
        EXPECT_EQ(model.activeSession()->id, session.id);
        return session;
    }

    // Without a name this is the folder itself, the target when one file per input is written.
    QString out(const QString &name = {}) const { return m_out.filePath(name); }
    QTemporaryDir m_out;
};

TEST_F(MainViewModelAudioExportTest, SignedOutUserIsAskedToSignIn)
{
    MainViewModel &model = launchAndRestore();
    ASSERT_FALSE(model.account().isAuthenticated());
    model.mediaImportExport().exportSessionAudio(LiveAudioExportMode::mixed, out(QStringLiteral("a.m4a")));
    // The refusal is reported before the call returns, so there is nothing to wait for.
    EXPECT_EQ(model.sessionBanners().all().value(model.selectedSessionID()).message,
              QStringLiteral("書き出しにはログインが必要です。無料アカウントを作成するかログインしてください。"));
    EXPECT_FALSE(model.mediaImportExport().isLiveAudioExporting());
}

TEST_F(MainViewModelAudioExportTest, PerInputExportWritesOneFilePerRecordedInput)
{
    MainViewModel &model = signedIn();
    const VoxlaneSession session = showLiveSession(model, 2.0, 0);

    model.mediaImportExport().exportSessionAudio(LiveAudioExportMode::separateChannels, out());
    // The flag and the status are already set when the call returns; the second export below
    // relies on that to find one running.
    EXPECT_TRUE(model.mediaImportExport().isLiveAudioExporting());
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("音声を書き出しています"));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::processing);
    model.mediaImportExport().exportSessionAudio(LiveAudioExportMode::mixed, out(QStringLiteral("second.m4a"))); // ignored while one runs
    ASSERT_TRUE(waitUntil([&] { return !model.mediaImportExport().isLiveAudioExporting(); }, std::chrono::seconds(60)));

    // The second input never recorded: skipped, and the export still succeeds.
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("音声を書き出しました"));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::result);
    EXPECT_FALSE(model.mediaImportExport().liveAudioExportProgress().has_value());
    // The whole list is compared, which also proves that the ignored second export left no
    // "second.m4a". The name is made of the title, the input's number and its label.
    EXPECT_EQ(filesBelow(out()), QStringList{QStringLiteral("定例- 10-1-01-マイク.m4a")});
    const QJsonObject stream = probeAudioStream(out(QStringLiteral("定例- 10-1-01-マイク.m4a")));
    EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    // AAC is stored in whole frames (1024 samples, 64 ms at 16000 Hz), so the length is compared
    // with a margin.
    EXPECT_NEAR(stream.value(QStringLiteral("duration")).toString().toDouble(), 2.0, 0.08);
    EXPECT_FALSE(model.sessionBanners().all().contains(session.id));
}

TEST_F(MainViewModelAudioExportTest, MixedExportAndItsFailures)
{
    MainViewModel &model = signedIn();
    // Different lengths on purpose: both start together, so the mix must last as long as the
    // longer one, 3.0 seconds and not 1.0 or 4.0.
    showLiveSession(model, 1.0, 3.0);
    const QString target = out(QStringLiteral("mix.m4a"));
    model.mediaImportExport().exportSessionAudio(LiveAudioExportMode::mixed, target);
    ASSERT_TRUE(waitUntil([&] { return !model.mediaImportExport().isLiveAudioExporting(); }, std::chrono::seconds(60)));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("音声を書き出しました"));
    const QJsonObject stream = probeAudioStream(target);
    EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    EXPECT_NEAR(stream.value(QStringLiteral("duration")).toString().toDouble(), 3.0, 0.08);

    // A live session that never recorded: the banner and the failure status.
    const VoxlaneSession empty = showLiveSession(model, 0, 0);
    model.mediaImportExport().exportSessionAudio(LiveAudioExportMode::mixed, out(QStringLiteral("empty.m4a")));
    ASSERT_TRUE(waitUntil([&] { return !model.mediaImportExport().isLiveAudioExporting(); }, std::chrono::seconds(60)));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("音声を書き出せませんでした"));
    EXPECT_EQ(model.statusLine().kind(), ApplicationStatusKind::action);
    EXPECT_EQ(model.sessionBanners().all().value(empty.id).message,
              QStringLiteral("書き出せるリアルタイム録音がありません。"));
    EXPECT_FALSE(QFile::exists(out(QStringLiteral("empty.m4a"))));

    // A media session is never exported.
    VoxlaneSession mediaSession = makeStoredSession(QStringLiteral("メディア"), QStringLiteral("user-demo"), VoxlaneSessionType::media);
    ASSERT_TRUE(openStore()->save(mediaSession).ok());
    model.activateSession(mediaSession);
    model.mediaImportExport().exportSessionAudio(LiveAudioExportMode::mixed, out(QStringLiteral("media.m4a")));
    // No wait before this check: the export must not even have started.
    EXPECT_FALSE(model.mediaImportExport().isLiveAudioExporting());
}

} // namespace
} // namespace voxlane::test
