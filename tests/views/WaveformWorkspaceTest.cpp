// The waveform side of the session workspace in the real main window: the zoom group and its
// memory per session, the volume and speed controls, the media session pane's contents, the
// live waveform section, the gestures' handlers and the media recognition confirmation sheet.
// Pictures go to build/test-artifacts/.

#include "ViewsTestSupport.h"
#include "WrittenSettings.h"

#include "views/toolkit/AppearanceColors.h"

#include "subtitles/WaveformViewPreference.h"
#include "viewmodel/MainViewModel.h"
#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/media/MediaTrimControl.h"
#include "views/session/LiveWaveformSection.h"
#include "views/session/MediaCard.h"
#include "views/session/MediaRecognitionConfirmationSheet.h"
#include "views/session/MediaSessionPane.h"
#include "views/session/PlaybackSpeedPicker.h"
#include "views/session/PlaybackVolumeControl.h"
#include "views/session/WaveformWorkspace.h"
#include "views/session/WaveformWorkspaceState.h"
#include "views/session/WaveformZoomControls.h"
#include "views/subtitles/SubtitleTimingWaveformView.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/waveform/AudioTimelineWaveformView.h"
#include "views/waveform/LayeredAudioTimelineWaveformView.h"
#include "views/windowstate/MainWindowState.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSettings>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <cmath>

namespace voxlane::test {
namespace {

// Drives the workspace through real widgets and checks the view model, the saved settings and the
// labels against each other. Tests that need a session start the shell, write the session straight
// to the store, then select it so that the window loads it. They click controls or call the
// workspace state, and let the event loop run where the widgets update later. The accessors look
// their objects up on each call and dereference them unchecked, so the shell must be running
// first.
class WaveformWorkspaceTest : public ShellTest
{
protected:
    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }
    WaveformWorkspace &workspace() { return *content().waveformWorkspace(); }
    WaveformWorkspaceState &ws() { return workspace().state(); }
    MediaSessionPane &pane() { return *workspace().mediaPane(); }
    MediaCard &card() { return *pane().card(); }
    LiveWaveformSection &section() { return *workspace().liveSection(); }

    // Stores a media session with one input and returns the caller's copy. A test can change that
    // copy and save it again under the same id, which is how transcripts, a video kind or a failed
    // state are added. With withSource false there is no media source, so the card falls back to
    // its stored-audio wording.
    VoxlaneSession storeMedia(const QString &title, qint64 duration, bool withSource = true)
    {
        // Moves the test clock on, so that sessions stored one after another are not all stored at
        // the same instant.
        m_clock.shiftDate(std::chrono::seconds(10));
        VoxlaneSession session = makeStoredSession(title, QStringLiteral("user-demo"), VoxlaneSessionType::media);
        session.durationMilliseconds = duration;
        InputConfiguration input;
        input.id = QUuid::createUuid();
        input.label = title;
        // The one input matters later: the recognition language is read from and written to
        // inputs.first().
        session.inputs = {input};
        if (withSource) {
            ExternalMediaReference reference;
            reference.id = QUuid::createUuid();
            reference.kind = ExternalMediaKind::audio;
            // The path leads nowhere on purpose. The missing-video case depends on the original
            // not being found, while the display name still gives the card and the sheet a title.
            reference.originalAbsolutePath = QStringLiteral("/nonexistent/") + title + QStringLiteral(".m4a");
            reference.displayName = title + QStringLiteral(".m4a");
            session.mediaSource = reference;
        }
        // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot be used in
        // a function that returns a session.
        EXPECT_TRUE(openStore()->save(session).ok());
        return session;
    }

    // Waits for the selection, then runs pending events so that the widgets have caught up before
    // a test reads them. A null id clears the selection, which a test uses to force a reload from
    // the store.
    void select(const QUuid &id)
    {
        selectSessionAndWait(*m_viewModel, id);
        QCoreApplication::processEvents();
    }

