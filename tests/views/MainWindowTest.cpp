// The main window as a person sees it, on a real view model over sessions stored in a temporary
// folder: the sidebar's list and search, the rows' menus, rename in place, the confirmations and
// what a deletion forgets, the notice banners, the account guidance, and the archive tab of the
// settings window. Pictures go to build/test-artifacts/.

#include "ViewsTestSupport.h"

#include "RecordBuilders.h"

#include "model/StoredJson.h"
#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainToolbar.h"
#include "views/mainwindow/MainWindow.h"
#include "views/mainwindow/MainWindowState.h"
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

class MainWindowTest : public ShellTest
{
protected:
    // A stored session of the signed-in account; `at` spaces creation times so that the list's
    // order is fixed (newest first).
    VoxlaneSession storeSession(const QString &title, VoxlaneSessionType type = VoxlaneSessionType::live,
                                int utterances = 0)
    {
        m_clock.shiftDate(std::chrono::seconds(10));
        VoxlaneSession session = makeStoredSession(title, QStringLiteral("user-demo"), type);
        for (int i = 0; i < utterances; ++i)
            session.transcripts.append(utterance(quint32(m_nextItem++), QStringLiteral("発話%1").arg(i), i * 1000,
                                                 i * 1000 + 800, m_clock.now()));
        EXPECT_TRUE(openStore()->save(session).ok());
        return session;
    }
    VoxlaneSession storeTranslation(const QUuid &sourceID, const QString &title, const QString &languageName)
    {
        m_clock.shiftDate(std::chrono::seconds(10));
        VoxlaneSession child = makeStoredSession(title);
        child.sessionRole = VoxlaneSessionRole::translation;
        TranslationSessionMetadata metadata;
        metadata.sourceSessionID = sourceID;
        metadata.artifactOwnerSessionID = sourceID;
        metadata.targetLanguageCode = QStringLiteral("xx");
        metadata.targetLanguageName = languageName;
        metadata.provider = QStringLiteral("unknown");
        metadata.generationState = TranslationGenerationState::completed;
        child.translationMetadata = metadata;
        EXPECT_TRUE(openStore()->save(child).ok());
        return child;
    }
    VoxlaneSession storeSubtitle(const QUuid &sourceID, const QString &title)
    {
        m_clock.shiftDate(std::chrono::seconds(10));
        VoxlaneSession child = makeStoredSession(title);
        child.sessionRole = VoxlaneSessionRole::subtitle;
        child.subtitleMetadata = SubtitleSessionMetadata{sourceID, sourceID};
        EXPECT_TRUE(openStore()->save(child).ok());
        return child;
    }

    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }
    MainWindowState &state() { return content().state(); }
    SessionSidebarView &sidebar() { return *content().sidebar(); }

    // The listed rows as "title" or "  title" for a child (leaving out the default session the
    // sign-in at launch makes).
    QStringList listedRows()
    {
        QStringList rows;
        for (const SessionSidebarRow &row : sidebar().model()->rows())
            if (row.summary.title != QStringLiteral("デフォルト"))
                rows.append((row.isChild ? QStringLiteral("  ") : QString()) + row.summary.title);
        return rows;
    }
    const SessionSummary &summaryOf(const QUuid &id)
    {
        const QList<SessionSidebarRow> &rows = sidebar().model()->rows();
        const auto found = std::find_if(rows.cbegin(), rows.cend(), [&](const SessionSidebarRow &row) { return row.summary.id == id; });
        EXPECT_NE(found, rows.cend());
        return found->summary;
    }
    static QStringList menuTitles(const QList<SessionMenuItem> &items)
    {
        QStringList titles;
        for (const SessionMenuItem &item : items) {
            if (item.kind == SessionMenuItem::Kind::divider)
                titles.append(QStringLiteral("—"));
            else
                titles.append(item.title + (item.enabled ? QString() : QStringLiteral(" (off)")));
        }
        return titles;
    }
    // Answers the alert shown now with the button of that text.
    bool answerAlert(const QString &buttonText)
    {
        QMessageBox *alert = content().presentedAlert();
        if (!alert)
            return false;
        for (QAbstractButton *button : alert->buttons()) {
            if (button->text() == buttonText) {
                button->click();
                QCoreApplication::processEvents();
                return true;
            }
        }
        return false;
    }

    // Japanese text as an input method commits it.
    static void typeText(QWidget &target, const QString &text)
    {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(&target, &commit);
    }

    int m_nextItem = 1;
};

