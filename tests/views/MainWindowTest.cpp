// The main window as a person sees it, on a real view model over sessions stored in a temporary
// folder: the remembered state, the sidebar's list, search and rows' menus, the window with its
// toolbar and placeholder, the media file chooser, the reactions and scroll anchors. Pictures go
// to build/test-artifacts/. The session commands and the notices are in MainWindowCommandsTest.cpp
// and MainWindowNoticesTest.cpp.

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
#include <QToolBar>
#include <QToolButton>

namespace voxlane::test {
namespace {

TEST_F(MainWindowTest, EmptySettingsGiveTheInitialState)
{
    startShell(true);
    MainWindowState &s = state();
    EXPECT_FALSE(s.hasCompletedFirstLaunchAccountGuidance() && !m_viewModel->account().isAuthenticated());
    EXPECT_TRUE(s.transcriptSelections().isEmpty());
    EXPECT_TRUE(s.transcriptDisplayModes().isEmpty());
    EXPECT_TRUE(s.savedScrollPositions().isEmpty());
    EXPECT_EQ(s.transcriptDisplayMode(), TranscriptDisplayMode::browsing);
    EXPECT_TRUE(s.isFollowingLatestTranscript());
    EXPECT_EQ(s.subtitleExportFormat(), TranscriptExportFormat::srt);
    EXPECT_EQ(s.liveAudioExportMode(), LiveAudioExportMode::separateChannels);
    EXPECT_FALSE(s.editingSessionID());
    EXPECT_FALSE(s.accountGuidanceContext());
    EXPECT_TRUE(s.sessionSearchText().isEmpty());
    EXPECT_TRUE(s.expandedTranslationParentIDs().isEmpty());
    // Signed in when the window appeared: the guidance counts as done.
    EXPECT_TRUE(s.hasCompletedFirstLaunchAccountGuidance());
    EXPECT_EQ(accountGuidanceContextFromRawValue(QStringLiteral("firstLaunch")), AccountGuidanceContext::firstLaunch);
    EXPECT_FALSE(accountGuidanceContextFromRawValue(QStringLiteral("FirstLaunch")));
}

TEST_F(MainWindowTest, RememberedMapsAreReadOnceAndDropWhatDoesNotConvert)
{
    const QUuid a = uuid(1), b = uuid(2);
    QSettings settings;
    settings.setValue(QLatin1String(kTranscriptSelectionsKey),
                      QVariantMap{{formatStoredUuid(a), formatStoredUuid(b)}, {QStringLiteral("nonsense"), formatStoredUuid(b)},
                                  {formatStoredUuid(b), QStringLiteral("not an id")}});
    settings.setValue(QLatin1String(kTranscriptDisplayModesKey),
                      QVariantMap{{formatStoredUuid(a), QStringLiteral("editing")}, {formatStoredUuid(b), QStringLiteral("zoomed")}});
    settings.setValue(QLatin1String(kTranscriptScrollPositionsKey),
                      QVariantMap{{formatStoredUuid(a), QStringLiteral("transcript-bottom")}, {QStringLiteral("x"), QStringLiteral("transcript-top")}});
    settings.setValue(QLatin1String(kAccountGuidanceCompletedKey), QStringLiteral("yes")); // not a Bool
    MainViewModel &model = launchAndRestore();
    MainWindowState s(model, m_updates);
    EXPECT_EQ(s.transcriptSelections(), (QHash<QUuid, QUuid>{{a, b}}));
    EXPECT_EQ(s.transcriptDisplayModes(), (QHash<QUuid, TranscriptDisplayMode>{{a, TranscriptDisplayMode::editing}}));
    EXPECT_EQ(s.savedScrollPositions(), (QHash<QUuid, QString>{{a, QStringLiteral("transcript-bottom")}}));
    EXPECT_FALSE(s.hasCompletedFirstLaunchAccountGuidance());
}

// An account deleted takes its sessions out of what the window remembers of them: the maps of
// selections, display modes and scroll places are written whole by their next save, which must not
// bring a deleted session back into the settings.
TEST_F(MainWindowTest, ADeletedAccountsSessionsStayOutOfTheRememberedMaps)
{
    const VoxlaneSession session = storeSession(QStringLiteral("記録"), VoxlaneSessionType::live, 3);
    startShell(true);
    MainWindowState &s = state();
    selectSessionAndWait(*m_viewModel, session.id);
    s.selectTranscript(session.transcripts[1].id);
    s.setTranscriptDisplayMode(TranscriptDisplayMode::editing);
    s.handleTranscriptScrollPositionChange(transcriptScrollAnchor(session.transcripts[2].id));
    ASSERT_TRUE(waitUntil([&] { return !s.hasPendingScrollPositionSave(); }));
    ASSERT_TRUE(s.transcriptSelections().contains(session.id));
    ASSERT_TRUE(s.transcriptDisplayModes().contains(session.id));
    ASSERT_TRUE(s.savedScrollPositions().contains(session.id));

    const auto deleted = awaitResult<AccountFlowResult<std::monostate>>(
        [&](auto done) { m_viewModel->account().deleteAccount(done); });
    ASSERT_TRUE(deleted.ok()) << deleted.errorDescription().toStdString();
    EXPECT_FALSE(s.transcriptSelections().contains(session.id));
    EXPECT_FALSE(s.transcriptDisplayModes().contains(session.id));
    EXPECT_FALSE(s.savedScrollPositions().contains(session.id));

    // Signed in again (the backend knows the account anew), a selection in the new account's
    // session writes the selections map: the deleted session is not in it.
    backend().reset();
    ASSERT_TRUE(signInThroughAccountSheet(*m_viewModel));
    ASSERT_TRUE(waitUntil([&] { return m_viewModel->selectedSessionID().has_value() && !m_viewModel->isOpeningSession(); }));
    ASSERT_NE(*m_viewModel->selectedSessionID(), session.id);
    s.selectTranscript(QUuid::createUuid());
    const QString deletedKey = formatStoredUuid(session.id);
    EXPECT_EQ(writtenSetting(QLatin1String(kTranscriptSelectionsKey)).toMap().size(), 1);
    EXPECT_FALSE(writtenSetting(QLatin1String(kTranscriptSelectionsKey)).toMap().contains(deletedKey));
    EXPECT_FALSE(writtenSetting(QLatin1String(kTranscriptDisplayModesKey)).toMap().contains(deletedKey));
    EXPECT_FALSE(writtenSetting(QLatin1String(kTranscriptScrollPositionsKey)).toMap().contains(deletedKey));
}

TEST_F(MainWindowTest, SidebarFilterTable)
{
    const VoxlaneSession meeting = storeSession(QStringLiteral("定例会議"), VoxlaneSessionType::live, 2);
    storeTranslation(meeting.id, QStringLiteral("定例会議 英語版"), QStringLiteral("English"));
    storeSubtitle(meeting.id, QStringLiteral("字幕 Café"));
    const VoxlaneSession lecture = storeSession(QStringLiteral("講義メモ"), VoxlaneSessionType::media, 1);
    storeTranslation(lecture.id, QStringLiteral("講義 中国語"), QStringLiteral("中文"));
    // A translation whose source is gone (its folder removed behind the store's back): listed on
    // its own.
    const VoxlaneSession lost = storeSession(QStringLiteral("消えた元"));
    storeTranslation(lost.id, QStringLiteral("迷子の翻訳"), QStringLiteral("Deutsch"));
    ASSERT_TRUE(QDir(sessionsFolder() + QLatin1Char('/') + formatStoredUuid(lost.id)).removeRecursively());
    startShell(true);
    MainWindowState &s = state();

    // Collapsed, no query: only top-level entries, newest first, the orphan among them.
    EXPECT_EQ(listedRows(), (QStringList{"迷子の翻訳", "講義メモ", "定例会議"}));
    s.toggleChildSessions(meeting.id);
    EXPECT_EQ(listedRows(), (QStringList{"迷子の翻訳", "講義メモ", "定例会議", "  字幕 Café", "  定例会議 英語版"}));

    struct Case {
        const char *query;
        QStringList rows;
    };
    const Case cases[] = {
        // Blanks only: everything, children of the expanded parent.
        {"   ", {"迷子の翻訳", "講義メモ", "定例会議", "  字幕 Café", "  定例会議 英語版"}},
        // A child's title: its parent with only the matching child, collapsed or not.
        {"英語版", {"定例会議", "  定例会議 英語版"}},
        {"中国語", {"講義メモ", "  講義 中国語"}},
        // A language name of a child translation.
        {"english", {"定例会議", "  定例会議 英語版"}},
        {" 中文\n", {"講義メモ", "  講義 中国語"}},
        // Case and accents do not matter.
        {"CAFE", {"定例会議", "  字幕 Café"}},
        // A parent's own title without a matching child: the parent alone, even expanded.
        {"講義メモ", {"講義メモ"}},
        // The orphan's own language name is not searched.
        {"Deutsch", {}},
        {"迷子", {"迷子の翻訳"}},
        {"該当なし", {}},
    };
    for (const Case &c : cases) {
        sidebar().searchField()->setText(QString::fromUtf8(c.query));
        EXPECT_EQ(listedRows(), c.rows) << c.query;
        EXPECT_TRUE(sidebar().clearSearchButton()->isVisibleTo(&sidebar())) << c.query;
    }
    QTest::mouseClick(sidebar().clearSearchButton(), Qt::LeftButton);
    EXPECT_TRUE(s.sessionSearchText().isEmpty());
    EXPECT_FALSE(sidebar().clearSearchButton()->isVisibleTo(&sidebar()));
    EXPECT_EQ(listedRows().size(), 5);
}

TEST_F(MainWindowTest, ListChangesAreInsertsAndRemovalsAndTheSelectionFollowsTheViewModel)
{
    const VoxlaneSession first = storeSession(QStringLiteral("一つ目"));
    const VoxlaneSession second = storeSession(QStringLiteral("二つ目"));
    startShell(true);
    SessionListModel &model = *sidebar().model();
    int resets = 0, inserts = 0, removals = 0;
    QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
    QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&] { ++removals; });

