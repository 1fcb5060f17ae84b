// Playback as the transcript pane drives it, on a real view model with a real media player: the
// list following the playing position (binary search, ties, paused and forced follows), Space
// toggling the player, clicks and arrow moves seeking only where seeking is allowed, and the
// editing playback switched on and off with the display mode.

#include "ViewsTestSupport.h"

#include "MediaTools.h"
#include "PipeWireTestAudio.h"
#include "RecordBuilders.h"

#include "model/StoredJson.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/transcript/TranscriptEditingTextView.h"
#include "views/windowstate/MainWindowState.h"

#include <QDir>
#include <QTest>

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

class TranscriptPanePlaybackTest : public ShellTest
{
protected:
    MainWindowState &state()
    {
        return qobject_cast<MainContentView *>(m_shell->mainWindow()->content())->state();
    }

    // A media session over a 3 s tone written with sox, with utterances starting at the given times.
    VoxlaneSession storeMediaSession(const QList<qint64> &starts)
    {
        VoxlaneSession session = makeStoredSession(QStringLiteral("音声"), QStringLiteral("user-demo"), VoxlaneSessionType::media);
        const QString folder = sessionsFolder() + QLatin1Char('/') + formatStoredUuid(session.id) + QStringLiteral("/audio");
        QDir().mkpath(folder);
        const QString path = folder + QStringLiteral("/media.wav");
        const ToolRun run = runTool(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"),
                                                            QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                                            QStringLiteral("16"), path, QStringLiteral("synth"), QStringLiteral("3"),
                                                            QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("vol"),
                                                            QStringLiteral("0.2")});
        EXPECT_TRUE(run.ok()) << run.standardError.toStdString();
        ExternalMediaReference reference;
        reference.id = QUuid::createUuid();
        reference.kind = ExternalMediaKind::video; // the file named by the reference is what plays
        reference.originalAbsolutePath = path;
        reference.displayName = QStringLiteral("media.wav");
        session.mediaSource = reference;
        session.durationMilliseconds = 3000;
        for (int i = 0; i < starts.size(); ++i)
            session.transcripts.append(utterance(quint32(i + 1), QStringLiteral("発話%1").arg(i), starts[i], starts[i] + 400,
                                                 m_clock.now()));
        EXPECT_TRUE(openStore()->save(session).ok());
        return session;
    }

    void showMedia(const VoxlaneSession &session)
    {
        MainWindow &window = *m_shell->mainWindow();
        window.resize(1180, 780);
        window.show();
        selectSessionAndWait(*m_viewModel, session.id);
        ASSERT_TRUE(m_viewModel->playback().mediaPlayer());
        ASSERT_TRUE(waitUntil([&] { return !m_viewModel->playback().isMediaSeeking() && m_viewModel->playback().mediaPlaybackTimeline(); }));
        QCoreApplication::processEvents();
    }
};

