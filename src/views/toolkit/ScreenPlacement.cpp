/*
 * Computes where popups and windows go in global coordinates, then moves them there. Both placing
 * functions first find the available area of a screen and then fit a rectangle into it through
 * keptWithin. An empty area means no screen is known, and the wanted position is then left
 * unclamped.
 */
#include "ScreenPlacement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace voxlane {

QRect availableScreenArea(const QWidget &widget)
{
    const QRect global(widget.mapToGlobal(QPoint(0, 0)), widget.size());
    QScreen *best = nullptr;
    qint64 bestArea = 0;
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect common = screen->geometry().intersected(global);
        // Disjoint rectangles intersect to a null one with area 0, which never beats the starting
        // value; equal overlaps keep the earlier screen.
        const qint64 area = qint64(common.width()) * common.height();
        if (area > bestArea) {
            best = screen;
            bestArea = area;
        }
    }
    if (!best)
        best = widget.screen();
    if (!best)
        best = QGuiApplication::primaryScreen();
    return best ? best->availableGeometry() : QRect();
}

QRect keptWithin(const QRect &wanted, const QRect &available)
{
    if (available.isEmpty())
        return wanted;
    QRect kept = wanted;
    if (kept.right() > available.right())
        kept.moveRight(available.right());
    if (kept.bottom() > available.bottom())
        kept.moveBottom(available.bottom());
    // Left and top come last so that they win when the rectangle is too large: 150 wide in an area
    // from 0 to 99, it first moves to left -50, then back to 0.
    if (kept.left() < available.left())
        kept.moveLeft(available.left());
    if (kept.top() < available.top())
        kept.moveTop(available.top());
    return kept;
}

QPoint popupPositionBelow(const QRect &anchor, const QSize &size, const QRect &available)
{
    QRect wanted(QPoint(anchor.left(), anchor.bottom() + 1), size);
    if (available.isEmpty())
        return wanted.topLeft();
    if (wanted.right() > available.right())
        wanted.moveRight(anchor.right());
    // Flips only if the popup fits above: with the anchor's top at 300 and a height of 200, it
    // covers rows 100 to 299.
    if (wanted.bottom() > available.bottom() && anchor.top() - size.height() >= available.top())
        wanted.moveBottom(anchor.top() - 1);
    return keptWithin(wanted, available).topLeft();
}

void placePopupBelow(QWidget &popup, const QWidget &anchor)
{
    const QRect anchorRect(anchor.mapToGlobal(QPoint(0, 0)), anchor.size());
    // A window moves by its frame (where the window system gives a popup one): the frame is what
    // must lie on the screen.
    popup.move(popupPositionBelow(anchorRect, popup.frameGeometry().size(), availableScreenArea(anchor)));
}

void keepWindowOnScreen(QWidget &window)
{
    const QRect available = availableScreenArea(window);
    const QRect frame = window.frameGeometry();
    const QRect kept = keptWithin(frame, available);
    // Shifts by the frame's offset, so the size stays untouched and a window already inside is not
    // moved.
    if (kept != frame)
        window.move(window.pos() + (kept.topLeft() - frame.topLeft()));
}

} // namespace voxlane
