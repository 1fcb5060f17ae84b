#pragma once

#include <QObject>

namespace voxlane {

// Shift+F10 opens the context menu of the focused control, as the Menu key does: the key press
// becomes the same keyboard context-menu event, at the control's text cursor or current item
// (its centre when it has none). Installed on the application once. Main thread.
class KeyboardContextMenu : public QObject
{
    Q_OBJECT

public:
    explicit KeyboardContextMenu(QObject *parent = nullptr);

    // Installs one filter on the application (later calls do nothing).
    static void install();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace voxlane
