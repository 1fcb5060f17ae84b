// The session header bar in the main window on a real view model: what the recognition button
// does in each state, the charge and account buttons, the dictionary menu, the labels of child
// sessions, and which header and workspace pane the detail column shows. Pictures go to
// build/test-artifacts/.

#include "ViewsTestSupport.h"
#include "LiveRunPlacement.h"

#include "RecordBuilders.h"

#include "views/mainwindow/DetailColumnView.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/session/SessionHeaderBar.h"
#include "views/session/WordDictionaryMenu.h"
#include "views/windowstate/MainWindowState.h"

#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>

namespace voxlane::test {
namespace {

// Drives the header bar of a started shell through its real view model. The tests put a session in
// the store or a balance in the backend, have the view model load it, then read the widgets, so a
// check covers the path from data to button. The helpers reach through m_shell and m_viewModel, so
// startShell() comes first. Both the loads and the stops finish later, which is why the steps wait
// or process events before they look.
class SessionHeaderBarTest : public ShellTest
{
protected:
    MainContentView &content() { return *qobject_cast<MainContentView *>(m_shell->mainWindow()->content()); }
    MainWindowState &state() { return content().state(); }
    // Looks the action row up in its slot at each call instead of keeping a pointer. The cast is
    // dereferenced at once, so the slot must hold a SessionHeaderActionRow by then.
    SessionHeaderActionRow &row()
    {
        return *qobject_cast<SessionHeaderActionRow *>(
            content().detailColumn()->slotContent(DetailSlot::sessionHeaderActionRow));
    }

    // A stored session of the demo account, shown in the window.
    VoxlaneSession showSession(VoxlaneSessionType type, const std::function<void(VoxlaneSession &)> &change = {})
    {
        m_clock.shiftDate(std::chrono::seconds(10));
        VoxlaneSession session = makeStoredSession(QStringLiteral("会議"), QStringLiteral("user-demo"), type);
        // A media session gets one input and a length of 60,000 ms, a minute, which is longer than
        // the 1,000 ms balance loaded later in the recognition test.
        if (type == VoxlaneSessionType::media) {
            InputConfiguration input;
            input.id = QUuid::createUuid();
            input.label = QStringLiteral("interview");
            input.colorHex = QStringLiteral("8B5CF6");
            input.recognitionLanguage = RecognitionLanguage::english;
            session.inputs = {input};
            session.durationMilliseconds = 60000;
            session.state = VoxlaneSessionState::ready;
        }
        // Runs after the media defaults and before the save, so a caller can override them and its
        // changes reach the store. The default argument is an empty function, and calling that
        // would throw.
        if (change)
            change(session);
        EXPECT_TRUE(openStore()->save(session).ok());
        MainViewModel &model = *m_viewModel;
        // The save went through openStore(), not through the view model, so the list is loaded
        // again before the new ID is selected.
        model.loadSessions();
        selectSessionAndWait(model, session.id);
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value.
        EXPECT_EQ(model.selectedSessionID(), session.id);
        QCoreApplication::processEvents();
        return session;
    }

