// From the media pane to the speech service: the effective range set with the trim handles in the
// window is what the confirmation sheet reserves and what the file recognition uploads (its length
// read from the speech service stand-in's log of the upload).

#include "ViewsTestSupport.h"

#include "MediaImportServiceFixtures.h"
#include "MediaRecognitionFixture.h"

#include "viewmodel/MainViewModel.h"
#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/SessionNoticeBanner.h"
#include "views/mainwindow/MainWindow.h"
#include "views/media/MediaTrimControl.h"
#include "views/session/MediaCard.h"
#include "views/session/MediaRecognitionConfirmationSheet.h"
#include "views/session/MediaSessionPane.h"
#include "views/session/WaveformWorkspace.h"
#include "views/session/WaveformWorkspaceState.h"

#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

class MediaPaneRecognitionTest : public MediaRecognitionFixture<ShellTest>
{
protected:
    // The speech service stand-in with one file job that completes at once.
    void startSpeechService()
    {
        MediaRecognitionFixture::startSpeechService(
            {{QStringLiteral("async"),
              QJsonObject{{QStringLiteral("jobs"),
                           QJsonArray{QJsonObject{{QStringLiteral("states"), QJsonArray{QStringLiteral("completed")}}}}}}}});
    }

    // The shell around the view model, started, its window at a size that shows the media pane.
    void startShellOn(MainViewModel &model)
    {
        m_shell = std::make_unique<ApplicationShell>(model, m_updates);
        m_shell->lifecycle().terminate = [this] { ++m_terminations; };
        m_shell->start();
        m_shell->mainWindow()->resize(1180, 780);
    }

    // Drags a handle by its tab `dx` points to the right (left when negative) with the mouse.
    static void dragHandle(MediaTrimControl &trim, QWidget *handle, int dx)
    {
        const auto *trimHandle = static_cast<MediaTrimHandle *>(handle);
        const QPoint grab(trimHandle->tabX() + int(MediaTrimControl::handleTabWidth / 2), handle->height() / 2);
        const QPoint grabOnAxis = handle->mapTo(&trim, grab);
        QTest::mousePress(handle, Qt::LeftButton, {}, grab);
        const QPoint moved = grab + QPoint(dx, 0);
        QMouseEvent move(QEvent::MouseMove, QPointF(moved), handle->mapToGlobal(QPointF(moved)), Qt::NoButton, Qt::LeftButton,
                         Qt::NoModifier);
        QApplication::sendEvent(handle, &move);
        // The handle has followed the pointer: the release is where the pointer now is over it.
        QTest::mouseRelease(handle, Qt::LeftButton, {}, handle->mapFrom(&trim, grabOnAxis + QPoint(dx, 0)));
    }
};

TEST_F(MediaPaneRecognitionTest, TheTrimmedRangeIsReservedAndUploaded)
{
    startSpeechService();
    // A minute of a quiet tone; its parts go up as WAV: length = bytes.
    const VoxlaneSession session = storeMediaSession(1, 60000);
    MainViewModel &model = launch(makeMediaRecognitionServices());
    ASSERT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
    startShellOn(model);
    selectSessionAndWait(model, session.id);
    ASSERT_TRUE(waitUntil([&] { return model.activeSession() && model.activeSession()->id == session.id; }));
    ASSERT_TRUE(waitUntil([&] { return model.usageBalance().creditBalance().has_value(); }));
    QCoreApplication::processEvents();

    auto &content = *qobject_cast<MainContentView *>(m_shell->mainWindow()->content());
    WaveformWorkspace &workspace = *content.waveformWorkspace();
    MediaCard &card = *workspace.mediaPane()->card();
    ASSERT_TRUE(card.isVisible());

    // The range's handles, shown with the trim toggle, moved by a second per arrow key: the start
    // 15 s on, the end 15 s back.
    card.trimToggle()->click();
    QCoreApplication::processEvents();
    MediaTrimControl &trim = *card.trimControl();
    ASSERT_TRUE(trim.showsHandles());
    for (int step = 0; step < 15; ++step) {
        QTest::keyClick(trim.startHandle(), Qt::Key_Right);
        QTest::keyClick(trim.endHandle(), Qt::Key_Left);
    }
    EXPECT_EQ(model.playback().mediaTrimRange().startMilliseconds, 15000);
    EXPECT_EQ(model.playback().mediaTrimRange().endMilliseconds, 45000);
    EXPECT_EQ(trim.startMilliseconds(), 15000);
    // Where the window puts it: a quarter of the waveform's width in.
    EXPECT_NEAR(trim.geometry(trim.width()).startX, trim.width() / 4.0, 0.5);
    saveArtifact(*workspace.mediaPane(), QStringLiteral("media-pane-trim-handles"));

    // The sheet reserves the trimmed length; "開始" starts the file recognition.
    workspace.state().presentMediaRecognitionConfirmation();
    QCoreApplication::processEvents();
    ASSERT_TRUE(workspace.presentedConfirmationSheet());
    auto *sheet = workspace.presentedConfirmationSheet()->findChild<MediaRecognitionConfirmationSheet *>();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->durationLabel()->text(), QStringLiteral("00:00:30"));
    sheet->startButton()->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(workspace.presentedConfirmationSheet());
    ASSERT_TRUE(model.mediaRecognition().recognizingSessionIDs().contains(session.id));
    ASSERT_TRUE(waitUntilAdvancing([&] { return finished(model, session.id); }, 10s));

    // One upload of 30 s of 16 kHz mono 16-bit PCM after its 44-byte header.
    const QList<QJsonObject> uploads = speechLog(QStringLiteral("upload"));
    ASSERT_EQ(uploads.size(), 1);
    const QJsonArray fields = uploads[0].value(QStringLiteral("fields")).toArray();
    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(fields[2].toObject().value(QStringLiteral("size")).toInteger(), 44 + 30 * 16000 * 2);
    const QJsonObject reservations = backend().state().value(QStringLiteral("reservations")).toObject();
    ASSERT_EQ(reservations.size(), 1);
    EXPECT_EQ(reservations.begin()->toObject().value(QStringLiteral("requestedMilliseconds")).toInt(), 30000);
}

