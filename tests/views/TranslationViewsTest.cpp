// The formal translation wizard's sheet and the translation language menu, offscreen, on a real
// view model against the backend stand-in; the wizard opened from a session row's menu in the
// running main window. Pictures of each step and of the menu go to
// build/test-artifacts/.

#include "ViewsTestSupport.h"

#include "viewmodel/FormalTranslationWizardModel.h"
#include "views/mainwindow/MainContentView.h"
#include "views/mainwindow/MainWindow.h"
#include "views/shell/ApplicationShell.h"
#include "views/sidebar/SessionMenuItems.h"
#include "views/translation/FormalTranslationWizardSheet.h"
#include "views/translation/TranslationLanguageMenu.h"
#include "views/windowstate/MainWindowState.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace voxlane::test {
namespace {

// Takes the translation wizard from its first step to a started job through buttons, keys and menu
// actions, and checks sheet and model together. The source field is the shared state: a session
// saved before the launch, which summary() later looks up by id in the model's list. Two tests put
// a wizard model and sheet around a plain window, one uses the running shell's own wizard, and one
// needs nothing but the language menu. Opening the model shows the sheet, a finished estimate
// leads to the review, and creating the translation or pressing Escape closes it. The sheet
// follows its model with a delay, so conditions are awaited before widgets are read.
class TranslationViewsTest : public ShellTest
{
protected:
    const QString account = QStringLiteral("user-demo");

    // The text must match exactly and the widget must be visible, so one that is still in the tree
    // but hidden does not count. Null means no match, which the tests also use to show that a
    // button is absent. Do not keep the pointer across a change of the wizard, since the sheet
    // replaces its widgets.
    template <typename T>
    static T *find(QWidget &root, const QString &text)
    {
        for (T *widget : root.findChildren<T *>()) {
            if (widget->text() == text && widget->isVisible())
                return widget;
        }
        return nullptr;
    }

    // A snapshot of the visible labels' texts: it does not follow later changes, so a wait has to
    // call this again on each poll.
    static QStringList labelTexts(QWidget &root)
    {
        QStringList texts;
        for (QLabel *label : root.findChildren<QLabel *>()) {
            if (label->isVisible())
                texts.append(label->text());
        }
        return texts;
    }

    // Saves the session before the launch, so that it is already stored when the view model
    // starts, and returns once the language list has stopped loading. The one transcript runs from
    // 0 to 65,000 ms, which the review later shows as 00:01:05. Call this before summary(), which
    // looks for the id set here.
    MainViewModel &prepare()
    {
        storeSignedInAccount(account);
        source = makeStoredSession(QStringLiteral("定例会議"), account);
        TranscriptItem item;
        item.id = QUuid::createUuid();
        item.inputID = QUuid::createUuid();
        item.recordingID = QUuid::createUuid();
        item.label = QStringLiteral("マイク");
        item.recognitionStartedAt = m_clock.now();
        item.startMilliseconds = 0;
        item.endMilliseconds = 65'000;
        item.text = QStringLiteral("本日の議題です");
        item.createdAt = m_clock.now();
        source.transcripts = {item};
        // EXPECT rather than ASSERT here: googletest's fatal assertions return without a value, so
        // they cannot stand in a function that returns a reference.
        EXPECT_TRUE(openStore(account)->save(source).ok());
        MainViewModel &model = launchAndRestore();
        EXPECT_TRUE(waitUntilAdvancing([&] { return !model.translation().isTranslationLanguageLoading(); }));
        return model;
    }

    // Reads the model's list afresh and returns a copy. An id that is not listed gives a default
    // summary instead of a failure, so a mistake shows up later, in the checks on the wizard.
    SessionSummary summary(MainViewModel &model)
    {
        for (const SessionSummary &s : model.sessionSummaries()) {
            if (s.id == source.id)
                return s;
        }
        return {};
    }