TEST_F(MainWindowTest, EmptySettingsGiveTheInitialState)
{
    startShell(true);
    MainWindowState &s = state();
    EXPECT_FALSE(s.hasCompletedFirstLaunchAccountGuidance() && !m_viewModel->isAuthenticated());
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
    const quint64 revision = MainViewModelTestAccess::mcpContentRevision(*m_viewModel);
    state().requestSidebarSelection(first.id);
    state().requestSidebarSelection(std::nullopt);
    QCoreApplication::processEvents();
    EXPECT_EQ(MainViewModelTestAccess::mcpContentRevision(*m_viewModel), revision);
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
    MainViewModelTestAccess::addLiveContext(*m_viewModel, context);
    EXPECT_EQ(menuTitles(sessionMenuItems(s, summaryOf(talked.id))),
              (QStringList{"翻訳版を作成・更新… (off)", "字幕編集版を作成… (off)", "—", "名前を変更… (off)", "—",
                           "アーカイブ (off)", "削除… (off)"}));

    // The menu as it pops up from the row, for the picture.
    QMenu *menu = sidebar().makeSessionMenu(summaryOf(parent.id), &sidebar());
    menu->adjustSize();
    saveArtifact(*menu, QStringLiteral("main-window-session-menu"));
    delete menu;
}

TEST_F(MainWindowTest, TranslationNeedsASignedInAccount)
{
    const VoxlaneSession talked = storeSession(QStringLiteral("発話あり"), VoxlaneSessionType::live, 1);
    startShell(true);
    const SessionSummary summary = summaryOf(talked.id);
    m_viewModel->logout();
    ASSERT_TRUE(waitUntil([&] { return !m_viewModel->isAuthenticated(); }));
    const QList<SessionMenuItem> items = sessionMenuItems(state(), summary);
    ASSERT_FALSE(items.isEmpty());
    EXPECT_EQ(items.first().title, QStringLiteral("翻訳版を作成・更新…"));
    EXPECT_FALSE(items.first().enabled);
    // Signed out, the sidebar turns off its list and new-session button, not its search box (the
    // sign-in gate over the window makes all of it inert meanwhile).
    EXPECT_FALSE(sidebar().list()->isEnabledTo(&sidebar()));
    EXPECT_FALSE(sidebar().newSessionButton()->isEnabledTo(&sidebar()));
    EXPECT_TRUE(sidebar().searchField()->isEnabledTo(&sidebar()));
}

TEST(FormalTranslationLanguageTest, ChoosesTheKeptThenEnglishThenFirstThenEn)
{
    const QList<TranslationLanguage> languages{{QStringLiteral("ja"), QStringLiteral("日本語")},
                                               {QStringLiteral("en-US"), QStringLiteral("英語")},
                                               {QStringLiteral("zh-hans"), QStringLiteral("中国語")}};
    EXPECT_EQ(chooseFormalTranslationLanguageCode(QString(), languages), QStringLiteral("en-US"));
    EXPECT_EQ(chooseFormalTranslationLanguageCode(QStringLiteral("zh-hans"), languages), QStringLiteral("zh-hans"));
    EXPECT_EQ(chooseFormalTranslationLanguageCode(QStringLiteral("ZH-HANS"), languages), QStringLiteral("en-US"));
    EXPECT_EQ(chooseFormalTranslationLanguageCode(QString(), {languages[0], languages[2]}), QStringLiteral("ja"));
    EXPECT_EQ(chooseFormalTranslationLanguageCode(QString(), {{QStringLiteral("EN"), QStringLiteral("English")}}),
              QStringLiteral("EN"));
    EXPECT_EQ(chooseFormalTranslationLanguageCode(QStringLiteral("fr"), {}), QStringLiteral("en"));
}