// An imported file, as the window shows it: its notice asks to check and start; the range's
// handles stand on the waveform and are dragged from the whole file inwards; the notice goes
// once the file recognition runs.
TEST_F(MediaPaneRecognitionTest, TheWholeFilesHandlesAreDraggedAndTheImportNoticeGoesWithTheStart)
{
    startSpeechService();
    storeSignedInAccount();
    const QString file = m_work.filePath(QStringLiteral("講演.wav"));
    ASSERT_TRUE(makeToneAudio(file, 60.0, 16000, 1));
    MainViewModel &model = launch(makeMediaRecognitionServices()); // parts go up as WAV
    ASSERT_TRUE(waitUntil([&] { return !model.account().isRestoringAuthentication(); }));
    startShellOn(model);
    showActive(*m_shell->mainWindow());
    model.presentNewSessionSheet();
    model.newSessionForm().setType(VoxlaneSessionType::media);
    model.newSessionForm().setMediaFileURL(QUrl::fromLocalFile(file));
    model.createNewSession();
    ASSERT_TRUE(waitUntil([&] { return !model.newSessionForm().isPresented(); }));
    ASSERT_TRUE(model.activeSession().has_value());
    const QUuid id = model.activeSession()->id;
    ASSERT_TRUE(waitUntil([&] { return !model.mediaImportExport().mediaImportProgress().has_value(); }, 60s));
    ASSERT_TRUE(waitUntil([&] { return model.usageBalance().creditBalance().has_value(); }));
    QCoreApplication::processEvents();

    auto &content = *qobject_cast<MainContentView *>(m_shell->mainWindow()->content());
    SessionNoticeBanner &notice = *content.detailColumn()->noticeBanner();
    ASSERT_TRUE(notice.isVisibleTo(content.detailColumn()));
    EXPECT_EQ(notice.messageLabel()->text(), QStringLiteral("ファイルの取り込みが完了しました。内容を確認して文字起こしを開始してください。"));

    // The handles of the whole file lie on the waveform, where the pointer can take them.
    WaveformWorkspace &workspace = *content.waveformWorkspace();
    MediaCard &card = *workspace.mediaPane()->card();
    card.trimToggle()->click();
    QCoreApplication::processEvents();
    MediaTrimControl &trim = *card.trimControl();
    ASSERT_EQ(model.playback().mediaTrimRange().startMilliseconds, 0);
    const qint64 duration = model.playback().mediaTrimRange().endMilliseconds;
    ASSERT_GT(duration, 59'000);
    for (QWidget *handle : {static_cast<QWidget *>(trim.startHandle()), static_cast<QWidget *>(trim.endHandle())}) {
        SCOPED_TRACE(handle->objectName().toStdString());
        ASSERT_TRUE(handle->isVisible());
        const auto *trimHandle = static_cast<MediaTrimHandle *>(handle);
        const QRect tab(trimHandle->tabX(), 0, int(MediaTrimControl::handleTabWidth), handle->height());
        EXPECT_EQ(handle->visibleRegion().intersected(tab).boundingRect(), tab) << "the whole tab shows";
    }
    saveArtifact(*workspace.mediaPane(), QStringLiteral("media-pane-whole-file-handles"));

    // Dragged with the mouse: the start a quarter in, the end a quarter back.
    const int quarter = trim.width() / 4;
    const qint64 quarterMilliseconds = qint64(double(duration) * quarter / trim.width());
    dragHandle(trim, trim.startHandle(), quarter);
    EXPECT_NEAR(double(model.playback().mediaTrimRange().startMilliseconds), double(quarterMilliseconds), 1.0);
    dragHandle(trim, trim.endHandle(), -quarter);
    EXPECT_NEAR(double(model.playback().mediaTrimRange().endMilliseconds), double(duration - quarterMilliseconds), 1.0);
    EXPECT_TRUE(notice.isVisibleTo(content.detailColumn())) << "only the start answers the notice";

    // "開始" in the confirmation: the recognition runs and the notice has gone.
    workspace.state().presentMediaRecognitionConfirmation();
    QCoreApplication::processEvents();
    ASSERT_TRUE(workspace.presentedConfirmationSheet());
    auto *sheet = workspace.presentedConfirmationSheet()->findChild<MediaRecognitionConfirmationSheet *>();
    ASSERT_TRUE(sheet);
    sheet->startButton()->click();
    ASSERT_TRUE(waitUntil([&] { return model.activeSession()->state == VoxlaneSessionState::recognizing; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(notice.isVisibleTo(content.detailColumn()));
    EXPECT_FALSE(model.sessionBanners().all().contains(id));
    ASSERT_TRUE(waitUntilAdvancing([&] { return finished(model, id); }, 10s));
}

} // namespace
} // namespace voxlane::test
