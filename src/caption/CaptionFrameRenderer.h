#pragma once

#include "CaptionOutputStyle.h"

#include "model/CaptionOutputSnapshot.h"

#include <QDateTime>
#include <QImage>
#include <QRectF>
#include <QSize>
#include <QSizeF>

#include <utility>

namespace voxlane {

// Drawing caption frames: the frame size of a size mode, a snapshot drawn in a style into an
// image (source text with readings above Japanese words, outlined or highlighted lines, an
// optional translation pane beside or below it), and the fitting into the 1280 × 720 camera
// frame. Text is laid out with QTextLayout and drawn with QPainter into a QImage with one pixel
// per point. Pure functions; any thread that may paint (a QGuiApplication must exist).

inline constexpr QSize captionCameraFrameSize{1280, 720};

// fixed16x9 (or an unusable window size): 1280 × 720. windowSize: 720 high, the width from the
// window's aspect ratio rounded half away from zero, clamped to 1...8192.
QSize captionRenderSize(CaptionOutputSizeMode mode, QSizeF windowSize);

// The snapshot drawn at `renderTime` (which fixes how far translations are revealed) into an
// image of `size`, premultiplied ARGB. A null image when the bitmap cannot be made.
QImage renderCaptionImage(const CaptionOutputSnapshot &snapshot, const CaptionOutputStyle &style,
                          const QDateTime &renderTime, QSize size);

// The image fitted, centred, into 1280 × 720 on the background colour; a 1280 × 720 image is
// returned as it is (shared, not copied).
QImage captionCameraFrame(const QImage &image, CaptionOutputBackgroundPreset background);

// The source pane and the translation pane of a display area, 24 points apart.
std::pair<QRectF, QRectF> splitTranslationPanes(const QRectF &area, CaptionOutputTranslationLayout layout);

// The display area inside the style's margins.
QRectF captionDisplayArea(const CaptionOutputStyle &style, QSize frame);

} // namespace voxlane
