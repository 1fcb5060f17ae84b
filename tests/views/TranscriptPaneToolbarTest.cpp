// The transcript toolbar in the running main window: what it offers for each kind of session,
// the hint of each mode, the sign-in guard, the subtitle language preset, an export from its menu
// to the file, the real-time translation switch, and a picture.

#include "ViewsTestSupport.h"

#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/subtitles/ExportFlowController.h"
#include "views/subtitles/RecordedAudioExportSheet.h"
#include "views/subtitles/SubtitleExportSheet.h"
#include "views/subtitles/TranscriptPaneToolbar.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/translation/TranslationLanguageMenu.h"
#include "views/windowstate/MainWindowState.h"

#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QSettings>
#include <QTest>
#include <QToolButton>

namespace voxlane::test {
namespace {

// Each test puts its sessions, and where needed an account, into the store before startShell
// builds the window, then picks a session through the view model and reads or drives the toolbar
// inside the real main window. In every test startShell(true) goes with storeSignedInAccount() and
// startShell(false) with no stored account.
class TranscriptPaneToolbarTest : public ShellTest
{
protected:
    // Works only once startShell has built the window. The cast result is dereferenced unchecked,
    // so the window's content must really be a MainContentView.
    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }
    TranscriptPaneToolbar &toolbar() { return *content().transcriptToolbar(); }

    // Saves a completed session and returns it by value, so a helper can add to that value and
    // save it again. With a transcript it holds one utterance, from 1000 to 4000.
    VoxlaneSession storeSession(const QString &title, VoxlaneSessionType type, bool withTranscript)
    {
        VoxlaneSession session = makeStoredSession(title, QStringLiteral("user-demo"), type);
        session.state = VoxlaneSessionState::completed;
        if (withTranscript)
            session.transcripts = {newUtterance(QStringLiteral("今日は晴れです。"), 1000, 4000, m_clock.now())};
        // An EXPECT is used because the fatal ASSERT macros cannot be used in a function that
        // returns a value; a failed save is reported and the test runs on.
        EXPECT_TRUE(openStore()->save(session).ok());
        return session;
    }

    // A live session with one recording and no utterances.
    VoxlaneSession storeRecordedLiveSession()
    {
        // Starts without a transcript, so whatever the toolbar offers for this session comes from
        // the recording alone.
        VoxlaneSession session = storeSession(QStringLiteral("録音"), VoxlaneSessionType::live, false);
        AudioRecording recording;
        recording.id = QUuid::createUuid();
        recording.recognitionRunID = QUuid::createUuid();
        recording.inputID = QUuid::createUuid();
        recording.recognitionStartedAt = m_clock.now();
        recording.relativePath = QStringLiteral("audio/a.wav");
        recording.durationMilliseconds = 5000;
        recording.codec = QStringLiteral("ima-adpcm");
        recording.sampleRate = 16000;
        session.recordings = {recording};
        EXPECT_TRUE(openStore()->save(session).ok());
        return session;
    }

    // A translated child of a stored source session, into `code`.
    VoxlaneSession storeTranslation(const QString &code)
    {
        // The source is stored first because its id goes into the child's metadata twice, as
        // source and as artifact owner. Each call therefore adds two sessions to the store.
        const VoxlaneSession source = storeSession(QStringLiteral("元"), VoxlaneSessionType::live, true);
        VoxlaneSession session = storeSession(QStringLiteral("翻訳 ") + code, VoxlaneSessionType::live, true);
        session.sessionRole = VoxlaneSessionRole::translation;
        TranslationSessionMetadata metadata;
        metadata.sourceSessionID = source.id;
        metadata.artifactOwnerSessionID = source.id;
        metadata.targetLanguageCode = code;
        metadata.targetLanguageName = code;
        metadata.provider = QStringLiteral("unknown");
        metadata.generationState = TranslationGenerationState::completed;
        session.translationMetadata = metadata;
        // The first save inside storeSession happened before the role and metadata were set, so
        // this second one is what makes the stored session a translation.
        EXPECT_TRUE(openStore()->save(session).ok());
        return session;
    }

    // Emits aboutToShow by name instead of popping the menu up, so the handlers that prepare it
    // for the current session run without a menu open on screen. Separators become "--", which
    // lets one list comparison check grouping as well as order.
    QStringList exportItems()
    {
        QMetaObject::invokeMethod(toolbar().exportMenu(), "aboutToShow");
        QStringList items;
        for (QAction *action : toolbar().exportMenu()->actions())
            items.append(action->isSeparator() ? QStringLiteral("--") : action->text());
        return items;
    }

