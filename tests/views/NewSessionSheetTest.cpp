// The new-session sheet of the main window on a real view model, and the transcript list's focus
// requests beside the input strip's name fields. Pictures go to build/test-artifacts/.

#include "ViewsTestSupport.h"

#include "RecordBuilders.h"

#include "viewmodel/InputDefaults.h"
#include "views/captions/CaptionSegmentedPicker.h"
#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/session/InputChannelPane.h"
#include "views/session/NewSessionSheet.h"
#include "views/windowstate/MainWindowState.h"

#include <QAction>
#include <QDialog>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QToolBar>

namespace voxlane::test {
namespace {

using namespace std::chrono_literals;

class NewSessionSheetTest : public ShellTest
{
protected:
    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }
    MainWindowState &state() { return content().state(); }
    NewSessionSheet &sheet()
    {
        QDialog *dialog = content().presentedNewSessionSheet();
        EXPECT_NE(dialog, nullptr);
        return *dialog->findChild<NewSessionSheet *>();
    }
    void openSheet()
    {
        m_viewModel->presentNewSessionSheet();
        QCoreApplication::processEvents();
        ASSERT_NE(content().presentedNewSessionSheet(), nullptr);
        ASSERT_TRUE(content().presentedNewSessionSheet()->isVisible());
    }
    void typeName(const QString &text)
    {
        QLineEdit &field = *sheet().nameField();
        field.selectAll();
        field.del();
        field.insert(text); // as typed, without an input method
        QCoreApplication::processEvents();
    }
    int sessionCount() { return int(m_viewModel->sessionSummaries().size()); }
    QString sessionTitleNow() { return sessionTitleDateText(clock().now()); }

