// The main window's session commands as a person meets them: translation, rename in place, the
// confirmations and what a deletion forgets, archiving and restoring from the settings window's
// archive tab.

#include "MainWindowTestSupport.h"
#include "WrittenSettings.h"
#include "LiveRunPlacement.h"

#include "model/StoredJson.h"
#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainToolbar.h"
#include "views/mainwindow/MainWindow.h"
#include "views/mainwindow/SessionNoticeBanner.h"
#include "views/mainwindow/StatusLineView.h"
#include "views/mainwindow/UpdateBannerView.h"
#include "views/settings/ArchiveSettingsView.h"
#include "views/settings/SettingsWindow.h"
#include "views/sidebar/SessionListModel.h"
#include "views/sidebar/SessionMenuItems.h"
#include "views/sidebar/SessionSidebarView.h"
#include "views/subtitles/ExportFlowController.h"
#include "views/subtitles/SubtitleExportSheet.h"
#include "views/windowstate/MainWindowState.h"

#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QSettings>
#include <QTest>
#include <QTextLayout>
#include <QToolBar>
#include <QToolButton>

namespace voxlane::test {
namespace {

// These tests drive the real main window over sessions put on disk before startShell, because the
// shell lists what it finds there. Commands go in through the window state, the sidebar or the
// archive tab, confirmations are answered in their message boxes, and results are read back from
// the view model, QSettings and the session files. Saving, archiving and deleting can finish after
// the command returns, so waitUntil comes before checks on their results. One test needs no window
// and covers the choice of translation language. The first test here shows what signing out
// disables.
TEST_F(MainWindowTest, TranslationNeedsASignedInAccount)
{
    const VoxlaneSession talked = storeSession(QStringLiteral("発話あり"), VoxlaneSessionType::live, 1);
    startShell(true);
    // Taken while still signed in, so the account is what differs when the menu is built below.
    const SessionSummary summary = summaryOf(talked.id);
    m_viewModel->account().logout();
    ASSERT_TRUE(waitUntil([&] { return !m_viewModel->account().isAuthenticated(); }));
    const QList<SessionMenuItem> items = sessionMenuItems(state(), summary);
    ASSERT_FALSE(items.isEmpty());
    // The item stays in the menu and is only disabled, so its place and title do not depend on the
    // account.
    EXPECT_EQ(items.first().title, QStringLiteral("翻訳版を作成・更新…"));
    EXPECT_FALSE(items.first().enabled);
    // Signed out, the sidebar turns off its list and new-session button, not its search box (the
    // sign-in gate over the window makes all of it inert meanwhile).
    EXPECT_FALSE(sidebar().list()->isEnabledTo(&sidebar()));
    EXPECT_FALSE(sidebar().newSessionButton()->isEnabledTo(&sidebar()));
    // isEnabledTo looks no higher than the sidebar, so a window disabled as a whole does not
    // count. Plain isEnabled would mix the sidebar's own rule with the gate's.
    EXPECT_TRUE(sidebar().searchField()->isEnabledTo(&sidebar()));
}

TEST(FormalTranslationLanguageTest, ChoosesTheKeptThenEnglishThenFirstThenEn)
{
    // Japanese comes first and English second, so falling back to English gives a different answer
    // from falling back to the first entry.
    const QList<TranslationLanguage> languages{{QStringLiteral("ja"), QStringLiteral("日本語")},
                                               {QStringLiteral("en-US"), QStringLiteral("英語")},
                                               {QStringLiteral("zh-hans"), QStringLiteral("中国語")}};
    EXPECT_EQ(chooseFormalTranslationLanguageCode(QString(), languages), QStringLiteral("en-US"));
    // A kept code wins only on an exact match. In the next line ZH-HANS differs from zh-hans in
    // case, so it counts as not offered and the choice falls to en-US.
    EXPECT_EQ(chooseFormalTranslationLanguageCode(QStringLiteral("zh-hans"), languages), QStringLiteral("zh-hans"));
    EXPECT_EQ(chooseFormalTranslationLanguageCode(QStringLiteral("ZH-HANS"), languages), QStringLiteral("en-US"));
    // With en-US left out there is no English to prefer, so the first entry, ja, is chosen.
    EXPECT_EQ(chooseFormalTranslationLanguageCode(QString(), {languages[0], languages[2]}), QStringLiteral("ja"));
    // The code comes back as the list spells it, EN, and is not lowered to en.
    EXPECT_EQ(chooseFormalTranslationLanguageCode(QString(), {{QStringLiteral("EN"), QStringLiteral("English")}}),
              QStringLiteral("EN"));
    // With no languages offered the kept fr is not used either; the fixed en is the last resort,
    // so the function always has a code to return.
    EXPECT_EQ(chooseFormalTranslationLanguageCode(QStringLiteral("fr"), {}), QStringLiteral("en"));
}

TEST_F(MainWindowTest, TheTranslationSheetIsAskedForWithTheSessionsDraftsCommitted)
{
    const VoxlaneSession talked = storeSession(QStringLiteral("発話あり"), VoxlaneSessionType::live, 1);
    startShell(true);
    selectSessionAndWait(*m_viewModel, talked.id);
    int commits = 0;
    // The hook is replaced by a counter, so the test sees that each command asks for open
    // transcript edits to be committed: 1 after the translation request, 2 after the subtitle one.
    state().commitTranscriptEditDrafts = [&] { ++commits; };
    state().beginFormalTranslation(summaryOf(talked.id));
    EXPECT_EQ(commits, 1);
    ASSERT_TRUE(state().sessionPendingTranslation());
    EXPECT_EQ(state().sessionPendingTranslation()->id, talked.id);
    state().beginSubtitleEditVersion(summaryOf(talked.id));
    EXPECT_EQ(commits, 2);
    // The subtitle sheet shows over the window in creation mode; cancelling it creates nothing
    // and ends the request.
    SubtitleExportSheet &sheet = content().exports().subtitleExportSheet();
    // The sheet may appear after the command returns. The purpose is read only once it is visible.
    ASSERT_TRUE(waitUntil([&] { return sheet.isVisible(); }));
    EXPECT_TRUE(sheet.purpose().createsSubtitleCopy);
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    QPushButton *cancel = nullptr;
    // The button is found by its label, so a changed label ends the test at the assert below and
    // not in a null call.
    for (QPushButton *button : sheet.findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("キャンセル"))
            cancel = button;
    ASSERT_NE(cancel, nullptr);
    // Counted just before cancelling, so that a copy made by the cancelled request would show as a
    // difference.
    const qsizetype sessions = m_viewModel->sessionSummaries().size();
    cancel->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_FALSE(state().subtitleCreationSourceID());
    EXPECT_EQ(m_viewModel->sessionSummaries().size(), sessions);
    EXPECT_EQ(m_viewModel->selectedSessionID(), talked.id);
}

// One session goes through three endings of a rename in turn. The renames counter and the stored
// title carry over, so the blank and Escape parts must leave both as the Return part set them.
TEST_F(MainWindowTest, RenameCommitsOnceOnReturnRefusesBlankAndEscapeSavesNothing)
{
    const VoxlaneSession session = storeSession(QStringLiteral("元の名前"));
    startShell(true);
    m_shell->mainWindow()->show();
    MainWindowState &s = state();
    int renames = 0;
    // Saves are counted by their status text, because the title on disk cannot tell one save from
    // two of the same name.
    QObject::connect(&m_viewModel->statusLine(), &StatusLine::changed, [&] {
        if (m_viewModel->statusLine().text() == QStringLiteral("セッション名を変更しました"))
            ++renames;
    });
    // The field is looked up afresh on each call, since the list drops its editor when a rename
    // ends. Null means that the row has no editor, so never keep the returned pointer past an
    // ending.
    const auto field = [&]() -> QLineEdit * {
        const int row = sidebar().model()->rowOf(session.id);
        return qobject_cast<QLineEdit *>(sidebar().list()->indexWidget(sidebar().model()->index(row)));
    };
    // Opens the store again and loads the session from it, so the check does not rely on the view
    // model's copy.
    const auto storedTitle = [&] { return openStore()->loadSession(session.id).value().title; };

    // Return: saved once (the focus leaving the closed field does not save again).
    s.beginSessionRename(summaryOf(session.id));
    QCoreApplication::processEvents();
    ASSERT_NE(field(), nullptr);
    EXPECT_EQ(field()->text(), QStringLiteral("元の名前"));
    EXPECT_EQ(field()->placeholderText(), QStringLiteral("セッション名"));
    saveArtifact(*m_shell->mainWindow(), QStringLiteral("main-window-rename"));
    // The field starts with the old name. Selecting it all makes the typed text replace the name
    // and not extend it.
    field()->selectAll();
    typeText(*field(), QStringLiteral("新しい名前"));
    QTest::keyClick(field(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(s.editingSessionID());
    // The editor can outlive the end of the rename for a moment, so its going is polled for, and
    // so is the status that reports the save.
    ASSERT_TRUE(waitUntil([&] { return field() == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return renames == 1; }));
    EXPECT_EQ(storedTitle(), QStringLiteral("新しい名前"));
    // A commit arriving when no rename is open, as a late loss of focus would cause, must do
    // nothing; the counter stays at 1.
    s.commitSessionRename(session.id);
    EXPECT_EQ(renames, 1);

    // Blanks: the banner, the old title stays, the rename ends.
    s.beginSessionRename(summaryOf(session.id));
    ASSERT_TRUE(waitUntil([&] { return field() != nullptr; }));
    ASSERT_NE(field(), nullptr);
    field()->selectAll();
    // Three spaces are not an empty string, so this also shows that a name made only of blanks is
    // refused.
    QTest::keyClicks(field(), QStringLiteral("   "));
    QTest::keyClick(field(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(s.editingSessionID());
    ASSERT_TRUE(m_viewModel->currentSessionBanner() ||
                m_viewModel->sessionBanners().all().size() == 1);
    EXPECT_EQ(m_viewModel->sessionBanners().all().first().message,
              QStringLiteral("セッション名を入力してください。"));
    EXPECT_EQ(storedTitle(), QStringLiteral("新しい名前"));

    // Escape: nothing saved, no status.
    const QString statusBefore = m_viewModel->statusLine().text();
    // The blank rename's editor must be gone first. Otherwise the wait for a new field below could
    // be satisfied by the old one, and the keys would go to an editor that is closing.
    ASSERT_TRUE(waitUntil([&] { return field() == nullptr; }));
    s.beginSessionRename(summaryOf(session.id));
    ASSERT_TRUE(waitUntil([&] { return field() != nullptr; }));
    ASSERT_NE(field(), nullptr);
    field()->selectAll();
    typeText(*field(), QStringLiteral("捨てる名前"));
    QTest::keyClick(field(), Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(s.editingSessionID());
    EXPECT_EQ(storedTitle(), QStringLiteral("新しい名前"));
    // The status still holds whatever text it had, so Escape neither reports a save nor clears an
    // earlier message.
    EXPECT_EQ(m_viewModel->statusLine().text(), statusBefore);
    EXPECT_EQ(renames, 1);
}

TEST_F(MainWindowTest, DeletingASessionForgetsItsPerSessionKeys)
{
    const VoxlaneSession keep = storeSession(QStringLiteral("残す"), VoxlaneSessionType::live, 1);
    // The line break and the quotes in the title check that the confirmation shows a title exactly
    // as stored.
    const VoxlaneSession doomed = storeSession(QStringLiteral("消す\n\"引用\""), VoxlaneSessionType::live, 1);
    // The per-session settings are keyed by this text form of the id, so the keys written here
    // have to use the same function.
    const QString doomedKey = formatStoredUuid(doomed.id);
    QSettings settings;
    // The map holds an entry for each session, so the test can tell removing one entry from
    // dropping the whole map.
    settings.setValue(QLatin1String(kTranscriptSelectionsKey),
                      QVariantMap{{doomedKey, formatStoredUuid(doomed.transcripts.first().id)},
                                  {formatStoredUuid(keep.id), formatStoredUuid(keep.transcripts.first().id)}});
    settings.setValue(QLatin1String(kTranscriptDisplayModesKey), QVariantMap{{doomedKey, QStringLiteral("editing")}});
    settings.setValue(QLatin1String(kTranscriptScrollPositionsKey), QVariantMap{{doomedKey, QStringLiteral("transcript-bottom")}});
    // The waveform view has a settings key of its own for each session and not an entry in a
    // shared map, so here the whole key has to go.
    settings.setValue(QLatin1String(kWaveformViewKeyPrefix) + doomedKey, QByteArray("{\"pages\":true}"));
    startShell(true);
    MainWindowState &s = state();
    // The hover is one more thing that refers to the session by id, and it must not be left
    // pointing at a deleted one.
    s.updateHoveredSession(doomed.id, true);
    // A scroll anchor of another session is waiting to be written.
    s.rememberTranscriptScrollPosition(QStringLiteral("transcript-top"), keep.id);
    // The save has to be still waiting when the deletion starts. A delayed write of the whole map
    // could otherwise bring the deleted session's anchor back without this test noticing.
    ASSERT_TRUE(s.hasPendingScrollPositionSave());

    // The rename of the session ends when its deletion is asked for.
    s.beginSessionRename(summaryOf(doomed.id));
    s.requestSessionDeletion(summaryOf(doomed.id));
    EXPECT_FALSE(s.editingSessionID());
    ASSERT_NE(content().presentedAlert(), nullptr);
    EXPECT_EQ(content().presentedAlert()->text(), QStringLiteral("セッションを削除しますか？"));
    EXPECT_EQ(content().presentedAlert()->informativeText(),
              QStringLiteral("「消す\n\"引用\"」の認識結果と内部保存音声を削除します。元の動画・音声ファイルは削除されません。この操作は取り消せません。"));
    saveArtifact(*content().presentedAlert(), QStringLiteral("main-window-delete-alert"));
    ASSERT_TRUE(answerAlert(QStringLiteral("削除")));
    EXPECT_FALSE(s.sessionPendingDeletion());

    // The keys go once the session has gone from disk (off the window's thread).
    ASSERT_TRUE(waitUntil([&] {
        return !QSettings().value(QLatin1String(kTranscriptSelectionsKey)).toMap().contains(doomedKey);
    }));
    EXPECT_FALSE(sessionFileExists(doomed.id));
    EXPECT_FALSE(s.hoveredSessionID());
    // Settings writes may still be queued, so the final values are read only after the writer has
    // finished.
    SettingsWriter::shared().waitForWrites();
    QSettings after;
    EXPECT_FALSE(after.value(QLatin1String(kTranscriptSelectionsKey)).toMap().contains(doomedKey));
    EXPECT_TRUE(after.value(QLatin1String(kTranscriptSelectionsKey)).toMap().contains(formatStoredUuid(keep.id)));
    EXPECT_FALSE(after.value(QLatin1String(kTranscriptDisplayModesKey)).toMap().contains(doomedKey));
    EXPECT_FALSE(after.contains(QLatin1String(kWaveformViewKeyPrefix) + doomedKey));
    const QVariantMap anchors = after.value(QLatin1String(kTranscriptScrollPositionsKey)).toMap();
    EXPECT_FALSE(anchors.contains(doomedKey));
    // The waiting save of the other session went out with it, and nothing is left to write back.
    EXPECT_EQ(anchors.value(formatStoredUuid(keep.id)).toString(), QStringLiteral("transcript-top"));
    EXPECT_FALSE(s.hasPendingScrollPositionSave());
}

// The delete confirmation reads as a sentence or two: Japanese may break between any two
// characters, so the box shrank to the width of its title and wrapped its text into a column of
// short lines (241 × 182, five lines).
TEST_F(MainWindowTest, TheDeleteConfirmationWrapsItsTextIntoAFewLongLines)
{
    const VoxlaneSession doomed = storeSession(QStringLiteral("週次定例ミーティング"), VoxlaneSessionType::live, 1);
    startShell(true);
    state().requestSessionDeletion(summaryOf(doomed.id));
    QMessageBox *alert = content().presentedAlert();
    ASSERT_NE(alert, nullptr);
    // The label's width is only meaningful once the box has been laid out and shown, so nothing is
    // measured before that.
    ASSERT_TRUE(waitUntil([&] { return alert->isVisible(); }));
    QCoreApplication::processEvents();
    // This is the object name Qt gives the informative text's label inside QMessageBox. It is not
    // public API, so the lookup is asserted before use.
    auto *text = alert->findChild<QLabel *>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(text, nullptr);
    // The lines the label breaks its text into at its width.
    QTextLayout layout(text->text(), text->font());
    QTextOption wrapping;
    wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(wrapping);
    layout.beginLayout();
    int lines = 0;
    // createLine returns an invalid line once the text is used up, which ends the loop, so lines
    // counts only real ones. Each line needs its width set before the next is created, because
    // that decides where the next begins.
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine(), ++lines)
        line.setLineWidth(text->contentsRect().width() - 2 * text->margin());
    layout.endLayout();
    // Three lines leave some room for differences between fonts and still fail on the narrow
    // column of five. The sizes are printed because a bare line count would not explain a failure.
    EXPECT_LE(lines, 3) << "the box is " << alert->width() << "×" << alert->height() << ", its text " << text->width()
                        << " wide";
    saveArtifact(*alert, QStringLiteral("main-window-delete-alert-long-title"));
    // Zero lines would pass the upper limit, so this makes sure that something was measured.
    EXPECT_GE(lines, 1);
    ASSERT_TRUE(answerAlert(QStringLiteral("キャンセル")));
    EXPECT_TRUE(sessionFileExists(doomed.id));
}

TEST_F(MainWindowTest, ARefusedDeletionChangesNothing)
{
    const VoxlaneSession parent = storeSession(QStringLiteral("親"), VoxlaneSessionType::live, 1);
    // The subtitle session is the parent's child, and having one is what makes the deletion
    // refused.
    storeSubtitle(parent.id, QStringLiteral("親 字幕"));
    QSettings().setValue(QLatin1String(kTranscriptDisplayModesKey),
                         QVariantMap{{formatStoredUuid(parent.id), QStringLiteral("editing")}});
    startShell(true);
    state().requestSessionDeletion(summaryOf(parent.id));
    // The refusal comes before any question, so no confirmation may appear; the reason goes to the
    // session banner instead.
    EXPECT_EQ(content().presentedAlert(), nullptr);
    EXPECT_EQ(m_viewModel->currentSessionBanner()->message,
              QStringLiteral("子セッションがあるため元のセッションを削除できません。先に子セッションを削除してください。"));
    EXPECT_TRUE(sessionFileExists(parent.id));
    // The stored display mode survives, because settings are forgotten only for a session that was
    // really deleted.
    EXPECT_TRUE(writtenSetting(QLatin1String(kTranscriptDisplayModesKey)).toMap().contains(formatStoredUuid(parent.id)));
}

// A family of three is taken through archive, search, restore, archive again and delete, beside a
// media session that must stay untouched throughout.
TEST_F(MainWindowTest, ArchivingAndRestoringAFamilyFromTheArchiveTab)
{
    const VoxlaneSession parent = storeSession(QStringLiteral("アーカイブする会議"), VoxlaneSessionType::live, 1);
    const VoxlaneSession subtitle = storeSubtitle(parent.id, QStringLiteral("会議 字幕"));
    const VoxlaneSession translation = storeTranslation(parent.id, QStringLiteral("会議 英語"), QStringLiteral("English"));
    const VoxlaneSession media = storeSession(QStringLiteral("別のファイル"), VoxlaneSessionType::media, 1);
    startShell(true);
    MainWindowState &s = state();

    s.requestSessionArchive(summaryOf(parent.id));
    ASSERT_NE(content().presentedAlert(), nullptr);
    EXPECT_EQ(content().presentedAlert()->informativeText(),
              QStringLiteral("「アーカイブする会議」を子セッションも含めてセッション一覧から非表示にします。データは削除されません。\n\n"
                             "アーカイブしたセッションは、設定の「アーカイブ」で管理でき、復元・削除できます。"));
    saveArtifact(*content().presentedAlert(), QStringLiteral("main-window-archive-alert"));
    ASSERT_TRUE(answerAlert(QStringLiteral("アーカイブ")));
    // Three is the parent, its subtitle and its translation: archiving the parent takes its
    // children along.
    ASSERT_TRUE(waitUntil([&] { return m_viewModel->archivedSessions().size() == 3; }));
    EXPECT_EQ(listedRows(), QStringList{"別のファイル"});

    // The archive tab lists the parent with its two children counted.
    m_shell->openSettings(VoxlaneSettingsSection::archive);
    auto *tab = qobject_cast<ArchiveSettingsView *>(m_shell->settingsWindow()->sectionTab(VoxlaneSettingsSection::archive));
    ASSERT_NE(tab, nullptr);
    // Three sessions are archived but there is one row, since children are only counted on their
    // parent's row.
    ASSERT_EQ(tab->rows().size(), 1);
    // This pointer is used again for Restore after the searches, so filtering has to keep the row
    // widget alive.
    QWidget *row = tab->rows().at(0);
    EXPECT_EQ(row->findChild<QLabel *>(QStringLiteral("archiveRowTitle"))->text(), parent.title);
    EXPECT_EQ(row->findChild<QLabel *>(QStringLiteral("archiveRowChildren"))->text(), QStringLiteral("子セッション：2件"));
    EXPECT_EQ(row->findChild<QWidget *>(QStringLiteral("archiveRowKind"))->toolTip(), QStringLiteral("リアルタイムセッション"));
    saveArtifact(*m_shell->settingsWindow(), QStringLiteral("settings-archive-tab"));

    // Searching by title, spaces around ignored; nothing found says so.
    tab->searchField()->setText(QStringLiteral("  会議 "));
    EXPECT_EQ(tab->rows().size(), 1);
    tab->searchField()->setText(QStringLiteral("該当なし"));
    EXPECT_EQ(tab->rows().size(), 0);
    EXPECT_EQ(tab->emptyLabel()->text(), QStringLiteral("該当するセッションはありません。"));
    // The search is cleared before restoring, so the empty label seen afterwards is the one for an
    // empty archive and not the one for a search without results.
    tab->searchField()->clear();

    // Restore brings the family back to the sidebar.
    row->findChild<QPushButton *>(QStringLiteral("archiveRestore"))->click();
    ASSERT_TRUE(waitUntil([&] { return m_viewModel->archivedSessions().isEmpty(); }));
    EXPECT_EQ(tab->rows().size(), 0);
    EXPECT_EQ(tab->emptyLabel()->text(), QStringLiteral("アーカイブされたセッションはありません。"));
    EXPECT_EQ(tab->presentedAlert(), nullptr);
    EXPECT_EQ(listedRows(), (QStringList{"別のファイル", "アーカイブする会議"}));

    // Archive again, then delete the family from the tab after its confirmation.
    s.archiveSession(parent.id);
    ASSERT_TRUE(waitUntil([&] { return m_viewModel->archivedSessions().size() == 3; }));
    ASSERT_EQ(tab->rows().size(), 1);
    // The row is fetched again because restoring emptied the list, so the earlier pointer must not
    // be used here.
    tab->rows().at(0)->findChild<QPushButton *>(QStringLiteral("archiveDelete"))->click();
    // The archive tab presents its own alert in the settings window, so content().presentedAlert()
    // is not the place to look.
    QMessageBox *confirmation = tab->presentedAlert();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(confirmation->informativeText(),
              QStringLiteral("「アーカイブする会議」とすべての子セッションの認識結果・内部保存音声を削除します。"
                             "元の動画・音声ファイルは削除しません。この操作は取り消せません。"));
    for (QAbstractButton *button : confirmation->buttons()) {
        if (button->text() == QStringLiteral("削除"))
            button->click();
    }
    // Removed off the window's thread, children first.
    ASSERT_TRUE(waitUntil([&] { return !sessionFileExists(parent.id) && tab->rows().isEmpty(); }));
    EXPECT_FALSE(sessionFileExists(subtitle.id));
    EXPECT_FALSE(sessionFileExists(translation.id));
    EXPECT_TRUE(sessionFileExists(media.id));
    EXPECT_EQ(tab->rows().size(), 0);
    EXPECT_EQ(tab->presentedAlert(), nullptr);
}

TEST_F(MainWindowTest, AFailedRestoreShowsItsOwnFailureNeverAnOlderBanner)
{
    const VoxlaneSession parent = storeSession(QStringLiteral("親"), VoxlaneSessionType::live, 1);
    const VoxlaneSession child = storeSubtitle(parent.id, QStringLiteral("子"));
    const VoxlaneSession other = storeSession(QStringLiteral("他"));
    startShell(true);
    state().archiveSession(parent.id);
    ASSERT_TRUE(waitUntil([&] { return m_viewModel->archivedSessions().size() == 2; }));
    // The banner set next goes to the selected session, so a session outside the archived family
    // is selected to hold an unrelated error.
    selectSessionAndWait(*m_viewModel, other.id);
    m_viewModel->setErrorBannerOnSelectedSession(QStringLiteral("以前の無関係な失敗"));
    m_shell->openSettings(VoxlaneSettingsSection::archive);
    auto *tab = qobject_cast<ArchiveSettingsView *>(m_shell->settingsWindow()->sectionTab(VoxlaneSettingsSection::archive));
    ASSERT_NE(tab, nullptr);

    // The child recognises: both buttons are off, and a restore asked anyway explains why.
    LiveRecognitionContext context;
    // The run belongs to the child and not to the parent, so this shows that one busy member
    // blocks the whole family.
    context.sessionID = child.id;
    context.runID = QUuid::createUuid();
    placeLiveRun(*m_viewModel, context);
    // The run was put in place directly, so the signal is sent by hand to make the tab look at its
    // buttons again.
    emit m_viewModel->recognitionActivityChanged();
    QWidget *row = tab->rows().at(0);
    EXPECT_FALSE(row->findChild<QPushButton *>(QStringLiteral("archiveRestore"))->isEnabled());
    EXPECT_FALSE(row->findChild<QPushButton *>(QStringLiteral("archiveDelete"))->isEnabled());
    // A disabled button ignores clicks, so restore is called directly to reach the check behind
    // the button.
    tab->restore(parent.id);
    ASSERT_TRUE(waitUntil([&] { return tab->presentedAlert() != nullptr; }));
    EXPECT_EQ(tab->presentedAlert()->windowTitle(), QStringLiteral("アーカイブ"));
    // The text must be the reason for this refusal and not the unrelated banner set above, which
    // is still on the selected session.
    EXPECT_EQ(tab->presentedAlert()->text(),
              QStringLiteral("認識・翻訳などの処理中はアーカイブを変更できません。親セッションから操作してください。"));
    tab->presentedAlert()->button(QMessageBox::Ok)->click();
    QCoreApplication::processEvents();

    // A deletion refused without a message of its own shows nothing, although an older error
    // banner is still on the shown session.
    m_viewModel->setErrorBannerOnSelectedSession(QStringLiteral("以前の無関係な失敗"));
    // An optional tells a callback that has not run yet from one that reported a failure. The
    // callback writes to this local, so the test waits for it before going on.
    std::optional<SessionChangeResult> outcome;
    m_viewModel->deleteArchivedSessionFamily(parent.id, [&outcome](const SessionChangeResult &deleted) { outcome.emplace(deleted); });
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    // Fatal because error() may only be read from a result that failed.
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().message, QString());
    // The child's run is still in place, so the refused deletion must leave the parent's file on
    // disk.
    EXPECT_TRUE(sessionFileExists(parent.id));
}

} // namespace
} // namespace voxlane::test
