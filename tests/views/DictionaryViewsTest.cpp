// The word-dictionary views offscreen on a real view model: the entry field with an input method,
// the word manager against the backend stand-in, the quick registration popup and the settings tab
// against the Lingle stand-in. Pictures go to build/test-artifacts/.

#include "DictionaryViewModelTest.h"
#include "ViewsTestSupport.h"

#include "views/dictionary/DictionaryEntryTextField.h"
#include "views/dictionary/QuickWordRegistrationPopover.h"
#include "views/dictionary/UserDictionaryManagerView.h"
#include "views/dictionary/UserDictionaryWindow.h"
#include "views/settings/UserDictionarySettingsView.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QGroupBox>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>

#include <algorithm>

namespace voxlane::test {
namespace {

QAbstractButton *button(QWidget &root, const QString &name)
{
    for (QAbstractButton *candidate : root.findChildren<QAbstractButton *>()) {
        if (candidate->accessibleName() == name || candidate->text() == name)
            return candidate;
    }
    ADD_FAILURE() << "no button " << name.toStdString();
    return nullptr;
}

bool showsText(QWidget &root, const QString &text)
{
    for (QLabel *label : root.findChildren<QLabel *>()) {
        if (label->isVisibleTo(&root) && label->text() == text)
            return true;
    }
    return false;
}

// Types `text` key by key; unlike QTest::keyClicks, which knows only Latin-1 keys, any character
// (kana, kanji, full-width letters) arrives as the key's text.
void typeKeys(QWidget *field, const QString &text)
{
    for (const QChar character : text)
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(character), Qt::NoModifier);
}

void typeInto(QLineEdit *field, const QString &text)
{
    field->setFocus();
    typeKeys(field, text);
}

void sendPreedit(QWidget *field, const QString &preedit)
{
    QInputMethodEvent event(preedit, {});
    QCoreApplication::sendEvent(field, &event);
}

void sendCommit(QWidget *field, const QString &commit)
{
    QInputMethodEvent event;
    event.setCommitString(commit);
    QCoreApplication::sendEvent(field, &event);
}

class DictionaryViewsTest : public DictionaryViewModelTest
{
protected:
    void TearDown() override
    {
        m_widgets.clear();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DictionaryViewModelTest::TearDown();
    }

    template <typename Widget>
    Widget &keep(Widget *widget)
    {
        m_widgets.emplace_back(widget);
        return *widget;
    }

    // The last mutation pushed to the backend.
    QJsonObject lastPushedMutation()
    {
        const QList<QJsonArray> batches = pushedBatches();
        return batches.isEmpty() || batches.last().isEmpty() ? QJsonObject() : batches.last().last().toObject();
    }
    // Waits until a run has pushed `count` batches and the status is synced again.
    bool waitForPushes(MainViewModel &model, qsizetype count)
    {
        return waitUntil([&] { return pushedBatches().size() >= count && isSynced(model); });
    }

