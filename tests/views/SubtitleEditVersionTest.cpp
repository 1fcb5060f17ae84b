// A subtitle-edit version made from the main window the way a person makes it: the row's "⋯"
// button, "字幕編集版を作成…", the sheet's "作成"; the copy is stored and listed under its
// source, the timing editor shows its cues, and dragging a cue's edge there reaches the copy's
// "session.json". Pictures go to build/test-artifacts/.

#include "ViewsTestSupport.h"

#include "model/StoredJson.h"
#include "model/TranscriptPersistenceWriter.h"
#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/session/LiveWaveformSection.h"
#include "views/session/WaveformWorkspace.h"
#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SessionRowDelegate.h"
#include "views/sidebar/SessionSidebarView.h"
#include "views/subtitles/ExportFlowController.h"
#include "views/subtitles/SubtitleExportSheet.h"
#include "views/subtitles/SubtitleTimingWaveformView.h"
#include "views/windowstate/MainWindowState.h"

#include <QFile>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace voxlane::test {
namespace {

// Drives the main window with mouse events through a chain of steps in which a stage needs what
// the one before it left behind: a stored source session, its row menu, the sheet, the new copy as
// the active session, then the timing editor on that copy. The helpers write the source to the
// store before the shell starts and read sessions back from disk, apart from the view model's
// state. The copy and the dragged edge are thus checked both in the running program and in the
// stored file. Stages that finish through the event loop are awaited before the next widget is
// touched.
class SubtitleEditVersionTest : public ShellTest
{
protected:
    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }
    SessionSidebarView &sidebar() { return *content().sidebar(); }

    // A live session of one 20 s run recorded on one input, with two utterances.
    VoxlaneSession storeRecordedSession(const QString &title)
    {
        VoxlaneSession session = makeStoredSession(title);
        InputConfiguration input;
        input.id = uuid(900);
        input.label = QStringLiteral("マイク");
        input.colorHex = QStringLiteral("EF4444");
        session.inputs = {input};
        RecognitionRun run;
        run.id = QUuid::createUuid();
        run.mode = RecognitionRunMode::realtime;
        run.state = RecognitionRunState::completed;
        run.startedAt = m_clock.now();
        session.recognitionRuns = {run};
        AudioRecording recording;
        recording.id = uuid(901);
        // Run, input and recording are tied together by id alone, as the transcripts are to the
        // run further down; an id that differs would leave them unrelated.
        recording.recognitionRunID = run.id;
        recording.inputID = input.id;
        recording.recognitionStartedAt = run.startedAt;
        recording.relativePath = QStringLiteral("audio/rec.wav");
        recording.waveformRelativePath = QStringLiteral("audio/rec.waveform");
        recording.durationMilliseconds = 20000;
        // One byte is one level, and 200 of them for 20000 ms come to 100 ms each. The values stay
        // between 40 and 219: i = 0 gives 40, i = 5 gives 40 + 185 % 180 = 45.
        QByteArray levels;
        for (int i = 0; i < 200; ++i)
            levels.append(char(40 + (i * 37) % 180));
        const QString folder = sessionsFolder() + u'/' + formatStoredUuid(session.id);
        // QFile does not create missing directories and the store's save comes last in this
        // function, so the folder is made by hand first.
        EXPECT_TRUE(QDir().mkpath(folder + QStringLiteral("/audio")));
        QFile file(folder + QStringLiteral("/audio/rec.waveform"));
        // EXPECT, because GoogleTest's ASSERT macros return without a value, which a function that
        // returns a session cannot do.
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(levels);
        recording.waveformSampleCount = levels.size();
        session.recordings = {recording};
        TranscriptItem first = utterance(1, QStringLiteral("はじめます"), 1000, 2000, m_clock.now());
        TranscriptItem second = utterance(2, QStringLiteral("次の話題です"), 3000, 4000, m_clock.now());
        first.recognitionRunID = second.recognitionRunID = run.id;
        session.transcripts = {first, second};
        EXPECT_TRUE(openStore()->save(session).ok());
        return session;
    }

