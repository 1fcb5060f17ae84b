/*
 * Builds the word manager's widgets and keeps them in step with the dictionary object it is given.
 * Typed text goes into m_written and m_spoken, and submitting or clicking hands these to an add,
 * update or delete operation, which either returns an error to show or lets the form be cleared.
 * The table is refilled when userDictionaryChanged arrives or the search or filter changes:
 * refreshList() filters the words, restores the selection and ends in refresh(), which derives
 * labels, buttons and placeholders from the members. m_selectedWordID decides whether the form
 * adds or edits. While m_isSyncingSelection is set, selection changes made by code are not taken
 * for the user's.
 */
#include "UserDictionaryManagerView.h"

#include "DictionaryEntryTextField.h"
#include "LinkButton.h"
#include "UserDictionaryWordListModel.h"

#include "viewmodel/WordDictionaries.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/SegmentChoice.h"

#include <QButtonGroup>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace voxlane {
namespace {

// Used here for display, in the count and the footer line. Nothing in this view compares the
// number of words with it; a refusal to add comes back as an error from the dictionary operation.
constexpr qint64 kWordLimit = 1000;

// Scales to 85 percent, so a 13 pt base gives 11.05 pt. The base must be sized in points, because
// pointSizeF() returns -1 for a font sized in pixels.
QFont captionFont(const QFont &base, bool semibold = false)
{
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    if (semibold)
        font.setWeight(QFont::DemiBold);
    return font;
}

// The label is created without a parent; the layout it is added to hands it to that layout's
// widget, which then owns it. The secondary look is a palette role and not a fixed colour, so it
// follows a change of palette.
QLabel *captionLabel(const QString &text, const QFont &base, bool secondary, bool semibold = false)
{
    auto *label = new QLabel(text);
    label->setFont(captionFont(base, semibold));
    if (secondary)
        label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// Uses the application's default locale, so 1000 becomes "1,000" where the locale groups thousands
// with a comma.
QString grouped(qint64 number)
{
    return QLocale().toString(number);
}

} // namespace

// These strings are both the captions of the filter buttons and the keys wordFilterFromRawValue()
// compares with, so changing one changes what that function accepts.
QString UserDictionaryManagerView::rawValue(WordFilter filter)
{
    switch (filter) {
    case WordFilter::all:
        return QStringLiteral("すべて");
    case WordFilter::enabled:
        return QStringLiteral("有効");
    case WordFilter::disabled:
        return QStringLiteral("無効");
    }
    // Reached only for a value outside the enumeration. With no default label in the switch, a
    // compiler can warn when a new enumerator is not handled.
    return {};
}

// Inverts rawValue() by trying the filters one after another; the text must match exactly, and
// anything else gives nullopt. A new filter has to be added to this list and to the one in the
// constructor that creates the buttons.
std::optional<UserDictionaryManagerView::WordFilter> UserDictionaryManagerView::wordFilterFromRawValue(const QString &text)
{
    for (WordFilter filter : {WordFilter::all, WordFilter::enabled, WordFilter::disabled}) {
        if (rawValue(filter) == text)
            return filter;
    }
    return std::nullopt;
}

// For example, "Café" becomes "cafe", and half-width "ｶﾞ" becomes "カ" plus a combining voicing
// mark, which is dropped, leaving "カ". So "ガ" and "カ" find each other, while hiragana and katakana
// stay distinct: "か" does not find "カ". Both sides of a comparison must go through this function.
QString UserDictionaryManagerView::foldedForSearch(const QString &text)
{
    // Compatibility forms fold the widths (full-width Latin, half-width kana); the decomposition
    // then lets the accents (and the voicing marks) go; case folding last.
    const QString decomposed = text.normalized(QString::NormalizationForm_KD);
    QString folded;
    folded.reserve(decomposed.size());
    for (const QChar c : decomposed) {
        const QChar::Category category = c.category();
        // The three mark categories are what the decomposition splits off from a base letter;
        // dropping them leaves the bare letter.
        if (category == QChar::Mark_NonSpacing || category == QChar::Mark_SpacingCombining
            || category == QChar::Mark_Enclosing)
            continue;
        folded.append(c);
    }
    return folded.toCaseFolded();
}

// A word must pass the filter and contain the query in its written form or its reading. With the
// filter on enabled and the search " cafe ", an enabled "Café" is kept and a disabled one is
// dropped. The query is trimmed and folded once, the words on each call.
QList<UserDictionaryWord> UserDictionaryManagerView::filteredWords(const QList<UserDictionaryWord> &words,
                                                                   const QString &searchText, WordFilter filter)
{
    const QString query = foldedForSearch(searchText.trimmed());
    QList<UserDictionaryWord> kept;
    for (const UserDictionaryWord &word : words) {
        if ((filter == WordFilter::enabled && !word.isEnabled) || (filter == WordFilter::disabled && word.isEnabled))
            continue;
        // An empty query lets every word through that passed the filter, and that includes a
        // search text of nothing but spaces.
        if (!query.isEmpty() && !foldedForSearch(word.written).contains(query)
            && !foldedForSearch(word.spoken).contains(query))
            continue;
        kept.append(word);
    }
    return kept;
}

// The order matters: first the widgets, then the connections, then the first refreshList(). The
// widget pointers have no initial values, and refresh() touches nearly all of them, so it must not
// run before they are all created.
UserDictionaryManagerView::UserDictionaryManagerView(WordDictionaries &dictionaries, QWidget *parent)
    : QWidget(parent), m_dictionaries(dictionaries)
{
    setObjectName(QStringLiteral("UserDictionaryManagerView"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);
    const QFont base = font();

    // 1. The entry form.
    m_entryGroup = new QGroupBox(QStringLiteral("新しい単語"));
    auto *entry = new QVBoxLayout(m_entryGroup);
    entry->setSpacing(10);
    auto *fields = new QHBoxLayout;
    fields->setSpacing(10);
    fields->setAlignment(Qt::AlignBottom);
    // Puts a caption above a field. Both columns are added with stretch 1, so the two fields share
    // the width left by the buttons equally.
    const auto fieldColumn = [&](const QString &caption, DictionaryEntryTextField *field) {
        auto *column = new QVBoxLayout;
        column->setSpacing(4);
        auto *label = captionLabel(caption, base, false, true);
        label->setBuddy(field);
        column->addWidget(label);
        field->setFixedHeight(24);
        field->setAccessibleName(caption);
        column->addWidget(field);
        fields->addLayout(column, 1);
    };
    // The counters passed here start at 0 and are raised before every later setFocusRequest(), so
    // each request carries a number that field has not been given before.
    m_writtenField = new DictionaryEntryTextField(QStringLiteral("認識結果に表示する文字"), m_writtenFocusRequest);
    m_spokenField = new DictionaryEntryTextField(QStringLiteral("ひらがな・カタカナ"), m_spokenFocusRequest);
    fieldColumn(QStringLiteral("書き表記"), m_writtenField);
    fieldColumn(QStringLiteral("読み表記"), m_spokenField);
    m_registerButton = new QPushButton(QStringLiteral("登録"));
    m_cancelButton = new QPushButton(QStringLiteral("キャンセル"));
    m_updateButton = new QPushButton(QStringLiteral("更新"));
    // Two buttons can be marked as default because refresh() shows just one of them at a time,
    // depending on whether a word is being edited.
    m_registerButton->setDefault(true);
    m_updateButton->setDefault(true);
    fields->addWidget(m_registerButton, 0, Qt::AlignBottom);
    fields->addWidget(m_cancelButton, 0, Qt::AlignBottom);
    fields->addWidget(m_updateButton, 0, Qt::AlignBottom);
    entry->addLayout(fields);
    m_helpLabel = new PhosphorIconLabel(QString(), PhosphorIcon::keyReturn, PhosphorIconWeight::regular, 16);
    m_helpLabel->titleLabel()->setFont(captionFont(base));
    appearance::setSecondaryColor(m_helpLabel);
    entry->addWidget(m_helpLabel);
    m_validationLabel = captionLabel(QString(), base, false);
    appearance::setToneText(m_validationLabel, appearance::Tone::error);
    m_validationLabel->setWordWrap(true);
    entry->addWidget(m_validationLabel);
    layout->addWidget(m_entryGroup);

    // 2. Search and filter.
    auto *search = new QHBoxLayout;
    search->setSpacing(10);
    auto *searchLabel = new PhosphorIconLabel(QStringLiteral("検索"), PhosphorIcon::magnifyingGlass,
                                              PhosphorIconWeight::regular, 16);
    appearance::setSecondaryColor(searchLabel);
    search->addWidget(searchLabel);
    m_searchField = new QLineEdit;
    m_searchField->setPlaceholderText(QStringLiteral("書き表記または読み表記"));
    m_searchField->setAccessibleName(QStringLiteral("検索"));
    search->addWidget(m_searchField, 1);
    auto *filterBox = new QWidget;
    filterBox->setAccessibleName(QStringLiteral("表示"));
    filterBox->setFixedWidth(190);
    auto *filterLayout = new QHBoxLayout(filterBox);
    filterLayout->setContentsMargins(0, 0, 0, 0);
    filterLayout->setSpacing(0);
    // A button group is exclusive by default, so checking one filter button unchecks the other.
    m_filterButtons = new QButtonGroup(this);
    for (WordFilter filter : {WordFilter::all, WordFilter::enabled, WordFilter::disabled}) {
        auto *button = new QPushButton(rawValue(filter));
        button->setCheckable(true);
        button->setChecked(filter == m_wordFilter);
        button->setAccessibleName(rawValue(filter));
        // The enumerator's value serves as the button id: all is 0, enabled 1, disabled 2.
        // setWordFilter() finds the button by this id, and the segment handler below casts the id
        // back to a filter.
        m_filterButtons->addButton(button, int(filter));
        filterLayout->addWidget(button);
    }
    search->addWidget(filterBox);
    m_countLabel = captionLabel(QString(), base, true);
    m_countLabel->setMinimumWidth(110);
    m_countLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    search->addWidget(m_countLabel);
    layout->addLayout(search);

    // 3. The list, with its empty states over it.
    m_model = new UserDictionaryWordListModel(this);
    m_list = new QTableView;
    // setModel() also installs the selection model that the constructor connects to further down.
    // Setting another model later would replace it and lose that connection.
    m_list->setModel(m_model);
    m_list->setAccessibleName(QStringLiteral("登録単語"));
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setShowGrid(false);
    m_list->horizontalHeader()->hide();
    m_list->verticalHeader()->hide();
    m_list->verticalHeader()->setDefaultSectionSize(26);
    m_list->horizontalHeader()->setSectionResizeMode(UserDictionaryWordListModel::EnabledColumn, QHeaderView::Fixed);
    m_list->horizontalHeader()->setSectionResizeMode(UserDictionaryWordListModel::WrittenColumn, QHeaderView::Stretch);
    m_list->horizontalHeader()->setSectionResizeMode(UserDictionaryWordListModel::SpokenColumn, QHeaderView::Fixed);
    m_list->setColumnWidth(UserDictionaryWordListModel::EnabledColumn, 32);
    m_list->setColumnWidth(UserDictionaryWordListModel::SpokenColumn, 220);
    m_list->setMinimumHeight(180);
    // A click on a row's checkbox changes that word only; it selects nothing (eventFilter).
    m_list->viewport()->installEventFilter(this);
    // The layout sits on the viewport, so both placeholders are centred over the row area. They
    // share the same space, and refresh() shows at most one of them.
    auto *overlay = new QVBoxLayout(m_list->viewport());
    m_emptyPlaceholder = new QWidget;
    auto *empty = new QVBoxLayout(m_emptyPlaceholder);
    empty->setAlignment(Qt::AlignCenter);
    auto *emptyTitle = new PhosphorIconLabel(QStringLiteral("登録単語はありません"), PhosphorIcon::bookOpenText,
                                             PhosphorIconWeight::regular, 16);
    QFont titleFont = base;
    titleFont.setWeight(QFont::DemiBold);
    emptyTitle->titleLabel()->setFont(titleFont);
    empty->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    auto *emptyText = captionLabel(QStringLiteral("上の入力欄から、よく使う固有名詞を登録できます。"), base, true);
    empty->addWidget(emptyText, 0, Qt::AlignHCenter);
    m_emptySearchPlaceholder = new QLabel;
    m_emptySearchPlaceholder->setAlignment(Qt::AlignCenter);
    m_emptySearchPlaceholder->setForegroundRole(QPalette::PlaceholderText);
    overlay->addWidget(m_emptyPlaceholder, 0, Qt::AlignCenter);
    overlay->addWidget(m_emptySearchPlaceholder, 0, Qt::AlignCenter);
    layout->addWidget(m_list, 1);

    // 4. Footer.
    auto *footer = new QHBoxLayout;
    auto *lines = new QVBoxLayout;
    lines->setSpacing(3);
    m_enabledCountLabel = captionLabel(QString(), base, true);
    m_syncStatusLabel = captionLabel(QString(), base, true);
    lines->addWidget(m_enabledCountLabel);
    lines->addWidget(m_syncStatusLabel);
    auto *limitRow = new QHBoxLayout;
    limitRow->setSpacing(4);
    limitRow->addWidget(captionLabel(QStringLiteral("Voxlaneへの登録は最大") + grouped(kWordLimit)
                                         + QStringLiteral("語です。上限を超える辞書は"),
                                     base, true));
    auto *lingleLink = new LinkButton(QStringLiteral("リングル単語登録"));
    lingleLink->setFont(captionFont(base));
    limitRow->addWidget(lingleLink);
    limitRow->addWidget(captionLabel(QStringLiteral("をご利用ください。"), base, true));
    limitRow->addStretch(1);
    lines->addLayout(limitRow);
    footer->addLayout(lines);
    footer->addStretch(1);
    m_deleteButton = new QPushButton(QStringLiteral("選択した単語を削除"));
    appearance::setToneText(m_deleteButton, appearance::Tone::destructive);
    footer->addWidget(m_deleteButton);
    layout->addLayout(footer);

    // Behaviour.
    connect(m_writtenField, &QLineEdit::textEdited, this, [this](const QString &text) {
        // textEdited reports the user's edits but not setText(), so text set by code does not come
        // back through these two handlers.
        m_written = text;
        refresh();
    });
    connect(m_spokenField, &QLineEdit::textEdited, this, [this](const QString &text) {
        m_spoken = text;
        refresh();
    });
    // editingFinished comes on Return or when the field loses the focus. It copies the final text,
    // including text that did not arrive through textEdited.
    connect(m_writtenField, &QLineEdit::editingFinished, this, [this] { m_written = m_writtenField->text(); });
    connect(m_spokenField, &QLineEdit::editingFinished, this, [this] { m_spoken = m_spokenField->text(); });
    connect(m_writtenField, &DictionaryEntryTextField::submitted, this, &UserDictionaryManagerView::writtenSubmitted);
    connect(m_spokenField, &DictionaryEntryTextField::submitted, this, &UserDictionaryManagerView::spokenSubmitted);
    // The written form never offers a suggestion; there is nothing to derive it from.
    m_writtenField->setReadingSuggestion([] { return std::optional<QString>(); });
    // Evaluated when the field calls it, so it sees the members as they are then. A suggestion is
    // made from the written form only while the reading is blank, which keeps a reading already
    // entered from being replaced.
    m_spokenField->setReadingSuggestion([this]() -> std::optional<QString> {
        if (!m_spoken.trimmed().isEmpty())
            return std::nullopt;
        return m_dictionaries.suggestedReading(m_written);
    });
    connect(m_registerButton, &QPushButton::clicked, this, &UserDictionaryManagerView::registerWord);
    connect(m_updateButton, &QPushButton::clicked, this, &UserDictionaryManagerView::updateWord);
    connect(m_cancelButton, &QPushButton::clicked, this, &UserDictionaryManagerView::resetForm);
    connect(m_deleteButton, &QPushButton::clicked, this, &UserDictionaryManagerView::deleteWord);
    connect(lingleLink, &QPushButton::clicked, &m_dictionaries, &WordDictionaries::openLingleWordRegistration);
    // textChanged, unlike textEdited, also fires for setText(), so a search set by code and one
    // typed by the user take the same path.
    connect(m_searchField, &QLineEdit::textChanged, this, &UserDictionaryManagerView::setSearchText);
    onSegmentChosen(*m_filterButtons, this, [this](int id) { setWordFilter(WordFilter(id)); });
    connect(m_model, &UserDictionaryWordListModel::enabledToggleRequested, this,
            &UserDictionaryManagerView::toggleEnabled);
    // This is how a row the user picks reaches the form. Changes made by refreshList() and
    // resetForm() are skipped through the flag, since those methods settle the form themselves.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_isSyncingSelection)
            return;
        // Row numbers refer to the filtered words held by the model, not to the full dictionary,
        // so the id is looked up there. An empty selection passes nullopt, which empties the form.
        const QModelIndexList rows = m_list->selectionModel()->selectedRows();
        setSelectedWordID(rows.isEmpty() ? std::nullopt
                                         : std::optional<QUuid>(m_model->words().value(rows.first().row()).id));
    });
    // The operations below do not refill the table themselves; an added, changed or deleted word
    // shows up in it through this signal.
    connect(&m_dictionaries, &WordDictionaries::userDictionaryChanged, this, &UserDictionaryManagerView::refreshList);

