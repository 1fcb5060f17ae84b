// Media import as an object of its own: driven through its public interface with a recording
// workspace in place of the view model, a real store, a real media file and the import's worker.

#include "ViewModelTestSupport.h"

#include "MediaImportServiceFixtures.h"

#include "model/StoredJson.h"
#include "model/TranscriptPersistenceWriter.h"
#include "viewmodel/MediaImportExport.h"
#include "viewmodel/MediaWorkspace.h"
#include "viewmodel/Playback.h"
#include "viewmodel/PlaybackSession.h"

namespace voxlane::test {
namespace media_room_test {

// Records what the import asks of the window; the shown session and the account are set by the test.
class RecordingWorkspace final : public MediaWorkspace, public PlaybackSession
{
public:
    // The writer works on the store the test opened, so sessions handed to it are queued for the
    // same session files. It writes behind the caller, which is why the tests wait for isIdle()
    // before they read a file back.
    RecordingWorkspace(SessionStore &store, const Clock &clock) : writer(store, clock) {}

    // What importing asks.
    TranscriptPersistenceWriter &storeOwner() override { return writer; }
    const std::optional<VoxlaneSession> &playedSession() const override { return shown; }
    // Takes whatever session it is handed, without comparing IDs. A late end of a replaced or
    // abandoned import would therefore change the shown session, and the checks on its ID and
    // state would catch it.
    void showChangedSession(const VoxlaneSession &session) override { shown = session; }
    bool isRecognitionRunning() const override { return false; }
    // Each session is named as the owner of its own recordings, so the imported file is looked for
    // under the folder of the session that asked for it.
    QUuid recordingOwnerSessionID(const VoxlaneSession &session) const override { return session.id; }
    void showMediaWaveform(const QList<double> &shownWaveform) override { waveform = shownWaveform; }
    bool isSignedIn() const override { return true; }
    quint64 accountGeneration() const override { return generation; }
    void refreshBalance() override {}
    // The texts are kept in order and the kind is dropped: a test can check the last one and also
    // that an unwanted text never appeared.
    void showStatus(const QString &text, ApplicationStatusKind) override { statuses << text; }
    void showRecognitionStatus(const QString &) override {}
    void showErrorBanner(const QString &message) override { banners << message; }
    void showSessionErrorBanner(const QString &message, const QUuid &) override { banners << message; }
    void showSessionNotice(const QString &, const QUuid &) override {}
    // Rows are appended, not replaced, so a row shown for the wrong session stays visible to the
    // test even when the right one follows it.
    void showSessionRow(const VoxlaneSession &session) override { rows.append(session); }
    void reloadSessionList() override {}
    void presentMediaFileChooser() override {}

    // What playback asks (the import only forgets the session's remembered positions).
    const QList<TranscriptItem> &playedTranscripts() const override { return transcripts; }
    // The ID is wrapped in std::optional because a bare QUuid and std::nullopt share no type the
    // conditional could take.
    std::optional<QUuid> chosenSessionID() const override { return shown ? std::optional(shown->id) : std::nullopt; }
    bool isRecognizingSession(const QUuid &) const override { return false; }
    qint64 liveTimelineDurationMilliseconds() const override { return 0; }
    void showPlaybackError(const QString &) override {}
    void changePlayedSession(const VoxlaneSession &session, const QString &) override { shown = session; }

