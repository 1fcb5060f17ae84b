// The main window's export flows: a confirmed sheet leads to the save dialog on the next turn,
// and the chosen file is written; cancelling writes nothing.

#include "ViewsTestSupport.h"

#include "viewmodel/TranscriptTextExporter.h"
#include "views/subtitles/ExportFlowController.h"
#include "views/subtitles/RecordedAudioExportSheet.h"
#include "views/subtitles/SubtitleExportSheet.h"

#include <QFileDialog>
#include <QPushButton>
#include <QTest>

namespace voxlane::test {
namespace {

// Both tests drive ExportFlowController through its real sheets and dialogs, against one stored
// media session with a single utterance that the fixture prepares.
class ExportFlowControllerTest : public ViewModelTest
{
protected:
    // Stores the account and the session first, then launches the model on that store and selects
    // the session, so the flows have an active session to export. The returned reference is the
    // launched model.
    MainViewModel &showMediaSession()
    {
        storeSignedInAccount();
        m_session = makeStoredSession(QStringLiteral("会議"), QStringLiteral("user-demo"), VoxlaneSessionType::media);
        m_session.state = VoxlaneSessionState::completed;
        TranscriptItem item;
        item.id = QUuid::createUuid();
        item.inputID = QUuid::createUuid();
        item.label = QStringLiteral("話者1");
        item.recognitionStartedAt = m_clock.now();
        // These times reach the subtitle file: 1000 ms becomes the cue start 00:00:01,000 that the
        // save test looks for.
        item.startMilliseconds = 1000;
        item.endMilliseconds = 4000;
        item.text = QStringLiteral("今日は晴れです。");
        item.createdAt = m_clock.now();
        m_session.transcripts = {item};
        EXPECT_TRUE(openStore()->save(m_session).ok());
        MainViewModel &model = launchAndRestore();
        selectSessionAndWait(model, m_session.id);
        return model;
    }

    // Clicks the first visible push button whose text matches exactly; hidden buttons with the
    // same text are passed over. A missing button records a failure but does not stop the test, so
    // the caller's next wait runs and fails too.
    static void click(QWidget &root, const QString &text)
    {
        for (QPushButton *button : root.findChildren<QPushButton *>()) {
            if (button->text() == text && button->isVisible()) {
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        }
        ADD_FAILURE() << "no button " << text.toStdString();
    }

    VoxlaneSession m_session;
    // The save test writes here; the folder is removed along with the fixture.
    QTemporaryDir m_out;
};

TEST_F(ExportFlowControllerTest, SubtitleSheetLeadsToTheSaveDialogAndTheFile)
{
    MainViewModel &model = showMediaSession();
    QWidget window;
    window.resize(900, 600);
    window.show();
    // Declared after the window, so it is destroyed before the window it points to.
    ExportFlowController flows(model, &window);
    int commits = 0;
    flows.commitEditDrafts = [&] { ++commits; };

    flows.showSubtitleExportSheet();
    click(flows.subtitleExportSheet(), QStringLiteral("書き出す"));
    // The dialog does not open within the click, so the event loop has to run until it exists and
    // is visible.
    ASSERT_TRUE(waitUntil([&] { return flows.fileDialog() && flows.fileDialog()->isVisible(); }));
    EXPECT_EQ(commits, 1);
    QFileDialog *dialog = flows.fileDialog();
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("認識結果を書き出す"));
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    // Only the proposed name is checked, title plus ".srt"; the folder before it may vary.
    EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(QStringLiteral("/会議.srt")));
    const QString path = m_out.filePath(QStringLiteral("会議.srt"));
    dialog->selectFile(path);
    // QFileDialog's accept() is protected, but the public virtual one in QDialog still reaches its
    // override.
    static_cast<QDialog *>(dialog)->accept(); // the dialog's "save" with the name as typed
    // No wait here: the file has to be written before accept() returns.
    ASSERT_TRUE(QFile::exists(path));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The check stops at the arrow, so the cue's end time is left open.
    EXPECT_TRUE(file.readAll().startsWith("1\n00:00:01,000 --> "));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("会議.srtを書き出しました"));
}

TEST_F(ExportFlowControllerTest, CancellingTheDialogsWritesNothing)
{
    MainViewModel &model = showMediaSession();
    QWidget window;
    window.resize(900, 600);
    window.show();
    ExportFlowController flows(model, &window);
    // Taken once the session is selected, so a later difference can only come from the export.
    const QString statusBefore = model.statusLine().text();

    flows.exportTranscriptText(TranscriptExportFormat::csv);
    ASSERT_TRUE(waitUntil([&] { return flows.fileDialog() && flows.fileDialog()->isVisible(); }));
    flows.fileDialog()->reject();
    EXPECT_FALSE(flows.transcriptExporter().hasPreparedExport());
    EXPECT_EQ(model.statusLine().text(), statusBefore);

    // The mixed audio export proposes the title with ".m4a"; cancelling starts nothing.
    flows.showRecordedAudioExportSheet();
    flows.recordedAudioExportSheet().setMode(LiveAudioExportMode::mixed);
    click(flows.recordedAudioExportSheet(), QStringLiteral("保存先を選ぶ"));
    // Testing visibility as well as the pointer keeps a dialog that is already closed from ending
    // the wait early.
    ASSERT_TRUE(waitUntil([&] { return flows.fileDialog() && flows.fileDialog()->isVisible(); }));
    EXPECT_EQ(flows.fileDialog()->windowTitle(), QStringLiteral("ミックス音声を書き出す"));
    EXPECT_TRUE(flows.fileDialog()->selectedFiles().value(0).endsWith(QStringLiteral("/会議.m4a")));
    flows.fileDialog()->reject();
    EXPECT_FALSE(model.mediaImportExport().isLiveAudioExporting());
    EXPECT_TRUE(QDir(m_out.path()).isEmpty());
}

} // namespace
} // namespace voxlane::test
