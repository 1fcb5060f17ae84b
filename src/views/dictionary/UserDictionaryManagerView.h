#pragma once

#include "dictionary/UserDictionaryWord.h"

#include <QUuid>
#include <QWidget>

#include <optional>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace voxlane {

class DictionaryEntryTextField;
class WordDictionaries;
class PhosphorIconLabel;
class UserDictionaryWordListModel;

// The word manager, the content of the "user-dictionary" window: a form that adds a new word or
// edits the selected one, a search field and filter over the list of up to 1000 words with a
// checkbox per word, and a footer with the counts, the synchronisation state and the delete
// button. Every change goes through the view model's word operations; their refusals appear under
// the form, and the entries stay as typed.
class UserDictionaryManagerView : public QWidget
{
    Q_OBJECT

public:
    enum class WordFilter { all, enabled, disabled };
    // "すべて", "有効", "無効": the texts of the filter control.
    static QString rawValue(WordFilter filter);
    static std::optional<WordFilter> wordFilterFromRawValue(const QString &text);
    // Case-, accent- and width-insensitive form of a text for the search.
    static QString foldedForSearch(const QString &text);
    // The words shown for a search text and filter, in the given order.
    static QList<UserDictionaryWord> filteredWords(const QList<UserDictionaryWord> &words, const QString &searchText,
                                                   WordFilter filter);

    explicit UserDictionaryManagerView(WordDictionaries &dictionaries, QWidget *parent = nullptr);
    ~UserDictionaryManagerView() override;

    // The view state, for the window's checks.
    QString written() const { return m_written; }
    QString spoken() const { return m_spoken; }
    std::optional<QUuid> selectedWordID() const { return m_selectedWordID; }
    std::optional<QString> validationMessage() const { return m_validationMessage; }
    void setSearchText(const QString &text);
    void setWordFilter(WordFilter filter);
    void selectWord(const std::optional<QUuid> &id);

    DictionaryEntryTextField *writtenField() const { return m_writtenField; }
    DictionaryEntryTextField *spokenField() const { return m_spokenField; }
    QTableView *wordList() const { return m_list; }
    QString countText() const;

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void writtenSubmitted();
    void spokenSubmitted();
    void registerWord();
    void updateWord();
    void deleteWord();
    void toggleEnabled(const QUuid &id, bool isEnabled);
    void resetForm();
    void setSelectedWordID(const std::optional<QUuid> &id);
    void setValidationMessage(const std::optional<QString> &message);
    void refreshList();
    void refresh();

    WordDictionaries &m_dictionaries;
    QString m_written;
    QString m_spoken;
    std::optional<QUuid> m_selectedWordID;
    std::optional<QString> m_validationMessage;
    QString m_searchText;
    WordFilter m_wordFilter = WordFilter::all;
    int m_writtenFocusRequest = 0;
    int m_spokenFocusRequest = 0;
    bool m_isSyncingSelection = false;
    int m_checkboxPressRow = -1; // the row whose checkbox the pointer went down on

    QGroupBox *m_entryGroup;
    DictionaryEntryTextField *m_writtenField;
    DictionaryEntryTextField *m_spokenField;
    QPushButton *m_registerButton;
    QPushButton *m_cancelButton;
    QPushButton *m_updateButton;
    PhosphorIconLabel *m_helpLabel;
    QLabel *m_validationLabel;
    QLineEdit *m_searchField;
    QButtonGroup *m_filterButtons;
    QLabel *m_countLabel;
    UserDictionaryWordListModel *m_model;
    QTableView *m_list;
    QWidget *m_emptyPlaceholder;
    QLabel *m_emptySearchPlaceholder;
    QLabel *m_enabledCountLabel;
    QLabel *m_syncStatusLabel;
    QPushButton *m_deleteButton;
};

} // namespace voxlane