    std::vector<std::unique_ptr<QWidget>> m_widgets;
};

// Japanese typed through an input method: the composition is not the text, Enter while composing
// only commits, and the commit is one change.
TEST_F(DictionaryViewsTest, EntryFieldWaitsForTheInputMethod)
{
    auto &window = keep(new QWidget);
    auto *field = new DictionaryEntryTextField(QStringLiteral("書き表記"), 3, &window);
    auto *other = new QLineEdit(&window);
    other->move(0, 40);
    showActive(window);
    // A shown window puts its focus on its first field by itself: start from the other one.
    other->setFocus();
    QCoreApplication::processEvents();
    EXPECT_FALSE(field->hasFocus()) << "the counter a field is made with moves no focus";

    QSignalSpy edits(field, &QLineEdit::textEdited);
    QSignalSpy submits(field, &DictionaryEntryTextField::submitted);
    field->setFocusRequest(4);
    ASSERT_TRUE(waitUntil([&] { return field->hasFocus(); }));

    sendPreedit(field, QStringLiteral("とうきょう"));
    EXPECT_TRUE(field->isComposing());
    EXPECT_EQ(field->text(), QString());
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(submits.size(), 0) << "Enter while composing belongs to the input method";
    sendCommit(field, QStringLiteral("東京"));
    EXPECT_EQ(field->text(), QStringLiteral("東京"));
    EXPECT_EQ(edits.size(), 1);
    QTest::keyClick(field, Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(submits.size(), 1);
    EXPECT_FALSE(field->hasFocus());
    EXPECT_EQ(field->text(), QStringLiteral("東京"));

    // The same counter again does nothing.
    other->setFocus();
    field->setFocusRequest(4);
    QCoreApplication::processEvents();
    EXPECT_FALSE(field->hasFocus());

    // An empty field (blanks count as empty) takes the suggestion, all of it selected.
    auto *reading = new DictionaryEntryTextField(QStringLiteral("読み"), 0, &window);
    reading->move(0, 80);
    reading->show();
    reading->setText(QStringLiteral("  "));
    reading->setReadingSuggestion([] { return std::optional<QString>(QStringLiteral("トウキョウ")); });
    QTest::mouseClick(reading, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return reading->selectedText() == QStringLiteral("トウキョウ"); }));
    QTest::keyClicks(reading, QStringLiteral("x"));
    EXPECT_EQ(reading->text(), QStringLiteral("x"));
    QTest::mouseClick(reading, Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(reading->text(), QStringLiteral("x")) << "a field with text takes no suggestion";
}

// Against the stand-ins: add, edit, disable and delete words in the word manager; the user-words
// file and the backend's sync log show each change.
TEST_F(DictionaryViewsTest, WordManagerChangesReachFileAndBackend)
{
    MainViewModel &model = launchSignedIn();
    ASSERT_TRUE(waitUntil([&] { return isSynced(model); }));
    auto &window = keep(new UserDictionaryWindow);
    auto *view = new UserDictionaryManagerView(model.wordDictionaries());
    window.setContent(view);
    showActive(window);
    ASSERT_TRUE(waitUntil([&] { return isSynced(model); }));

    // Add: the written form, Enter, the proposed reading, Enter.
    typeInto(view->writtenField(), QStringLiteral("東京"));
    QTest::keyClick(view->writtenField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return view->spokenField()->hasFocus(); }));
    ASSERT_TRUE(waitUntil([&] { return view->spokenField()->selectedText() == QStringLiteral("トウキョウ"); }));
    QTest::keyClick(view->spokenField(), Qt::Key_Return);
    ASSERT_EQ(model.wordDictionaries().registeredWords().size(), 1);
    EXPECT_EQ(model.wordDictionaries().registeredWords()[0].spoken, QStringLiteral("トウキョウ"));
    EXPECT_EQ(view->written(), QString());
    ASSERT_TRUE(waitUntil([&] { return view->writtenField()->hasFocus(); }));
    ASSERT_TRUE(waitForPushes(model, 1));
    EXPECT_EQ(lastPushedMutation()[QStringLiteral("written")].toString(), QStringLiteral("東京"));
    EXPECT_EQ(accountDocument().words.size(), 1);
    const QUuid id = model.wordDictionaries().registeredWords()[0].id;

    // Edit: select, change the reading, "更新".
    view->selectWord(id);
    EXPECT_EQ(view->findChild<QGroupBox *>()->title(), QStringLiteral("選択した単語を編集"));
    EXPECT_EQ(view->written(), QStringLiteral("東京"));
    view->spokenField()->setFocus();
    view->spokenField()->selectAll();
    typeKeys(view->spokenField(), QStringLiteral("とうきょうと"));
    QTest::mouseClick(button(*view, QStringLiteral("更新")), Qt::LeftButton);
    EXPECT_EQ(model.wordDictionaries().registeredWords()[0].spoken, QStringLiteral("とうきょうと")) << "a reading is stored as typed";
    EXPECT_EQ(view->findChild<QGroupBox *>()->title(), QStringLiteral("新しい単語"));
    ASSERT_TRUE(waitForPushes(model, 2));
    EXPECT_EQ(lastPushedMutation()[QStringLiteral("spoken")].toString(), QStringLiteral("とうきょうと"));

    // Disable with the row's checkbox.
    QTableView *list = view->wordList();
    list->model()->setData(list->model()->index(0, 0), Qt::Unchecked, Qt::CheckStateRole); // as the checkbox does
    EXPECT_FALSE(model.wordDictionaries().registeredWords()[0].isEnabled);
    EXPECT_EQ(list->model()->index(0, 0).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    ASSERT_TRUE(waitForPushes(model, 3));
    EXPECT_FALSE(lastPushedMutation()[QStringLiteral("isEnabled")].toBool());
    EXPECT_FALSE(accountDocument().words[0].isEnabled);
    saveArtifact(window, QStringLiteral("dictionary-word-manager"));

    // Delete.
    view->selectWord(id);
    QTest::mouseClick(button(*view, QStringLiteral("選択した単語を削除")), Qt::LeftButton);
    EXPECT_TRUE(model.wordDictionaries().registeredWords().isEmpty());
    ASSERT_TRUE(waitForPushes(model, 4));
    EXPECT_EQ(lastPushedMutation()[QStringLiteral("operation")].toString(), QStringLiteral("delete"));
    EXPECT_TRUE(accountDocument().words[0].isDeleted);
    EXPECT_TRUE(accountDocument().pendingMutations.isEmpty());
}

