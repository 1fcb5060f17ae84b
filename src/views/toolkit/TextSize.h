#pragma once

#include <QFont>
#include <QWidget>

#include <algorithm>

namespace voxlane {

// Text sizes follow the desktop's font. A size is given in the design's pixels, as drawn at the
// desktop's usual 96 dots per inch, and kept as a point size: a desktop set to larger text (a
// higher font DPI) draws it larger in the same proportion as every text of Qt's own, where a
// pixel size would stay small beside them.

// `font` at `designPixels` of the design (at least one).
inline QFont withDesignTextSize(QFont font, double designPixels)
{
    font.setPointSizeF(std::max(1.0, designPixels) * 72.0 / 96.0);
    return font;
}

// The size of `font` in the design's pixels, whatever the desktop's font DPI.
inline double designTextSize(const QFont &font)
{
    return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 96.0 / 72.0;
}

// How much larger than the design the desktop draws text in `widget` (1.5 at a font DPI of 144
// on a screen that is not scaled; 1 where the whole screen is scaled instead): a size in pixels
// made for text (a control's width for its longest item, a line's height) grows by as much.
inline double desktopTextScale(const QWidget &widget)
{
    return std::max(1.0, widget.logicalDpiY() / 96.0);
}

} // namespace voxlane
