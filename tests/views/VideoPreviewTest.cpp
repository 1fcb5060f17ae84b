// A video file's picture in the media pane: decoded frames follow the player's clock while it
// plays and after a seek; a player without a picture shows black. Needs the private PipeWire
// daemon (the player plays into a null sink of the test's own).

#include "ViewsTestSupport.h"

#include "MediaTools.h"
#include "SinkRecording.h"

#include "audio/MediaPlayer.h"
#include "viewmodel/MainViewModel.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/media/LightweightVideoPlayer.h"
#include "views/session/MediaSessionPane.h"
#include "views/session/WaveformWorkspace.h"
#include "views/session/WaveformWorkspaceState.h"
#include "views/windowstate/MainWindowState.h"

#include <QImage>

namespace voxlane::test {
namespace {

// Checks that a video view shows the frame belonging to the player's current time. Both tests
// write a short clip and play it into a null sink, so they are skipped without the private
// PipeWire daemon. The first joins a player and a view by hand through a clock callback and calls
// tick() itself. The second goes through a stored media session, where the media pane owns the
// view and has to keep the picture up to date without help from the test. Frames are decoded with
// a delay, so the tests wait for a picture or a position.
class VideoPreviewTest : public ShellTest
{
protected:
    void SetUp() override
    {
        // The skip returns from this method, so the shell's setup is not run. Googletest then
        // leaves out the test body but still calls TearDown, where resetting the empty shell
        // pointer does nothing.
        if (!usesPrivatePipeWire())
            GTEST_SKIP() << "needs the private PipeWire daemon of scripts/test";
        ShellTest::SetUp();
    }