    TranscriptPersistenceWriter writer;
    std::optional<VoxlaneSession> shown;
    QList<TranscriptItem> transcripts;
    quint64 generation = 1;
    QStringList statuses;
    QStringList banners;
    QList<VoxlaneSession> rows;
    QList<double> waveform;
};

class MediaImportExportRoomTest : public ViewModelTest
{
protected:
    void SetUp() override
    {
        ViewModelTest::SetUp();
        // A fatal failure here leaves the pointers below null and skips the test's body;
        // TearDown() still runs, and resetting null pointers does nothing.
        ASSERT_TRUE(m_media.isValid());
        m_store = openStore();
        m_workspace = std::make_unique<RecordingWorkspace>(*m_store, clock());
        // One workspace object serves two interfaces: playback uses it as its PlaybackSession, the
        // import as its MediaWorkspace. Both objects therefore act on the same shown session.
        m_playback = std::make_unique<Playback>(Playback::Services{*m_store, clock(), QString()}, *m_workspace);
        m_room = std::make_unique<MediaImportExport>(MediaImportExport::Services{*m_store, clock()}, *m_workspace,
                                                     *m_playback);
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp(), since each object was given references to
        // the ones made before it. The import goes first, as its worker may still be busy with the
        // others.
        m_room.reset();
        m_playback.reset();
        m_workspace.reset();
        m_store.reset();
        ViewModelTest::TearDown();
    }