    refreshList();
}

UserDictionaryManagerView::~UserDictionaryManagerView()
{
    // QWidget's destructor closes a top-level window, which moves the focus out of a field; its
    // editingFinished must not write into this view's members, which are gone by then.
    m_writtenField->disconnect(this);
    m_spokenField->disconnect(this);
}

// Asks for a synchronisation at every show, not just the first one.
void UserDictionaryManagerView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_dictionaries.syncUserDictionary();
}

// The total comes from the whole dictionary, the shown count from the filtered model. With 12
// words the text is "12 / 1,000語"; if a search leaves 3 of them, it is "表示3・12 / 1,000語". The
// model must be filled before this is called, as refreshList() does.
QString UserDictionaryManagerView::countText() const
{
    const qint64 total = m_dictionaries.registeredWords().size();
    const qint64 shown = m_model->rowCount();
    QString text = grouped(total) + QStringLiteral(" / ") + grouped(kWordLimit) + QStringLiteral("語");
    if (shown != total)
        text = QStringLiteral("表示") + grouped(shown) + QStringLiteral("・") + text;
    return text;
}

void UserDictionaryManagerView::setSearchText(const QString &text)
{
    // When code calls this with a new text, setText() re-enters the method through textChanged.
    // The inner call finds the field equal, stores the text and refreshes the list; the outer call
    // then finds m_searchText equal and returns, so the list is rebuilt once.
    if (m_searchField->text() != text)
        m_searchField->setText(text); // comes back through textChanged
    if (m_searchText == text)
        return;
    m_searchText = text;
    refreshList();
}