    // Editing mode comes after the pane's short transition (and only with utterances to edit).
    void enterEditing()
    {
        content().state().setTranscriptDisplayMode(TranscriptDisplayMode::editing);
        // A failed ASSERT here leaves just this helper, and the calling test goes on. The wait
        // needs both conditions, since the mode alone could be read while the transition is still
        // presented.
        ASSERT_TRUE(waitUntil([&] {
            return content().state().transcriptDisplayMode() == TranscriptDisplayMode::editing
                && !content().state().isTranscriptEditTransitionPresented();
        }));
        QCoreApplication::processEvents();
    }
};

TEST_F(WaveformWorkspaceTest, ZoomFollowsTheDurationsChoicesAndIsRememberedPerSession)
{
    startShell(true);
    const VoxlaneSession media = storeMedia(QStringLiteral("会議"), 45000);
    const VoxlaneSession shortOne = storeMedia(QStringLiteral("短い"), 20000);
    select(media.id);
    WaveformZoomControls &zoom = *card().findChild<WaveformZoomControls *>();

    // With no span chosen the whole recording is shown, so there is nothing to zoom out of and no
    // moving window to keep centred.
    EXPECT_EQ(zoom.widthLabel()->text(), QStringLiteral("全体"));
    EXPECT_FALSE(zoom.zoomOutButton()->isEnabled());
    EXPECT_FALSE(zoom.centreLockButton()->isEnabled());
    EXPECT_EQ(zoom.zoomOutButton()->accessibleName(), QStringLiteral("波形を縮小"));
    EXPECT_EQ(zoom.zoomOutButton()->toolTip(), QStringLiteral("波形を縮小（全体表示まで）"));
    EXPECT_EQ(zoom.centreLockButton()->accessibleName(), QStringLiteral("波形の中央固定"));

    // 45 s: 30, 15, 10, 5, 2 and 1 s.
    QList<qint64> steps;
    // The loop ends when the button disables itself at the narrowest span. Each click must leave a
    // span set, because the optional is dereferenced right after it. The first click goes from the
    // whole 45 s to 30 s, the first step narrower than the recording.
    while (zoom.zoomInButton()->isEnabled()) {
        zoom.zoomInButton()->click();
        steps.append(*ws().waveformZoomSpan());
    }
    EXPECT_EQ(steps, (QList<qint64>{30000, 15000, 10000, 5000, 2000, 1000}));
    EXPECT_EQ(zoom.widthLabel()->text(), QStringLiteral("1秒幅"));
    zoom.zoomOutButton()->click();
    EXPECT_EQ(zoom.widthLabel()->text(), QStringLiteral("2秒幅"));
    EXPECT_TRUE(zoom.centreLockButton()->isChecked());
    EXPECT_EQ(zoom.centreLockButton()->toolTip(), QStringLiteral("中央固定：再生位置を中央に表示（クリックでページ送り）"));
    // A click on the checked lock turns paging on. The span stays at 2 s, so the saved preference
    // must hold both values, 2000 and true.
    zoom.centreLockButton()->click(); // page mode
    EXPECT_TRUE(ws().waveformPages());
    EXPECT_EQ(zoom.centreLockButton()->toolTip(), QStringLiteral("ページ送り：右端で次の範囲へ（クリックで中央固定）"));
    const QString key = WaveformViewPreferenceStore::key(media.id);
    EXPECT_EQ(WaveformViewPreference::fromJson(writtenSetting(key).toByteArray()),
              (WaveformViewPreference{2000, true}));

    // Another session has its own zoom; a stored 30 s span stays on a 20 s recording.
    WaveformViewPreferenceStore::save({30000, false}, shortOne.id);
    // The preference was saved before this selection because the state reads it when the session
    // is selected.
    select(shortOne.id);
    EXPECT_EQ(zoom.widthLabel()->text(), QStringLiteral("30秒幅"));
    zoom.zoomInButton()->click();
    EXPECT_EQ(ws().waveformZoomSpan(), 15000);
    // The argument is the recording's length in milliseconds. From 15 s, two steps out on a 20 s
    // recording end at the whole view, which is an empty span and not a span of 20000.
    ws().zoomWaveformOut(20000);
    ws().zoomWaveformOut(20000);
    EXPECT_FALSE(ws().waveformZoomSpan());
    // Going back must bring both halves of the first session's preference, the 2 s span and
    // paging, untouched by the zooming done in the other session.
    select(media.id);
    EXPECT_EQ(ws().waveformZoomSpan(), 2000);
    EXPECT_TRUE(ws().waveformPages());

    // 120 s reads "120秒幅"; a new subtitle session opens at 5 s with centre lock.
    WaveformViewPreferenceStore::save({120000, false}, media.id);
    // Saving to the preference store does not change the state of the session already selected, so
    // it is told to read the preference again.
    ws().restoreWaveformViewPreference();
    EXPECT_EQ(ws().zoomWidthText(), QStringLiteral("120秒幅"));
    VoxlaneSession subtitle = makeStoredSession(QStringLiteral("字幕"));
    subtitle.sessionRole = VoxlaneSessionRole::subtitle;
    // Both ids point at the media session stored above. Nothing was saved for the subtitle
    // session's own id, so the values checked below are its defaults.
    subtitle.subtitleMetadata = SubtitleSessionMetadata{media.id, media.id};
    ASSERT_TRUE(openStore()->save(subtitle).ok());
    select(subtitle.id);
    EXPECT_EQ(ws().waveformZoomSpan(), 5000);
    EXPECT_FALSE(ws().waveformPages());
}

TEST_F(WaveformWorkspaceTest, VolumeAndSpeedShowAndSetTheSessionsValues)
{
    struct Case {
        std::optional<double> gain;
        QString text;
    };
    // The text is checked at its edges: no gain and NAN both read as 100%, 5.0 is held at the
    // upper limit of 4.0 and reads 400%, and 0.005 is half a percent and rounds up to 1%. These
    // are static calls, so no shell is needed yet.
    for (const Case &c : {Case{std::nullopt, QStringLiteral("100%")}, Case{1.25, QStringLiteral("125%")},
                          Case{5.0, QStringLiteral("400%")}, Case{NAN, QStringLiteral("100%")}, Case{0.005, QStringLiteral("1%")}})
        EXPECT_EQ(PlaybackVolumeControl::percentText(c.gain), c.text);
    EXPECT_EQ(PlaybackVolumeControl::shownGain(5.0), 4.0);

    startShell(true);
    const VoxlaneSession media = storeMedia(QStringLiteral("音量"), 45000);
    select(media.id);
    PlaybackVolumeControl &volume = *card().findChild<PlaybackVolumeControl *>();
    EXPECT_EQ(volume.size(), QSize(42, 112));
    EXPECT_EQ(volume.slider()->accessibleName(), QStringLiteral("再生・ファイル認識の音量"));
    EXPECT_EQ(volume.percentLabel()->text(), QStringLiteral("100%"));
    // The slider's value is not the percentage: position 25 stands for a gain of 1.25, shown as
    // 125%. The exact comparison below is sound because 1.25 has an exact binary form.
    volume.slider()->setValue(25); // 1.25
    EXPECT_EQ(m_viewModel->activeSession()->playbackGain, 1.25);
    EXPECT_EQ(volume.percentLabel()->text(), QStringLiteral("125%"));
    // A double click on the slider puts the gain back to 1.0, whatever the drag left.
    QTest::mouseDClick(volume.slider(), Qt::LeftButton);
    EXPECT_EQ(m_viewModel->activeSession()->playbackGain, 1.0);

    PlaybackSpeedPicker &speed = *card().findChild<PlaybackSpeedPicker *>();
    QStringList labels;
    for (int i = 0; i < speed.count(); ++i)
        labels.append(speed.itemText(i));
    EXPECT_EQ(labels, (QStringList{QStringLiteral("x0.5"), QStringLiteral("x1.0"), QStringLiteral("x1.5"), QStringLiteral("x2.0")}));
    EXPECT_EQ(speed.currentText(), QStringLiteral("x1.0"));
    // Index 2 is x1.5 in the list checked above. The choice must reach the player's speed and also
    // a setting whose key ends in the session's id, so that the speed belongs to this session.
    speed.setCurrentIndex(2);
    EXPECT_EQ(m_viewModel->playback().playbackSpeed(), 1.5f);
    EXPECT_EQ(writtenSetting(QStringLiteral("voxlane.playbackSpeed.v1.") + formatStoredUuid(media.id)).toFloat(), 1.5f);
    EXPECT_EQ(speed.width(), 80);
}

TEST_F(WaveformWorkspaceTest, MediaPaneShowsImportFailureAndTheCardAsTheSessionStands)
{
    // The percentage is cut off, not rounded: 0.999 gives 99%, so 100% appears when the
    // preparation is really complete.
    EXPECT_EQ(MediaSessionPane::preparingText(0), QStringLiteral("音声と波形を準備中 0%"));
    EXPECT_EQ(MediaSessionPane::preparingText(0.999), QStringLiteral("音声と波形を準備中 99%"));
    EXPECT_EQ(MediaSessionPane::preparingText(1), QStringLiteral("音声と波形を準備中 100%"));

    startShell(true);
    m_shell->mainWindow()->resize(1180, 780);
    // 3723000 ms is 3600 + 120 + 3 seconds, hence 01:02:03 on the card. There is no media source,
    // so the title is the stored-audio text and the internal audio label shows.
    VoxlaneSession stored = storeMedia(QStringLiteral("保存のみ"), 3723000, false);
    // The utterance is what allows enterEditing() further down; the session is saved again to
    // include it.
    stored.transcripts.append(utterance(1, QStringLiteral("冒頭"), 1000, 2000, m_clock.now()));
    ASSERT_TRUE(openStore()->save(stored).ok());
    select(stored.id);
    DetailColumnView &detail = *content().detailColumn();
    EXPECT_EQ(detail.shownWorkspacePane(), DetailSlot::mediaSessionPane);
    EXPECT_EQ(pane().height(), 236);
    EXPECT_EQ(pane().content(), MediaSessionPane::Content::audio);
    EXPECT_EQ(card().nameLabel()->title(), QStringLiteral("保存音声"));
    EXPECT_TRUE(card().internalAudioLabel()->isVisibleTo(&card()));
    EXPECT_EQ(card().durationLabel()->text(), QStringLiteral("01:02:03"));
    EXPECT_FALSE(card().playButton()->isEnabled()); // no player
    EXPECT_EQ(card().playButton()->text(), QStringLiteral("再生"));

    // The trim row while browsing a source session; the select button only while editing.
    EXPECT_TRUE(card().trimToggle()->isVisibleTo(&card()));
    EXPECT_FALSE(card().selectResultButton()->isVisibleTo(&card()));
    EXPECT_FALSE(ws().showsMediaTrim());
    EXPECT_EQ(card().trimToggle()->accessibleName(), QStringLiteral("トリミングを表示"));
    card().trimToggle()->click();
    EXPECT_TRUE(ws().showsMediaTrim());
    EXPECT_EQ(card().trimToggle()->accessibleName(), QStringLiteral("トリミングを非表示"));
    EXPECT_EQ(card().trimToggle()->toolTip(), QStringLiteral("トリミングを非表示（指定範囲は保持）"));
    // The range is set on the playback model and not by dragging, so this checks the way from the
    // model to the card: 600000 ms is 10 minutes and 1800000 ms is 30 minutes. The events must run
    // before the label is read.
    m_viewModel->playback().setMediaTrim(600000, 1800000);
    QCoreApplication::processEvents();
    EXPECT_EQ(card().rangeLabel()->text(), QStringLiteral("有効範囲 00:10:00〜00:30:00"));
    MediaTrimControl &trim = *card().trimControl();
    EXPECT_TRUE(trim.showsHandles());
    EXPECT_EQ(trim.startMilliseconds(), 600000);
    saveArtifact(pane(), QStringLiteral("media-pane-trim"));

    // Editing hides the trim toggle and the handles but leaves showsMediaTrim() true. That is why
    // the handles come back on the return to browsing without another click.
    enterEditing();
    EXPECT_FALSE(card().trimToggle()->isVisibleTo(&card()));
    EXPECT_TRUE(card().selectResultButton()->isVisibleTo(&card()));
    EXPECT_TRUE(card().selectResultButton()->isEnabled());
    EXPECT_FALSE(trim.showsHandles());
    EXPECT_TRUE(ws().showsMediaTrim()); // kept for browsing
    content().state().setTranscriptDisplayMode(TranscriptDisplayMode::browsing);
    QCoreApplication::processEvents();
    EXPECT_TRUE(trim.showsHandles());

    // A video whose original cannot be found: the note and the relink button.
    VoxlaneSession video = storeMedia(QStringLiteral("動画"), 10000);
    // The stored copy is turned into a video and saved again before it is selected. As its file
    // does not exist, the pane keeps the audio content and adds the note instead of showing a
    // picture.
    video.mediaSource->kind = ExternalMediaKind::video;
    ASSERT_TRUE(openStore()->save(video).ok());
    select(video.id);
    EXPECT_EQ(pane().content(), MediaSessionPane::Content::audio);
    EXPECT_TRUE(pane().missingVideoNote()->isVisibleTo(&pane()));
    EXPECT_EQ(card().nameLabel()->title(), QStringLiteral("動画.m4a"));
    EXPECT_FALSE(card().internalAudioLabel()->isVisibleTo(&card()));

    // A failed import: the retry.
    VoxlaneSession failed = storeMedia(QStringLiteral("失敗"), 0);
    // The failed state, here with a duration of 0, makes the pane show its failure content in
    // place of the card's audio content.
    failed.state = VoxlaneSessionState::failed;
    ASSERT_TRUE(openStore()->save(failed).ok());
    select(failed.id);
    EXPECT_EQ(pane().content(), MediaSessionPane::Content::failure);
    EXPECT_EQ(pane().retryButton()->text(), QStringLiteral("ファイルを選んで再試行"));
    // Retrying works through two objects: the import side remembers that this is a retry, and the
    // new session form is asked to present the file chooser.
    pane().retryButton()->click();
    EXPECT_TRUE(m_viewModel->mediaImportExport().isRetryingMediaImport());
    EXPECT_TRUE(m_viewModel->newSessionForm().isMediaFileChooserPresented());
    // Withdraws the request for the chooser so that it is not still presented when the test ends.
    m_viewModel->newSessionForm().setMediaFileChooserPresented(false);
}

TEST_F(WaveformWorkspaceTest, MediaGesturesSeekSelectAndRespectTheirGuards)
{
    startShell(true);
    VoxlaneSession media = storeMedia(QStringLiteral("発話"), 10000, false);
    // The utterances start at 2000, 5000 and 8000 ms and last one second each, leaving gaps and a
    // lead-in for the position checks below.
    for (int i = 0; i < 3; ++i)
        media.transcripts.append(utterance(quint32(i + 1), QStringLiteral("発話%1").arg(i), 2000 + i * 3000,
                                           3000 + i * 3000, m_clock.now()));
    ASSERT_TRUE(openStore()->save(media).ok());
    select(media.id);
    QList<std::pair<QUuid, bool>> activated;
    // Replaces the editor hook with a recorder, so the test sees which utterance was asked for and
    // whether a seek was wanted. The flag in the middle is ignored.
    ws().activateTranscriptEditor = [&](const QUuid &id, bool, bool seek) { activated.append({id, seek}); };

    // "現在位置の結果を選択": the last utterance starting at or before the position, else the first.
    for (const auto &[position, expected] : {std::pair{0LL, 0}, std::pair{5000LL, 1}, std::pair{9999LL, 2}}) {
        // Position 0 comes before the first start at 2000 and falls back to index 0. Position 5000
        // equals the second start, so the comparison includes equality. Position 9999 is past the
        // last end at 9000 and still gives index 2, because the end is not considered.
        m_viewModel->playback().positions().updateMediaMilliseconds(position);
        ws().selectResultAtMediaPosition();
        ASSERT_FALSE(activated.isEmpty());
        EXPECT_EQ(activated.last().first, media.transcripts[expected].id) << position;
        EXPECT_FALSE(activated.last().second); // no seek
    }

    // Without a player a scrub does nothing and leaves no scrubbing behind.
    ws().scrubMediaTimeline(0.5);
    EXPECT_FALSE(content().state().isMediaTimelineScrubbing());
    ws().endMediaTimelineScrub(0.5);
    EXPECT_FALSE(content().state().isMediaTimelineScrubbing());

    // A bar click in browsing mode selects the row, asks the list to follow and focus.
    QList<QUuid> follows;
    int focuses = 0;
    // These two hooks stand in for the list. The follow request must carry the clicked utterance
    // and a movement of 1; the session id that comes first is ignored.
    ws().requestTranscriptPlaybackFollow = [&](const QUuid &, const QUuid &id, int movement) {
        EXPECT_EQ(movement, 1);
        follows.append(id);
    };
    ws().focusTranscriptList = [&](const std::optional<QUuid> &) { ++focuses; };
    ws().selectTranscriptFromWaveform(media.transcripts[1].id);
    EXPECT_EQ(content().state().selectedTranscriptID(), media.transcripts[1].id);
    EXPECT_EQ(follows, QList<QUuid>{media.transcripts[1].id});
    EXPECT_EQ(focuses, 1);
    // ... not during an input-method composition, nor for an unknown utterance.
    ws().isComposingText = [] { return true; };
    ws().selectTranscriptFromWaveform(media.transcripts[2].id);
    // The composition check is removed before the next call, so that the unknown id is what stops
    // it. The count of follows is cumulative and must still be 1 after both refused calls.
    ws().isComposingText = {};
    ws().selectTranscriptFromWaveform(QUuid::createUuid());
    EXPECT_EQ(follows.size(), 1);
    // In editing mode it opens the utterance's editor and seeks to it.
    enterEditing();
    // The same call takes another path in editing mode: it goes to the editor hook with seek true,
    // whereas selecting the result at the current position passed false.
    ws().selectTranscriptFromWaveform(media.transcripts[2].id);
    EXPECT_EQ(activated.last(), (std::pair<QUuid, bool>{media.transcripts[2].id, true}));

    // Timing drags and bounds belong to subtitle sessions only.
    EXPECT_FALSE(ws().beginSubtitleTimingDrag());
    EXPECT_FALSE(ws().subtitleTimingBounds());
    EXPECT_FALSE(ws().isPlaybackActive());
}

TEST_F(WaveformWorkspaceTest, LiveSectionShowsPlaceholderLegendAndTheZoomedView)
{
    startShell(true);
    m_shell->mainWindow()->resize(1180, 780);
    VoxlaneSession live = makeStoredSession(QStringLiteral("ライブ"));
    // The session has an utterance but no recordings, so it can be edited while there is no stored
    // waveform to draw.
    live.transcripts.append(utterance(1, QStringLiteral("録音前の発話"), 0, 1000, m_clock.now()));
    ASSERT_TRUE(openStore()->save(live).ok());
    select(live.id);
    DetailColumnView &detail = *content().detailColumn();
    EXPECT_EQ(detail.shownWorkspacePane(), DetailSlot::inputChannelPane);
    // The mode decides the pane: browsing shows the input channels, and editing swaps in the
    // waveform section.
    enterEditing();
    EXPECT_EQ(detail.shownWorkspacePane(), DetailSlot::waveformTimelineSection);
    EXPECT_EQ(section().height(), 210);
    EXPECT_TRUE(section().placeholder()->isVisibleTo(&section()));
    EXPECT_FALSE(section().waveformArea()->isVisibleTo(&section()));
    EXPECT_FALSE(section().legendTexts().contains(QStringLiteral("縦線：音声認識開始")));

    // A chosen span is enough to replace the placeholder, even without recordings. The preference
    // is written to the store and then read again, because the session is already selected.
    WaveformViewPreferenceStore::save({10000, false}, live.id);
    ws().restoreWaveformViewPreference();
    QCoreApplication::processEvents();
    EXPECT_FALSE(section().placeholder()->isVisibleTo(&section()));
    EXPECT_EQ(section().legendTexts(),
              (QStringList{QStringLiteral("再生位置が中央"), QStringLiteral("選択中"), QStringLiteral("その他の発話")}));
    EXPECT_EQ(section().zoomedWaveform()->parentWidget()->height(), 110);
    // The legend names the bars' colours: the selected utterance orange, the others blue (each as
    // dark or as light as it must be to read on the window).
    const QColor window = QApplication::palette().color(QPalette::Window);
    // Finds the labels by their text. A missing label would pass unnoticed in this loop, but the
    // legend check above has already required both texts.
    for (QLabel *label : section().legend()->findChildren<QLabel *>()) {
        if (label->text() == QStringLiteral("選択中")) {
            EXPECT_EQ(label->palette().color(QPalette::WindowText), appearance::readableTextColor(QColor(255, 149, 0), window));
        }
        if (label->text() == QStringLiteral("その他の発話")) {
            EXPECT_EQ(label->palette().color(QPalette::WindowText), appearance::readableTextColor(QColor(0, 122, 255), window));
        }
    }
    // Turning centre lock off changes the first legend entry at once, with no events run in
    // between.
    ws().setCentreLock(false);
    EXPECT_EQ(section().legendTexts().first(), QStringLiteral("右端でページ送り"));
    // At 60 s the zoomed view takes its lower form, 82 high instead of the 110 seen at 10 s, and
    // the legend drops the entry for the selected utterance.
    WaveformViewPreferenceStore::save({60000, false}, live.id);
    ws().restoreWaveformViewPreference();
    EXPECT_FALSE(section().legendTexts().contains(QStringLiteral("選択中")));
    EXPECT_EQ(section().zoomedWaveform()->parentWidget()->height(), 82);
    EXPECT_FALSE(section().playButton()->isEnabled()); // no live timeline player
    EXPECT_TRUE(section().selectResultButton()->isEnabled());
}

TEST_F(WaveformWorkspaceTest, LiveTimelineOfTwoInputsWithARunBoundary)
{
    startShell(true);
    m_shell->mainWindow()->resize(1180, 780);
    VoxlaneSession live = makeStoredSession(QStringLiteral("二人の会議"));
    InputConfiguration a, b;
    a.id = QUuid::createUuid();
    a.label = QStringLiteral("マイク");
    a.colorHex = QStringLiteral("EF4444");
    b.id = QUuid::createUuid();
    b.label = QStringLiteral("会議アプリ");
    b.colorHex = QStringLiteral("3B82F6");
    live.inputs = {a, b};
    const QString folder = sessionsFolder() + QLatin1Char('/') + formatStoredUuid(live.id) + QStringLiteral("/audio");
    // The session has not been saved yet, so its audio folder is made here before the level files
    // are written into it.
    QDir().mkpath(folder);
    // Two runs start 120 s apart, each with a 60 s recording per input. The section must show
    // 00:02:00, which is 60 + 60: the two inputs of a run share the same time, and the idle minute
    // between the runs is left out. Two runs give one boundary, since the start of the first is
    // not counted.
    for (int runIndex = 0; runIndex < 2; ++runIndex) {
        RecognitionRun run;
        run.id = QUuid::createUuid();
        run.mode = RecognitionRunMode::realtime;
        run.state = RecognitionRunState::completed;
        run.startedAt = m_clock.now().addSecs(runIndex * 120);
        live.recognitionRuns.append(run);
        for (const InputConfiguration &input : {a, b}) {
            AudioRecording recording;
            recording.id = QUuid::createUuid();
            recording.recognitionRunID = run.id;
            recording.inputID = input.id;
            recording.recognitionStartedAt = run.startedAt;
            recording.relativePath = QStringLiteral("audio/%1.wav").arg(recording.id.toString(QUuid::WithoutBraces));
            recording.waveformRelativePath = QStringLiteral("audio/%1.waveform").arg(recording.id.toString(QUuid::WithoutBraces));
            recording.durationMilliseconds = 60000;
            // One byte per level, 600 levels for 60 s, so 100 ms each. The sine is scaled to at
            // most 204 for the first input and 128 for the second, with different periods, so the
            // two channels can be told apart in the picture.
            QByteArray levels;
            for (int i = 0; i < 600; ++i)
                levels.append(char(std::lround(255 * std::fabs(std::sin(i / (input.id == a.id ? 9.0 : 23.0))) * (input.id == a.id ? 0.8 : 0.5))));
            // The recording's path is relative to the session's folder, so the folder is put in
            // front of it. The file object ends with each pass of the loop, which closes and
            // flushes it before the session is selected.
            QFile file(sessionsFolder() + QLatin1Char('/') + formatStoredUuid(live.id) + QLatin1Char('/') + *recording.waveformRelativePath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(levels);
            recording.waveformSampleCount = levels.size();
            live.recordings.append(recording);
        }
    }
    // Needed for enterEditing(), as the waveform section is shown while editing.
    live.transcripts.append(utterance(1, QStringLiteral("はじめます"), 1000, 2500, m_clock.now()));
    ASSERT_TRUE(openStore()->save(live).ok());
    select(live.id);
    enterEditing();

    EXPECT_FALSE(section().placeholder()->isVisibleTo(&section()));
    EXPECT_EQ(section().durationLabel()->text(), QStringLiteral("00:02:00"));
    EXPECT_EQ(section().legendTexts(),
              (QStringList{QStringLiteral("マイク"), QStringLiteral("会議アプリ"), QStringLiteral("縦線：音声認識開始")}));
    EXPECT_EQ(section().wholeWaveform()->accessibleDescription(), QStringLiteral("2チャンネル、音声認識開始境界1か所"));
    EXPECT_EQ(section().wholeWaveform()->height(), 82);
    saveArtifact(section(), QStringLiteral("live-waveform-section"));
}

TEST_F(WaveformWorkspaceTest, ConfirmationSheetShowsTheReservationAndStartsWithTheChosenLanguage)
{
    startShell(true);
    VoxlaneSession media = storeMedia(QStringLiteral("講演"), 3723000);
    select(media.id);
    // The window's own hook (the session header's start action) opens it.
    ASSERT_TRUE(content().state().presentMediaRecognitionConfirmation);
    // Goes through the hook the window installed instead of calling the workspace state, so the
    // wiring between the two is tested as well.
    content().state().presentMediaRecognitionConfirmation();
    QCoreApplication::processEvents();
    QDialog *dialog = workspace().presentedConfirmationSheet();
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);
    auto *sheet = dialog->findChild<MediaRecognitionConfirmationSheet *>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->width(), 480);
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("文字起こしを開始しますか？"));
    EXPECT_EQ(sheet->sourceLabel()->text(), QStringLiteral("講演.m4a"));
    EXPECT_EQ(sheet->durationLabel()->text(), QStringLiteral("01:02:03"));
    EXPECT_FALSE(sheet->rerunWarning()->isVisibleTo(sheet));
    EXPECT_EQ(sheet->dictionaryIndicator()->title(), QStringLiteral("辞書有効"));
    EXPECT_EQ(sheet->dictionaryIndicator()->accessibleName(), QStringLiteral("単語辞書は有効です"));
    EXPECT_TRUE(sheet->dictionaryMenuHolder()->isEnabled());
    saveArtifact(*sheet, QStringLiteral("media-recognition-confirmation"));

    // The trimmed length follows the range while the sheet is open; under a second reads 0.
    m_viewModel->playback().setMediaTrim(1000, 1900);
    // The range from 1000 to 1900 is 900 ms long and is cut down to whole seconds. Afterwards the
    // full range is set again so the later steps do not run on a trimmed recording.
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet->durationLabel()->text(), QStringLiteral("00:00:00"));
    m_viewModel->playback().setMediaTrim(0, 3723000);

    // Another language turns the dictionary off; cancelling stores nothing.
    sheet->languagePicker()->setCurrentIndex(1);
    // QComboBox sends activated when the user picks an entry and not from setCurrentIndex(), so
    // the signal is emitted by hand.
    emit sheet->languagePicker()->activated(1);
    EXPECT_EQ(ws().mediaRecognitionLanguage(), RecognitionLanguage::english);
    EXPECT_EQ(sheet->dictionaryIndicator()->title(), QStringLiteral("辞書無効"));
    EXPECT_FALSE(sheet->dictionaryMenuHolder()->isEnabled());
    sheet->cancelButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(workspace().presentedConfirmationSheet());
    // Until the start button is pressed the choice lives in the workspace state, so the session
    // still has its old language after a cancel.
    EXPECT_EQ(m_viewModel->activeSession()->inputs.first().recognitionLanguage, RecognitionLanguage::japanese);
    ws().presentMediaRecognitionConfirmation();
    EXPECT_EQ(ws().mediaRecognitionLanguage(), RecognitionLanguage::japanese); // preset again

    // "開始" stores the language, closes the sheet and hands over to the start of the recognition.
    ws().setMediaRecognitionLanguage(RecognitionLanguage::korean);
    QCoreApplication::processEvents();
    // Cancelling ended the first sheet, so the pointer is fetched again from the newly presented
    // dialog and the old one is not used any more.
    sheet = workspace().presentedConfirmationSheet()->findChild<MediaRecognitionConfirmationSheet *>();
    sheet->startButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(ws().isMediaRecognitionConfirmationPresented());
    EXPECT_EQ(m_viewModel->activeSession()->inputs.first().recognitionLanguage, RecognitionLanguage::korean);
    // The language reaches the disk through the edit writer, a moment after the click.
    EXPECT_TRUE(waitUntil([&] {
        // Reads through a newly opened store on each poll, so the answer comes from what was
        // written and not from the session held in memory.
        const auto stored = openStore()->loadSession(media.id);
        return stored.ok() && stored.value().inputs.first().recognitionLanguage == RecognitionLanguage::korean;
    }));

    // With results and nothing running, the sheet is in re-run mode.
    media = *m_viewModel->activeSession();
    // The copy was first refreshed from the active session. Saving the older one would put back
    // the language from before the start.
    media.transcripts.append(utterance(1, QStringLiteral("既存"), 0, 1000, m_clock.now()));
    ASSERT_TRUE(openStore()->save(media).ok());
    // The save above went past the view model. Clearing the selection first makes the next select
    // load the session again, now with its utterance.
    select(QUuid());
    select(media.id);
    ws().presentMediaRecognitionConfirmation();
    QCoreApplication::processEvents();
    sheet = workspace().presentedConfirmationSheet()->findChild<MediaRecognitionConfirmationSheet *>();
    EXPECT_EQ(sheet->titleLabel()->text(), QStringLiteral("文字起こしをやり直しますか？"));
    EXPECT_TRUE(sheet->rerunWarning()->isVisibleTo(sheet));
    // The re-run replaces existing results, so the start button must carry the destructive
    // property in addition to the warning.
    EXPECT_TRUE(sheet->startButton()->property("destructive").toBool());
    saveArtifact(*sheet, QStringLiteral("media-recognition-confirmation-rerun"));
}

} // namespace
} // namespace voxlane::test