TEST_F(TranscriptPanePlaybackTest, MediaPositionsSelectTheUtteranceUnderThemAndAskTheListToFollow)
{
    if (!usesPrivatePipeWire())
        GTEST_SKIP() << "needs the private PipeWire daemon that scripts/test starts";
    // Four utterances; the middle two start together.
    startShell(true);
    const VoxlaneSession session = storeMediaSession({500, 1000, 1000, 2000});
    showMedia(session);
    MainWindowState &s = state();
    const auto id = [&](int i) { return session.transcripts[i].id; };

    // Paused: the selection follows (before the first → the first; after the last → the last),
    // but the list is asked to follow only when forced, and then with a jump.
    struct Case {
        qint64 position;
        int selected;
    };
    for (const Case c : {Case{0, 0}, Case{700, 0}, Case{1000, 2}, Case{1500, 2}, Case{2999, 3}}) {
        s.followPlaybackPosition(c.position, false);
        EXPECT_EQ(s.selectedTranscriptID(), id(c.selected)) << c.position;
    }
    EXPECT_FALSE(s.transcriptPlaybackFollowRequest());
    // Of two utterances starting together, the one the user selected stays selected.
    s.selectTranscript(id(1));
    s.followPlaybackPosition(1200, false);
    EXPECT_EQ(s.selectedTranscriptID(), id(1));
    s.followPlaybackPosition(1200, true);
    ASSERT_TRUE(s.transcriptPlaybackFollowRequest());
    EXPECT_EQ(s.transcriptPlaybackFollowRequest()->transcriptID, id(1));
    EXPECT_EQ(s.transcriptPlaybackFollowRequest()->movement, 0);
    EXPECT_EQ(s.transcriptPlaybackFollowRequest()->sessionID, session.id);

    // While the timeline is being scrubbed, positions are ignored.
    s.setMediaTimelineScrubbing(true);
    s.followPlaybackPosition(2500, true);
    EXPECT_EQ(s.selectedTranscriptID(), id(1));
    s.setMediaTimelineScrubbing(false);

    // A click seeks the paused player to the utterance (a media session seeks in browsing).
    s.handleTranscriptMouseDown(id(3), 1);
    EXPECT_EQ(m_viewModel->playback().positions().latestMediaMilliseconds(), 2000);
    ASSERT_TRUE(waitUntil([&] { return !m_viewModel->playback().isMediaSeeking(); }));

    // Space plays from there; the list now follows the running position with movement 1.
    s.handleTranscriptMouseDown(id(0), 1);
    ASSERT_TRUE(waitUntil([&] { return !m_viewModel->playback().isMediaSeeking(); }));
    EXPECT_TRUE(s.canHandlePlaybackKeyPress());
    EXPECT_FALSE(s.isPlaybackActive());
    s.toggleTranscriptPlayback();
    EXPECT_TRUE(m_viewModel->playback().isMediaPlayerPlaying());
    EXPECT_TRUE(s.isPlaybackActive());
    ASSERT_TRUE(waitUntil([&] { return s.selectedTranscriptID() == id(1) || s.selectedTranscriptID() == id(2); }, 10s));
    ASSERT_TRUE(s.transcriptPlaybackFollowRequest());
    EXPECT_EQ(s.transcriptPlaybackFollowRequest()->movement, 1);
    // A running playback is never moved by a click's seek; Space pauses.
    const qint64 before = m_viewModel->playback().positions().latestMediaMilliseconds();
    s.seekToTranscript(id(3));
    EXPECT_LT(m_viewModel->playback().positions().latestMediaMilliseconds(), 2000);
    EXPECT_GE(m_viewModel->playback().positions().latestMediaMilliseconds(), before);
    s.toggleTranscriptPlayback();
    EXPECT_FALSE(m_viewModel->playback().isMediaPlayerPlaying());
    EXPECT_FALSE(s.isPlaybackActive());

    // Editing turns the editing playback on; browsing turns it off again. In editing the list
    // never follows.
    s.setTranscriptDisplayMode(TranscriptDisplayMode::editing);
    ASSERT_TRUE(waitUntil([&] {
        return s.transcriptDisplayMode() == TranscriptDisplayMode::editing && !s.isTranscriptEditTransitionPresented();
    }));
    EXPECT_TRUE(m_viewModel->playback().isTranscriptEditingPlaybackEnabled());
    const std::optional<QUuid> selected = s.selectedTranscriptID();
    s.followPlaybackPosition(2900, true);
    EXPECT_EQ(s.selectedTranscriptID(), selected);
    EXPECT_FALSE(s.canHandlePlaybackKeyPress());
    s.setTranscriptDisplayMode(TranscriptDisplayMode::browsing);
    EXPECT_FALSE(m_viewModel->playback().isTranscriptEditingPlaybackEnabled());
}

