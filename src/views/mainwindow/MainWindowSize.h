#pragma once

#include <QSize>
#include <QSizeF>

#include <optional>

class QSettings;

namespace voxlane {

// The main window's content size across runs, kept in the settings under
// "voxlane.mainWindow.contentWidth" and "voxlane.mainWindow.contentHeight" (numbers).

inline constexpr QSize mainWindowMinimumSize{980, 680};
inline constexpr QSize mainWindowDefaultSize{1180, 780};

// The saved size: both keys present, both numbers finite and above 0; none otherwise.
std::optional<QSizeF> savedMainWindowContentSize(const QSettings &settings);
// Writes the size when both sides are finite and above 0; otherwise writes nothing.
void saveMainWindowContentSize(QSettings &settings, double width, double height);
// The size the main window opens at: the saved size (or 1180 × 780 when none), each side raised
// to the minimum 980 × 680.
QSize initialMainWindowSize(const QSettings &settings);

} // namespace voxlane
