#pragma once

#include <QList>
#include <QPainterPath>

namespace voxlane {

// The columns of a whole-recording waveform: one per point of width (at least one); column i
// covers samples ⌊i·n/columns⌋ up to ⌊(i+1)·n/columns⌋ (at least one sample, so a short recording
// repeats samples); its peak is clamped to 0...1 and drawn as a vertical segment of half-height
// max(0.75, peak × height × 0.43) around the middle. Pure.
QList<double> waveformColumnHalfHeights(const QList<double> &samples, double width, double height);
// The segments of those columns as one path, column i at x = i + 0.5.
QPainterPath waveformColumnPath(const QList<double> &samples, double width, double height);

} // namespace voxlane
