#pragma once

#include <QScrollArea>

namespace voxlane {

// A scroll view that pages up and down through a column (a form that may be taller than its
// window) and never sideways: the column takes the area's width, and the area is never narrower
// than the column's minimum, so nothing is cut at the sides. No frame; the scroll bar shows when
// the column is taller than the area.
class VerticalScrollArea : public QScrollArea
{
    Q_OBJECT

public:
    explicit VerticalScrollArea(QWidget *parent = nullptr);

    QSize minimumSizeHint() const override;
};

} // namespace voxlane