// The button is checked even if the filter is unchanged, so the control and m_wordFilter agree
// whoever calls. The blocker keeps the group from announcing this change as if the user had made
// it.
void UserDictionaryManagerView::setWordFilter(WordFilter filter)
{
    if (QAbstractButton *button = m_filterButtons->button(int(filter))) {
        const QSignalBlocker blocker(m_filterButtons);
        button->setChecked(true);
    }
    if (m_wordFilter == filter)
        return;
    m_wordFilter = filter;
    refreshList();
}

// Only moves the table's selection; the form is loaded by the selectionChanged handler that
// follows. No id, or one without a row under the current search and filter, clears the selection.
void UserDictionaryManagerView::selectWord(const std::optional<QUuid> &id)
{
    const int row = id ? m_model->rowOf(*id) : -1;
    if (row < 0)
        m_list->clearSelection();
    else
        m_list->selectRow(row);
}

void UserDictionaryManagerView::refreshList()
{
    // Refilling the model and selecting rows can emit selectionChanged. Without the flag, the
    // handler would reload the word into the form and overwrite edits not yet saved. If the edited
    // word moves from row 5 to row 2, row 2 gets selected and the entries stay as they are.
    m_isSyncingSelection = true;
    m_model->setWords(filteredWords(m_dictionaries.registeredWords(), m_searchText, m_wordFilter));
    // The list shows selected exactly the word the form edits: rows that went may have moved the
    // list's own selection (a single-selection list selects a neighbour of a removed current
    // row). A selected word the new list no longer shows is let go, with both entries.
    const int row = m_selectedWordID ? m_model->rowOf(*m_selectedWordID) : -1;
    if (row >= 0)
        m_list->selectRow(row);
    else
        m_list->clearSelection();
    m_isSyncingSelection = false;
    // Done after the flag is lowered and the table's selection is cleared, so that the table,
    // m_selectedWordID and the form all end up without a word.
    if (m_selectedWordID && row < 0)
        setSelectedWordID(std::nullopt);
    // Needed even if the selection is unchanged, because the counts, the placeholders and the sync
    // label depend on the words just loaded.
    refresh();
}

