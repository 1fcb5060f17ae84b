// Playback as an object of its own: driven through its public interface with a recording session
// in place of the view model.

#include "ViewModelTestSupport.h"

#include "viewmodel/Playback.h"
#include "viewmodel/PlaybackSession.h"


#include <cmath>

namespace voxlane::test {
namespace playback_room_test {

// Records what playback asks of the window; the shown session and recognition are set by the test.
class RecordingSession final : public PlaybackSession
{
public:
    const std::optional<VoxlaneSession> &playedSession() const override { return shown; }
    const QList<TranscriptItem> &playedTranscripts() const override { return transcripts; }
    std::optional<QUuid> chosenSessionID() const override { return shown ? std::optional(shown->id) : std::nullopt; }
    bool isRecognitionRunning() const override { return recognising; }
    bool isRecognizingSession(const QUuid &) const override { return recognising; }
    qint64 liveTimelineDurationMilliseconds() const override { return 0; }
    QUuid recordingOwnerSessionID(const VoxlaneSession &session) const override { return session.id; }
    void showPlaybackError(const QString &message) override { errors << message; }
    void changePlayedSession(const VoxlaneSession &session, const QString &savedStatus) override
    {
        shown = session;
        savedStatuses << savedStatus;
    }

    std::optional<VoxlaneSession> shown;
    QList<TranscriptItem> transcripts;
    bool recognising = false;
    QStringList errors;
    QStringList savedStatuses;
};

class PlaybackRoomTest : public ViewModelTest
{
protected:
    void SetUp() override
    {
        ViewModelTest::SetUp();
        m_store = openStore();
        m_playback = std::make_unique<Playback>(Playback::Services{*m_store, clock(), QString()}, m_session);
    }
    void TearDown() override
    {
        m_playback.reset();
        m_store.reset();
        ViewModelTest::TearDown();
    }

    VoxlaneSession mediaSession(qint64 durationMilliseconds)
    {
        VoxlaneSession session = makeStoredSession(QStringLiteral("動画"), QStringLiteral("user-demo"),
                                                   VoxlaneSessionType::media);
        session.durationMilliseconds = durationMilliseconds;
        return session;
    }

    std::unique_ptr<SessionStore> m_store;
    RecordingSession m_session;
    std::unique_ptr<Playback> m_playback;
};

// Gain, trim and speed reach the shown session through the window, clamped, and wait while
// recognition runs.
TEST_F(PlaybackRoomTest, SettingsGoThroughTheWindowAndWaitWhileRecognitionRuns)
{
    m_session.shown = mediaSession(60000);
    int speedChanges = 0;
    QObject::connect(m_playback.get(), &Playback::speedChanged, [&] { ++speedChanges; });

    m_session.recognising = true;
    m_playback->setPlaybackGain(2.0);
    m_playback->setMediaTrim(1000, 2000);
    m_playback->setPlaybackSpeed(2.0f);
    EXPECT_TRUE(m_session.savedStatuses.isEmpty());
    EXPECT_FALSE(m_playback->canChangeSpeed());
    EXPECT_EQ(m_playback->playbackSpeed(), 1.0f);
    EXPECT_EQ(speedChanges, 0);

    m_session.recognising = false;
    EXPECT_TRUE(m_playback->canChangeSpeed());
    m_playback->setPlaybackGain(7.5);
    EXPECT_EQ(m_session.shown->playbackGain, 4.0);
    EXPECT_EQ(m_playback->playbackGain(), 4.0);
    EXPECT_EQ(m_playback->gainProcessor().gain(), 4.0f);
    m_playback->setPlaybackGain(NAN);
    m_playback->setMediaTrim(70000, 90000);
    EXPECT_EQ(m_playback->mediaTrimRange(), (VoxlaneSession::TrimRange{59999, 60000}));
    EXPECT_EQ(m_session.savedStatuses,
              (QStringList{QStringLiteral("再生音量を保存しました"), QStringLiteral("有効範囲を保存しました")}));
    m_playback->setPlaybackSpeed(1.5f);
    EXPECT_EQ(m_playback->playbackSpeed(), 1.5f);
    EXPECT_EQ(m_playback->playerSpeed(), 1.5f); // a media session plays at its speed
    EXPECT_EQ(speedChanges, 1);

    // A live source session: no trim, and its players start at 1.0 outside transcript editing.
    VoxlaneSession live = makeStoredSession(QStringLiteral("ライブ"));
    live.durationMilliseconds = 60000;
    m_session.shown = live;
    m_playback->setPlaybackSpeed(2.0f);
    m_playback->setMediaTrim(0, 10);
    EXPECT_FALSE(m_session.shown->mediaTrimEndMilliseconds);
    EXPECT_EQ(m_playback->playerSpeed(), 1.0f);
    m_playback->setTranscriptEditingPlaybackEnabled(true);
    EXPECT_EQ(m_playback->playerSpeed(), 2.0f);
}

// An utterance that cannot be played says why in the window, and playback stays stopped.
TEST_F(PlaybackRoomTest, AnUtteranceThatCannotPlayIsReportedToTheWindow)
{
    TranscriptItem item;
    item.id = QUuid::createUuid();
    item.recordingID = QUuid::createUuid();
    item.startMilliseconds = 1000;
    item.endMilliseconds = 2000;

    m_session.shown = mediaSession(60000); // no media file and no imported copy: no player
    m_playback->openMediaPlayer(*m_session.shown);
    ASSERT_FALSE(m_playback->hasMediaPlayer());
    EXPECT_FALSE(m_playback->canPlayRecording(item));
    m_playback->playTranscript(item);
    m_playback->playTranscriptRecording(item);

    VoxlaneSession live = makeStoredSession(QStringLiteral("ライブ")); // no recording of the item
    m_session.shown = live;
    m_playback->playTranscript(item);

    AudioRecording missing;
    missing.id = item.recordingID;
    missing.relativePath = QStringLiteral("recordings/missing.m4a");
    missing.durationMilliseconds = 60000;
    live.recordings = {missing};
    m_session.shown = live;
    EXPECT_FALSE(m_playback->canPlayRecording(item)); // its file is not there

    m_session.recognising = true; // nothing plays, and nothing is reported, while recognising
    m_playback->playTranscript(item);

    const QString unavailable = QStringLiteral("動画または音声を再生できません。元ファイルを確認してください。");
    EXPECT_EQ(m_session.errors,
              (QStringList{unavailable, unavailable, QStringLiteral("この発話に対応する録音が見つかりません。")}));
    EXPECT_FALSE(m_playback->playingTranscriptID());
}

} // namespace playback_room_test
} // namespace voxlane::test