    state().setSessionSearchText(QStringLiteral("二つ"));
    state().setSessionSearchText(QString());
    EXPECT_EQ(resets, 0);
    EXPECT_GE(removals, 1);
    EXPECT_EQ(inserts, removals);

    // Choosing a row switches one turn later; choosing it again changes nothing.
    QListView &list = *sidebar().list();
    const QModelIndex firstRow = model.index(model.rowOf(first.id));
    list.setCurrentIndex(firstRow);
    EXPECT_NE(m_viewModel->selectedSessionID(), first.id);
    ASSERT_TRUE(waitUntil([&] { return m_viewModel->selectedSessionID() == first.id; }));
    EXPECT_EQ(list.currentIndex().row(), model.rowOf(first.id));
    const quint64 revision = m_viewModel->mcpBridge().contentRevision();
    state().requestSidebarSelection(first.id);
    state().requestSidebarSelection(std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(m_viewModel->mcpBridge().contentRevision(), revision);
    EXPECT_EQ(m_viewModel->selectedSessionID(), first.id);
    (void)second;
}

TEST_F(MainWindowTest, ContextMenuItemsByRoleTypeAndState)
{
    const VoxlaneSession quiet = storeSession(QStringLiteral("発話なしのライブ"));
    const VoxlaneSession talked = storeSession(QStringLiteral("発話ありのライブ"), VoxlaneSessionType::live, 2);
    const VoxlaneSession media = storeSession(QStringLiteral("ファイル"), VoxlaneSessionType::media, 1);
    const VoxlaneSession parent = storeSession(QStringLiteral("親"), VoxlaneSessionType::live, 1);
    const VoxlaneSession child = storeSubtitle(parent.id, QStringLiteral("親 字幕"));
    startShell(true);
    MainWindowState &s = state();

    const QStringList rest{"名前を変更…", "—", "アーカイブ", "削除…"};
    EXPECT_EQ(menuTitles(sessionMenuItems(s, summaryOf(quiet.id))), rest);
    EXPECT_EQ(menuTitles(sessionMenuItems(s, summaryOf(talked.id))),
              QStringList({"翻訳版を作成・更新…", "字幕編集版を作成…", "—"}) + rest);
    EXPECT_EQ(menuTitles(sessionMenuItems(s, summaryOf(media.id))),
              QStringList({"翻訳版を作成・更新…", "字幕編集版を作成…", "—"}) + rest);
    EXPECT_EQ(menuTitles(sessionMenuItems(s, summaryOf(parent.id))),
              (QStringList{"翻訳版を作成・更新…", "字幕編集版を作成…", "—", "名前を変更…", "—", "アーカイブ",
                           "削除（子セッションを先に削除） (off)"}));
    s.toggleChildSessions(parent.id);
    EXPECT_EQ(menuTitles(sessionMenuItems(s, summaryOf(child.id))), (QStringList{"名前を変更…", "—", "削除…"}));

    // While the live session recognises: its rename, delete, translation and subtitle items are
    // off, and so is the archive of its family.
    LiveRecognitionContext context;
    context.sessionID = talked.id;
    context.runID = QUuid::createUuid();
    placeLiveRun(*m_viewModel, context);
    EXPECT_EQ(menuTitles(sessionMenuItems(s, summaryOf(talked.id))),
              (QStringList{"翻訳版を作成・更新… (off)", "字幕編集版を作成… (off)", "—", "名前を変更… (off)", "—",
                           "アーカイブ (off)", "削除… (off)"}));

    // The menu as it pops up from the row, for the picture.
    QMenu *menu = sidebar().makeSessionMenu(summaryOf(parent.id), &sidebar());
    menu->adjustSize();
    saveArtifact(*menu, QStringLiteral("main-window-session-menu"));
    delete menu;
}

TEST_F(MainWindowTest, TheWindowWithSessionsToolbarAndPlaceholder)
{
    const VoxlaneSession meeting = storeSession(QStringLiteral("週次ミーティング（営業部・開発部合同、長いタイトルの確認用）"),
                                                VoxlaneSessionType::live, 3);
    storeTranslation(meeting.id, QStringLiteral("週次ミーティング 英語"), QStringLiteral("English"));
    storeSession(QStringLiteral("インタビュー録音"), VoxlaneSessionType::media, 2);
    storeSession(QStringLiteral("まだ発話なし"));
    startShell(true);
    MainWindow &window = *m_shell->mainWindow();
    window.resize(1180, 780);
    selectSessionAndWait(*m_viewModel, meeting.id);
    QCoreApplication::processEvents();

    // The sidebar column keeps to its width range.
    EXPECT_EQ(sidebar().minimumWidth(), 220);
    EXPECT_EQ(sidebar().maximumWidth(), 300);
    // Toolbar badge: the open session's title, cut to 280 pt, the whole title as its tooltip.
    MainToolbar *toolbar = window.toolbar()->findChild<MainToolbar *>();
    ASSERT_NE(toolbar, nullptr);
    EXPECT_EQ(toolbar->sessionTitleLabel()->toolTip(), meeting.title);
    EXPECT_EQ(toolbar->sessionTitleLabel()->accessibleName(), QStringLiteral("現在のセッション: ") + meeting.title);
    EXPECT_LE(toolbar->sessionTitleLabel()->maximumWidth(), 280);
    EXPECT_TRUE(toolbar->newSessionAction()->isEnabled());
    // Pressing word registration opens its popover below; pressing again closes it.
    toolbar->wordRegistrationAction()->trigger();
    EXPECT_TRUE(toolbar->isWordRegistrationPresented());
    toolbar->wordRegistrationAction()->trigger();
    EXPECT_FALSE(toolbar->isWordRegistrationPresented());
    // The status line says what the view model says, with its text as the tooltip.
    m_viewModel->statusLine().set(QStringLiteral("セッションを表示しています"), ApplicationStatusKind::result);
    EXPECT_EQ(content().detailColumn()->statusLine()->accessibleName(), QStringLiteral("状態: セッションを表示しています"));
    // A live source in browsing mode: the input pane's place, the transcript's browsing list.
    EXPECT_EQ(content().detailColumn()->shownHeader(), DetailSlot::sessionHeaderActionRow);
    EXPECT_EQ(content().detailColumn()->shownWorkspacePane(), DetailSlot::inputChannelPane);
    EXPECT_EQ(content().detailColumn()->shownTranscriptArea(), DetailSlot::transcriptBrowsingList);
    state().toggleChildSessions(meeting.id);
    saveArtifact(window, QStringLiteral("main-window-sessions"));

    // A session without utterances shows the placeholder.
    const QUuid quietID = sidebar().model()->rows().last().summary->id;
    selectSessionAndWait(*m_viewModel, quietID);
    EXPECT_FALSE(content().detailColumn()->shownTranscriptArea());
    EXPECT_EQ(content().detailColumn()->transcriptPlaceholderDescription()->text(),
              QStringLiteral("入力を選んで「文字起こしを開始」を押してください。"));
    // In editing mode the editing table's place with the hint (shown directly: an empty live
    // session refuses the switch itself).
    state().showTranscriptDisplayMode(TranscriptDisplayMode::editing);
    EXPECT_EQ(content().detailColumn()->shownTranscriptArea(), DetailSlot::transcriptEditingTable);
    EXPECT_EQ(content().detailColumn()->shownWorkspacePane(), DetailSlot::waveformTimelineSection);
    // No utterances in a live session: the pane goes back to browsing when the list changes.
    state().handleTranscriptIDsChange();
    EXPECT_EQ(state().transcriptDisplayMode(), TranscriptDisplayMode::browsing);
}

TEST_F(MainWindowTest, ChildSessionsShowTheirHeaderAndExpandTheirParent)
{
    const VoxlaneSession source = storeSession(QStringLiteral("元"), VoxlaneSessionType::live, 1);
    const VoxlaneSession translation = storeTranslation(source.id, QStringLiteral("元 英語"), QStringLiteral("English"));
    startShell(true);
    EXPECT_FALSE(state().expandedTranslationParentIDs().contains(source.id));
    selectSessionAndWait(*m_viewModel, translation.id);
    EXPECT_TRUE(state().expandedTranslationParentIDs().contains(source.id));
    EXPECT_EQ(content().detailColumn()->shownHeader(), DetailSlot::translationHeader);
    EXPECT_EQ(content().detailColumn()->shownWorkspacePane(), DetailSlot::waveformTimelineSection);
    selectSessionAndWait(*m_viewModel, source.id);
    EXPECT_EQ(state().expandedTranslationParentIDs(), QSet<QUuid>{source.id});
}

TEST_F(MainWindowTest, MediaFileChooserResults)
{
    startShell(true);
    MainWindowState &s = state();
    s.handleMediaFileImport({}, QStringLiteral("ファイルを読めません"));
    EXPECT_EQ(m_viewModel->currentSessionBanner()->message, QStringLiteral("ファイルを読めません"));
    s.handleMediaFileImport({});
    EXPECT_EQ(m_viewModel->currentSessionBanner()->message, QStringLiteral("動画または音声ファイルを選択できませんでした。"));
    m_viewModel->presentNewSessionSheet();
    s.handleMediaFileImport({QUrl::fromLocalFile(QStringLiteral("/tmp/会議の録音.final.m4a")),
                             QUrl::fromLocalFile(QStringLiteral("/tmp/other.mp3"))});
    EXPECT_EQ(m_viewModel->newSessionForm().mediaFileURL(),
              QUrl::fromLocalFile(QStringLiteral("/tmp/会議の録音.final.m4a")));
    EXPECT_EQ(m_viewModel->newSessionForm().name(), QStringLiteral("会議の録音.final"));
    // A name the user typed stays.
    m_viewModel->newSessionForm().setName(QStringLiteral("自分の名前"));
    s.handleMediaFileImport({QUrl::fromLocalFile(QStringLiteral("/tmp/other.mp3"))});
    EXPECT_EQ(m_viewModel->newSessionForm().name(), QStringLiteral("自分の名前"));
    // Closing the sheet forgets the file.
    m_viewModel->newSessionForm().dismiss();
    EXPECT_FALSE(m_viewModel->newSessionForm().isPresented());
    EXPECT_FALSE(m_viewModel->newSessionForm().mediaFileURL());
}

TEST_F(MainWindowTest, ReactionsAndScrollAnchors)
{
    const VoxlaneSession a = storeSession(QStringLiteral("A"), VoxlaneSessionType::live, 2);
    startShell(true);
    MainWindowState &s = state();
    // Starting recognition leaves editing; stopping only renews the generation.
    s.showTranscriptDisplayMode(TranscriptDisplayMode::editing);
    s.setMediaTimelineScrubbing(true);
    QUuid generation = s.mediaWaveformInteractionGeneration();
    s.handleRecognitionStateChange(false);
    EXPECT_NE(s.mediaWaveformInteractionGeneration(), generation);
    EXPECT_EQ(s.transcriptDisplayMode(), TranscriptDisplayMode::editing);
    EXPECT_TRUE(s.isMediaTimelineScrubbing());
    generation = s.mediaWaveformInteractionGeneration();
    s.handleRecognitionStateChange(true);
    EXPECT_NE(s.mediaWaveformInteractionGeneration(), generation);
    EXPECT_EQ(s.transcriptDisplayMode(), TranscriptDisplayMode::browsing);
    EXPECT_FALSE(s.isMediaTimelineScrubbing());

    // A completion notice, for a session not shown, still records the top and asks to scroll.
    m_viewModel->mediaRecognition().announceCompletion(uuid(55));
    EXPECT_EQ(s.savedScrollPositions().value(uuid(55)), QStringLiteral("transcript-top"));
    ASSERT_TRUE(s.transcriptScrollRequest());
    EXPECT_EQ(s.transcriptScrollRequest()->sessionID, uuid(55));

    // Two anchors within 0.3 s: one write holding both; the same anchor again writes nothing.
    s.rememberTranscriptScrollPosition(QStringLiteral("transcript-bottom"), a.id);
    EXPECT_TRUE(s.hasPendingScrollPositionSave());
    EXPECT_FALSE(writtenSetting(QLatin1String(kTranscriptScrollPositionsKey)).toMap().contains(formatStoredUuid(a.id)));
    ASSERT_TRUE(waitUntil([&] { return !s.hasPendingScrollPositionSave(); }));
    const QVariantMap written = writtenSetting(QLatin1String(kTranscriptScrollPositionsKey)).toMap();
    EXPECT_EQ(written.value(formatStoredUuid(a.id)).toString(), QStringLiteral("transcript-bottom"));
    EXPECT_EQ(written.value(formatStoredUuid(uuid(55))).toString(), QStringLiteral("transcript-top"));
    s.rememberTranscriptScrollPosition(QStringLiteral("transcript-bottom"), a.id);
    EXPECT_FALSE(s.hasPendingScrollPositionSave());

    // A remembered selection whose utterance is gone is dropped and the map saved.
    selectSessionAndWait(*m_viewModel, a.id);
    s.selectTranscript(a.transcripts.first().id);
    EXPECT_EQ(writtenSetting(QLatin1String(kTranscriptSelectionsKey)).toMap().value(formatStoredUuid(a.id)).toString(),
              formatStoredUuid(a.transcripts.first().id));
    MainWindowState fresh(*m_viewModel, m_updates);
    fresh.restoreTranscriptSelection(a.id);
    EXPECT_EQ(fresh.selectedTranscriptID(), a.transcripts.first().id);
    SettingsWriter::shared().setValue(QLatin1String(kTranscriptSelectionsKey), QVariantMap{{formatStoredUuid(a.id), formatStoredUuid(uuid(9999))}});
    MainWindowState stale(*m_viewModel, m_updates);
    stale.restoreTranscriptSelection(a.id);
    EXPECT_FALSE(stale.selectedTranscriptID());
    EXPECT_FALSE(writtenSetting(QLatin1String(kTranscriptSelectionsKey)).toMap().contains(formatStoredUuid(a.id)));
}

TEST_F(MainWindowTest, ReopeningTheWindowAppearsAgainWithoutASecondAutomaticCheck)
{
    startShell(false);
    EXPECT_TRUE(m_updates.hasAttemptedAutomaticCheckThisLaunch());
    EXPECT_FALSE(state().hasCompletedFirstLaunchAccountGuidance());
    MainWindow &window = *m_shell->mainWindow();
    window.close();
    QCoreApplication::processEvents();
    // Signed in while the window was away: the next appearance marks the guidance done.
    QSettings().setValue(QLatin1String(kAccountGuidanceCompletedKey), false);
    storeSignedInAccount();
    m_viewModel->account().restoreSignedInAccount();
    ASSERT_TRUE(waitUntil([&] { return m_viewModel->account().isAuthenticated(); }));
    m_shell->openMainWindow();
    QCoreApplication::processEvents();
    EXPECT_TRUE(state().hasCompletedFirstLaunchAccountGuidance());
}

} // namespace
} // namespace voxlane::test