    // The balance the backend hands out, loaded by the view model.
    void loadBalance(const QJsonObject &balance)
    {
        // The balance is filed under user-demo, the same account ID that showSession() gives its
        // sessions.
        backend().mergeState({{QStringLiteral("balances"), QJsonObject{{QStringLiteral("user-demo"), balance}}}});
        MainViewModel &model = *m_viewModel;
        model.usageBalance().refreshCreditBalance();
        // The refresh ends later. Waiting for the amount as well as for the end of loading keeps a
        // different, earlier balance from passing for the new one.
        ASSERT_TRUE(waitUntil([&] {
            return !model.usageBalance().isCreditBalanceLoading() && model.usageBalance().creditBalance()
                   && model.usageBalance().creditBalance()->availableMilliseconds == balance.value(QStringLiteral("availableMilliseconds")).toInteger();
        }));
    }
    // Builds the backend's balance object, with everything available counted as purchased and
    // nothing expiring. The unlimited and corporate keys are added only when asked for, so an
    // ordinary balance does not carry them at all.
    static QJsonObject balance(qint64 available, bool unlimited = false, bool corporate = false)
    {
        QJsonObject object{{QStringLiteral("availableMilliseconds"), available},
                           {QStringLiteral("expiringMilliseconds"), 0},
                           {QStringLiteral("purchasedMilliseconds"), available},
                           {QStringLiteral("grants"), QJsonArray()}};
        if (unlimited)
            object.insert(QStringLiteral("isUnlimited"), true);
        if (corporate) {
            object.insert(QStringLiteral("isCorporate"), true);
            object.insert(QStringLiteral("usageAllowed"), true);
        }
        return object;
    }
};

TEST_F(SessionHeaderBarTest, TheChargeButtonShowsBelowFiveMinutesOfAnOrdinaryBalanceOnly)
{
    setBalance(3600000);
    startShell(true);
    m_shell->mainWindow()->resize(1180, 780);
    // The limit is five minutes, 5 × 60 × 1,000 = 300,000 ms, and it is exclusive: 299,999 shows
    // the button, 300,000 does not. The unlimited and corporate rows have just 1,000 ms, which
    // would show the button on an ordinary balance, so it is their flag that hides it.
    const struct {
        const char *name;
        QJsonObject balance;
        bool charge;
    } cases[] = {
        {"299,999 ms", balance(299999), true},
        {"300,000 ms", balance(300000), false},
        {"nothing left", balance(0), true},
        {"unlimited", balance(1000, true), false},
        {"corporate", balance(1000, false, true), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        loadBalance(c.balance);
        // isVisibleTo() asks whether the button would show if the row did, so the answer does not
        // depend on the window being on screen.
        EXPECT_EQ(row().chargeButton()->isVisibleTo(&row()), c.charge);
        EXPECT_FALSE(row().accountButton()->isVisibleTo(&row()));
        EXPECT_TRUE(row().remainingTimeLabel()->isVisibleTo(&row()));
        // Compared with the model's own text, so this checks that the label follows the model, not
        // how the time is worded.
        EXPECT_EQ(row().remainingTimeLabel()->text(), *m_viewModel->usageBalance().creditStatusText());
    }
    saveArtifact(*content().detailColumn(), QStringLiteral("session-header-charge"));

    // The charge button opens the settings window on the account tab.
    std::optional<VoxlaneSettingsSection> opened;
    // Replaces the window's handler, so the click records the requested section and opens no
    // settings window.
    state().openSettings = [&](VoxlaneSettingsSection section) { opened = section; };
    // The last case left a corporate balance, which hides the charge button. An ordinary 1,000 ms
    // brings it back before the click.
    loadBalance(balance(1000));
    row().chargeButton()->click();
    EXPECT_EQ(opened, VoxlaneSettingsSection::account);

    // Signed out: the account button, no remaining time.
    m_viewModel->account().logout();
    ASSERT_TRUE(waitUntil([&] { return !m_viewModel->account().isAuthenticated(); }));
    EXPECT_TRUE(row().accountButton()->isVisibleTo(&row()));
    EXPECT_FALSE(row().chargeButton()->isVisibleTo(&row()));
    EXPECT_FALSE(row().remainingTimeLabel()->isVisibleTo(&row()));
    // Its action, on a bar of its own (in the window, the sign-in panel lies over the content).
    MainWindowState ownState(*m_viewModel, m_updates);
    // A second bar on the same view model: a click on it changes the same account object that the
    // checks below read.
    SessionHeaderActionRow own(ownState);
    // Starts from the login mode, so that finding registerAccount afterwards can only be the
    // click's doing.
    m_viewModel->account().setAccountMode(AccountMode::login);
    own.accountButton()->click();
    EXPECT_TRUE(m_viewModel->account().isAccountSheetPresented());
    EXPECT_EQ(m_viewModel->account().accountMode(), AccountMode::registerAccount);
}

TEST_F(SessionHeaderBarTest, TheRecognitionButtonStopsAsksOrExplainsByState)
{
    setBalance(3600000);
    startShell(true);
    MainViewModel &model = *m_viewModel;
    int confirmations = 0;
    // Counts the requests instead of presenting the sheet. The count must still be 1 after the
    // click during the run, which shows that the stop path does not ask for a start.
    state().presentMediaRecognitionConfirmation = [&] { ++confirmations; };

    // A media session while idle: the confirmation sheet, never a start; the transcript goes to browsing.
    const VoxlaneSession media = showSession(VoxlaneSessionType::media);
    EXPECT_FALSE(row().dictionaryMenu()->isVisibleTo(&row()));
    row().recognitionButton()->click();
    EXPECT_EQ(confirmations, 1);
    EXPECT_FALSE(model.isRecognizing());
    EXPECT_EQ(state().transcriptDisplayMode(), TranscriptDisplayMode::browsing);

    // The same session while its file recognition runs: the stop confirmation; nothing stops.
    model.mediaRecognition().markRecognizing(media.id);
    EXPECT_EQ(row().recognitionButton()->text(), QStringLiteral("文字起こしを終了"));
    EXPECT_TRUE(row().showsActivityIcon());
    EXPECT_EQ(row().statusArea()->accessibleName(), QStringLiteral("進行状況: ") + model.recognitionStatusText());
    row().recognitionButton()->click();
    EXPECT_TRUE(state().isMediaRecognitionStopConfirmationPresented());
    ASSERT_NE(content().presentedAlert(), nullptr);
    EXPECT_EQ(content().presentedAlert()->text(), QStringLiteral("ファイル認識を停止しますか？"));
    EXPECT_TRUE(model.isRecognizing());
    EXPECT_EQ(confirmations, 1);
    // Rejecting closes the stop question. It has to be gone before the insufficient-time step,
    // which also looks for a presented alert and could otherwise find this one.
    content().presentedAlert()->reject();
    QCoreApplication::processEvents();

    // Too little time left (the file is longer than the balance): the insufficient-time alert.
    loadBalance(balance(1000));
    model.mediaRecognition().markRecognizing(media.id); // (still running)
    model.sessionBanners().remove(model.selectedSessionID());
    VoxlaneSession idle = showSession(VoxlaneSessionType::live);
    EXPECT_TRUE(row().dictionaryMenu()->isVisibleTo(&row()));
    loadBalance(balance(0));
    // Makes sure the click below meets a lack of credit and not some other obstacle. That case is
    // reported by the alert alone and leaves no banner, unlike the other reasons further down.
    ASSERT_TRUE(model.recognitionControl().isCreditInsufficient());
    row().recognitionButton()->click();
    EXPECT_TRUE(state().isInsufficientCreditAlertPresented());
    EXPECT_FALSE(model.currentSessionBanner().has_value());
    ASSERT_NE(content().presentedAlert(), nullptr);
    content().presentedAlert()->reject();
    QCoreApplication::processEvents();

    // Anything else that forbids a start: its reason as the session's banner.
    loadBalance(balance(3600000));
    // A subtitle session made from the idle one. The balance is back at an hour, so lack of credit
    // is not what forbids the start here.
    const VoxlaneSession child = showSession(VoxlaneSessionType::live, [&](VoxlaneSession &session) {
        session.sessionRole = VoxlaneSessionRole::subtitle;
        session.subtitleMetadata = SubtitleSessionMetadata{idle.id, idle.id};
    });
    ASSERT_FALSE(model.recognitionControl().canStart());
    // Called directly and not through the button, because a subtitle session has its own header in
    // place of the action row.
    state().performRecognitionButtonAction();
    ASSERT_TRUE(model.currentSessionBanner().has_value());
    // The banner carries the model's reason, or the general sentence when the model gives none.
    EXPECT_EQ(model.currentSessionBanner()->message,
              model.recognitionControl().startBlockReason().value_or(
                  QStringLiteral("現在は音声認識を開始できません。")));
    Q_UNUSED(child);
}

TEST_F(SessionHeaderBarTest, StoppingALiveRunDisablesTheButtonUntilItHasStopped)
{
    setBalance(3600000);
    startShell(true);
    MainViewModel &model = *m_viewModel;
    const VoxlaneSession live = showSession(VoxlaneSessionType::live);
    // The run is put together by hand and placed in the model, so no start goes through the
    // button. sessionID and session must both name the session being shown, as the header speaks
    // for that one.
    LiveRecognitionContext context;
    context.sessionID = live.id;
    context.runID = QUuid::createUuid();
    context.session = live;
    context.inputs = model.sessionInputs().inputs();
    placeLiveRun(model, context);
    ASSERT_TRUE(model.isRecognizing());
    EXPECT_EQ(row().recognitionButton()->text(), QStringLiteral("文字起こしを終了"));
    EXPECT_FALSE(row().dictionaryMenu()->isEnabled()); // busy
    saveArtifact(*content().detailColumn(), QStringLiteral("session-header-recognizing"));

    row().recognitionButton()->click();
    // Read straight after the click, with no wait: the button changes and is disabled at once, so
    // it cannot be clicked again while the run is ending.
    EXPECT_EQ(row().recognitionButton()->text(), QStringLiteral("停止中…"));
    EXPECT_FALSE(row().recognitionButton()->isEnabled());
    EXPECT_TRUE(waitUntilAdvancing([&] { return !model.isRecognizing(); }, std::chrono::seconds(10)));
    EXPECT_EQ(row().recognitionButton()->text(), QStringLiteral("文字起こしを開始"));
    EXPECT_TRUE(row().recognitionButton()->isEnabled());
    EXPECT_FALSE(row().showsActivityIcon());
    EXPECT_EQ(row().statusArea()->accessibleName(), QStringLiteral("次の操作: ") + model.recognitionStatusText());
}

TEST_F(SessionHeaderBarTest, TheDictionaryMenuListsWordsAccountsAndTheSetUpEntry)
{
    startShell(true);
    MainViewModel &model = *m_viewModel;
    WordDictionaryMenuButton &menu = *row().dictionaryMenu();
    std::optional<VoxlaneSettingsSection> opened;
    state().openSettings = [&](VoxlaneSettingsSection section) { opened = section; };
    // Refreshes the menu before reading it, so each call sees the current accounts. Separators are
    // written as dashes, which lets the lists below check their places too.
    const auto itemTexts = [&] {
        menu.refresh();
        QStringList texts;
        for (QAction *action : menu.dictionaryMenu()->actions())
            texts.append(action->isSeparator() ? QStringLiteral("—") : action->text());
        return texts;
    };

    EXPECT_EQ(menu.text(), QStringLiteral("辞書"));
    EXPECT_EQ(itemTexts(), (QStringList{QStringLiteral("Voxlane単語 0語（常に使用）"), QStringLiteral("—"),
                                        QStringLiteral("リングル辞書は未取得です"), QStringLiteral("—"),
                                        QStringLiteral("リングル辞書を設定…")}));

    // The third value is the word count, which the menu writes with separators: 12345 becomes
    // 12,345語.
    LingleDictionaryAccount first{QStringLiteral("acc-1"), QStringLiteral("医療"), 12345, {}, {}, {}};
    LingleDictionaryAccount second{QStringLiteral("acc-2"), QStringLiteral("法律"), 7, {}, {}, {}};
    model.wordDictionaries().applyLingleDictionaryAccounts({first, second});
    model.wordDictionaries().toggleLingleDictionaryAccount(QStringLiteral("acc-2"));
    EXPECT_EQ(menu.text(), QStringLiteral("辞書 1"));
    EXPECT_EQ(menu.toolTip(), model.wordDictionaries().lingleSelectionSummary());
    const QStringList texts = itemTexts();
    // mid(2) skips the line of the app's own words and its separator, so the first account is the
    // menu's action 2, the one triggered below.
    EXPECT_EQ(texts.mid(2), (QStringList{QStringLiteral("医療（12,345語）"), QStringLiteral("法律（7語）"),
                                         QStringLiteral("最大2アカウント"), QStringLiteral("—"),
                                         QStringLiteral("リングル辞書を設定…")}));
    // Choosing an account toggles it; the set-up entry opens the dictionary tab.
    menu.dictionaryMenu()->actions().at(2)->trigger();
    // acc-2 was already selected, so adding acc-1 brings the title to 2, the most the menu says it
    // allows.
    EXPECT_TRUE(model.wordDictionaries().selectedLingleDictionaryAccountIDs().contains(QStringLiteral("acc-1")));
    EXPECT_EQ(menu.text(), QStringLiteral("辞書 2"));
    menu.dictionaryMenu()->actions().last()->trigger();
    EXPECT_EQ(opened, VoxlaneSettingsSection::userDictionary);

    // The title counts selected IDs, also of an account that is no longer listed.
    model.wordDictionaries().applyLingleDictionaryAccounts({first});
    // The expected number is read from the model, so the check is about the title matching the
    // selection, whatever that now holds.
    EXPECT_EQ(menu.text(), QStringLiteral("辞書 ") + QString::number(model.wordDictionaries().selectedLingleDictionaryAccountIDs().size()));
}

TEST_F(SessionHeaderBarTest, EachKindOfSessionHasItsHeaderAndWorkspacePane)
{
    startShell(true);
    DetailColumnView &detail = *content().detailColumn();
    const VoxlaneSession source = showSession(VoxlaneSessionType::live);
    // A live source session changes its pane with the mode, while a media session keeps its own in
    // both. The child sessions replace the header and show the waveform even when browsing.
    const struct {
        const char *name;
        VoxlaneSessionType type;
        std::optional<VoxlaneSessionRole> role; // none: the source session shown above
        TranscriptDisplayMode mode;
        DetailSlot header;
        DetailSlot pane;
    } cases[] = {
        {"live source, browsing", VoxlaneSessionType::live, std::nullopt, TranscriptDisplayMode::browsing,
         DetailSlot::sessionHeaderActionRow, DetailSlot::inputChannelPane},
        {"live source, editing", VoxlaneSessionType::live, std::nullopt, TranscriptDisplayMode::editing,
         DetailSlot::sessionHeaderActionRow, DetailSlot::waveformTimelineSection},
        {"media, browsing", VoxlaneSessionType::media, VoxlaneSessionRole::source, TranscriptDisplayMode::browsing,
         DetailSlot::sessionHeaderActionRow, DetailSlot::mediaSessionPane},
        {"media, editing", VoxlaneSessionType::media, VoxlaneSessionRole::source, TranscriptDisplayMode::editing,
         DetailSlot::sessionHeaderActionRow, DetailSlot::mediaSessionPane},
        {"subtitle, browsing", VoxlaneSessionType::live, VoxlaneSessionRole::subtitle, TranscriptDisplayMode::browsing,
         DetailSlot::subtitleHeader, DetailSlot::waveformTimelineSection},
        {"translation, browsing", VoxlaneSessionType::live, VoxlaneSessionRole::translation,
         TranscriptDisplayMode::browsing, DetailSlot::translationHeader, DetailSlot::waveformTimelineSection},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Rows with a role store a new session. Those without select the first one again, which
        // must exist before the children because their metadata points to its ID.
        if (c.role) {
            showSession(c.type, [&](VoxlaneSession &session) {
                session.sessionRole = *c.role;
                if (*c.role == VoxlaneSessionRole::subtitle)
                    session.subtitleMetadata = SubtitleSessionMetadata{source.id, source.id};
                if (*c.role == VoxlaneSessionRole::translation) {
                    TranslationSessionMetadata metadata;
                    metadata.sourceSessionID = source.id;
                    metadata.artifactOwnerSessionID = source.id;
                    metadata.targetLanguageCode = QStringLiteral("en");
                    metadata.targetLanguageName = QStringLiteral("英語");
                    metadata.provider = QStringLiteral("unknown");
                    // The failed state gives the header's state label something to show, the 翻訳失敗
                    // checked below.
                    metadata.generationState = TranslationGenerationState::failed;
                    session.translationMetadata = metadata;
                }
            });
        } else {
            selectSessionAndWait(*m_viewModel, source.id);
        }
        // The mode belongs to the window's state, not to the stored session, so it is set for each
        // row, after the selection.
        state().showTranscriptDisplayMode(c.mode);
        QCoreApplication::processEvents();
        EXPECT_EQ(detail.shownHeader(), c.header);
        EXPECT_EQ(detail.shownWorkspacePane(), c.pane);
        if (c.header == DetailSlot::translationHeader) {
            auto *label = qobject_cast<TranslationSessionHeaderLabel *>(detail.slotContent(DetailSlot::translationHeader));
            ASSERT_NE(label, nullptr);
            EXPECT_EQ(label->titleLabel()->text(), QStringLiteral("英語"));
            EXPECT_EQ(label->stateLabel()->text(), QStringLiteral("翻訳失敗"));
            EXPECT_TRUE(label->stateLabel()->isVisibleTo(label));
            saveArtifact(detail, QStringLiteral("session-header-translation"));
        }
    }
    state().showTranscriptDisplayMode(TranscriptDisplayMode::browsing);
}

} // namespace
} // namespace voxlane::test
