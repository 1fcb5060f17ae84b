#include "VerticalScrollArea.h"

#include <QScrollBar>
#include <QStyle>

#include <algorithm>

namespace voxlane {

VerticalScrollArea::VerticalScrollArea(QWidget *parent) : QScrollArea(parent)
{
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Read by the layout checks of the tests: this area scrolls up and down on purpose.
    setProperty("scrollsVertically", true);
}

QSize VerticalScrollArea::minimumSizeHint() const
{
    QSize hint = QScrollArea::minimumSizeHint();
    if (const QWidget *column = widget()) {
        const int bar = verticalScrollBar()->sizeHint().width();
        const int frame = 2 * frameWidth();
        hint.setWidth(std::max(hint.width(), column->minimumSizeHint().width() + bar + frame));
    }
    return hint;
}

} // namespace voxlane