    QTemporaryDir m_files;
};

TEST_F(NewSessionSheetTest, TheNameAndTheFileDecideWhetherCreateIsOffered)
{
    startShell(true);
    showActive(*m_shell->mainWindow());
    openSheet();
    NewSessionSheet &content = sheet();
    EXPECT_EQ(content.nameField()->text(), sessionTitleNow());
    EXPECT_EQ(content.typePicker()->currentIndex(), 0);
    EXPECT_FALSE(content.mediaSection()->isVisibleTo(&content));
    EXPECT_TRUE(content.createButton()->isEnabled());
    saveArtifact(*this->content().presentedNewSessionSheet(), QStringLiteral("new-session-sheet"));

    // Blanks and line breaks only: "作成" is off and Return creates nothing.
    const int before = sessionCount();
    typeName(QStringLiteral(" \t "));
    EXPECT_FALSE(content.createButton()->isEnabled());
    QTest::keyClick(content.nameField(), Qt::Key_Return);
    EXPECT_EQ(sessionCount(), before);
    EXPECT_TRUE(m_viewModel->newSessionForm().isPresented());

    // A file session without a file: off; Return explains in the banner and the sheet stays.
    typeName(sessionTitleNow());
    QTest::mouseClick(content.typePicker()->button(1), Qt::LeftButton);
    EXPECT_EQ(m_viewModel->newSessionForm().type(), VoxlaneSessionType::media);
    EXPECT_TRUE(content.mediaSection()->isVisibleTo(&content));
    EXPECT_FALSE(content.signInNote()->isVisibleTo(&content)); // signed in
    EXPECT_EQ(content.fileButton()->text(), QStringLiteral("動画・音声ファイルを選択"));
    EXPECT_FALSE(content.createButton()->isEnabled());
    QTest::keyClick(content.nameField(), Qt::Key_Return);
    ASSERT_TRUE(m_viewModel->currentSessionBanner().has_value());
    EXPECT_EQ(m_viewModel->currentSessionBanner()->message, QStringLiteral("動画または音声ファイルを選択してください。"));
    EXPECT_EQ(sessionCount(), before);

    // The file button opens the chooser for the new session's file; a chosen file renames a
    // name that is still this minute's date text.
    QTest::mouseClick(content.fileButton(), Qt::LeftButton);
    EXPECT_TRUE(m_viewModel->newSessionForm().isNewSessionFileChooserPresented());
    EXPECT_FALSE(m_viewModel->mediaImportExport().isRelinkingMediaSource());
    EXPECT_FALSE(m_viewModel->mediaImportExport().isRetryingMediaImport());
    QFileDialog *chooser = this->content().presentedFileChooser();
    ASSERT_NE(chooser, nullptr);
    const QString path = m_files.filePath(QStringLiteral("interview.mov"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    chooser->selectFile(path);
    static_cast<QDialog *>(chooser)->accept();
    QCoreApplication::processEvents();
    EXPECT_EQ(m_viewModel->newSessionForm().name(), QStringLiteral("interview"));
    EXPECT_EQ(content.nameField()->text(), QStringLiteral("interview"));
    EXPECT_EQ(content.fileButton()->text(), QStringLiteral("interview.mov"));
    EXPECT_TRUE(content.createButton()->isEnabled());
    saveArtifact(*this->content().presentedNewSessionSheet(), QStringLiteral("new-session-sheet-file"));
}

TEST_F(NewSessionSheetTest, AChosenFileRenamesOnlyAnEmptyOrPresetName)
{
    startShell(true);
    openSheet();
    m_viewModel->newSessionForm().setType(VoxlaneSessionType::media);
    const QUrl file = QUrl::fromLocalFile(m_files.filePath(QStringLiteral("対談 2024.final.m4a")));
    const QString earlierMinute = sessionTitleDateText(clock().now().addSecs(-60));
    const struct {
        const char *name;
        QString typed;
        QString after;
    } cases[] = {
        {"preset of this minute", sessionTitleNow(), QStringLiteral("対談 2024.final")},
        {"empty", QString(), QStringLiteral("対談 2024.final")},
        {"typed", QStringLiteral("週次定例"), QStringLiteral("週次定例")},
        {"preset of an earlier minute", earlierMinute, earlierMinute},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        typeName(c.typed);
        state().handleMediaFileImport({file});
        QCoreApplication::processEvents();
        EXPECT_EQ(m_viewModel->newSessionForm().name(), c.after);
        EXPECT_EQ(sheet().nameField()->text(), c.after);
    }

    // Back to a live session with the file chosen: a live session, and the file is forgotten.
    QTest::mouseClick(sheet().typePicker()->button(0), Qt::LeftButton);
    EXPECT_FALSE(sheet().mediaSection()->isVisibleTo(&sheet()));
    EXPECT_TRUE(m_viewModel->newSessionForm().mediaFileURL().has_value());
    typeName(QStringLiteral("週次定例"));
    QTest::mouseClick(sheet().createButton(), Qt::LeftButton);
    // The source lists are read again off the GUI thread; the session arrives with them.
    ASSERT_TRUE(waitUntil([&] { return !m_viewModel->newSessionForm().isPresented(); }));
    QCoreApplication::processEvents();
    EXPECT_EQ(content().presentedNewSessionSheet(), nullptr);
    ASSERT_TRUE(m_viewModel->activeSession().has_value());
    EXPECT_EQ(m_viewModel->activeSession()->title, QStringLiteral("週次定例"));
    EXPECT_EQ(m_viewModel->activeSession()->sessionType, VoxlaneSessionType::live);
    EXPECT_FALSE(m_viewModel->newSessionForm().mediaFileURL().has_value());
    EXPECT_EQ(m_viewModel->statusLine().text(), QStringLiteral("新しいセッションを作成しました"));

    // Cancelling forgets the file; opening again presets the name of that moment and a live session.
    openSheet();
    m_viewModel->newSessionForm().setType(VoxlaneSessionType::media);
    state().handleMediaFileImport({file});
    typeName(QStringLiteral("残す名前"));
    m_clock.shiftDate(2min);
    QTest::mouseClick(sheet().cancelButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_viewModel->newSessionForm().isPresented());
    EXPECT_FALSE(m_viewModel->newSessionForm().mediaFileURL().has_value());
    openSheet();
    EXPECT_EQ(sheet().nameField()->text(), sessionTitleNow());
    EXPECT_EQ(sheet().typePicker()->currentIndex(), 0);

    // Esc is a cancel too.
    QTest::keyClick(content().presentedNewSessionSheet(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_viewModel->newSessionForm().isPresented());
}

TEST_F(NewSessionSheetTest, ReturnAfterChoosingAFileCreatesRatherThanChoosingAgain)
{
    startShell(true);
    showActive(*m_shell->mainWindow());
    openSheet();
    NewSessionSheet &content = sheet();
    QTest::mouseClick(content.typePicker()->button(1), Qt::LeftButton);
    const QString path = m_files.filePath(QStringLiteral("talk.wav"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();

    // The file button, clicked, has the focus; the chooser closes on the file and hands it back.
    QTest::mouseClick(content.fileButton(), Qt::LeftButton);
    QFileDialog *chooser = this->content().presentedFileChooser();
    ASSERT_NE(chooser, nullptr);
    chooser->selectFile(path);
    static_cast<QDialog *>(chooser)->accept();
    QCoreApplication::processEvents();
    ASSERT_EQ(content.fileButton()->text(), QStringLiteral("talk.wav"));
    QDialog *dialog = this->content().presentedNewSessionSheet();
    ASSERT_NE(dialog, nullptr);
    dialog->activateWindow();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() != nullptr && dialog->isAncestorOf(QApplication::focusWidget()); }));
    content.fileButton()->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return content.fileButton()->hasFocus(); }));

