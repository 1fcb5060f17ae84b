// The main window's media file chooser as a person uses it, offscreen, on a real view model with
// real media files: opened for a relink it re-points a moved file's session at it, opened for a
// re-import it imports the chosen file into the failed session, and closed without a file it
// leaves nothing behind that would capture the next file chosen for a new session.

#include "ViewsTestSupport.h"

#include "MediaImportServiceFixtures.h"

#include "model/StoredJson.h"
#include "model/VoxlaneSession.h"
#include "views/mainwindow/MainWindow.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QTemporaryDir>

namespace voxlane::test {
namespace {

class MediaFileChooserTest : public ShellTest
{
protected:
    // The chooser the window shows now, if any.
    static QFileDialog *chooser()
    {
        for (QWidget *widget : QApplication::allWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (dialog && dialog->objectName() == QStringLiteral("mediaFileChooser") && dialog->isVisible())
                return dialog;
        }
        return nullptr;
    }
    // Waits until the window shows its chooser.
    static bool waitForChooser() { return waitUntil([] { return chooser() != nullptr; }); }
    // Chooses the file in the shown chooser as a person would: types its path into the name
    // field and presses "open".
    static bool choose(const QString &path)
    {
        QFileDialog *dialog = chooser();
        auto *name = dialog ? dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit")) : nullptr;
        if (!name)
            return false;
        name->setText(path);
        QMetaObject::invokeMethod(dialog, "accept"); // what the dialog's "open" button runs
        processPendingEvents();
        return true;
    }
    bool waitForImport(MainViewModel &model)
    {
        return waitUntil([&] { return !model.mediaImportExport().mediaImportProgress().has_value(); }, std::chrono::seconds(60));
    }
    VoxlaneSession storedSession(const QUuid &id) const
    {
        QFile file(sessionsFolder() + u'/' + formatStoredUuid(id) + QStringLiteral("/session.json"));
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        DecodeResult<VoxlaneSession> decoded = decodeSession(file.readAll());
        EXPECT_TRUE(decoded.ok());
        return decoded.ok() ? decoded.value() : VoxlaneSession();
    }
    QString media(const QString &name) const { return m_media.filePath(name); }

    QTemporaryDir m_media;
};

TEST_F(MediaFileChooserTest, RelinksAMovedFileAndReimportsAFailedImport)
{
    startShell(true);
    MainViewModel &model = *m_viewModel;
    m_shell->mainWindow()->show();
    const QString video = media(QStringLiteral("interview.mp4"));
    ASSERT_TRUE(makeToneVideo(video, 2.0));
    model.presentNewSessionSheet();
    model.newSessionForm().setType(VoxlaneSessionType::media);
    model.newSessionForm().setMediaFileURL(QUrl::fromLocalFile(video));
    model.createNewSession();
    ASSERT_TRUE(waitUntil([&] { return !model.newSessionForm().isPresented(); }));
    ASSERT_TRUE(model.activeSession().has_value());
    const QUuid id = model.activeSession()->id;
    ASSERT_TRUE(waitForImport(model));
    processPendingEvents();

    // Relink: the file moved; the chosen file becomes the session's media file.
    const QString moved = media(QStringLiteral("moved.mp4"));
    ASSERT_TRUE(QFile::rename(video, moved));
    EXPECT_EQ(chooser(), nullptr);
    model.mediaImportExport().presentMediaRelink();
    ASSERT_TRUE(waitForChooser());
    ASSERT_TRUE(choose(moved));
    EXPECT_EQ(chooser(), nullptr);
    // Stored off the window's thread, then shown.
    ASSERT_TRUE(waitUntil([&] { return model.statusLine().text() == QStringLiteral("元ファイルを再指定しました"); }));
    EXPECT_EQ(model.statusLine().text(), QStringLiteral("元ファイルを再指定しました"));
    EXPECT_EQ(storedSession(id).mediaSource->originalAbsolutePath, QFileInfo(moved).absoluteFilePath());
    EXPECT_EQ(model.activeSession()->mediaSource->displayName, QStringLiteral("moved.mp4"));

    // Re-import: the chosen file is imported into the same session, replacing its recording.
    const QString take = media(QStringLiteral("take2.wav"));
    ASSERT_TRUE(makeToneAudio(take, 1.5, 16000, 1));
    model.mediaImportExport().retryMediaImportFromFile();
    ASSERT_TRUE(waitForChooser());
    ASSERT_TRUE(choose(take));
    // A short file's import may start and end between two looks, so the test waits for its end as
    // the session shows it rather than for the importing state in between.
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto &shown = model.activeSession();
            return shown && shown->mediaSource && shown->mediaSource->displayName == QStringLiteral("take2.wav")
                   && shown->state != VoxlaneSessionState::importing && !model.mediaImportExport().mediaImportProgress().has_value();
        },
        std::chrono::seconds(60)));
    EXPECT_EQ(model.activeSession()->id, id);
    EXPECT_EQ(model.activeSession()->state, VoxlaneSessionState::ready);
    EXPECT_EQ(model.activeSession()->mediaSource->displayName, QStringLiteral("take2.wav"));
    EXPECT_EQ(storedSession(id).inputs.first().label, QStringLiteral("take2"));
    EXPECT_NEAR(double(storedSession(id).durationMilliseconds), 1500.0, 30.0);
}

