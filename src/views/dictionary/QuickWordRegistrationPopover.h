#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace voxlane {

class DictionaryEntryTextField;
class WordDictionaries;
class PhosphorIconLabel;

// The quick word registration form of the main window's "単語登録" popover: one word (a written
// form and its kana reading) is added without opening the word manager. It shows how far the words
// have reached recognition, the count against the limit of 1000, the four most recent words and a
// way to the word manager. The host (the toolbar's popover) gives it its padding and width and
// calls didAppear() each time it shows it. The entries and the last error survive closing and
// reopening until a registration succeeds, so the host keeps one instance. Main thread.
class QuickWordRegistrationPopover : public QWidget
{
    Q_OBJECT

public:
    explicit QuickWordRegistrationPopover(WordDictionaries &dictionaries, QWidget *parent = nullptr);

    // The content has been shown: the focus goes to the written form, the dictionary syncs.
    void didAppear();

    QString quickWordWritten() const { return m_written; }
    QString quickWordSpoken() const { return m_spoken; }
    std::optional<QString> quickWordValidationMessage() const { return m_validationMessage; }
    DictionaryEntryTextField *writtenField() const { return m_writtenField; }
    DictionaryEntryTextField *spokenField() const { return m_spokenField; }
    QPushButton *registerButton() const { return m_registerButton; }
    // The texts of the recent-words rows, "written\treading".
    QStringList recentWordTexts() const;

signals:
    // "単語一覧を管理…": first the host closes its popover, then, on the next turn of the event
    // loop, it opens the "user-dictionary" window.
    void closeRequested();
    void openWordManagerRequested();

private:
    void registerWord();
    void manage();
    void refresh();

    WordDictionaries &m_dictionaries;
    QString m_written;
    QString m_spoken;
    std::optional<QString> m_validationMessage;
    int m_writtenFocusRequest = 0;
    int m_spokenFocusRequest = 0;

    PhosphorIconLabel *m_stateLabel;
    DictionaryEntryTextField *m_writtenField;
    DictionaryEntryTextField *m_spokenField;
    QLabel *m_validationLabel;
    QLabel *m_countLabel;
    QPushButton *m_registerButton;
    QWidget *m_limitRow;
    QWidget *m_recentSection;
    QVBoxLayout *m_recentRows;
};

} // namespace voxlane