bool UserDictionaryManagerView::eventFilter(QObject *watched, QEvent *event)
{
    // A click in the checkbox column toggles that row's word and nothing else: it never reaches
    // the list's selection, so the word being edited stays in the form.
    if (watched == m_list->viewport()
        && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick
            || event->type() == QEvent::MouseButtonRelease)) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
        if (mouse->button() == Qt::LeftButton && index.isValid()
            && index.column() == UserDictionaryWordListModel::EnabledColumn) {
            // Press and release must fall on the same row: pressing on row 3 and releasing on row
            // 4 compares 3 with 4, toggles nothing and sets the remembered row back to -1. The
            // second press of a double click arrives as MouseButtonDblClick and counts as a press,
            // so two quick clicks toggle twice.
            if (event->type() != QEvent::MouseButtonRelease) {
                m_checkboxPressRow = index.row();
            } else if (std::exchange(m_checkboxPressRow, -1) == index.row()) {
                // Works on a copy of the word, because refreshList() replaces the model's words if
                // the toggle leads to userDictionaryChanged during the call.
                const UserDictionaryWord word = m_model->words().value(index.row());
                toggleEnabled(word.id, !word.isEnabled);
            }
            // Returning true stops the event here, before the table can change its selection.
            return true;
        }
        // A release outside the checkbox column ends the gesture. Otherwise the remembered row
        // would survive, and a later release on that checkbox could toggle it without a press
        // there.
        if (event->type() == QEvent::MouseButtonRelease)
            m_checkboxPressRow = -1;
    }
    return QWidget::eventFilter(watched, event);
}

