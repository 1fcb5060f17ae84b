#pragma once

#include <QColor>
#include <QLineF>
#include <QList>
#include <QSizeF>

#include <cstdint>
#include <vector>

class QPainter;

namespace voxlane {

// Draws a recording's stored levels (the waveform files' bytes as levels 0...1, spread evenly over
// the recording's duration) as one vertical column per point of width over a window of time.
//
// Only the visible columns are computed. A column's peak is the highest level of the samples it
// covers, read from a pyramid of maxima (built once per set of levels, twice the samples' size in
// all), so a column costs O(log n) whatever the zoom. Columns lie on a fixed grid of each zoom
// level (column g covers [g·m, (g+1)·m) for m milliseconds per column); the last window of each of
// the few most recent zoom levels is kept, so a repaint at the same place, or scrolled by part of
// a view, recomputes only the columns that came into view.
//
// Not synchronised: one thread (the main thread for a view, any one thread for a bench).
class WaveformLevelRenderer
{
public:
    static constexpr int cachedZoomLevels = 4;

    // The levels of a recording of `durationMilliseconds` (each level stands for an equal slice).
    void setLevels(const QList<double> &levels, double durationMilliseconds);
    qsizetype levelCount() const { return m_pyramid.empty() ? 0 : qsizetype(m_pyramid.front().size()); }
    double durationMilliseconds() const { return m_duration; }

    // The highest level among the samples that touch [startMilliseconds, endMilliseconds), 0 when
    // the range lies outside the recording.
    float peak(double startMilliseconds, double endMilliseconds) const;

    // The columns of the window [startMilliseconds, startMilliseconds + spanMilliseconds) drawn
    // `size.width()` points wide: one segment per grid column that overlaps the recording, at its
    // centre, half-height max(peak × h × 0.43, 0.75) around the middle.
    QList<QLineF> columnLines(double startMilliseconds, double spanMilliseconds, const QSizeF &size);
    // The columns in `color`: a soft 3-point stroke (haloOpacity) under a 1.2-point one (lineOpacity).
    void draw(QPainter &painter, const QSizeF &size, double startMilliseconds, double spanMilliseconds,
              const QColor &color, double haloOpacity = 0.18, double lineOpacity = 0.95);

    // How many column peaks were computed (not taken from the cache) since the levels were set.
    std::int64_t computedColumnCount() const { return m_computedColumns; }

private:
    struct ZoomWindow {
        double millisecondsPerColumn = 0;
        std::int64_t firstColumn = 0;
        std::vector<float> peaks;
    };
    float sampleRangeMax(std::int64_t first, std::int64_t end) const;
    float columnPeak(std::int64_t column, double millisecondsPerColumn) const;
    const std::vector<float> &peaks(double millisecondsPerColumn, std::int64_t firstColumn, std::int64_t count);

    std::vector<std::vector<float>> m_pyramid; // [0]: the levels; [k]: maxima of 2^k levels
    double m_duration = 0;
    std::vector<ZoomWindow> m_windows; // most recently used last
    std::int64_t m_computedColumns = 0;
};

} // namespace voxlane