    VoxlaneSession source;
};

TEST_F(TranslationViewsTest, WizardStepsFromIntroductionToTheStartedTranslation)
{
    MainViewModel &model = prepare();
    QWidget window;
    window.resize(900, 700);
    window.show();
    FormalTranslationWizardModel wizard(model);
    // Declared after the window and the wizard, so it is destroyed before both: a child on the
    // stack has to be gone before its parent deletes its children.
    FormalTranslationWizardSheet sheet(wizard, &window);
    EXPECT_FALSE(sheet.isVisible());

    wizard.open(summary(model));
    ASSERT_TRUE(waitUntil([&] { return sheet.isVisible(); }));
    EXPECT_EQ(sheet.size(), QSize(500, 500));
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_TRUE(labelTexts(sheet).contains(QStringLiteral("翻訳版の作成")));
    // Found by object name, because its text is the chosen language and changes with the choice.
    auto *languageButton = sheet.findChild<QPushButton *>(QStringLiteral("translationLanguageButton"));
    ASSERT_NE(languageButton, nullptr);
    EXPECT_TRUE(languageButton->text().startsWith(QStringLiteral("英語")));
    QPushButton *next = find<QPushButton>(sheet, QStringLiteral("次へ"));
    ASSERT_NE(next, nullptr);
    EXPECT_TRUE(next->isEnabled());
    saveArtifact(sheet, QStringLiteral("formal-translation-wizard-introduction"));

    // The estimate waits at the stand-in while the test reads the calculating step.
    backend().script({{"method", "POST"}, {"path", "/translation/formal/estimate"}, {"hold", "estimate"},
                      {"json", QJsonObject{{"sourceSessionID", formatStoredUuid(source.id)}, {"targetLanguageCode", "en"},
                                           {"targetMilliseconds", 65000}, {"billingRate", 0.5},
                                           {"billableMilliseconds", 32500}, {"totalBlockCount", 1},
                                           {"translationBlockCount", 1}, {"reusedBlockCount", 0},
                                           {"passThroughBlockCount", 0}, {"noTranslationRequired", false}}}});
    // The sheet is rebuilt on every change of the wizard: the button as it is now.
    next = find<QPushButton>(sheet, QStringLiteral("次へ"));
    ASSERT_NE(next, nullptr);
    // The scripted answer has to be in place before this click, which sends the request. Its hold
    // keeps the wizard in the calculating step; without it the answer could arrive before the
    // labels are read.
    QTest::mouseClick(next, Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return labelTexts(sheet).contains(QStringLiteral("「定例会議」の原文と既存の翻訳版を照合しています…")); }));
    EXPECT_EQ(wizard.step(), FormalTranslationWizardStep::calculating);
    saveArtifact(sheet, QStringLiteral("formal-translation-wizard-calculating"));
    // Released only after the step has been checked and its picture saved; until then the review
    // cannot be reached.
    backend().release(QStringLiteral("estimate"));

    ASSERT_TRUE(waitUntilAdvancing([&] { return wizard.step() == FormalTranslationWizardStep::review; }));
    // The model reaches the review before the sheet has necessarily been rebuilt, so the button is
    // awaited separately. Reading the labels straight after the step change could still find the
    // old page.
    ASSERT_TRUE(waitUntil([&] { return find<QPushButton>(sheet, QStringLiteral("翻訳版を作成")) != nullptr; }));
    const QStringList texts = labelTexts(sheet);
    EXPECT_TRUE(texts.contains(QStringLiteral("翻訳先: 英語")));
    EXPECT_TRUE(texts.contains(QStringLiteral("00:01:05")));
    // Billed time is 65,000 ms × 0.5 = 32,500 ms, and the half second is dropped in the display,
    // not rounded up.
    EXPECT_TRUE(texts.contains(QStringLiteral("00:00:32")));
    EXPECT_TRUE(texts.contains(QStringLiteral("00:30:00"))); // the stand-in's balance
    EXPECT_TRUE(texts.contains(QStringLiteral("初回作成のため、翻訳先と同じ言語の発話を除く全原文が対象です。")));
    QPushButton *create = find<QPushButton>(sheet, QStringLiteral("翻訳版を作成"));
    ASSERT_NE(create, nullptr);
    EXPECT_TRUE(create->isEnabled());
    // The balance of 30 minutes covers the 32.5 seconds to be billed, so no charge button is
    // offered.
    EXPECT_EQ(find<QPushButton>(sheet, QStringLiteral("チャージする")), nullptr);
    saveArtifact(sheet, QStringLiteral("formal-translation-wizard-review"));

    // Looked up again because saving the picture processes pending events, which may rebuild the
    // sheet and leave the earlier pointer dangling.
    create = find<QPushButton>(sheet, QStringLiteral("翻訳版を作成"));
    ASSERT_NE(create, nullptr);
    QTest::mouseClick(create, Qt::LeftButton);
    ASSERT_TRUE(waitUntilAdvancing([&] { return !sheet.isVisible(); }));
    EXPECT_FALSE(wizard.isPresented());
    // The sessions are read on the store's owner before the job starts: its end is the status.
    ASSERT_TRUE(waitUntilAdvancing([&] { return model.statusLine().text() == QStringLiteral("英語の翻訳版を更新しました"); }));
    // These lists would also be empty before the job has started, so the checks mean something
    // only after the wait for the final status above.
    EXPECT_TRUE(model.translation().formalTranslationTaskKeys().isEmpty());
    EXPECT_TRUE(model.translation().translatingSessionIDs().isEmpty());
}