    // Reads session.json anew on each call. A file that cannot be opened or decoded gives a
    // default session and no error, so the caller compares the id before it relies on the other
    // fields.
    VoxlaneSession storedSession(const QUuid &id) const
    {
        QFile file(sessionsFolder() + u'/' + formatStoredUuid(id) + QStringLiteral("/session.json"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        auto decoded = decodeSession(file.readAll());
        return decoded.ok() ? decoded.value() : VoxlaneSession();
    }

    // Looks through the menu's own actions for the exact text, ellipsis included, and not into
    // submenus; nullptr when there is none.
    static QAction *actionTitled(QMenu &menu, const QString &title)
    {
        for (QAction *action : menu.actions())
            if (action->text() == title)
                return action;
        return nullptr;
    }
    // Searches the whole widget tree below the parent but counts visible buttons only. A button
    // inside a hidden parent is not visible either, so the parent has to be on screen before a
    // nullptr means that the button is not offered.
    static QPushButton *buttonTitled(QWidget &parent, const QString &title)
    {
        for (QPushButton *button : parent.findChildren<QPushButton *>())
            if (button->text() == title && button->isVisible())
                return button;
        return nullptr;
    }
};

TEST_F(SubtitleEditVersionTest, TheRowMenuMakesTheCopyShowsItsTimingEditorAndADraggedEdgeIsSaved)
{
    // Stored before startShell, so that the session is already there when the shell reads the
    // store.
    const VoxlaneSession source = storeRecordedSession(QStringLiteral("定例会議"));
    startShell(true);
    MainWindow &window = *m_shell->mainWindow();
    window.resize(1180, 780);
    showActive(window);
    selectSessionAndWait(*m_viewModel, source.id);
    QCoreApplication::processEvents();

    // The row's "⋯" button (shown on the selected row) pops up the session menu.
    QListView &list = *sidebar().list();
    // The rectangle is in the list viewport's coordinates. The delegate derives the button's place
    // from it, and the click is sent to the viewport for the same reason.
    const QRect row = sidebar().rowRect(source.id);
    ASSERT_FALSE(row.isEmpty());
    QTest::mouseMove(list.viewport(), row.center());
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, SessionRowDelegate::actionsButtonRect(row).center());
    // The menu is found as the application's active popup; the cast lets the wait end only on a
    // QMenu, which makes the dereference on the next line valid.
    ASSERT_TRUE(waitUntil([] { return qobject_cast<QMenu *>(QApplication::activePopupWidget()) != nullptr; }));
    QMenu &menu = *qobject_cast<QMenu *>(QApplication::activePopupWidget());
    QAction *create = actionTitled(menu, QStringLiteral("字幕編集版を作成…"));
    ASSERT_NE(create, nullptr);
    ASSERT_TRUE(create->isEnabled());
    // Clicking at the action's place, in place of calling trigger(), takes the path through the
    // menu's own mouse handling.
    QTest::mouseClick(&menu, Qt::LeftButton, {}, menu.actionGeometry(create).center());

    // The sheet in creation mode.
    SubtitleExportSheet &sheet = content().exports().subtitleExportSheet();
    ASSERT_TRUE(waitUntil([&] { return sheet.isVisible(); }));
    EXPECT_TRUE(sheet.purpose().createsSubtitleCopy);
    // The sheet is visible by now, so nullptr here says that the export button is not shown in
    // creation mode.
    EXPECT_EQ(buttonTitled(sheet, QStringLiteral("書き出す")), nullptr);
    QPushButton *confirm = buttonTitled(sheet, QStringLiteral("作成"));
    ASSERT_NE(confirm, nullptr);
    saveArtifact(sheet, QStringLiteral("subtitle-edit-version-sheet"));
    QTest::mouseClick(confirm, Qt::LeftButton);

    // The copy: stored, shown, and listed under its source.
    ASSERT_TRUE(waitUntil([&] {
        // The source is the active session until the copy replaces it, so the role tells the two
        // apart. The optional is tested first because there may be no active session in between.
        const auto &active = m_viewModel->activeSession();
        return active && active->sessionRole == VoxlaneSessionRole::subtitle;
    }));
    EXPECT_FALSE(sheet.isVisible());
    const QUuid copyID = m_viewModel->activeSession()->id;
    const VoxlaneSession stored = storedSession(copyID);
    EXPECT_EQ(stored.id, copyID);
    EXPECT_EQ(stored.title, QStringLiteral("定例会議（字幕用）"));
    ASSERT_TRUE(stored.subtitleMetadata.has_value());
    EXPECT_EQ(stored.subtitleMetadata->sourceSessionID, source.id);
    EXPECT_EQ(stored.transcripts.size(), 2);
    EXPECT_EQ(m_viewModel->statusLine().text(), QStringLiteral("字幕編集版を作成しました"));
    // The row number is checked before use: a negative one must not reach row() below.
    const int copyRow = sidebar().model()->rowOf(copyID);
    ASSERT_GE(copyRow, 0);
    EXPECT_TRUE(sidebar().model()->row(copyRow)->isChild);
    EXPECT_EQ(sidebar().model()->row(copyRow)->summary->title, QStringLiteral("定例会議（字幕用）"));
    EXPECT_EQ(list.currentIndex().row(), copyRow);
    EXPECT_FALSE(content().state().isSubtitleExportPresented());

    // The timing editor shows the copy's cues.
    DetailColumnView &detail = *content().detailColumn();
    EXPECT_EQ(detail.shownHeader(), DetailSlot::subtitleHeader);
    EXPECT_EQ(detail.shownWorkspacePane(), DetailSlot::waveformTimelineSection);
    LiveWaveformSection &section = *content().waveformWorkspace()->liveSection();
    // The section may have no zoomed waveform yet, so the pointer is tested before its visibility,
    // and the reference below is taken only once both hold.
    ASSERT_TRUE(waitUntil([&] { return section.zoomedWaveform() && section.zoomedWaveform()->isVisible(); }));
    SubtitleTimingWaveformView &editor = *section.zoomedWaveform();
    ASSERT_TRUE(editor.inputs().selection.has_value());
    EXPECT_EQ(editor.inputs().selection->items.size(), 2);
    QWidget *area = editor.waveformArea();
    const double width = area->width();
    // The width is the divisor in the pixel conversions below and has to leave room for a drag of
    // 40 points.
    ASSERT_GT(width, 100);
    // Turns a time into an x position in the waveform area. With a window from 0, a span of 5000
    // ms and a width of 500, 1000 ms is at x 100. The viewport is read on each call, so a window
    // that has moved since is taken into account; the local name hides the main window's inside
    // the lambda.
    const auto xOf = [&](qint64 ms) {
        const SubtitleTimingViewport window = editor.viewport();
        return int(std::lround(double(ms - window.startMilliseconds()) / double(window.spanMilliseconds) * width));
    };

    // A click on the first cue's bar selects it; its start edge dragged 40 points left moves the
    // start earlier by the window's span over the width times 40.
    const TranscriptItem cue = m_viewModel->sortedTranscripts().first();
    QTest::mouseClick(area, Qt::LeftButton, {}, QPoint((xOf(cue.startMilliseconds) + xOf(cue.endMilliseconds)) / 2, 9));
    // Selection and bounds reach the editor through its inputs, not directly by the click; the
    // drag starts only when both are there.
    ASSERT_TRUE(waitUntil([&] { return editor.inputs().selection->selected && editor.inputs().selection->selected->id == cue.id && editor.inputs().timingBounds.has_value(); }));
    saveArtifact(window, QStringLiteral("subtitle-edit-version-timing-editor"));
    // Taken before the drag, since the expected shift rests on the scale at the moment of the
    // press.
    const qint64 span = editor.viewport().spanMilliseconds;
    const QPoint from(xOf(cue.startMilliseconds), 10);
    const QPoint to = from - QPoint(40, 0);
    QTest::mousePress(area, Qt::LeftButton, {}, from);
    QTest::mouseMove(area, (from + to) / 2);
    QTest::mouseMove(area, to);
    QTest::mouseRelease(area, Qt::LeftButton, {}, to);
    // Counted from the cue's stored start and not from the pixel pressed, so the rounding in xOf
    // does not enter. A span of 5000 ms over 500 points would give 400 ms, and 1000 would become
    // 600. The formula has no limit of its own, so the shift must stay inside the cue's bounds.
    const qint64 expectedStart = cue.startMilliseconds - std::llround(double(span) * 40.0 / width);
    ASSERT_TRUE(waitUntil([&] { return m_viewModel->sortedTranscripts().first().startMilliseconds == expectedStart; }))
        << m_viewModel->sortedTranscripts().first().startMilliseconds;

    // The model already has the new start; the checks below are on the file, so pending work is
    // settled before it is read.
    settle(*m_viewModel);
    // This is the first cue in the file's order, while the dragged one was the first in sorted
    // order; the id check shows that they are the same.
    const TranscriptItem saved = storedSession(copyID).transcripts.first();
    EXPECT_EQ(saved.id, cue.id);
    EXPECT_EQ(saved.startMilliseconds, expectedStart);
    EXPECT_EQ(saved.endMilliseconds, cue.endMilliseconds);
    ASSERT_TRUE(saved.subtitleTiming.has_value());
    EXPECT_TRUE(saved.subtitleTiming->isTimeAdjusted);
    // The source keeps its times.
    EXPECT_EQ(storedSession(source.id).transcripts.first().startMilliseconds, 1000);
}

} // namespace
} // namespace voxlane::test