    // Prepares the menu as exportItems does, then fires the first action whose text matches
    // exactly, including the "…" at its end. A missing item is a non-fatal failure, so the caller
    // still goes on to its next line.
    void trigger(const QString &item)
    {
        QMetaObject::invokeMethod(toolbar().exportMenu(), "aboutToShow");
        for (QAction *action : toolbar().exportMenu()->actions())
            if (action->text() == item)
                return action->trigger();
        ADD_FAILURE() << "no item " << item.toStdString();
    }

    void select(const VoxlaneSession &session)
    {
        selectSessionAndWait(*m_viewModel, session.id);
        // Lets events still queued after the selection reach the toolbar before the caller reads
        // it.
        QCoreApplication::processEvents();
    }
};

TEST_F(TranscriptPaneToolbarTest, WithoutASessionOnlyTheDisabledTranslationMenuAndTheLiveHint)
{
    startShell(false);
    m_shell->mainWindow()->show();
    // isVisible() is true only when all parents are shown too, so the window has to be up before
    // the checks below. Tests that leave it hidden ask isVisibleTo(&toolbar()) instead.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(m_shell->mainWindow()));
    EXPECT_EQ(content().detailColumn()->slotContent(DetailSlot::transcriptPaneToolbar), &toolbar());
    EXPECT_EQ(toolbar().height(), 42);
    EXPECT_TRUE(toolbar().translationButton()->isVisible());
    EXPECT_FALSE(toolbar().translationButton()->isEnabled());
    EXPECT_EQ(toolbar().translationButton()->text(), QStringLiteral("翻訳"));
    EXPECT_FALSE(toolbar().exportButton()->isEnabled());
    EXPECT_FALSE(toolbar().searchButton()->isEnabled());
    EXPECT_TRUE(toolbar().hintLabel()->isVisible());
    // The live hint speaks of stopping (停止); the one for a media session, checked in the next
    // test, speaks of pausing (一時停止).
    EXPECT_EQ(toolbar().hintLabel()->text(), QStringLiteral("ダブルクリックで停止・スペースキーで再生／停止"));
    EXPECT_FALSE(toolbar().editingHint()->isVisible());
    EXPECT_EQ(toolbar().exportButton()->accessibleName(), QStringLiteral("認識結果や録音音声を書き出す"));
    EXPECT_EQ(toolbar().searchButton()->accessibleName(), QStringLiteral("認識結果を検索"));
}

TEST_F(TranscriptPaneToolbarTest, ItemsFollowTheKindOfSession)
{
    storeSignedInAccount();
    const VoxlaneSession media = storeSession(QStringLiteral("動画"), VoxlaneSessionType::media, true);
    const VoxlaneSession recorded = storeRecordedLiveSession();
    const VoxlaneSession empty = storeSession(QStringLiteral("空"), VoxlaneSessionType::live, false);
    const VoxlaneSession translated = storeTranslation(QStringLiteral("en"));
    startShell(true);

    select(media);
    EXPECT_EQ(exportItems(), (QStringList{QStringLiteral("テキスト…"), QStringLiteral("CSV…"), QStringLiteral("--"),
                                          QStringLiteral("字幕用（SRT / SBV）…")}));
    EXPECT_TRUE(toolbar().exportButton()->isEnabled());
    EXPECT_TRUE(toolbar().searchButton()->isEnabled());
    EXPECT_FALSE(toolbar().translationButton()->isVisibleTo(&toolbar()));
    EXPECT_EQ(toolbar().hintLabel()->text(), QStringLiteral("ダブルクリックで一時停止・スペースキーで再生／一時停止"));
    EXPECT_TRUE(toolbar().isEditingEnabled());

    select(recorded); // recordings but no utterances
    EXPECT_EQ(exportItems(), (QStringList{QStringLiteral("テキスト…"), QStringLiteral("CSV…"), QStringLiteral("--"),
                                          QStringLiteral("録音音声（M4A）…")}));
    // A recording is enough to enable export, while search stays off because there are no
    // utterances.
    EXPECT_TRUE(toolbar().exportButton()->isEnabled());
    EXPECT_FALSE(toolbar().searchButton()->isEnabled());
    EXPECT_TRUE(toolbar().translationButton()->isVisibleTo(&toolbar()));
    EXPECT_FALSE(toolbar().isEditingEnabled());

    select(empty);
    // The two text formats stay in the menu even with nothing to export; it is the button that
    // gets disabled.
    EXPECT_EQ(exportItems(), (QStringList{QStringLiteral("テキスト…"), QStringLiteral("CSV…")}));
    EXPECT_FALSE(toolbar().exportButton()->isEnabled());

    select(translated); // a translation of a live recording offers subtitles too
    // Index 3 is the entry after text, CSV and the separator. value() gives an empty string when
    // the list is shorter, so a missing item fails the comparison instead of reading out of range.
    EXPECT_EQ(exportItems().value(3), QStringLiteral("字幕用（SRT / SBV）…"));
    EXPECT_FALSE(toolbar().translationButton()->isVisibleTo(&toolbar()));

    // Changing the mode swaps the two hints: the plain label goes away and the editing hint takes
    // its place.
    content().state().showTranscriptDisplayMode(TranscriptDisplayMode::editing);
    QCoreApplication::processEvents();
    EXPECT_FALSE(toolbar().hintLabel()->isVisibleTo(&toolbar()));
    EXPECT_TRUE(toolbar().editingHint()->isVisibleTo(&toolbar()));
    EXPECT_EQ(toolbar().editingHint()->title(),
              QStringLiteral("入力で停止・Enterで修正位置の1秒前から再生・Ctrl+↓ 再生／停止・Ctrl+←／→ 5秒移動"));
}

TEST_F(TranscriptPaneToolbarTest, SubtitleExportPresetsTheLanguageOfATranslation)
{
    storeSignedInAccount();
    // The odd casing and the region suffix are deliberate: "JA-jp" must still count as Japanese,
    // while "en" below falls under "other".
    const VoxlaneSession japanese = storeTranslation(QStringLiteral("JA-jp"));
    const VoxlaneSession english = storeTranslation(QStringLiteral("en"));
    const VoxlaneSession media = storeSession(QStringLiteral("動画"), VoxlaneSessionType::media, true);
    startShell(true);
    m_shell->mainWindow()->show();
    SubtitleExportSheet &sheet = content().exports().subtitleExportSheet();
    const QString key = QLatin1String(SubtitleExportPreferences::languageKey);

    select(english);
    trigger(QStringLiteral("字幕用（SRT / SBV）…"));
    ASSERT_TRUE(waitUntil([&] { return sheet.isVisible(); }));
    // English runs first and leaves "other" behind, so the "japanese" expected in the next step
    // has to be a real change.
    EXPECT_EQ(QSettings().value(key).toString(), QStringLiteral("other"));
    EXPECT_EQ(sheet.format(), TranscriptExportFormat::srt);
    sheet.reject();

    select(japanese);
    trigger(QStringLiteral("字幕用（SRT / SBV）…"));
    // Read straight after the trigger with no wait, so the preset must be stored before the action
    // returns.
    EXPECT_EQ(QSettings().value(key).toString(), QStringLiteral("japanese"));
    sheet.reject();

    // The step before left "japanese"; writing "other" by hand gives a known value that a wrongly
    // applied Japanese preset would overwrite.
    QSettings().setValue(key, QStringLiteral("other"));
    select(media); // a source session leaves the stored language alone
    trigger(QStringLiteral("字幕用（SRT / SBV）…"));
    EXPECT_EQ(QSettings().value(key).toString(), QStringLiteral("other"));
    sheet.reject();
}

TEST_F(TranscriptPaneToolbarTest, SignedOutEveryExportOpensTheAccountSheetInstead)
{
    startShell(false);
    m_shell->mainWindow()->show();
    MainViewModel &model = *m_viewModel;
    ExportFlowController &exports = content().exports();
    // The first two exports go through the menu, the last two call the controller directly, so the
    // sign-in guard must hold there too and not just in the toolbar.
    const std::pair<const char *, std::function<void()>> actions[] = {
        {"テキスト…", [&] { trigger(QStringLiteral("テキスト…")); }},
        {"CSV…", [&] { trigger(QStringLiteral("CSV…")); }},
        {"字幕用（SRT / SBV）…", [&] { exports.presentSubtitleExport(TranscriptExportFormat::srt); }},
        {"録音音声（M4A）…", [&] { exports.presentLiveAudioExport(); }},
    };
    for (const auto &[item, act] : actions) {
        // Cleared on every round, otherwise the sheet opened by one export would make the next one
        // pass.
        model.account().setAccountSheetPresented(false);
        act();
        QCoreApplication::processEvents();
        EXPECT_TRUE(model.account().isAccountSheetPresented()) << item;
        EXPECT_EQ(model.account().accountModeText(), QStringLiteral("アカウント作成")) << item;
    }
    // The account sheet has to replace the export, not come on top of it: both sheets stay hidden
    // and no file dialog exists.
    EXPECT_FALSE(exports.subtitleExportSheet().isVisible());
    EXPECT_FALSE(exports.recordedAudioExportSheet().isVisible());
    EXPECT_FALSE(exports.fileDialog());
}

TEST_F(TranscriptPaneToolbarTest, CsvFromTheMenuIsWrittenWhereTheDialogSays)
{
    storeSignedInAccount();
    const VoxlaneSession media = storeSession(QStringLiteral("会議"), VoxlaneSessionType::media, true);
    startShell(true);
    m_shell->mainWindow()->show();
    select(media);
    trigger(QStringLiteral("CSV…"));
    // fileDialog() can be null, as the signed-out test shows, so the pointer is tested before its
    // visibility.
    ASSERT_TRUE(waitUntil([&] { return content().exports().fileDialog() && content().exports().fileDialog()->isVisible(); }));
    QFileDialog *dialog = content().exports().fileDialog();
    // The suggested name is built from the session title: 会議 becomes 会議.csv.
    EXPECT_TRUE(dialog->selectedFiles().value(0).endsWith(QStringLiteral("/会議.csv")));
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("会議.csv"));
    dialog->selectFile(path);
    // accept() is protected in QFileDialog but public in QDialog. The call is virtual, so the file
    // dialog's own version still runs.
    static_cast<QDialog *>(dialog)->accept();
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(path); }));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // These three bytes are the UTF-8 byte order mark, by which spreadsheet programs recognise the
    // encoding of Japanese text.
    EXPECT_TRUE(bytes.startsWith("\xEF\xBB\xBF"));
    EXPECT_TRUE(bytes.contains(QStringLiteral("今日は晴れです。").toUtf8()));
}