TEST_F(MediaFileChooserTest, ClosedWithoutAFileTheNextFileGoesToTheNewSession)
{
    startShell(true);
    MainViewModel &model = *m_viewModel;
    m_shell->mainWindow()->show();
    const QString audio = media(QStringLiteral("talk.wav"));
    ASSERT_TRUE(makeToneAudio(audio, 1.0, 16000, 1));
    model.presentNewSessionSheet();
    model.newSessionForm().setType(VoxlaneSessionType::media);
    model.newSessionForm().setMediaFileURL(QUrl::fromLocalFile(audio));
    model.createNewSession();
    ASSERT_TRUE(waitUntil([&] { return !model.newSessionForm().isPresented(); }));
    const QUuid id = model.activeSession()->id;
    ASSERT_TRUE(waitForImport(model));
    const ExternalMediaReference imported = *model.activeSession()->mediaSource;
    const QString next = media(QStringLiteral("next.wav"));
    ASSERT_TRUE(makeToneAudio(next, 1.0, 16000, 1));

    for (const bool relink : {true, false}) {
        SCOPED_TRACE(relink ? "relink" : "re-import");
        if (relink)
            model.mediaImportExport().presentMediaRelink();
        else
            model.mediaImportExport().retryMediaImportFromFile();
        ASSERT_TRUE(waitForChooser());
        chooser()->reject();
        processPendingEvents(); // what the closing queued has run: no chooser comes back
        EXPECT_EQ(chooser(), nullptr); // closed, and not opened again
        EXPECT_FALSE(model.newSessionForm().isMediaFileChooserPresented());

        // The new-session sheet's chooser: its file is the new session's.
        model.presentNewSessionSheet();
        model.newSessionForm().setType(VoxlaneSessionType::media);
        model.newSessionForm().setNewSessionFileChooserPresented(true);
        ASSERT_TRUE(waitForChooser());
        ASSERT_TRUE(choose(next));
        EXPECT_EQ(model.newSessionForm().mediaFileURL(), QUrl::fromLocalFile(next));
        EXPECT_FALSE(model.mediaImportExport().mediaImportProgress().has_value());
        EXPECT_EQ(model.activeSession()->mediaSource->originalAbsolutePath, imported.originalAbsolutePath);
        EXPECT_EQ(storedSession(id).mediaSource->originalAbsolutePath, imported.originalAbsolutePath);
        model.newSessionForm().dismiss();
        processPendingEvents();
    }
}

} // namespace
} // namespace voxlane::test
