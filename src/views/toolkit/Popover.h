#pragma once

#include <QWidget>

namespace voxlane {

// The window of a popover: a popup anchored to its control, closed by a click outside it or by
// Escape, filled with the window colour and a thin border that sets it off from what
// lies behind it in both appearances. Qt leaves popups out of the application's accessible
// children; a popover is listed there beside the windows while it is open (see
// installAccessibleApplicationRoot), as a window named after its accessible name.
class Popover : public QWidget
{
    Q_OBJECT

public:
    explicit Popover(QWidget *parent = nullptr);

    // The border's colour in the appearance now in use.
    static QColor borderColor(const QPalette &palette);

protected:
    void paintEvent(QPaintEvent *event) override;
};

// Makes the application's accessible root list the open popovers beside the windows, so that a
// screen reader walking the windows finds them. Call once, right after the application object is
// made (before an assistive technology first asks for the root); later calls do nothing.
void installAccessibleApplicationRoot();

} // namespace voxlane
