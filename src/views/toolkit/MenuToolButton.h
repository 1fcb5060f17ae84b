#pragma once

#include <QToolButton>

namespace voxlane {

// A tool button that opens its menu and is wide enough that the arrow its style draws for the menu
// (in its lower right corner) stays clear of its text, at every text size.
class MenuToolButton : public QToolButton
{
    Q_OBJECT
public:
    explicit MenuToolButton(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
};

} // namespace voxlane
