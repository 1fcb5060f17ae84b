/*
 * Keeps a window's minimum height in step with what its layout needs at the current width: an
 * event filter works it out again on layout requests, resizes and shows, and lets the event go on.
 */
#include "WindowHeightForWidth.h"

#include <QEvent>
#include <QLayout>
#include <QWidget>

#include <algorithm>

namespace voxlane {

WindowHeightForWidth::WindowHeightForWidth(QWidget *widget) : QObject(widget) {}

void WindowHeightForWidth::install(QWidget *widget)
{
    widget->installEventFilter(new WindowHeightForWidth(widget));
}

bool WindowHeightForWidth::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::LayoutRequest:
    case QEvent::Resize:
    case QEvent::Show:
        apply(static_cast<QWidget *>(watched));
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void WindowHeightForWidth::apply(QWidget *widget)
{
    QLayout *layout = widget->layout();
    if (!widget->isWindow() || !layout || !layout->hasHeightForWidth())
        return;
    // Brings pending layout changes in first, so the heights asked for below aren't those of the
    // old texts.
    layout->activate();
    const int width = std::max(widget->width(), widget->minimumWidth());
    const int height = std::max(layout->totalMinimumSize().height(), layout->totalHeightForWidth(width));
    if (height != widget->minimumHeight())
        widget->setMinimumHeight(std::min(height, widget->maximumHeight()));
}

} // namespace voxlane
