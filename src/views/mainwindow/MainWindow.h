#pragma once

#include <QMainWindow>

class QStackedWidget;
class QToolBar;

namespace voxlane {

// The main window "main" ("Voxlane"): the menus, the toolbar area (shown once it holds controls)
// and the slot that holds the window's content. It never drops below 980 × 680 unless a scaled screen is smaller (the content
// scrolls there). Closing it only hides it: the program and any running recognition go on.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget *parent = nullptr);

    QToolBar *toolbar() const { return m_toolbar; }
    // Puts the window's content in place (the window takes it over); none leaves the slot empty.
    void setContent(QWidget *content);
    QWidget *content() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool event(QEvent *event) override;

private:
    QToolBar *m_toolbar;
    QStackedWidget *m_contentSlot;
};

} // namespace voxlane
