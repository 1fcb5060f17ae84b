#pragma once

#include <QColor>
#include <QImage>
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

// Draws columns straight into the pixels of `image` (premultiplied ARGB; its device pixel ratio
// scales the points): column i, half-height halfHeights[i] points around `middle`, fills the pixels
// of point column i in `line`, over a soft stroke in `halo` three points wide (the column and its
// two neighbours: the union of the neighbouring columns' extents). The vertical ends are
// antialiased by coverage; colours blend over what is there. A transparent `halo` draws none.
//
// What a painter does with two strokes of one path of thousands of segments, at a small fraction
// of the cost: rasterising wide antialiased strokes dominates a repaint of a long recording. Pure.
void drawWaveformColumns(QImage &image, const QList<double> &halfHeights, double middle, const QColor &halo,
                         const QColor &line);

} // namespace voxlane
