#pragma once

#include <QObject>

class QWidget;

namespace voxlane {

// Keeps the minimum height of a window whose layout wraps text at the height that layout needs at
// the window's present width: a window manager knows nothing of text that wraps, and without this
// the window could be made lower than its wrapped lines, which then overlap or are cut. Follows
// changes of the layout (texts, fonts) and of the width. Acts only while the widget is a window.
class WindowHeightForWidth : public QObject
{
    Q_OBJECT

public:
    // Watches `widget`; owned by it.
    static void install(QWidget *widget);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit WindowHeightForWidth(QWidget *widget);
    void apply(QWidget *widget);
};

} // namespace voxlane
