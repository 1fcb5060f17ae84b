#pragma once

#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QVBoxLayout;

namespace voxlane {

class WordDictionaries;

// The word-dictionary tab of the settings window ("単語登録"): a way to the word manager window,
// and the Lingle cloud dictionaries: the access token, saving it and refreshing the cached
// dictionaries, and the accounts cached on this computer. Each time the tab is shown it requests
// a synchronisation and reloads the token field from the keyring.
class UserDictionarySettingsView : public QWidget
{
    Q_OBJECT

public:
    // openWordManager: opens the "user-dictionary" window.
    UserDictionarySettingsView(WordDictionaries &dictionaries, std::function<void()> openWordManager,
                               QWidget *parent = nullptr);

    QLineEdit *tokenField() const { return m_tokenField; }
    std::optional<QString> lingleMessage() const { return m_lingleMessage; }
    // The refresh outcome is shown in red when it tells of a failure.
    static bool isFailureMessage(const QString &text);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void saveAndRefresh();
    void refresh();

    WordDictionaries &m_dictionaries;
    std::function<void()> m_openWordManager;
    std::optional<QString> m_lingleMessage;

    QLineEdit *m_tokenField;
    QPushButton *m_saveButton;
    QPushButton *m_refreshButton;
    QStackedWidget *m_refreshFace;
    QLabel *m_saveMessageLabel;
    QLabel *m_refreshMessageLabel;
    QVBoxLayout *m_accountRows;
    QLabel *m_noAccountsLabel;
};

} // namespace voxlane