// Loads the form for a word, or empties it for nullopt; the table's own selection is left to the
// callers. The word is searched in the whole dictionary, not in the filtered rows. The predicate
// tests id before dereferencing it, so nullopt matches nothing. An earlier error message is
// dropped when a word is loaded, but stays when the form is emptied.
void UserDictionaryManagerView::setSelectedWordID(const std::optional<QUuid> &id)
{
    m_selectedWordID = id;
    const QList<UserDictionaryWord> &words = m_dictionaries.registeredWords();
    const auto word = std::find_if(words.begin(), words.end(), [&](const UserDictionaryWord &w) { return id && w.id == *id; });
    if (word != words.end()) {
        m_written = word->written;
        m_spoken = word->spoken;
        m_validationMessage.reset();
    } else {
        m_written.clear();
        m_spoken.clear();
    }
    // A loaded word replaces what the fields show, even one that is being typed into.
    m_writtenField->showText(m_written);
    m_spokenField->showText(m_spoken);
    refresh();
}

void UserDictionaryManagerView::setValidationMessage(const std::optional<QString> &message)
{
    m_validationMessage = message;
    refresh();
}

// The written form is stored before the focus moves on, because the reading field's suggestion is
// computed from m_written.
void UserDictionaryManagerView::writtenSubmitted()
{
    m_written = m_writtenField->text();
    setValidationMessage(std::nullopt);
    m_spokenField->setFocusRequest(++m_spokenFocusRequest);
}