    // A media session waiting for its file, stored as the new-session sheet stores it.
    VoxlaneSession waitingMediaSession(const QString &title)
    {
        VoxlaneSession session = makeStoredSession(title, QStringLiteral("user-demo"), VoxlaneSessionType::media);
        InputConfiguration input;
        input.id = QUuid::createUuid();
        input.kind = InputKind::device;
        input.label = QStringLiteral("ファイル");
        // The ID of this single input is what the tests pass to startMediaImport(), so a session
        // without it could not name its target.
        session.inputs = {input};
        session.state = VoxlaneSessionState::importing;
        EXPECT_TRUE(m_store->save(session).ok());
        return session;
    }
    QUrl video(const QString &name, double seconds)
    {
        const QString path = m_media.filePath(name);
        EXPECT_TRUE(makeToneVideo(path, seconds));
        return QUrl::fromLocalFile(path);
    }
    // Reads session.json directly instead of asking the store, so the checks see what is really on
    // disk. If decoding fails, the failure is recorded and an empty session returned, because
    // value() must not be asked of a failed result.
    VoxlaneSession stored(const QUuid &id)
    {
        QFile file(sessionsFolder() + u'/' + formatStoredUuid(id) + QStringLiteral("/session.json"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        DecodeResult<VoxlaneSession> decoded = decodeSession(file.readAll());
        EXPECT_TRUE(decoded.ok());
        return decoded.ok() ? decoded.value() : VoxlaneSession();
    }
    // Progress that has a value means a running import, even at 0.0; only an empty optional means
    // that none runs.
    bool importRuns() const { return m_room->mediaImportProgress().has_value(); }

    QTemporaryDir m_media;
    std::unique_ptr<SessionStore> m_store;
    std::unique_ptr<RecordingWorkspace> m_workspace;
    std::unique_ptr<Playback> m_playback;
    std::unique_ptr<MediaImportExport> m_room;
};

// A second file chosen while the first is still imported replaces it: the window hears of the
// newer import's end alone, and the newer session is ready, shown and stored with its recording.
TEST_F(MediaImportExportRoomTest, ANewerImportReplacesTheRunningOneAndOnlyItsEndIsShown)
{
    const VoxlaneSession first = waitingMediaSession(QStringLiteral("最初の取材"));
    const VoxlaneSession second = waitingMediaSession(QStringLiteral("次の取材"));
    const QUrl longer = video(QStringLiteral("long.mp4"), 20.0);
    const QUrl shorter = video(QStringLiteral("short.mp4"), 2.0);

    m_workspace->shown = first;
    m_room->startMediaImport(longer, first, first.inputs.first().id);
    // An empty optional does not equal 0.0, so this shows both that the import began within the
    // call and that it starts from zero.
    EXPECT_EQ(m_room->mediaImportProgress(), 0.0);
    m_workspace->shown = second;
    // There is no wait between the two starts, and the first file is ten times as long as the
    // second, so the first import is still to be replaced here rather than already finished.
    m_room->startMediaImport(shorter, second, second.inputs.first().id);
    // Two waits are needed: the progress can be gone while the finished session is still queued in
    // the writer, and stored() reads the file.
    ASSERT_TRUE(waitUntil([&] { return !importRuns(); }, std::chrono::seconds(60)));
    ASSERT_TRUE(waitUntil([&] { return m_workspace->writer.isIdle(); }));

    ASSERT_TRUE(m_workspace->shown.has_value());
    EXPECT_EQ(m_workspace->shown->id, second.id);
    EXPECT_EQ(m_workspace->shown->state, VoxlaneSessionState::ready);
    ASSERT_EQ(m_workspace->shown->recordings.size(), 1);
    QList<QUuid> rowIDs;
    // std::as_const keeps the range loop from detaching the shared Qt list, which would copy it.
    for (const VoxlaneSession &row : std::as_const(m_workspace->rows))
        rowIDs.append(row.id);
    // The whole list is compared, so a row of the first session fails the test, and so does a
    // second row of the newer one.
    EXPECT_EQ(rowIDs, QList<QUuid>{second.id}) << "the replaced import reached the sidebar";
    EXPECT_TRUE(m_workspace->banners.isEmpty()) << m_workspace->banners.join(u'|').toStdString();
    EXPECT_EQ(m_workspace->statuses.last(), QStringLiteral("ファイルの取り込みが完了しました"));
    EXPECT_FALSE(m_workspace->statuses.contains(QStringLiteral("ファイルの取り込みを中止しました")));

    const VoxlaneSession written = stored(second.id);
    EXPECT_EQ(written.state, VoxlaneSessionState::ready);
    ASSERT_EQ(written.recordings.size(), 1);
    // A two-second file may come out between 1970 and 2030 ms, because AAC holds sound in whole
    // frames and the length need not be exactly 2000.
    EXPECT_NEAR(double(written.durationMilliseconds), 2000.0, 30.0);
    const QJsonObject stream = probeAudioStream(sessionsFolder() + u'/' + formatStoredUuid(second.id) + u'/'
                                                + written.recordings.first().relativePath);
    EXPECT_EQ(stream.value(QStringLiteral("codec_name")).toString(), QStringLiteral("aac"));
    EXPECT_EQ(stored(first.id).state, VoxlaneSessionState::importing) << "the replaced import wrote its session";
}

// The account changes while a file is imported: its progress goes at once, and nothing of its end
// reaches the window or the stored session.
TEST_F(MediaImportExportRoomTest, AnAccountChangeStopsTheImportAndNothingOfItIsShown)
{
    const VoxlaneSession session = waitingMediaSession(QStringLiteral("取材"));
    m_workspace->shown = session;
    m_room->startMediaImport(video(QStringLiteral("interview.mp4"), 20.0), session, session.inputs.first().id);
    // Counted after the start, so that the texts the start itself shows are not taken for a sign
    // of the import's end.
    const qsizetype statusesBefore = m_workspace->statuses.size();

    // The generation is raised before the import is abandoned, so during that call and afterwards
    // the workspace already answers with the new account's number.
    ++m_workspace->generation;
    m_room->abandonMediaImport();
    // No event has been processed since abandonMediaImport(), so the progress has to be gone by
    // the time that call returns.
    EXPECT_FALSE(importRuns());
    m_room.reset(); // joins the import's worker, whose end has been posted or dropped
    // Runs whatever is still queued for this thread. Without it the unchanged counts below could
    // merely mean that a late end had not been delivered yet.
    processPendingEvents();
    ASSERT_TRUE(waitUntil([&] { return m_workspace->writer.isIdle(); }));

    EXPECT_EQ(m_workspace->statuses.size(), statusesBefore);
    EXPECT_TRUE(m_workspace->rows.isEmpty());
    EXPECT_TRUE(m_workspace->banners.isEmpty());
    EXPECT_EQ(m_workspace->shown->state, VoxlaneSessionState::importing);
    EXPECT_EQ(stored(session.id).state, VoxlaneSessionState::importing);
}

} // namespace media_room_test
} // namespace voxlane::test