TEST_F(DictionaryViewsTest, WordManagerSearchFilterAndRefusals)
{
    MainViewModel &model = launchDictionary();
    auto &view = keep(new UserDictionaryManagerView(model.wordDictionaries()));
    view.resize(820, 620);
    showActive(view);
    EXPECT_TRUE(showsText(view, QStringLiteral("上の入力欄から、よく使う固有名詞を登録できます。")));
    EXPECT_EQ(view.countText(), QStringLiteral("0 / 1,000語"));
    EXPECT_FALSE(button(view, QStringLiteral("選択した単語を削除"))->isEnabled());
    saveArtifact(view, QStringLiteral("dictionary-word-manager-empty"));

    // Enter in an empty reading still asks the store, whose message is shown; "登録" stays off.
    typeInto(view.writtenField(), QStringLiteral("渋谷"));
    view.spokenField()->setReadingSuggestion([] { return std::optional<QString>(); });
    view.spokenField()->setFocus();
    QTest::keyClick(view.spokenField(), Qt::Key_Return);
    EXPECT_EQ(view.validationMessage(), QStringLiteral("読み表記を入力してください。"));
    EXPECT_FALSE(button(view, QStringLiteral("登録"))->isEnabled());
    EXPECT_EQ(view.written(), QStringLiteral("渋谷")) << "the entries stay for correcting";

    ASSERT_TRUE(model.wordDictionaries().addUserDictionaryWord(QStringLiteral("abc社"), QStringLiteral("えーびーしーしゃ")));
    m_clock.advance(std::chrono::seconds(1)); // the later word is listed first
    ASSERT_TRUE(model.wordDictionaries().addUserDictionaryWord(QStringLiteral("ガス"), QStringLiteral("がす")));
    ASSERT_TRUE(model.wordDictionaries().setUserDictionaryWordEnabled(model.wordDictionaries().registeredWords()[0].id, false));

    const struct {
        QString search;
        UserDictionaryManagerView::WordFilter filter;
        QStringList shown;
    } cases[] = {
        {QStringLiteral("ＡＢＣ"), UserDictionaryManagerView::WordFilter::all, {QStringLiteral("abc社")}},
        {QStringLiteral("カス"), UserDictionaryManagerView::WordFilter::all, {QStringLiteral("ガス")}},
        {QStringLiteral("   "), UserDictionaryManagerView::WordFilter::all, {QStringLiteral("ガス"), QStringLiteral("abc社")}},
        {QString(), UserDictionaryManagerView::WordFilter::enabled, {QStringLiteral("abc社")}},
        {QString(), UserDictionaryManagerView::WordFilter::disabled, {QStringLiteral("ガス")}},
        {QStringLiteral("zzz"), UserDictionaryManagerView::WordFilter::all, {}},
    };
    for (const auto &c : cases) {
        view.setSearchText(c.search);
        view.setWordFilter(c.filter);
        QStringList shown;
        for (int row = 0; row < view.wordList()->model()->rowCount(); ++row)
            shown.append(view.wordList()->model()->index(row, 1).data().toString());
        EXPECT_EQ(shown, c.shown) << c.search.toStdString();
    }
    EXPECT_EQ(view.countText(), QStringLiteral("表示0・2 / 1,000語"));

    // A selected word that the filter hides is let go with both entries.
    view.setSearchText(QString());
    view.setWordFilter(UserDictionaryManagerView::WordFilter::all);
    const QUuid gas = model.wordDictionaries().registeredWords()[0].id;
    view.selectWord(gas);
    ASSERT_EQ(view.selectedWordID(), gas);
    view.setWordFilter(UserDictionaryManagerView::WordFilter::enabled);
    EXPECT_FALSE(view.selectedWordID().has_value());
    EXPECT_EQ(view.written(), QString());
    EXPECT_EQ(view.spoken(), QString());

    // "キャンセル" leaves the dictionary alone and returns to adding.
    view.setWordFilter(UserDictionaryManagerView::WordFilter::all);
    view.selectWord(gas);
    view.writtenField()->setText(QStringLiteral("ガス会社"));
    QTest::mouseClick(button(view, QStringLiteral("キャンセル")), Qt::LeftButton);
    EXPECT_EQ(view.findChild<QGroupBox *>()->title(), QStringLiteral("新しい単語"));
    EXPECT_EQ(model.wordDictionaries().registeredWords()[0].written, QStringLiteral("ガス"));
    EXPECT_TRUE(waitUntil([&] { return view.writtenField()->hasFocus(); }));
}