TEST_F(TranslationViewsTest, ReviewShowsTheShortfallAndEscapeResetsTheWizard)
{
    MainViewModel &model = prepare();
    // The balance is lowered before the estimate is requested, so that the review is built with 10
    // seconds available.
    backend().mergeState({{QStringLiteral("balances"),
                           QJsonObject{{account, QJsonObject{{"availableMilliseconds", 10000}, {"expiringMilliseconds", 0},
                                                             {"purchasedMilliseconds", 0}, {"grants", QJsonArray()}}}}}});
    QWidget window;
    window.resize(900, 700);
    window.show();
    FormalTranslationWizardModel wizard(model);
    FormalTranslationWizardSheet sheet(wizard, &window);
    wizard.open(summary(model));
    wizard.calculateEstimate();
    ASSERT_TRUE(waitUntilAdvancing([&] { return wizard.step() == FormalTranslationWizardStep::review; }));
    ASSERT_TRUE(waitUntil([&] { return find<QPushButton>(sheet, QStringLiteral("チャージする")) != nullptr; }));
    // The shortfall is the transcript's 65 seconds less the 10 available: 65 − 10 = 55.
    EXPECT_TRUE(labelTexts(sheet).contains(
        QStringLiteral("残時間が00:00:55不足しています。翻訳するには音声認識時間をチャージしてください。")));
    ASSERT_NE(find<QPushButton>(sheet, QStringLiteral("チャージする")), nullptr);
    // The create button stays on the page but is disabled, unlike the charge button, which is
    // missing when the balance is enough.
    EXPECT_FALSE(find<QPushButton>(sheet, QStringLiteral("翻訳版を作成"))->isEnabled());
    saveArtifact(sheet, QStringLiteral("formal-translation-wizard-review-short"));

    QTest::keyClick(&sheet, Qt::Key_Escape);
    ASSERT_TRUE(waitUntil([&] { return !sheet.isVisible(); }));
    EXPECT_FALSE(wizard.isPresented());
    // Closing also returns the model to its first step and drops the estimate, so figures from
    // this session cannot appear when the wizard is next opened.
    EXPECT_EQ(wizard.step(), FormalTranslationWizardStep::introduction);
    EXPECT_FALSE(wizard.estimate().has_value());
}

TEST_F(TranslationViewsTest, LanguageMenuListsPreferredLanguagesFirstAndTheRestUnderOthers)
{
    QWidget window;
    window.resize(300, 300);
    window.show();
    TranslationLanguageMenu menu(&window);
    QString chosen;
    // Joins code and name into one string, so a single comparison later shows that both belong to
    // the same language.
    menu.setSelectAction([&](const QString &code, const QString &name) { chosen = code + u'=' + name; });
    menu.setLanguages({{"de", "ドイツ語"}, {"en", "英語"}, {"zh-CN", "中国語（簡体字）"}, {"ja", "日本語"},
                       {"fr", "フランス語"}},
                      QStringLiteral("zh-hans"));
    QStringList rows;
    for (QAction *action : menu.actions())
        rows.append(action->isSeparator() ? QStringLiteral("—") : action->text());
    // The preferred rows have an order of their own: Japanese comes first although it was passed
    // fourth. The other languages keep the order they were passed in, German before French.
    EXPECT_EQ(rows, (QStringList{"日本語", "英語", "中国語（簡体字）", "—", "その他"}));
    // The selected code is zh-hans while the row's code is zh-CN, so the check mark depends on
    // matching the language and not on equal strings. The row's data carries the mark as a bool.
    EXPECT_TRUE(menu.actions()[2]->data().toBool()); // the checked row
    EXPECT_FALSE(menu.actions()[0]->data().toBool());
    QMenu *others = menu.actions()[4]->menu();
    ASSERT_NE(others, nullptr);
    ASSERT_EQ(others->actions().size(), 2);
    EXPECT_EQ(others->actions()[0]->text(), QStringLiteral("ドイツ語"));
    others->actions()[1]->trigger();
    EXPECT_EQ(chosen, QStringLiteral("fr=フランス語"));

    // popup() returns at once, where exec() would block the test until the menu closed.
    menu.popup(window.mapToGlobal(QPoint(10, 10)));
    QCoreApplication::processEvents();
    saveArtifact(menu, QStringLiteral("translation-language-menu"));
    menu.hide();

    // Only preferred languages: no divider and no submenu; none at all: an empty menu.
    menu.setLanguages({{"en", "英語"}, {"ko", "韓国語"}}, QStringLiteral("de"));
    // Two rows in total also shows that setLanguages replaces the earlier entries instead of
    // adding to them. The selected code is not in this list, which adds no row.
    EXPECT_EQ(menu.actions().size(), 2);
    menu.setLanguages({}, QStringLiteral("en"));
    EXPECT_TRUE(menu.actions().isEmpty());
}