    // Return: "作成" (the sheet's default), not the chooser again.
    const int before = sessionCount();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_viewModel->newSessionForm().isNewSessionFileChooserPresented());
    EXPECT_EQ(this->content().presentedFileChooser(), nullptr);
    // The sheet goes once the new session is stored.
    EXPECT_TRUE(waitUntil([&] { return !m_viewModel->newSessionForm().isPresented(); }));
    EXPECT_EQ(sessionCount(), before + 1);
    ASSERT_TRUE(m_viewModel->activeSession().has_value());
    EXPECT_EQ(m_viewModel->activeSession()->title, QStringLiteral("talk"));
    EXPECT_EQ(m_viewModel->activeSession()->sessionType, VoxlaneSessionType::media);
    waitUntil([&] { return !m_viewModel->mediaImportExport().mediaImportProgress().has_value(); }, 30s);
}

TEST_F(NewSessionSheetTest, TheSignInNoteShowsInTheFileSectionWhileSignedOut)
{
    MainViewModel &model = launchAndRestore();
    ASSERT_FALSE(model.account().isAuthenticated());
    model.newSessionForm().setType(VoxlaneSessionType::media);
    NewSessionSheet content(model);
    EXPECT_TRUE(content.signInNote()->isVisibleTo(&content));
    EXPECT_EQ(content.signInNote()->text(),
              QStringLiteral("セッションはこのコンピューターに保存できます。ファイル音声認識を開始するにはログインが必要です。"));
    model.newSessionForm().setType(VoxlaneSessionType::live);
    EXPECT_FALSE(content.mediaSection()->isVisibleTo(&content));
}

