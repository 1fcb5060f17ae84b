#pragma once

#include <QObject>

#include <functional>

class QAction;
class QLabel;
class QToolBar;
class QToolButton;
class QWidget;

namespace voxlane {

class MainViewModel;

// The main window's toolbar: the session badge (the logo, a divider and the open session's title)
// and the three window-wide commands "新しいセッション", "単語登録" (a popover below the button)
// and "設定". Lives on the window's QToolBar.
class MainToolbar : public QObject
{
    Q_OBJECT

public:
    MainToolbar(MainViewModel &viewModel, QToolBar &toolbar, std::function<void()> openSettings);

    QLabel *sessionTitleLabel() const { return m_title; }
    QAction *newSessionAction() const { return m_newSession; }
    QAction *wordRegistrationAction() const { return m_wordRegistration; }
    QAction *settingsAction() const { return m_settings; }
    // The word registration popover (its form comes with the word dictionaries; empty until then).
    QWidget *wordRegistrationPopover() const { return m_popover; }
    void setWordRegistrationContent(QWidget *content);
    bool isWordRegistrationPresented() const;
    void closeWordRegistration();
    // Runs each time the popover's content is shown (focus and a dictionary sync).
    std::function<void()> wordRegistrationDidAppear;

private:
    void refreshTitle();
    void toggleWordRegistration();

    MainViewModel &m_viewModel;
    QToolBar &m_toolbar;
    QLabel *m_title;
    QAction *m_newSession;
    QAction *m_wordRegistration;
    QAction *m_settings;
    QWidget *m_popover;
};

} // namespace voxlane
