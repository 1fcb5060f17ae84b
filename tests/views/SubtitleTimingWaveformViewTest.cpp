// The zoomed timing waveform on a real view model: dragging a cue's edges retimes it within its
// bounds, marks it time-adjusted, undoes, and reaches the session file through the edit writer;
// bar clicks, seeking, the wheel and the scroller; and a picture of the view.

#include "ViewsTestSupport.h"

#include "model/TranscriptPersistenceWriter.h"
#include "views/subtitles/SubtitleTimingWaveformView.h"
#include "views/waveform/WaveformHorizontalScroller.h"

#include <QFile>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

namespace voxlane::test {
namespace {

// Puts the zoomed waveform view on a real view model, with the fixture in the place of the
// surrounding workspace. Model state goes into the view as one inputs value; edits come back
// through its handlers, where timing changes go to the model and selections and seeks are only
// recorded in lists. The view does not follow the model by itself, so a test that makes several
// edits has to pass new inputs after each. Pixel positions in the tests rest on a fixed scale of
// 10 ms a point, which needs both the 500-point area and the 5000 ms span. Two plain tests check
// the label and grid calculations without a view.
class SubtitleTimingWaveformViewTest : public ViewModelTest
{
protected:
    // Used for the sign-in, the sessions and the store alike, so that the launched model finds the
    // sessions under the account signed in.
    const QString account = QStringLiteral("user-demo");

    // A subtitle session of a 10 s media recording with two cues, opened.
    MainViewModel &openSubtitleSession()
    {
        storeSignedInAccount(account);
        // The parent is saved as well, so that the ids in the subtitle metadata below lead to a
        // stored session.
        VoxlaneSession parent = makeStoredSession(QStringLiteral("元"), account, VoxlaneSessionType::media);
        EXPECT_TRUE(openStore(account)->save(parent).ok());
        session = makeStoredSession(QStringLiteral("字幕"), account, VoxlaneSessionType::media);
        session.durationMilliseconds = 10000;
        session.state = VoxlaneSessionState::completed;
        session.sessionRole = VoxlaneSessionRole::subtitle;
        session.subtitleMetadata = SubtitleSessionMetadata{parent.id, parent.id};
        TranscriptItem first = newUtterance(QStringLiteral("最初の 字幕"), 1000, 2000, m_clock.now());
        TranscriptItem second = newUtterance(QStringLiteral("次の字幕"), 2500, 3500, m_clock.now());
        // Both cues carry the same recording id, as cues of one recording do.
        first.recordingID = second.recordingID = QUuid::createUuid();
        session.transcripts = {first, second};
        EXPECT_TRUE(openStore(account)->save(session).ok());
        // The launch comes after the sign-in and both saves, because it restores from what is
        // stored.
        MainViewModel &model = launchAndRestore();
        selectSessionAndWait(model, session.id);
        EXPECT_TRUE(model.activeSession() && model.activeSession()->id == session.id);
        return model;
    }

    // The workspace's part: the selection, bounds and handlers from the view model.
    SubtitleTimingWaveformInputs inputsFor(MainViewModel &model, const QUuid &selectedID)
    {
        // A snapshot of the model at the time of the call. The handlers hold the model by
        // reference and the fixture by pointer, so both must outlive the view that gets them.
        SubtitleTimingWaveformInputs inputs;
        inputs.selection = SubtitleTimingSelection::make(model.sortedTranscripts(), selectedID);
        inputs.durationMilliseconds = 10000;
        inputs.playbackMilliseconds = 1500; // window [-1000, 4000): 10 ms a point over 500 points
        // The window is centred on the playback position: 1500 - 5000 / 2 = -1000. It may thus
        // begin before the recording does.
        inputs.followSpanMilliseconds = 5000;
        // Without an edit range for the cue the bounds stay unset.
        if (const auto range = model.subtitleCues().timingEditRange(selectedID))
            inputs.timingBounds = range;
        // Asked when a drag begins; false refuses the drag. It looks at the model at that moment,
        // not at the state when the inputs were made.
        inputs.onTimingDragStarted = [&model] {
            return model.activeSession() && model.activeSession()->sessionRole == VoxlaneSessionRole::subtitle
                && !model.isRecognizing();
        };
        inputs.onTimingChanged = [&model](const QUuid &id, qint64 start, qint64 end) {
            model.subtitleCues().saveTiming(id, start, end);
        };
        // Only recorded: a click on a cue does not change the selection in the view's inputs here.
        inputs.onSelectTranscript = [this](const QUuid &id) { selected.append(id); };
        // Positions are fractions of the whole recording, so 0.15 stands for 1500 of 10000 ms.
        inputs.onSeek = [this](double f) { seeks.append(f); };
        inputs.onSeekEnded = [this](double f) { seekEnds.append(f); };
        return inputs;
    }