TEST_F(TranscriptPanePlaybackTest, TypingStopsPlaybackAndReturnReplaysFromTheCaret)
{
    if (!usesPrivatePipeWire())
        GTEST_SKIP() << "needs the private PipeWire daemon that scripts/test starts";
    startShell(true);
    const VoxlaneSession session = storeMediaSession({0, 1500});
    showMedia(session);
    showActive(*m_shell->mainWindow());
    MainWindowState &s = state();
    s.setTranscriptDisplayMode(TranscriptDisplayMode::editing);
    const auto editor = [] { return qobject_cast<TranscriptEditingTextView *>(QApplication::focusWidget()); };
    ASSERT_TRUE(waitUntil([&] { return s.transcriptDisplayMode() == TranscriptDisplayMode::editing && editor(); }));
    const TranscriptItem first = session.transcripts[0];
    EXPECT_EQ(s.transcriptEditingState().activeTranscriptID, first.id);

    // The row's play button plays the utterance; typing stops it and remembers the caret's time.
    s.toggleTranscriptEditPlayback(first);
    EXPECT_TRUE(s.isPlaybackActive());
    EXPECT_TRUE(s.isTranscriptPlaying(first) || m_viewModel->playback().isMediaPlayerPlaying());
    editor()->setCaretPosition(2);
    QTest::keyClick(editor(), Qt::Key_X);
    ASSERT_TRUE(s.transcriptEditPlaybackRuntime().pendingReplay);
    EXPECT_EQ(s.transcriptEditPlaybackRuntime().pendingReplay->transcriptID, first.id);
    ASSERT_TRUE(waitUntil([&] { return !s.isPlaybackActive(); }));
    // "、" typed while listening changes nothing.
    const auto replay = s.transcriptEditPlaybackRuntime().pendingReplay;
    s.handleTranscriptEditInput(first, TranscriptEditInput{QStringLiteral("、"), QStringLiteral("発話0"), 0});
    EXPECT_EQ(s.transcriptEditPlaybackRuntime().pendingReplay, replay);

    // Return confirms the utterance with its draft and replays it; the editor stays on it.
    QTest::keyClick(editor(), Qt::Key_Return);
    // The player starts on its own turn: a loaded machine may not have it playing yet.
    EXPECT_TRUE(waitUntil([&] { return m_viewModel->playback().isMediaPlayerPlaying(); }));
    EXPECT_FALSE(s.transcriptEditPlaybackRuntime().pendingReplay);
    EXPECT_EQ(s.transcriptEditingState().activeTranscriptID, first.id);
    EXPECT_EQ(m_viewModel->sortedTranscripts()[0].displayText(), QStringLiteral("発話x0"));
    EXPECT_TRUE(m_viewModel->sortedTranscripts()[0].confirmedAt.has_value());
    // A second Return moves on to the next utterance and plays it.
    QTest::keyClick(editor(), Qt::Key_Return);
    EXPECT_EQ(s.transcriptEditingState().activeTranscriptID, session.transcripts[1].id);
    EXPECT_TRUE(waitUntil([&] { return m_viewModel->playback().isMediaPlayerPlaying(); }));
    ASSERT_TRUE(waitUntil([&] { return editor() && editor()->transcriptID == session.transcripts[1].id; }));
}

TEST_F(TranscriptPanePlaybackTest, ALiveSourceInBrowsingNeverSeeksAndSpaceNeedsSomethingToPlay)
{
    VoxlaneSession session = makeStoredSession(QStringLiteral("会議"));
    for (int i = 0; i < 3; ++i)
        session.transcripts.append(utterance(quint32(i + 1), QStringLiteral("発話"), i * 1000, i * 1000 + 800, m_clock.now()));
    ASSERT_TRUE(openStore()->save(session).ok());
    startShell(true);
    selectSessionAndWait(*m_viewModel, session.id);
    QCoreApplication::processEvents();
    MainWindowState &s = state();
    // No recordings: nothing can play, so Space is not handled and a move only selects.
    s.selectTranscript(session.transcripts[0].id);
    EXPECT_FALSE(s.canHandlePlaybackKeyPress());
    EXPECT_FALSE(s.isPlaybackActive());
    EXPECT_TRUE(s.moveTranscriptSelection(1));
    EXPECT_EQ(s.selectedTranscriptID(), session.transcripts[1].id);
    EXPECT_EQ(m_viewModel->playback().positions().latestLiveMilliseconds(), 0);
    // A live position change in editing mode is ignored.
    s.showTranscriptDisplayMode(TranscriptDisplayMode::editing);
    s.followLivePlaybackPosition(2100);
    EXPECT_EQ(s.selectedTranscriptID(), session.transcripts[1].id);
}

} // namespace
} // namespace voxlane::test