    // A 4 s test picture (a moving pattern, 320 × 180 at 25 frames a second) with a 440 Hz tone.
    QString writeVideo(const QString &folder)
    {
        const QString path = folder + QStringLiteral("/clip.mkv");
        // At 25 frames a second a frame lasts 1000 / 25 = 40 ms, the tolerance the tests use for a
        // still picture. With -v error the tool prints errors alone, which keeps the failure
        // message below short.
        const ToolRun run = runTool(QStringLiteral("ffmpeg"),
                                    {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-f"), QStringLiteral("lavfi"),
                                     QStringLiteral("-i"), QStringLiteral("testsrc=size=320x180:rate=25:duration=4"),
                                     QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                                     QStringLiteral("sine=frequency=440:duration=4"), QStringLiteral("-c:v"), QStringLiteral("mpeg4"),
                                     QStringLiteral("-q:v"), QStringLiteral("5"), QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
                                     QStringLiteral("-y"), path});
        EXPECT_TRUE(run.ok()) << run.standardError.toStdString();
        return path;
    }
};

TEST_F(VideoPreviewTest, FramesFollowThePlayersClock)
{
    // Declared first so that it is destroyed last, after the player that plays into it.
    SinkRecording sink;
    ASSERT_TRUE(sink.ok());
    const QString path = writeVideo(m_dataHome.path());
    MediaPlayer::Options options;
    options.outputNodeName = sink.sinkName();
    auto opened = MediaPlayer::openFile(path, options);
    ASSERT_TRUE(opened) << opened.error().toStdString();
    std::unique_ptr<MediaPlayer> player = std::move(opened).value();

    LightweightVideoPlayer view;
    view.resize(370, 208);
    view.show();
    // Captures the player by reference. The view that holds this callback is declared after the
    // player and so goes away before it.
    const auto clock = [&player] { return player->currentTimeMilliseconds(); };
    view.setVideo(path, clock);
    ASSERT_TRUE(waitUntil([&] { return !view.currentFrame().isNull(); }));
    // Nothing has been played yet, so the picture must be the first frame, give or take one frame.
    EXPECT_LE(view.currentFrameMilliseconds(), 40);
    EXPECT_EQ(view.currentFrame().size(), QSize(320, 180));
    // The width limits the scale: 370 / 320 = 1.15625, so the height is 180 × 1.15625 = 208.125.
    // The remaining 250 − 208.125 = 41.875 is split evenly, 20.9375 above and below.
    EXPECT_EQ(LightweightVideoPlayer::letterboxRect(QSizeF(320, 180), QSizeF(370, 250)), QRectF(0, 20.9375, 370, 208.125));

    // Playing: the picture keeps up with the clock.
    player->play(1.0f);
    ASSERT_TRUE(waitUntil([&] { return player->currentTimeMilliseconds() >= 1500; }, std::chrono::seconds(10)));
    view.tick();
    // The player keeps running between the two reads and decoding takes time, so 200 ms, or five
    // frames, is allowed.
    EXPECT_NEAR(view.currentFrameMilliseconds(), player->currentTimeMilliseconds(), 200);
    player->pause();

    // A seek back: the picture at the new place.
    bool sought = false;
    player->seek(500, 0, 0, [&](bool) { sought = true; });
    ASSERT_TRUE(waitUntil([&] { return sought; }));
    // The seek callback reports the player's position, not the picture's, so the view is ticked
    // until its frame catches up. 500 ms falls between the frames at 480 and 520, and either is
    // accepted.
    ASSERT_TRUE(waitUntil([&] {
        view.tick();
        return std::abs(view.currentFrameMilliseconds() - 500) <= 40;
    }));

    // The same file again changes nothing; none lets it go.
    const QImage shown = view.currentFrame();
    view.setVideo(path, clock);
    EXPECT_EQ(view.currentFrame().cacheKey(), shown.cacheKey());
    view.setVideo(QString(), {});
    EXPECT_TRUE(view.currentFrame().isNull());
}

TEST_F(VideoPreviewTest, MediaPaneShowsTheVideoBesideTheCard)
{
    SinkRecording sink;
    ASSERT_TRUE(sink.ok());
    storeSignedInAccount();
    MainViewModelServices services = makeServices();
    // Has to be set before the launch, which takes the services over. startShell() has no way to
    // pass them, so its steps are repeated here by hand.
    services.playbackOutputNodeName = sink.sinkName();
    MainViewModel &model = launch(std::move(services));
    ASSERT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
    m_shell = std::make_unique<ApplicationShell>(model, m_updates);
    // Replaced before start(), so that ending the program is counted and does not stop the test
    // run.
    m_shell->lifecycle().terminate = [this] { ++m_terminations; };
    m_shell->start();
    m_shell->mainWindow()->resize(1180, 780);

    VoxlaneSession session = makeStoredSession(QStringLiteral("動画"), QStringLiteral("user-demo"), VoxlaneSessionType::media);
    ExternalMediaReference reference;
    reference.id = QUuid::createUuid();
    reference.kind = ExternalMediaKind::video;
    reference.originalAbsolutePath = writeVideo(m_dataHome.path());
    reference.displayName = QStringLiteral("clip.mkv");
    session.mediaSource = reference;
    // Matches the length of the clip. The scrub fractions below are shares of this duration.
    session.durationMilliseconds = 4000;
    ASSERT_TRUE(openStore()->save(session).ok());
    selectSessionAndWait(model, session.id);
    ASSERT_TRUE(model.playback().mediaPlayer());
    ASSERT_TRUE(model.playback().mediaPreviewHasVideo());

    auto &content = *qobject_cast<MainContentView *>(m_shell->mainWindow()->content());
    MediaSessionPane &pane = *content.waveformWorkspace()->mediaPane();
    QCoreApplication::processEvents();
    EXPECT_EQ(pane.content(), MediaSessionPane::Content::video);
    LightweightVideoPlayer &video = *pane.videoPreview();
    EXPECT_EQ(video.videoPath(), model.playback().mediaVideoPath());
    EXPECT_FALSE(video.videoPath().isEmpty());
    // A 16:9 picture 370 wide would be 208.125 high, here in whole points.
    EXPECT_EQ(video.size(), QSize(370, 208));
    model.playback().seekMediaPlayer(true, {}, 2000);
    // Both conditions are needed: the player can finish its seek before the new frame is shown. No
    // tick() is called, so the pane has to refresh the view by itself.
    ASSERT_TRUE(waitUntil([&] { return !model.playback().isMediaSeeking() && std::abs(video.currentFrameMilliseconds() - 2000) <= 40; },
                          std::chrono::seconds(10)));
    saveArtifact(pane, QStringLiteral("media-pane-video"));

    // Dragging on the waveform scrubs: the flag stays up until the final seek has completed.
    WaveformWorkspaceState &ws = content.waveformWorkspace()->state();
    ws.scrubMediaTimeline(0.25);
    EXPECT_TRUE(content.state().isMediaTimelineScrubbing());
    // The drag ends at 0.75 × 4000 = 3000 ms, the position checked below; the earlier 0.25 would
    // be 1000 ms. The seek completes later, which is why the flag is still up on the next line.
    ws.endMediaTimelineScrub(0.75);
    EXPECT_TRUE(content.state().isMediaTimelineScrubbing());
    ASSERT_TRUE(waitUntil([&] { return !content.state().isMediaTimelineScrubbing(); }, std::chrono::seconds(10)));
    EXPECT_NEAR(model.playback().mediaPlayer()->currentTimeMilliseconds(), 3000, 300);

    // Another session lets the player and its picture go.
    VoxlaneSession live = makeStoredSession(QStringLiteral("ライブ"));
    ASSERT_TRUE(openStore()->save(live).ok());
    selectSessionAndWait(model, live.id);
    QCoreApplication::processEvents();
    // The pane's view outlives the media session, so it has to drop both the path and the last
    // frame.
    EXPECT_TRUE(video.videoPath().isEmpty());
    EXPECT_TRUE(video.currentFrame().isNull());
}

} // namespace
} // namespace voxlane::test