TEST_F(TranscriptPaneToolbarTest, RealtimeTranslationSwitchAndTarget)
{
    storeSignedInAccount();
    const VoxlaneSession live = storeSession(QStringLiteral("会議"), VoxlaneSessionType::live, true);
    startShell(true);
    MainViewModel &model = (*m_viewModel);
    select(live);
    // The language list loads asynchronously, and the switch is checked only once that has
    // finished.
    ASSERT_TRUE(waitUntil([&] { return !model.translation().isTranslationLanguageLoading(); }));
    ASSERT_TRUE(model.translation().canUseRealtimeTranslation());
    EXPECT_TRUE(toolbar().translationButton()->isEnabled());
    EXPECT_FALSE(toolbar().translationToggle()->isChecked());

    toolbar().translationToggle()->trigger();
    auto configuration = model.activeSession()->realtimeTranslationConfiguration;
    ASSERT_TRUE(configuration);
    EXPECT_TRUE(configuration->isEnabled);
    EXPECT_TRUE(configuration->isVisible);
    // Switching on for the first time takes the target from the view model's setting for this
    // session.
    EXPECT_EQ(configuration->targetLanguageCode, model.translation().realtimeTranslationSetting(*model.activeSession()).code);
    EXPECT_TRUE(toolbar().translationToggle()->isChecked());
    // While translation is on the button shows the target language's name; once off it goes back
    // to 翻訳.
    EXPECT_EQ(toolbar().translationButton()->text(), configuration->targetLanguageName);

    toolbar().chooseRealtimeTranslationTarget(QStringLiteral("ko"), QStringLiteral("韓国語"));
    // Fetched again because the earlier variable is a copy and does not follow the new target.
    configuration = model.activeSession()->realtimeTranslationConfiguration;
    EXPECT_EQ(configuration->targetLanguageCode, QStringLiteral("ko"));
    EXPECT_TRUE(configuration->isEnabled);
    EXPECT_EQ(toolbar().translationButton()->text(), QStringLiteral("韓国語"));

    toolbar().translationToggle()->trigger(); // off
    // Switching off keeps the configuration and only clears its enabled flag.
    EXPECT_FALSE(model.activeSession()->realtimeTranslationConfiguration->isEnabled);
    EXPECT_EQ(toolbar().translationButton()->text(), QStringLiteral("翻訳"));
    QMetaObject::invokeMethod(toolbar().translationTargetMenu(), "aboutToShow");
    const QList<QAction *> targets = toolbar().translationTargetMenu()->actions();
    ASSERT_FALSE(targets.isEmpty());
    // At least one entry must carry data that reads as true; an action without data gives false
    // and does not count.
    EXPECT_TRUE(std::any_of(targets.cbegin(), targets.cend(), [](QAction *a) { return a->data().toBool(); }));
}

TEST_F(TranscriptPaneToolbarTest, Picture)
{
    storeSignedInAccount();
    const VoxlaneSession live = storeSession(QStringLiteral("会議"), VoxlaneSessionType::live, true);
    startShell(true);
    select(live);
    // Without a parent the toolbar becomes a window of its own and can be pictured alone.
    // setParent also hides a widget, hence the show() below.
    toolbar().setParent(nullptr);
    toolbar().resize(760, 42);
    toolbar().show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&toolbar()));
    saveArtifact(toolbar(), QStringLiteral("transcript-pane-toolbar"));
    content().state().showTranscriptDisplayMode(TranscriptDisplayMode::editing);
    QCoreApplication::processEvents();
    saveArtifact(toolbar(), QStringLiteral("transcript-pane-toolbar-editing"));
    // Gives the toolbar back to the detail column, which then owns it again and deletes it with
    // the window.
    toolbar().setParent(content().detailColumn());
}

} // namespace
} // namespace voxlane::test