    void showView(SubtitleTimingWaveformView &view)
    {
        view.resize(500, 136); // waveform area 500 × 120 above the 14-point scroller
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // The x positions in the tests are worked out for this width: x = (ms + 1000) / 10, so
        // 1000 ms is at 200 and 2000 ms at 300.
        ASSERT_EQ(view.waveformArea()->width(), 500);
    }

    // Points are in the area's own coordinates. The stop halfway makes the view handle more than
    // one move in a single drag.
    void drag(QWidget *area, QPoint from, QPoint to)
    {
        QTest::mousePress(area, Qt::LeftButton, {}, from);
        QTest::mouseMove(area, (from + to) / 2);
        QTest::mouseMove(area, to);
        QTest::mouseRelease(area, Qt::LeftButton, {}, to);
    }

    // Reads what is on disk for the fixture's session, so edits have to be settled before the
    // call.
    VoxlaneSession storedSession() const
    {
        QFile file(sessionsFolder() + u'/' + formatStoredUuid(session.id) + QStringLiteral("/session.json"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        auto decoded = decodeSession(file.readAll());
        EXPECT_TRUE(decoded.ok());
        return decoded.ok() ? decoded.value() : VoxlaneSession();
    }

    VoxlaneSession session;
    QList<QUuid> selected;
    QList<double> seeks;
    QList<double> seekEnds;
};

TEST_F(SubtitleTimingWaveformViewTest, DraggingCueEdgesRetimesWithinBoundsUndoesAndIsSaved)
{
    MainViewModel &model = openSubtitleSession();
    const QUuid first = model.sortedTranscripts()[0].id;
    // The first cue may reach from 0, having no cue before it, to 2500, where the second one
    // starts. The clamped results below rest on this range.
    ASSERT_EQ(model.subtitleCues().timingEditRange(first), (subtitle_editing::MillisecondRange{0, 2500}));
    SubtitleTimingWaveformView view;
    view.setInputs(inputsFor(model, first));
    showView(view);
    // Every retime changes the transcripts, and the next drag has to grab the edge at its new
    // place: the third one starts at x 180, where the first has put the start. The playback
    // position stays at 1500 in the new inputs, so the window and the scale do not move between
    // drags. With the view as context the connection ends when the view does.
    QObject::connect(&model, &MainViewModel::transcriptsChanged, &view, [&] { view.setInputs(inputsFor(model, first)); });
    QWidget *area = view.waveformArea();

    // The start edge at x 200 dragged 20 points left: 200 ms earlier.
    drag(area, {200, 10}, {180, 10});
    EXPECT_EQ(model.sortedTranscripts()[0].startMilliseconds, 800);
    EXPECT_EQ(model.sortedTranscripts()[0].endMilliseconds, 2000);
    EXPECT_TRUE(subtitle_editing::isTimeAdjusted(model.sortedTranscripts()[0]));
    // The press on an edge has been taken as a drag, not as a click on the waveform.
    EXPECT_TRUE(seeks.isEmpty()) << "a handle drag never seeks";

    // The end edge at x 300 dragged 100 points right would be 3000: held at the next cue (2500).
    drag(area, {300, 10}, {400, 10});
    EXPECT_EQ(model.sortedTranscripts()[0].endMilliseconds, 2500);
    // The start edge dragged past the end keeps one millisecond.
    drag(area, {180, 10}, {490, 10});
    // 310 points right would be 800 + 3100 = 3900; the end is at 2500 since the second drag, so
    // the start stops at 2499.
    EXPECT_EQ(model.sortedTranscripts()[0].startMilliseconds, 2499);

    settle(model);
    const TranscriptItem saved = storedSession().transcripts[0];
    EXPECT_EQ(saved.startMilliseconds, 2499);
    EXPECT_EQ(saved.endMilliseconds, 2500);
    ASSERT_TRUE(saved.subtitleTiming.has_value());
    EXPECT_TRUE(saved.subtitleTiming->isTimeAdjusted);
    // The originals are the times from before the first edit, not those before the latest drag,
    // which were 800 and 2500.
    EXPECT_EQ(saved.subtitleTiming->originalStartMilliseconds, 1000);
    EXPECT_EQ(saved.subtitleTiming->originalEndMilliseconds, 2000);

    // Undo walks the three drags back; the restored times are saved too.
    for (int n = 0; n < 3; ++n)
        model.subtitleCues().performEditAction(SubtitleEditAction::undo(), first);
    // Three undos are enough although each drag sends several moves, so one drag is one undo step.
    EXPECT_EQ(model.sortedTranscripts()[0].startMilliseconds, 1000);
    EXPECT_EQ(model.sortedTranscripts()[0].endMilliseconds, 2000);
    // Undo also takes back the time-adjusted mark, not just the times.
    EXPECT_FALSE(subtitle_editing::isTimeAdjusted(model.sortedTranscripts()[0]));
    settle(model);
    EXPECT_EQ(storedSession().transcripts[0].startMilliseconds, 1000);
    EXPECT_EQ(storedSession().transcripts[0].endMilliseconds, 2000);
}

TEST_F(SubtitleTimingWaveformViewTest, RefusedDragDuringRecognitionChangesNothing)
{
    MainViewModel &model = openSubtitleSession();
    const QUuid first = model.sortedTranscripts()[0].id;
    SubtitleTimingWaveformView view;
    SubtitleTimingWaveformInputs inputs = inputsFor(model, first);
    // Replaces the handler before the inputs reach the view. The model itself is not recognizing,
    // so the refusal comes from this answer alone.
    inputs.onTimingDragStarted = [] { return false; }; // as while a recognition runs
    view.setInputs(inputs);
    showView(view);
    drag(view.waveformArea(), {200, 10}, {150, 10});
    // An accepted drag of 50 points would have moved the start to 500.
    EXPECT_EQ(model.sortedTranscripts()[0].startMilliseconds, 1000);
    // A refused press on an edge does not turn into a seek either.
    EXPECT_TRUE(seeks.isEmpty());
    EXPECT_TRUE(seekEnds.isEmpty());
}

TEST_F(SubtitleTimingWaveformViewTest, BarClickSeekWheelAndScroller)
{
    MainViewModel &model = openSubtitleSession();
    const QUuid first = model.sortedTranscripts()[0].id;
    const QUuid second = model.sortedTranscripts()[1].id;
    SubtitleTimingWaveformView view;
    view.setInputs(inputsFor(model, first));
    showView(view);
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view));
    QWidget *area = view.waveformArea();