TEST_F(NewSessionSheetTest, TheListTakesTheFocusFromANameFieldOnlyForTheShownSessionWithUtterances)
{
    startShell(true);
    showActive(*m_shell->mainWindow());
    MainViewModel &model = *m_viewModel;
    const auto store = [&](int utterances) {
        m_clock.shiftDate(10s);
        VoxlaneSession session = makeStoredSession(QStringLiteral("会議"));
        session.inputs = defaultInputConfigurations();
        for (int i = 0; i < utterances; ++i)
            session.transcripts.append(utterance(quint32(i + 1), QStringLiteral("発話"), i * 1000, i * 1000 + 800, m_clock.now()));
        EXPECT_TRUE(openStore()->save(session).ok());
        return session;
    };
    const VoxlaneSession empty = store(0);
    const VoxlaneSession spoken = store(2);
    model.loadSessions();
    auto &pane = *qobject_cast<InputChannelPane *>(content().detailColumn()->slotContent(DetailSlot::inputChannelPane));
    const auto focusName = [&] {
        QLineEdit *field = pane.rows().at(0)->nameField();
        // Focus only moves inside the active window; under load another window may still hold it.
        if (!field->window()->isActiveWindow())
            showActive(*field->window());
        field->setFocus();
        EXPECT_TRUE(waitUntil([&] { return field->hasFocus() && state().focusedLabelID() == model.sessionInputs().inputs().at(0).id; }));
        EXPECT_EQ(state().focusedLabelID(), model.sessionInputs().inputs().at(0).id);
        return field;
    };

    // No utterances: the request does nothing; the name field keeps the focus.
    selectSessionAndWait(model, empty.id);
    QCoreApplication::processEvents();
    QLineEdit *field = focusName();
    int requests = state().transcriptBrowsingFocusRequest();
    state().focusTranscriptList(empty.id);
    QCoreApplication::processEvents();
    EXPECT_EQ(state().transcriptBrowsingFocusRequest(), requests);
    EXPECT_TRUE(field->hasFocus());

    // Asked for one session, another shown by the next turn: nothing; none: nothing.
    selectSessionAndWait(model, spoken.id);
    // Showing a session with utterances asks for the list's focus by itself, one turn later; that
    // request has to have run before the name field takes the focus.
    ASSERT_TRUE(waitUntil([&] { return state().transcriptBrowsingFocusRequest() > requests; }));
    field = focusName();
    requests = state().transcriptBrowsingFocusRequest();
    state().focusTranscriptList(empty.id);
    state().focusTranscriptList(std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(state().transcriptBrowsingFocusRequest(), requests);

    // The shown session with utterances: the list takes the focus from the name field.
    state().focusTranscriptList(spoken.id);
    state().focusTranscriptList(spoken.id);
    EXPECT_EQ(state().transcriptBrowsingFocusRequest(), requests); // on the next turn
    QCoreApplication::processEvents();
    EXPECT_EQ(state().transcriptBrowsingFocusRequest(), requests + 2);
    EXPECT_EQ(state().focusedLabelID(), std::nullopt);
    EXPECT_TRUE(state().isTranscriptListFocused());
    EXPECT_TRUE(waitUntil([&] { return !field->hasFocus(); })); // the table takes it on its next turn

    // A click in editing mode does nothing here; a double click selects.
    state().showTranscriptDisplayMode(TranscriptDisplayMode::editing);
    state().handleTranscriptMouseDown(spoken.transcripts[1].id, 2);
    EXPECT_NE(state().selectedTranscriptID(), spoken.transcripts[1].id);
    state().showTranscriptDisplayMode(TranscriptDisplayMode::browsing);
    state().handleTranscriptMouseDown(spoken.transcripts[1].id, 2);
    EXPECT_EQ(state().selectedTranscriptID(), spoken.transcripts[1].id);
    state().handleTranscriptMouseDown(spoken.transcripts[0].id, 3);
    EXPECT_EQ(state().selectedTranscriptID(), spoken.transcripts[0].id);
}

} // namespace
} // namespace voxlane::test

namespace voxlane::test {
namespace {

// The proposed name is selected when the sheet opens: what the user types replaces it.
TEST_F(NewSessionSheetTest, TypingReplacesTheProposedName)
{
    startShell(true);
    showActive(*m_shell->mainWindow());
    QAction *newSession = m_shell->mainWindow()->toolbar()->findChild<QAction *>(QStringLiteral("toolbarNewSession"));
    ASSERT_NE(newSession, nullptr);
    newSession->trigger();
    ASSERT_TRUE(waitUntil([&] { return content().presentedNewSessionSheet() && content().presentedNewSessionSheet()->isVisible(); }));
    ASSERT_TRUE(QTest::qWaitForWindowActive(content().presentedNewSessionSheet()));
    QLineEdit &field = *sheet().nameField();
    ASSERT_TRUE(waitUntil([&] { return QApplication::focusWidget() == &field; }));
    EXPECT_EQ(field.selectedText(), sessionTitleNow());
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("second"));
    EXPECT_EQ(field.text(), QStringLiteral("second"));
    EXPECT_EQ(m_viewModel->newSessionForm().name(), QStringLiteral("second"));
}

} // namespace
} // namespace voxlane::test