// Enter in the reading finishes the form: it updates while a word is selected and registers
// otherwise. This does not go through the buttons, so their enabled state plays no part, and the
// dictionary operation judges the entries.
void UserDictionaryManagerView::spokenSubmitted()
{
    m_spoken = m_spokenField->text();
    if (m_selectedWordID)
        updateWord();
    else
        registerWord();
}

// A refusal leaves both entries in place under the message, so the user can correct them. Success
// empties the form and returns the focus to the written form, ready for the next word.
void UserDictionaryManagerView::registerWord()
{
    if (const auto added = m_dictionaries.addUserDictionaryWord(m_written, m_spoken); !added) {
        setValidationMessage(added.error());
        return;
    }
    resetForm();
}

// Success also ends the editing: resetForm() lets go of the word, and the form goes back to
// adding.
void UserDictionaryManagerView::updateWord()
{
    if (!m_selectedWordID)
        return;
    if (const auto updated = m_dictionaries.updateUserDictionaryWord(*m_selectedWordID, m_written, m_spoken); !updated) {
        setValidationMessage(updated.error());
        return;
    }
    resetForm();
}

// Deletes the word loaded in the form, with no confirmation asked by this view. On a refusal the
// word stays selected and its entries stay in the form.
void UserDictionaryManagerView::deleteWord()
{
    if (!m_selectedWordID)
        return;
    if (const auto deleted = m_dictionaries.deleteUserDictionaryWord(*m_selectedWordID); !deleted) {
        setValidationMessage(deleted.error());
        return;
    }
    resetForm();
}