    // Height tells the two clicks apart: y 9 is in the row of cue bars, y 60 in the waveform below
    // it.
    QTest::mouseClick(area, Qt::LeftButton, {}, {400, 9}); // the second cue's bar (x 350..450)
    EXPECT_EQ(selected, QList<QUuid>{second});
    EXPECT_TRUE(seeks.isEmpty());

    QTest::mouseClick(area, Qt::LeftButton, {}, {250, 60}); // the waveform: seeks to 1500 ms
    ASSERT_EQ(seeks.size(), 1);
    // x 250 is -1000 + 250 × 10 = 1500 ms, divided by the 10000 ms duration. One click gives one
    // seek and one end of seeking.
    EXPECT_DOUBLE_EQ(seeks[0], 0.15);
    ASSERT_EQ(seekEnds.size(), 1);
    EXPECT_DOUBLE_EQ(seekEnds[0], 0.15);

    // A wheel notch towards the user moves the window 30 points × 10 ms = 300 ms later (the first from
    // [-1000, 4000) is held at 0), a notch away from the user as much earlier; the playback does
    // not move.
    const auto wheel = [&](int angleY) {
        // Qt counts 120 angle units for one notch of a common wheel; a negative y is towards the
        // user. The event is delivered synchronously, so its accepted flag is final when sendEvent
        // returns.
        QWheelEvent event(QPointF(250, 60), area->mapToGlobal(QPointF(250, 60)), QPoint(), QPoint(0, angleY), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(area, &event);
        return event.isAccepted();
    };
    EXPECT_TRUE(wheel(-120));
    // -1000 + 300 would be -700, which is still before the recording, hence 0.
    EXPECT_EQ(view.viewport().startMilliseconds(), 0);
    EXPECT_TRUE(wheel(-120));
    EXPECT_EQ(view.viewport().startMilliseconds(), 300);
    EXPECT_TRUE(wheel(120));
    EXPECT_EQ(view.viewport().startMilliseconds(), 0);
    // The one seek is that of the click above; the wheel has added none.
    EXPECT_EQ(seeks.size(), 1);

    // The scroller: knob 5000 of 10000; a click on the track after the knob turns a page of 0.9.
    WaveformHorizontalScroller *scroller = view.scroller();
    EXPECT_TRUE(scroller->isEnabled());
    EXPECT_DOUBLE_EQ(scroller->knobProportion(), 0.5);
    // The slider action for a page forward, sent without a mouse position on the track.
    scroller->triggerAction(QAbstractSlider::SliderPageStepAdd);
    // A page is 0.9 × 5000 = 4500 ms, from a window that starts at 0.
    EXPECT_EQ(view.viewport().startMilliseconds(), 4500);
    // The value is the start over the room it can move in: 4500 / (10000 - 5000) = 0.9.
    EXPECT_NEAR(scroller->value01(), 0.9, 1e-9);

    // With the whole recording in view the wheel is passed on and the scroller is disabled.
    SubtitleTimingWaveformInputs whole = inputsFor(model, first);
    // The span now equals the duration, so there is nothing left to scroll.
    whole.followSpanMilliseconds = 10000;
    view.setInputs(whole);
    // An event left unaccepted is what lets a surrounding scroll area take the wheel.
    EXPECT_FALSE(wheel(120));
    EXPECT_FALSE(scroller->isEnabled());
}

TEST_F(SubtitleTimingWaveformViewTest, TrimOverlayIsRebuiltWhenTheWindowMoves)
{
    MainViewModel &model = openSubtitleSession();
    SubtitleTimingWaveformView view;
    view.setInputs(inputsFor(model, model.sortedTranscripts()[0].id));
    QList<std::pair<qint64, qint64>> built;
    // The factory gets the window's start and span and returns a child of the area; the list keeps
    // one entry for each call, so rebuilds can be counted.
    view.setMediaTrimOverlayFactory([&](qint64 start, qint64 span, QWidget *area) {
        built.append({start, span});
        auto *overlay = new QWidget(area);
        // Lets mouse events through to the waveform area under the overlay.
        overlay->setAttribute(Qt::WA_TransparentForMouseEvents);
        return overlay;
    });
    showView(view);
    // One entry only: setting the factory, resizing and showing the view have built a single
    // overlay for this window.
    ASSERT_EQ(built, (QList<std::pair<qint64, qint64>>{{-1000, 5000}}));
    // A QPointer becomes null when its widget is deleted, so the later comparison cannot mistake a
    // new overlay at the same address for the old one.
    QPointer<QWidget> first = view.mediaTrimOverlay();
    EXPECT_EQ(first->geometry(), view.waveformArea()->rect());
    SubtitleTimingWaveformInputs same = inputsFor(model, model.sortedTranscripts()[0].id);
    view.setInputs(same); // the same window: the control stays
    EXPECT_EQ(view.mediaTrimOverlay(), first);
    same.playbackMilliseconds = 4000; // the window follows the playback: a new control
    view.setInputs(same);
    // Centred on 4000 the window starts at 4000 - 2500 = 1500.
    EXPECT_EQ(built.last(), (std::pair<qint64, qint64>{1500, 5000}));
    EXPECT_NE(view.mediaTrimOverlay(), first);
    view.setMediaTrimOverlayFactory(nullptr);
    // Taking the factory away also removes the overlay it had made.
    EXPECT_FALSE(view.mediaTrimOverlay());
}

// Character widths depend on the installed font, so the limits are measured with the same metrics
// that barLabel gets and not written as fixed numbers.
TEST(SubtitleTimingWaveformLabels, WordsJoinedAndShortenedToTheRoom)
{
    QFont font;
    font.setPixelSize(10);
    const QFontMetricsF metrics(font);
    // Runs of spaces, tabs and line breaks become one space, and those at both ends go; 1000
    // points leave the text whole.
    EXPECT_EQ(SubtitleTimingWaveformView::barLabel(QStringLiteral("  おはよう \n  ございます\t"), 1000, metrics),
              QStringLiteral("おはよう ございます"));
    EXPECT_FALSE(SubtitleTimingWaveformView::barLabel(QStringLiteral("長い字幕の文"), 0, metrics));
    const double dots = metrics.horizontalAdvance(QStringLiteral("..."));
    // Half a point less than the dots need gives no label at all; exactly their width, in the next
    // check, is enough.
    EXPECT_FALSE(SubtitleTimingWaveformView::barLabel(QStringLiteral("長い字幕の文"), dots - 0.5, metrics));
    EXPECT_EQ(SubtitleTimingWaveformView::barLabel(QStringLiteral("長い字幕の文"), dots, metrics), QStringLiteral("..."));
    // Room for three characters and the dots; the extra 0.1 keeps rounding in the measured width
    // from costing a character.
    const double room = metrics.horizontalAdvance(QStringLiteral("長い字...")) + 0.1;
    EXPECT_EQ(SubtitleTimingWaveformView::barLabel(QStringLiteral("長い字幕の文"), room, metrics), QStringLiteral("長い字..."));
    // A bar 20 points wide leaves 12 points.
    const auto narrow = SubtitleTimingWaveformView::barLabel(QStringLiteral("長い字幕の文"), 12, metrics);
    // Whether the dots fit into 12 points depends on the font, so no label is accepted too; one
    // that is given must not be wider than the room.
    if (narrow) {
        EXPECT_LE(metrics.horizontalAdvance(*narrow), 12);
    }
}

// The pair is the grid interval in milliseconds and a flag that is true here for the intervals
// under one second. The change from 200 to 500 is fixed to the millisecond, between 1205 and 1206;
// the longer spans check one value for each interval, such as 10000 ms with a line every 2000.
TEST(SubtitleTimingWaveformLabels, GridIntervalsFollowTheSpan)
{
    using G = std::pair<qint64, bool>;
    EXPECT_EQ(SubtitleTimingWaveformView::gridInterval(1000), (G{200, true}));
    EXPECT_EQ(SubtitleTimingWaveformView::gridInterval(1205), (G{200, true}));
    EXPECT_EQ(SubtitleTimingWaveformView::gridInterval(1206), (G{500, true}));
    EXPECT_EQ(SubtitleTimingWaveformView::gridInterval(3006), (G{1000, false}));
    EXPECT_EQ(SubtitleTimingWaveformView::gridInterval(10000), (G{2000, false}));
    EXPECT_EQ(SubtitleTimingWaveformView::gridInterval(30005), (G{5000, false}));
    EXPECT_EQ(SubtitleTimingWaveformView::gridInterval(60000), (G{10000, false}));
    EXPECT_EQ(SubtitleTimingWaveformView::gridInterval(120000), (G{30000, false}));
    EXPECT_EQ(SubtitleTimingWaveformView::gridInterval(300000), (G{60000, false}));
}

// Compares no pixels: it saves two pictures to look at, one with cues and levels and one of a view
// without any content.
TEST_F(SubtitleTimingWaveformViewTest, Picture)
{
    MainViewModel &model = openSubtitleSession();
    const QUuid first = model.sortedTranscripts()[0].id;
    SubtitleTimingWaveformView view;
    view.setInputs(inputsFor(model, first));
    QList<double> levels;
    // The levels stay within 0.05 and 0.95, as the product of two sines is at most 1 in size; 400
    // of them over 10000 ms are 25 ms apart.
    for (int n = 0; n < 400; ++n)
        levels.append(0.5 + 0.45 * std::sin(n * 0.21) * std::sin(n * 0.037));
    view.setWaveforms({{0, 10000, levels, QStringLiteral("10B981")}});
    showView(view);
    saveArtifact(view, QStringLiteral("subtitle-timing-waveform"));
    SubtitleTimingWaveformView empty;
    // Default inputs have no selection made here, no handlers and no waveforms, so the view also
    // has to draw itself with nothing to show.
    empty.setInputs(SubtitleTimingWaveformInputs{});
    showView(empty);
    saveArtifact(empty, QStringLiteral("subtitle-timing-waveform-empty"));
}

} // namespace
} // namespace voxlane::test