TEST_F(TranslationViewsTest, RowMenuOpensTheWizardForItsSessionWithTheDraftsCommitted)
{
    // Builds its own session instead of calling prepare(), because it needs two transcripts and
    // startShell() does the launch itself. Two items let it check that correcting one leaves the
    // other alone.
    source = makeStoredSession(QStringLiteral("定例会議"), account);
    for (int i = 0; i < 2; ++i) {
        TranscriptItem item;
        item.id = QUuid::createUuid();
        item.inputID = QUuid::createUuid();
        item.recordingID = QUuid::createUuid();
        item.label = QStringLiteral("マイク");
        item.recognitionStartedAt = m_clock.now();
        item.startMilliseconds = i * 2000;
        item.endMilliseconds = i * 2000 + 1500;
        item.text = QStringLiteral("原文%1").arg(i);
        item.createdAt = m_clock.now();
        source.transcripts.append(item);
    }
    ASSERT_TRUE(openStore(account)->save(source).ok());
    ApplicationShell &shell = startShell(true);
    MainViewModel &model = *m_viewModel;
    ASSERT_TRUE(waitUntilAdvancing([&] { return !model.translation().isTranslationLanguageLoading(); }));
    MainWindow &window = *shell.mainWindow();
    window.resize(1100, 760);
    window.show();
    MainWindowState &state = qobject_cast<MainContentView *>(window.content())->state();
    // The same sheet object serves both rounds: it exists in the window while hidden and is shown
    // again for the second request.
    auto *sheet = window.findChild<FormalTranslationWizardSheet *>();
    ASSERT_NE(sheet, nullptr);
    FormalTranslationWizardModel &wizard = shell.formalTranslationWizard();

    // The session is shown in editing mode with an unsaved correction in its editor.
    selectSessionAndWait(model, source.id);
    processPendingEvents();
    state.setTranscriptDisplayMode(TranscriptDisplayMode::editing);
    ASSERT_TRUE(waitUntil([&] { return state.transcriptDisplayMode() == TranscriptDisplayMode::editing; }));
    // Puts the correction in the window state as a draft; nothing here saves it. Opening the
    // wizard is what has to commit it.
    state.updateTranscriptEditDraft(source.transcripts[1].id, QStringLiteral("直した原文"));

    // Builds the menu anew for each round, so that the enabled flag and the action belong to the
    // current state. If no title matches, a default item is returned, which the check on enabled
    // and action is there to catch.
    const auto translationItem = [&]() -> SessionMenuItem {
        for (const SessionMenuItem &item : sessionMenuItems(state, summary(model), nullptr)) {
            if (item.title == QStringLiteral("翻訳版を作成・更新…"))
                return item;
        }
        return {};
    };
    // The first round starts with the draft pending, the second after it has been committed; the
    // corrected text must be there both times.
    for (int round = 0; round < 2; ++round) {
        const SessionMenuItem item = translationItem();
        ASSERT_TRUE(item.enabled && item.action) << round;
        item.action();
        ASSERT_TRUE(waitUntil([&] { return sheet->isVisible(); })) << round;
        ASSERT_TRUE(wizard.sessionPendingTranslation()) << round;
        EXPECT_EQ(wizard.sessionPendingTranslation()->id, source.id);
        EXPECT_EQ(wizard.step(), FormalTranslationWizardStep::introduction);
        // The correction was taken into the session before the wizard looked at its text.
        const QList<TranscriptItem> items = model.sortedTranscripts();
        // Fatal, because the next lines index both items.
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[0].displayText(), QStringLiteral("原文0"));
        EXPECT_EQ(items[1].displayText(), QStringLiteral("直した原文"));
        if (round == 0)
            saveArtifact(window, QStringLiteral("formal-translation-wizard-from-row-menu"));
        // Closing the sheet ends the request, so the same row can open it again.
        QTest::keyClick(sheet, Qt::Key_Escape);
        ASSERT_TRUE(waitUntil([&] { return !sheet->isVisible(); })) << round;
        EXPECT_FALSE(wizard.isPresented());
        // The request is held in the window state as well as in the wizard, and both must be
        // cleared.
        EXPECT_FALSE(state.sessionPendingTranslation());
    }
}

} // namespace
} // namespace voxlane::test