// Both the model's toggle request and the click handled in eventFilter() end here. The word is
// named by its id and need not be the selected one; selection and entries are not touched. Success
// clears an older message, failure replaces it.
void UserDictionaryManagerView::toggleEnabled(const QUuid &id, bool isEnabled)
{
    const auto changed = m_dictionaries.setUserDictionaryWordEnabled(id, isEnabled);
    setValidationMessage(changed ? std::nullopt : std::optional(changed.error()));
}

// Shared by cancel and by each successful register, update and delete. The flag silences the
// selection handler, since everything it would do is done here directly. Search text and filter
// are kept.
void UserDictionaryManagerView::resetForm()
{
    m_isSyncingSelection = true;
    m_list->clearSelection();
    m_isSyncingSelection = false;
    m_selectedWordID.reset();
    m_written.clear();
    m_spoken.clear();
    m_writtenField->showText(QString());
    m_spokenField->showText(QString());
    m_validationMessage.reset();
    m_writtenField->setFocusRequest(++m_writtenFocusRequest);
    refresh();
}

// Derives the visible state from the members and the dictionary without changing the model, the
// selection or the entries, so it can be called after any change and repeated freely.
void UserDictionaryManagerView::refresh()
{
    const bool editing = m_selectedWordID.has_value();
    m_entryGroup->setTitle(editing ? QStringLiteral("選択した単語を編集") : QStringLiteral("新しい単語"));
    m_registerButton->setVisible(!editing);
    m_cancelButton->setVisible(editing);
    m_updateButton->setVisible(editing);
    // Entries of nothing but spaces count as blank, so "東京" with a reading of "  " leaves both
    // buttons disabled.
    const bool complete = !m_written.trimmed().isEmpty() && !m_spoken.trimmed().isEmpty();
    m_registerButton->setEnabled(complete);
    m_updateButton->setEnabled(complete);
    m_helpLabel->setTitle(editing ? QStringLiteral("内容を修正して「更新」、編集をやめる場合は「キャンセル」を押してください")
                                  : QStringLiteral("読み欄へ移動すると、空欄の場合は読み候補を補完します。読みでEnterを押すと登録します"));
    m_helpLabel->iconView()->setDescriptor(
        {editing ? PhosphorIcon::pencilSimple : PhosphorIcon::keyReturn, PhosphorIconWeight::regular});
    m_validationLabel->setText(m_validationMessage.value_or(QString()));
    m_validationLabel->setVisible(m_validationMessage.has_value());
    m_writtenField->setBoundText(m_written);
    m_spokenField->setBoundText(m_spoken);

    m_countLabel->setText(countText());
    // Tests the whole dictionary, not the filtered rows. That separates having no words at all,
    // which shows the hint on registering, from having words that the search or filter hides.
    const bool noWords = m_dictionaries.registeredWords().isEmpty();
    m_emptyPlaceholder->setVisible(noWords);
    m_emptySearchPlaceholder->setVisible(!noWords && m_model->rowCount() == 0);
    // The search text is inserted by a single arg() call, so a "%1" typed by the user appears as
    // typed and is not replaced again.
    m_emptySearchPlaceholder->setText(QStringLiteral("「%1」に一致する結果はありません").arg(m_searchText.trimmed()));
    m_enabledCountLabel->setText(QStringLiteral("有効 ") + grouped(m_dictionaries.enabledRegisteredWordCount())
                                 + QStringLiteral("語。変更は音声認識中も発話確定後に反映されます。"));
    m_syncStatusLabel->setText(m_dictionaries.userDictionarySyncStatus().label());
    // Deletion acts on m_selectedWordID, so the button is enabled just while a word is being
    // edited.
    m_deleteButton->setEnabled(editing);
}

} // namespace voxlane
