#pragma once

#include <QString>

namespace voxlane {

// An opaque sRGB colour with components between 0 and 1. The model has no GUI types; views turn it
// into a QColor with QColor::fromRgbF.
struct RgbColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;

    bool operator==(const RgbColor &) const = default;
};

// The colour shown for a stored colour text such as "10B981" (inputs, items, recordings):
// characters that are not letters, marks or numbers are trimmed from both ends ("#", blanks), then
// a hexadecimal number is read from the start (an optional "0x" is skipped; reading stops at the
// first other character; no digit gives 0). When exactly six user-perceived characters remain,
// the colour is RRGGBB of that number; any other length gives the fallback blue
// (0.18, 0.55, 0.95). Never fails. Pure function, any thread.
RgbColor colorFromHex(const QString &text);

} // namespace voxlane