// Where the list shows a selection, the form edits that word and "選択した単語を削除" deletes
// it: after a row's checkbox is clicked, after the filter changes, after a click on the row.
TEST_F(DictionaryViewsTest, WordManagerSelectionFormAndDeleteAgreeAfterCheckboxAndFilter)
{
    MainViewModel &model = launchDictionary();
    ASSERT_TRUE(model.wordDictionaries().addUserDictionaryWord(QStringLiteral("渋谷"), QStringLiteral("しぶや")));
    m_clock.advance(std::chrono::seconds(1));
    ASSERT_TRUE(model.wordDictionaries().addUserDictionaryWord(QStringLiteral("新宿"), QStringLiteral("しんじゅく")));
    auto &view = keep(new UserDictionaryManagerView(model.wordDictionaries()));
    view.resize(820, 620);
    showActive(view);
    QTableView &list = *view.wordList();
    QGroupBox &form = *view.findChild<QGroupBox *>();
    QAbstractButton &remove = *button(view, QStringLiteral("選択した単語を削除"));
    const auto rowOf = [&](const QString &written) {
        for (int row = 0; row < list.model()->rowCount(); ++row)
            if (list.model()->index(row, 1).data().toString() == written)
                return row;
        return -1;
    };
    // What the list shows as selected, the form and the delete button tell the same story.
    const auto agree = [&](const QString &selected) {
        const QModelIndexList rows = list.selectionModel()->selectedRows();
        const QString shown = rows.isEmpty() ? QString() : list.model()->index(rows.first().row(), 1).data().toString();
        EXPECT_EQ(shown, selected);
        EXPECT_EQ(form.title(), selected.isEmpty() ? QStringLiteral("新しい単語") : QStringLiteral("選択した単語を編集"));
        EXPECT_EQ(view.written(), selected);
        EXPECT_EQ(remove.isEnabled(), !selected.isEmpty());
    };
    const auto clickCheckbox = [&](int row) {
        QStyleOptionViewItem option;
        option.initFrom(list.viewport());
        option.rect = list.visualRect(list.model()->index(row, 0));
        option.features |= QStyleOptionViewItem::HasCheckIndicator;
        const QRect box = list.style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, &list);
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, box.center());
    };

    const auto clickRow = [&](int row) {
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, list.visualRect(list.model()->index(row, 1)).center());
    };

    // 新宿 opened and let go with "キャンセル": nothing is selected, though the list keeps 新宿 as its
    // current row, as it does after any word is registered, updated or let go.
    clickRow(rowOf(QStringLiteral("新宿")));
    agree(QStringLiteral("新宿"));
    QTest::mouseClick(button(view, QStringLiteral("キャンセル")), Qt::LeftButton);
    ASSERT_EQ(list.currentIndex().row(), rowOf(QStringLiteral("新宿")));
    {
        SCOPED_TRACE("after cancelling");
        agree(QString());
    }

    // 渋谷's box ticked off changes that word alone.
    clickCheckbox(rowOf(QStringLiteral("渋谷")));
    ASSERT_EQ(model.wordDictionaries().registeredWords()[1].written, QStringLiteral("渋谷"));
    ASSERT_FALSE(model.wordDictionaries().registeredWords()[1].isEnabled);
    {
        SCOPED_TRACE("after the checkbox");
        agree(QString());
    }

    // "無効" lists 渋谷 alone. The current row went, and the list moves its current row (and with a
    // single selection, its selection) to the neighbour; no row shows selected while the form adds
    // a new word.
    QTest::mouseClick(button(view, QStringLiteral("無効")), Qt::LeftButton);
    ASSERT_EQ(list.model()->rowCount(), 1);
    {
        SCOPED_TRACE("after the filter");
        agree(QString());
    }

    // A click on the row selects it for editing.
    clickRow(0);
    {
        SCOPED_TRACE("after the click");
        agree(QStringLiteral("渋谷"));
    }

    // Back to every word: ticking 新宿's box while 渋谷 is edited keeps the edit.
    QTest::mouseClick(button(view, QStringLiteral("すべて")), Qt::LeftButton);
    clickCheckbox(rowOf(QStringLiteral("新宿")));
    ASSERT_FALSE(model.wordDictionaries().registeredWords()[0].isEnabled);
    {
        SCOPED_TRACE("after the second checkbox");
        agree(QStringLiteral("渋谷"));
    }

    // The button deletes the word the form edits.
    QTest::mouseClick(&remove, Qt::LeftButton);
    ASSERT_EQ(model.wordDictionaries().registeredWords().size(), 1);
    EXPECT_EQ(model.wordDictionaries().registeredWords()[0].written, QStringLiteral("新宿"));
    agree(QString());
}

