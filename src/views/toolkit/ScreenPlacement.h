#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QScreen;
class QWidget;

namespace voxlane {

// Where popovers, popups and separate windows go: every one of them lies within the available
// area of the screen it opens on (the screen less panels and docks), whatever the position and
// size of the window it belongs to. Main thread.

// The available area of the screen that holds most of `widget` (its window's screen when it is
// not shown yet), else of the primary screen; empty when there is no screen.
QRect availableScreenArea(const QWidget &widget);

// `wanted` moved as little as possible so that it lies within `available`; a rectangle larger
// than the area keeps its top left corner on it.
QRect keptWithin(const QRect &wanted, const QRect &available);

// A popup of `size` for the control at `anchor` (global coordinates): below it, left edges
// aligned; when that would pass the area's right edge, right edges aligned; above the control
// when there is no room below; in every case within `available`.
QPoint popupPositionBelow(const QRect &anchor, const QSize &size, const QRect &available);

// Moves `popup` (sized already) below `anchor` as popupPositionBelow places it on the anchor's
// screen, its frame included where it has one (known once it has been shown: place it again then).
void placePopupBelow(QWidget &popup, const QWidget &anchor);

// Moves the window `window` (sized already) by as little as possible so that all of it, its
// frame included once it has one, lies within the available area of its screen.
void keepWindowOnScreen(QWidget &window);

} // namespace voxlane
