#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace voxlane {

class DictionaryEntryTextField;
class MainViewModel;
class PhosphorIconLabel;

// The quick word registration of the main window: a popup under its button where one word (a
// written form and its kana reading) is added without opening the word manager. It shows how far
// the words have reached recognition, the count against the limit of 1000, the four most recent
// words and a way to the word manager. The entries and the last error survive closing and
// reopening until a registration succeeds, so the host keeps one instance. Main thread.
class QuickWordRegistrationPopover : public QWidget
{
    Q_OBJECT

public:
    explicit QuickWordRegistrationPopover(MainViewModel &viewModel, QWidget *parent = nullptr);

    // Shows the popup under the anchor (its button). A written form given (for example the
    // words selected in a transcript) replaces the written entry; the reading field then proposes
    // its reading when it takes the focus.
    void popUp(QWidget *anchor, const std::optional<QString> &written = std::nullopt);

    QString quickWordWritten() const { return m_written; }
    QString quickWordSpoken() const { return m_spoken; }
    std::optional<QString> quickWordValidationMessage() const { return m_validationMessage; }
    DictionaryEntryTextField *writtenField() const { return m_writtenField; }
    DictionaryEntryTextField *spokenField() const { return m_spokenField; }
    QPushButton *registerButton() const { return m_registerButton; }
    // The texts of the recent-words rows, "written\treading".
    QStringList recentWordTexts() const;

signals:
    // "単語一覧を管理…": the popup has closed; the host opens the "user-dictionary" window on
    // the next turn of the event loop.
    void openWordManagerRequested();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void registerWord();
    void manage();
    void refresh();

    MainViewModel &m_viewModel;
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