TEST_F(DictionaryViewsTest, QuickRegistrationProposesTheReadingAndRefusesBadInput)
{
    MainViewModel &model = launchDictionary();
    for (int i = 0; i < 6; ++i)
        ASSERT_TRUE(model.wordDictionaries().addUserDictionaryWord(QStringLiteral("語%1").arg(i), QStringLiteral("ご")));
    ASSERT_TRUE(model.wordDictionaries().setUserDictionaryWordEnabled(model.wordDictionaries().registeredWords()[0].id, false));
    // Shown as the toolbar's popover shows it: a window of its own, then didAppear().
    auto &popover = keep(new QuickWordRegistrationPopover(model.wordDictionaries()));
    popover.setFixedWidth(390);
    showActive(popover);
    popover.didAppear();
    ASSERT_TRUE(waitUntil([&] { return popover.writtenField()->hasFocus(); }));

    // A word typed in (as copied from a transcript): Enter proposes its reading in the reading field.
    typeKeys(popover.writtenField(), QStringLiteral("大阪"));
    EXPECT_FALSE(popover.registerButton()->isEnabled());
    EXPECT_TRUE(showsText(popover, QStringLiteral("保存済み")));
    EXPECT_EQ(popover.recentWordTexts().size(), 4);
    QTest::keyClick(popover.writtenField(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([&] { return popover.spokenField()->selectedText() == QStringLiteral("オオサカ"); }));
    EXPECT_TRUE(popover.registerButton()->isEnabled());
    saveArtifact(popover, QStringLiteral("dictionary-quick-registration"));

    // Refused inputs keep the entries and show the store's text.
    const struct {
        QString written;
        QString spoken;
        QString message;
    } refusals[] = {
        {QStringLiteral("大阪"), QStringLiteral("osaka"), QStringLiteral("読み表記は、ひらがなまたはカタカナで入力してください。")},
        {QStringLiteral("大\"阪"), QStringLiteral("おおさか"), QStringLiteral("書き表記には改行、縦棒、引用符、バックスラッシュを使用できません。")},
        {QStringLiteral("語1"), QStringLiteral("ご"), QStringLiteral("同じ書き表記と読み表記の単語が既に登録されています。")},
        {QStringLiteral("  "), QStringLiteral("おおさか"), QStringLiteral("書き表記を入力してください。")},
    };
    for (const auto &refusal : refusals) {
        popover.writtenField()->setFocus();
        popover.writtenField()->selectAll();
        typeKeys(popover.writtenField(), refusal.written);
        popover.spokenField()->setFocus();
        popover.spokenField()->selectAll();
        typeKeys(popover.spokenField(), refusal.spoken);
        QTest::keyClick(popover.spokenField(), Qt::Key_Return);
        EXPECT_EQ(popover.quickWordValidationMessage(), refusal.message);
        EXPECT_TRUE(showsText(popover, refusal.message));
        EXPECT_EQ(popover.quickWordSpoken(), refusal.spoken);
    }
    EXPECT_EQ(model.wordDictionaries().registeredWords().size(), 6);

    m_clock.advance(std::chrono::seconds(1)); // the new word is the most recent one
    popover.writtenField()->setFocus();
    popover.writtenField()->selectAll();
    typeKeys(popover.writtenField(), QStringLiteral("大阪"));
    popover.spokenField()->setFocus();
    popover.spokenField()->selectAll();
    typeKeys(popover.spokenField(), QStringLiteral("おおさか"));
    QTest::mouseClick(popover.registerButton(), Qt::LeftButton);
    EXPECT_EQ(popover.quickWordWritten(), QString());
    EXPECT_EQ(popover.quickWordSpoken(), QString());
    EXPECT_FALSE(popover.quickWordValidationMessage().has_value());
    EXPECT_EQ(popover.recentWordTexts().first(), QStringLiteral("大阪\tおおさか"));
    EXPECT_TRUE(showsText(popover, QStringLiteral("登録 7 / 1,000語（有効 6語）")));
    ASSERT_TRUE(waitUntil([&] { return popover.writtenField()->hasFocus(); }));

    QSignalSpy close(&popover, &QuickWordRegistrationPopover::closeRequested);
    QSignalSpy manage(&popover, &QuickWordRegistrationPopover::openWordManagerRequested);
    QTest::mouseClick(button(popover, QStringLiteral("単語一覧を管理…")), Qt::LeftButton);
    EXPECT_EQ(close.size(), 1);
    EXPECT_EQ(manage.size(), 0) << "the window opens after the popover has closed";
    EXPECT_TRUE(manage.wait(2000));
}

// A screen reader's "set text" replaces a field's whole text (Qt's accessible line edit calls
// setText): the word registered is the text the fields show, in the word manager and in the quick
// registration, also after something was typed.
TEST_F(DictionaryViewsTest, TextSetByAReaderIsTheWordRegistered)
{
    MainViewModel &model = launchDictionary();
    const auto setByReader = [](QLineEdit *field, const QString &text) {
        QAccessibleInterface *element = QAccessible::queryAccessibleInterface(field);
        ASSERT_TRUE(element && element->editableTextInterface() && element->textInterface());
        element->editableTextInterface()->replaceText(0, element->textInterface()->characterCount(), text);
    };
    const auto pressByReader = [](QAbstractButton *control) {
        QAccessibleInterface *element = QAccessible::queryAccessibleInterface(control);
        ASSERT_TRUE(element && element->actionInterface());
        element->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    };
    auto &managerWindow = keep(new UserDictionaryWindow);
    auto *manager = new UserDictionaryManagerView(model.wordDictionaries());
    managerWindow.setContent(manager);
    auto &popover = keep(new QuickWordRegistrationPopover(model.wordDictionaries()));
    popover.setFixedWidth(390);
    struct Case {
        const char *surface;
        QWidget *window;
        DictionaryEntryTextField *written;
        DictionaryEntryTextField *spoken;
        QAbstractButton *registerButton;
        QString word;
        QString reading;
    };
    const Case cases[] = {
        {"word manager", &managerWindow, manager->writtenField(), manager->spokenField(), button(*manager, QStringLiteral("登録")),
         QStringLiteral("京都"), QStringLiteral("きょうと")},
        {"quick registration", &popover, popover.writtenField(), popover.spokenField(), popover.registerButton(),
         QStringLiteral("奈良"), QStringLiteral("なら")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.surface);
        showActive(*c.window);
        typeInto(c.written, QStringLiteral("仮"));
        setByReader(c.written, c.word);
        setByReader(c.spoken, c.reading);
        EXPECT_TRUE(c.registerButton->isEnabled());
        pressByReader(c.registerButton); // a press that Qt's button shows before it clicks
        EXPECT_TRUE(waitUntil([&] {
            const QList<UserDictionaryWord> &words = model.wordDictionaries().registeredWords();
            return std::any_of(words.begin(), words.end(), [&](const UserDictionaryWord &word) {
                return word.written == c.word && word.spoken == c.reading;
            });
        })) << "registered: " << model.wordDictionaries().registeredWords().size();
        // The program empties the form it registered; that is no edit of the person's.
        EXPECT_EQ(c.written->text(), QString());
        EXPECT_EQ(c.spoken->text(), QString());
        c.window->hide();
    }
}

TEST_F(DictionaryViewsTest, SettingsTabSavesTheTokenAndRefreshes)
{
    setLingleAccounts({{QStringLiteral("acc-a"), QStringLiteral("社内用語"), 1200}, {QStringLiteral("acc-b"), QStringLiteral("製品名"), 35}});
    MainViewModel &model = launchDictionary();
    int opened = 0;
    auto &tab = keep(new UserDictionarySettingsView(model.wordDictionaries(), [&] { ++opened; }));
    tab.resize(680, 520);
    showActive(tab);
    EXPECT_TRUE(showsText(tab, QStringLiteral("アクセストークンを保存して「辞書を更新」を押すと、利用できるアカウントと単語を端末へ保存します。")));

    tab.tokenField()->setText(QStringLiteral("  tk  "));
    QTest::mouseClick(button(tab, QStringLiteral("保存")), Qt::LeftButton);
    EXPECT_TRUE(waitUntil([&] { return tab.tokenField()->text() == QStringLiteral("tk"); })); // once stored
    ASSERT_TRUE(waitUntil([&] { return model.wordDictionaries().lingleDictionaryAccounts().size() == 2 && !model.wordDictionaries().isLingleDictionaryRefreshing(); }));
    EXPECT_TRUE(showsText(tab, QStringLiteral("2アカウント・1,235語を更新しました")));
    // The layout shows a new account row on the next turn of the event loop.
    EXPECT_TRUE(waitUntil([&] { return showsText(tab, QStringLiteral("1,200語")); }));
    EXPECT_FALSE(UserDictionarySettingsView::isFailureMessage(QStringLiteral("2アカウント・1,235語を更新しました")));
    EXPECT_TRUE(UserDictionarySettingsView::isFailureMessage(QStringLiteral("リングル辞書の取得に失敗しました（HTTP 500）。")));
    saveArtifact(tab, QStringLiteral("dictionary-settings-tab"));

    QTest::mouseClick(button(tab, QStringLiteral("単語管理ウィンドウを開く")), Qt::LeftButton);
    EXPECT_EQ(opened, 1);

    // A blank token: removed, the field emptied, no refresh.
    tab.tokenField()->setText(QStringLiteral("   "));
    QTest::mouseClick(button(tab, QStringLiteral("辞書を更新")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return model.wordDictionaries().lingleDictionaryAccounts().isEmpty(); }));
    EXPECT_EQ(tab.tokenField()->text(), QString());
    EXPECT_FALSE(model.wordDictionaries().isLingleDictionaryRefreshing());
    EXPECT_TRUE(showsText(tab, QStringLiteral("アクセストークンと端末内キャッシュを削除しました")));
}

} // namespace
} // namespace voxlane::test