TEST_F(MainWindowTest, TheTranslationSheetIsAskedForWithTheSessionsDraftsCommitted)
{
    const VoxlaneSession talked = storeSession(QStringLiteral("発話あり"), VoxlaneSessionType::live, 1);
    startShell(true);
    selectSessionAndWait(*m_viewModel, talked.id);
    int commits = 0;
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
    ASSERT_TRUE(waitUntil([&] { return sheet.isVisible(); }));
    EXPECT_TRUE(sheet.purpose().createsSubtitleCopy);
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    QPushButton *cancel = nullptr;
    for (QPushButton *button : sheet.findChildren<QPushButton *>())
        if (button->text() == QStringLiteral("キャンセル"))
            cancel = button;
    ASSERT_NE(cancel, nullptr);
    const qsizetype sessions = m_viewModel->sessionSummaries().size();
    cancel->click();
    QCoreApplication::processEvents();
    EXPECT_FALSE(sheet.isVisible());
    EXPECT_FALSE(state().subtitleCreationSourceID());
    EXPECT_EQ(m_viewModel->sessionSummaries().size(), sessions);
    EXPECT_EQ(m_viewModel->selectedSessionID(), talked.id);
}

TEST_F(MainWindowTest, RenameCommitsOnceOnReturnRefusesBlankAndEscapeSavesNothing)
{
    const VoxlaneSession session = storeSession(QStringLiteral("元の名前"));
    startShell(true);
    m_shell->mainWindow()->show();
    MainWindowState &s = state();
    int renames = 0;
    QObject::connect(m_viewModel.get(), &MainViewModel::statusChanged, [&] {
        if (m_viewModel->statusText() == QStringLiteral("セッション名を変更しました"))
            ++renames;
    });
    const auto field = [&]() -> QLineEdit * {
        const int row = sidebar().model()->rowOf(session.id);
        return qobject_cast<QLineEdit *>(sidebar().list()->indexWidget(sidebar().model()->index(row)));
    };
    const auto storedTitle = [&] { return openStore()->loadSession(session.id).value().title; };

    // Return: saved once (the focus leaving the closed field does not save again).
    s.beginSessionRename(summaryOf(session.id));
    QCoreApplication::processEvents();
    ASSERT_NE(field(), nullptr);
    EXPECT_EQ(field()->text(), QStringLiteral("元の名前"));
    EXPECT_EQ(field()->placeholderText(), QStringLiteral("セッション名"));
    saveArtifact(*m_shell->mainWindow(), QStringLiteral("main-window-rename"));
    field()->selectAll();
    typeText(*field(), QStringLiteral("新しい名前"));
    QTest::keyClick(field(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(s.editingSessionID());
    ASSERT_TRUE(waitUntil([&] { return field() == nullptr; }));
    ASSERT_TRUE(waitUntil([&] { return renames == 1; }));
    EXPECT_EQ(storedTitle(), QStringLiteral("新しい名前"));
    s.commitSessionRename(session.id);
    EXPECT_EQ(renames, 1);

    // Blanks: the banner, the old title stays, the rename ends.
    s.beginSessionRename(summaryOf(session.id));
    ASSERT_TRUE(waitUntil([&] { return field() != nullptr; }));
    ASSERT_NE(field(), nullptr);
    field()->selectAll();
    QTest::keyClicks(field(), QStringLiteral("   "));
    QTest::keyClick(field(), Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(s.editingSessionID());
    ASSERT_TRUE(m_viewModel->currentSessionBanner() ||
                MainViewModelTestAccess::sessionBanners(*m_viewModel).values.size() == 1);
    EXPECT_EQ(MainViewModelTestAccess::sessionBanners(*m_viewModel).values.first().message,
              QStringLiteral("セッション名を入力してください。"));
    EXPECT_EQ(storedTitle(), QStringLiteral("新しい名前"));

    // Escape: nothing saved, no status.
    const QString statusBefore = m_viewModel->statusText();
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
    EXPECT_EQ(m_viewModel->statusText(), statusBefore);
    EXPECT_EQ(renames, 1);
}

TEST_F(MainWindowTest, DeletingASessionForgetsItsPerSessionKeys)
{
    const VoxlaneSession keep = storeSession(QStringLiteral("残す"), VoxlaneSessionType::live, 1);
    const VoxlaneSession doomed = storeSession(QStringLiteral("消す\n\"引用\""), VoxlaneSessionType::live, 1);
    const QString doomedKey = formatStoredUuid(doomed.id);
    QSettings settings;
    settings.setValue(QLatin1String(kTranscriptSelectionsKey),
                      QVariantMap{{doomedKey, formatStoredUuid(doomed.transcripts.first().id)},
                                  {formatStoredUuid(keep.id), formatStoredUuid(keep.transcripts.first().id)}});
    settings.setValue(QLatin1String(kTranscriptDisplayModesKey), QVariantMap{{doomedKey, QStringLiteral("editing")}});
    settings.setValue(QLatin1String(kTranscriptScrollPositionsKey), QVariantMap{{doomedKey, QStringLiteral("transcript-bottom")}});
    settings.setValue(QLatin1String(kWaveformViewKeyPrefix) + doomedKey, QByteArray("{\"pages\":true}"));
    startShell(true);
    MainWindowState &s = state();
    s.updateHoveredSession(doomed.id, true);
    // A scroll anchor of another session is waiting to be written.
    s.rememberTranscriptScrollPosition(QStringLiteral("transcript-top"), keep.id);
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

TEST_F(MainWindowTest, ARefusedDeletionChangesNothing)
{
    const VoxlaneSession parent = storeSession(QStringLiteral("親"), VoxlaneSessionType::live, 1);
    storeSubtitle(parent.id, QStringLiteral("親 字幕"));
    QSettings().setValue(QLatin1String(kTranscriptDisplayModesKey),
                         QVariantMap{{formatStoredUuid(parent.id), QStringLiteral("editing")}});
    startShell(true);
    state().requestSessionDeletion(summaryOf(parent.id));
    EXPECT_EQ(content().presentedAlert(), nullptr);
    EXPECT_EQ(m_viewModel->currentSessionBanner()->message,
              QStringLiteral("子セッションがあるため元のセッションを削除できません。先に子セッションを削除してください。"));
    EXPECT_TRUE(sessionFileExists(parent.id));
    EXPECT_TRUE(QSettings().value(QLatin1String(kTranscriptDisplayModesKey)).toMap().contains(formatStoredUuid(parent.id)));
}

TEST_F(MainWindowTest, BannersShowTheirKindAndDismissingOneKeepsTheOthers)
{
    const VoxlaneSession a = storeSession(QStringLiteral("A"));
    const VoxlaneSession b = storeSession(QStringLiteral("B"));
    startShell(true);
    selectSessionAndWait(*m_viewModel, a.id);
    DetailColumnView &detail = *content().detailColumn();
    SessionNoticeBanner &banner = *detail.noticeBanner();

    const QString longText = QStringLiteral("保存先のフォルダに書き込めませんでした。") .repeated(8);
    m_viewModel->setErrorBanner(longText, a.id);
    m_viewModel->setErrorBanner(QStringLiteral("Bの失敗"), b.id);
    EXPECT_TRUE(banner.isVisibleTo(&detail));
    EXPECT_TRUE(banner.titleLabel()->isVisibleTo(&banner));
    EXPECT_EQ(banner.titleLabel()->text(), QStringLiteral("処理できませんでした"));
    EXPECT_EQ(banner.messageLabel()->text(), longText);
    EXPECT_TRUE(banner.messageLabel()->wordWrap());
    EXPECT_TRUE(banner.messageLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(banner.dismissButton()->accessibleName(), QStringLiteral("通知を閉じる"));
    m_shell->mainWindow()->resize(1180, 780);
    saveArtifact(*m_shell->mainWindow(), QStringLiteral("main-window-error-banner"));

    QTest::mouseClick(banner.dismissButton(), Qt::LeftButton);
    EXPECT_FALSE(banner.isVisibleTo(&detail));
    EXPECT_FALSE(MainViewModelTestAccess::sessionBanners(*m_viewModel).values.contains(a.id));
    EXPECT_TRUE(MainViewModelTestAccess::sessionBanners(*m_viewModel).values.contains(b.id));
    selectSessionAndWait(*m_viewModel, b.id);
    EXPECT_TRUE(banner.isVisibleTo(&detail));
    EXPECT_EQ(banner.messageLabel()->text(), QStringLiteral("Bの失敗"));

    // An information banner: the message alone, no title.
    SessionNoticeBanner information;
    information.setBanner(SessionBanner{QStringLiteral("取り込みが終わりました"), SessionBanner::Kind::information});
    EXPECT_FALSE(information.titleLabel()->isVisibleTo(&information));
    EXPECT_EQ(information.messageLabel()->text(), QStringLiteral("取り込みが終わりました"));
}

TEST_F(MainWindowTest, TheBannerOfNoSessionUsesTheEmptyKey)
{
    startShell(false); // signed out: no session is selected
    ASSERT_FALSE(m_viewModel->selectedSessionID());
    m_viewModel->setErrorBanner(QStringLiteral("選択なしの失敗"), std::nullopt);
    m_viewModel->setErrorBanner(QStringLiteral("他の失敗"), uuid(77));
    SessionNoticeBanner &banner = *content().detailColumn()->noticeBanner();
    EXPECT_TRUE(banner.isVisibleTo(content().detailColumn()));
    EXPECT_EQ(banner.messageLabel()->text(), QStringLiteral("選択なしの失敗"));
    // (Signed out, the gate covers the window: the button's action is taken directly.)
    banner.dismissButton()->click();
    state().dismissSessionNotice();
    EXPECT_FALSE(MainViewModelTestAccess::sessionBanners(*m_viewModel).values.contains(std::nullopt));
    EXPECT_TRUE(MainViewModelTestAccess::sessionBanners(*m_viewModel).values.contains(uuid(77)));
    EXPECT_FALSE(banner.isVisibleTo(content().detailColumn()));
}

TEST_F(MainWindowTest, UpdateBannerOpensTheLinkAndGoesForThisLaunch)
{
    // No automatic check: its answer (no newer release) would take the release away mid-test.
    m_updates.setHasAttemptedAutomaticCheckThisLaunch(true);
    startShell(true);
    UpdateBannerView &bar = *content().detailColumn()->updateBanner();
    QList<QUrl> opened;
    bar.openURL = [&](const QUrl &url) { opened.append(url); };
    m_updates.setAvailableUpdate(AppUpdateRelease{QStringLiteral("1.6"), QStringLiteral("1.6.3"),
                                                  QUrl(QStringLiteral("https://example.com/voxlane-1.6.3")), QString()});
    EXPECT_TRUE(bar.isVisibleTo(content().detailColumn()));
    EXPECT_EQ(bar.detailLabel()->text(), QStringLiteral("バージョン 1.6 — "));
    m_shell->mainWindow()->resize(1180, 780);
    saveArtifact(*m_shell->mainWindow(), QStringLiteral("main-window-update-banner"));
    bar.downloadButton()->click();
    bar.downloadButton()->click();
    EXPECT_EQ(opened.size(), 2);
    EXPECT_TRUE(bar.isVisibleTo(content().detailColumn()));
    bar.laterButton()->click();
    EXPECT_FALSE(bar.isVisibleTo(content().detailColumn()));
    EXPECT_TRUE(m_updates.isBannerDismissedForCurrentLaunch());
    EXPECT_EQ(updateBannerTitle(AppUpdateRelease{QString(), QStringLiteral("2.0.1"), QUrl(), QStringLiteral("m")}),
              QStringLiteral("新しいバージョン"));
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
    m_viewModel->setStatus(QStringLiteral("セッションを表示しています"), ApplicationStatusKind::result);
    EXPECT_EQ(content().detailColumn()->statusLine()->accessibleName(), QStringLiteral("状態: セッションを表示しています"));
    // A live source in browsing mode: the input pane's place, the transcript's browsing list.
    EXPECT_EQ(content().detailColumn()->shownHeader(), DetailSlot::sessionHeaderActionRow);
    EXPECT_EQ(content().detailColumn()->shownWorkspacePane(), DetailSlot::inputChannelPane);
    EXPECT_EQ(content().detailColumn()->shownTranscriptArea(), DetailSlot::transcriptBrowsingList);
    state().toggleChildSessions(meeting.id);
    saveArtifact(window, QStringLiteral("main-window-sessions"));

    // A session without utterances shows the placeholder.
    const QUuid quietID = sidebar().model()->rows().last().summary.id;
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
    ASSERT_TRUE(waitUntil([&] { return m_viewModel->archivedSessions().size() == 3; }));
    EXPECT_EQ(listedRows(), QStringList{"別のファイル"});

    // The archive tab lists the parent with its two children counted.
    m_shell->openSettings(VoxlaneSettingsSection::archive);
    auto *tab = qobject_cast<ArchiveSettingsView *>(m_shell->settingsWindow()->sectionTab(VoxlaneSettingsSection::archive));
    ASSERT_NE(tab, nullptr);
    ASSERT_EQ(tab->rows().size(), 1);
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
    tab->rows().at(0)->findChild<QPushButton *>(QStringLiteral("archiveDelete"))->click();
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
    selectSessionAndWait(*m_viewModel, other.id);
    m_viewModel->setErrorBannerOnSelectedSession(QStringLiteral("以前の無関係な失敗"));
    m_shell->openSettings(VoxlaneSettingsSection::archive);
    auto *tab = qobject_cast<ArchiveSettingsView *>(m_shell->settingsWindow()->sectionTab(VoxlaneSettingsSection::archive));
    ASSERT_NE(tab, nullptr);

    // The child recognises: both buttons are off, and a restore asked anyway explains why.
    LiveRecognitionContext context;
    context.sessionID = child.id;
    context.runID = QUuid::createUuid();
    MainViewModelTestAccess::addLiveContext(*m_viewModel, context);
    emit m_viewModel->recognitionActivityChanged();
    QWidget *row = tab->rows().at(0);
    EXPECT_FALSE(row->findChild<QPushButton *>(QStringLiteral("archiveRestore"))->isEnabled());
    EXPECT_FALSE(row->findChild<QPushButton *>(QStringLiteral("archiveDelete"))->isEnabled());
    tab->restore(parent.id);
    ASSERT_TRUE(waitUntil([&] { return tab->presentedAlert() != nullptr; }));
    EXPECT_EQ(tab->presentedAlert()->windowTitle(), QStringLiteral("アーカイブ"));
    EXPECT_EQ(tab->presentedAlert()->text(),
              QStringLiteral("認識・翻訳などの処理中はアーカイブを変更できません。親セッションから操作してください。"));
    tab->presentedAlert()->button(QMessageBox::Ok)->click();
    QCoreApplication::processEvents();

    // A deletion refused without a message of its own shows nothing, although an older error
    // banner is still on the shown session.
    m_viewModel->setErrorBannerOnSelectedSession(QStringLiteral("以前の無関係な失敗"));
    std::optional<SessionChangeResult> outcome;
    m_viewModel->deleteArchivedSessionFamily(parent.id, [&outcome](const SessionChangeResult &deleted) { outcome.emplace(deleted); });
    ASSERT_TRUE(waitUntil([&] { return outcome.has_value(); }));
    ASSERT_FALSE(outcome->ok());
    EXPECT_EQ(outcome->error().message, QString());
    EXPECT_TRUE(sessionFileExists(parent.id));
}

TEST_F(MainWindowTest, AccountGuidanceLeadsToTheAccountSheetOnlyWhenAsked)
{
    startShell(false);
    MainWindowState &s = state();
    EXPECT_FALSE(s.hasCompletedFirstLaunchAccountGuidance());
    s.presentAccountGuidance(AccountGuidanceContext::firstLaunch);
    AccountGuidanceView *guidance = content().presentedAccountGuidance();
    ASSERT_NE(guidance, nullptr);
    EXPECT_TRUE(guidance->createAccountButton()->isDefault());
    saveArtifact(*guidance, QStringLiteral("main-window-account-guidance"));

    // "後でする" (Escape): closes, opens nothing.
    QTest::keyClick(guidance, Qt::Key_Escape);
    QCoreApplication::processEvents();
    EXPECT_FALSE(s.accountGuidanceContext());
    EXPECT_TRUE(s.hasCompletedFirstLaunchAccountGuidance());
    ASSERT_TRUE(waitUntil([&] { return content().presentedAccountGuidance() == nullptr; }));
    EXPECT_FALSE(m_viewModel->isAccountSheetPresented());

    // "無料アカウントを作成": closes, then the account sheet in registration mode.
    s.presentAccountGuidance(AccountGuidanceContext::firstLaunch);
    ASSERT_NE(content().presentedAccountGuidance(), nullptr);
    content().presentedAccountGuidance()->createAccountButton()->click();
    ASSERT_TRUE(waitUntil([&] { return m_viewModel->isAccountSheetPresented(); }));
    EXPECT_EQ(m_viewModel->accountMode(), AccountMode::registerAccount);
    EXPECT_EQ(content().presentedAccountGuidance(), nullptr);
}

TEST_F(MainWindowTest, SigningInClosesTheGuidanceWithoutTheAccountSheet)
{
    startShell(false);
    MainWindowState &s = state();
    s.presentAccountGuidance(AccountGuidanceContext::firstLaunch);
    s.handleAuthenticationChange(false);
    EXPECT_TRUE(s.accountGuidanceContext());
    s.handleAuthenticationChange(true);
    EXPECT_FALSE(s.accountGuidanceContext());
    EXPECT_TRUE(s.hasCompletedFirstLaunchAccountGuidance());
    QCoreApplication::processEvents();
    EXPECT_FALSE(m_viewModel->isAccountSheetPresented());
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
    EXPECT_EQ(MainViewModelTestAccess::selectedMediaFileURL(*m_viewModel),
              QUrl::fromLocalFile(QStringLiteral("/tmp/会議の録音.final.m4a")));
    EXPECT_EQ(m_viewModel->newSessionName(), QStringLiteral("会議の録音.final"));
    // A name the user typed stays.
    m_viewModel->setNewSessionName(QStringLiteral("自分の名前"));
    s.handleMediaFileImport({QUrl::fromLocalFile(QStringLiteral("/tmp/other.mp3"))});
    EXPECT_EQ(m_viewModel->newSessionName(), QStringLiteral("自分の名前"));
    // Closing the sheet forgets the file.
    m_viewModel->dismissNewSessionSheet();
    EXPECT_FALSE(m_viewModel->isNewSessionSheetPresented());
    EXPECT_FALSE(MainViewModelTestAccess::selectedMediaFileURL(*m_viewModel));
}

TEST_F(MainWindowTest, AlertMessagesAndTheTopUpAlert)
{
    startShell(true);
    MainWindowState &s = state();
    EXPECT_EQ(s.insufficientCreditMessage(),
              QStringLiteral("音声認識に使える時間が残っていません。設定から音声認識時間をチャージしてください。"));
    int opened = 0;
    std::optional<VoxlaneSettingsSection> section;
    s.openSettings = [&](VoxlaneSettingsSection chosen) {
        ++opened;
        section = chosen;
    };
    s.setInsufficientCreditAlertPresented(true);
    ASSERT_NE(content().presentedAlert(), nullptr);
    EXPECT_EQ(content().presentedAlert()->text(), QStringLiteral("音声認識時間が足りません"));
    ASSERT_TRUE(answerAlert(QStringLiteral("チャージする")));
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(section, VoxlaneSettingsSection::account);
    EXPECT_FALSE(s.isInsufficientCreditAlertPresented());

    // Stopping a file recognition: the alert's texts and buttons ("停止" asks the view model to
    // stop without asking again; "音声認識を続ける" leaves everything as it is).
    s.setMediaRecognitionStopConfirmationPresented(true);
    EXPECT_EQ(content().presentedAlert()->informativeText(),
              QStringLiteral("途中で停止しても、有効範囲の 00:00:00を消費します。今回の認識結果は残りません。元の音声ファイルは残ります。"));
    ASSERT_TRUE(answerAlert(QStringLiteral("音声認識を続ける")));
    EXPECT_FALSE(s.isMediaRecognitionStopConfirmationPresented());
    s.setMediaRecognitionStopConfirmationPresented(true);
    ASSERT_TRUE(answerAlert(QStringLiteral("停止")));
    EXPECT_FALSE(s.isMediaRecognitionStopConfirmationPresented());
    EXPECT_EQ(content().presentedAlert(), nullptr);

    // A timing reset for a session that is no longer selected resets nothing.
    int commits = 0;
    s.commitTranscriptEditDrafts = [&] { ++commits; };
    s.requestSubtitleTimingReset(SubtitleTimingResetRequest{uuid(4242), {uuid(1)}});
    ASSERT_TRUE(answerAlert(QStringLiteral("開始・終了時間をリセット")));
    EXPECT_EQ(commits, 0);
    EXPECT_FALSE(s.subtitleTimingResetRequest());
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
    MainViewModelTestAccess::publishMediaRecognitionCompletion(*m_viewModel, uuid(55));
    EXPECT_EQ(s.savedScrollPositions().value(uuid(55)), QStringLiteral("transcript-top"));
    ASSERT_TRUE(s.transcriptScrollRequest());
    EXPECT_EQ(s.transcriptScrollRequest()->sessionID, uuid(55));

    // Two anchors within 0.3 s: one write holding both; the same anchor again writes nothing.
    s.rememberTranscriptScrollPosition(QStringLiteral("transcript-bottom"), a.id);
    EXPECT_TRUE(s.hasPendingScrollPositionSave());
    EXPECT_FALSE(QSettings().value(QLatin1String(kTranscriptScrollPositionsKey)).toMap().contains(formatStoredUuid(a.id)));
    ASSERT_TRUE(waitUntil([&] { return !s.hasPendingScrollPositionSave(); }));
    const QVariantMap written = QSettings().value(QLatin1String(kTranscriptScrollPositionsKey)).toMap();
    EXPECT_EQ(written.value(formatStoredUuid(a.id)).toString(), QStringLiteral("transcript-bottom"));
    EXPECT_EQ(written.value(formatStoredUuid(uuid(55))).toString(), QStringLiteral("transcript-top"));
    s.rememberTranscriptScrollPosition(QStringLiteral("transcript-bottom"), a.id);
    EXPECT_FALSE(s.hasPendingScrollPositionSave());

    // A remembered selection whose utterance is gone is dropped and the map saved.
    selectSessionAndWait(*m_viewModel, a.id);
    s.selectTranscript(a.transcripts.first().id);
    EXPECT_EQ(QSettings().value(QLatin1String(kTranscriptSelectionsKey)).toMap().value(formatStoredUuid(a.id)).toString(),
              formatStoredUuid(a.transcripts.first().id));
    MainWindowState fresh(*m_viewModel, m_updates);
    fresh.restoreTranscriptSelection(a.id);
    EXPECT_EQ(fresh.selectedTranscriptID(), a.transcripts.first().id);
    QSettings().setValue(QLatin1String(kTranscriptSelectionsKey), QVariantMap{{formatStoredUuid(a.id), formatStoredUuid(uuid(9999))}});
    MainWindowState stale(*m_viewModel, m_updates);
    stale.restoreTranscriptSelection(a.id);
    EXPECT_FALSE(stale.selectedTranscriptID());
    EXPECT_FALSE(QSettings().value(QLatin1String(kTranscriptSelectionsKey)).toMap().contains(formatStoredUuid(a.id)));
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
    MainViewModelTestAccess::restoreSignedInAccount(*m_viewModel);
    ASSERT_TRUE(waitUntil([&] { return m_viewModel->isAuthenticated(); }));
    m_shell->openMainWindow();
    QCoreApplication::processEvents();
    EXPECT_TRUE(state().hasCompletedFirstLaunchAccountGuidance());
}

} // namespace
} // namespace voxlane::test
