/*
 * Turns stored levels into vertical peak lines for a window of time. setLevels builds the pyramid
 * of maxima and drops what was cached for earlier levels. From then on draw strokes the segments
 * of columnLines, which takes its heights from peaks(); that copies columns from the cached window
 * of the same zoom and computes the others through peak and sampleRangeMax. Before levels are set,
 * there is nothing to draw.
 */
#include "WaveformLevelRenderer.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

namespace voxlane {

void WaveformLevelRenderer::setLevels(const QList<double> &levels, double durationMilliseconds)
{
    // Cleared before the empty check, so an empty list also removes the old recording's pyramid
    // and cached peaks.
    m_pyramid.clear();
    m_windows.clear();
    m_computedColumns = 0;
    m_duration = std::isfinite(durationMilliseconds) ? std::max(durationMilliseconds, 0.0) : 0.0;
    if (levels.isEmpty())
        return;
    std::vector<float> base(levels.size());
    for (qsizetype i = 0; i < levels.size(); ++i) {
        const double v = levels[i];
        base[i] = v > 0 ? float(std::min(v, 1.0)) : 0.0f; // NaN reads as silence
    }
    m_pyramid.push_back(std::move(base));
    while (m_pyramid.back().size() > 1) {
        // This reference points into m_pyramid, and the push_back below may move its elements, so
        // the new level is completed first and the reference taken afresh each round.
        const std::vector<float> &below = m_pyramid.back();
        std::vector<float> level((below.size() + 1) / 2);
        for (size_t i = 0; i < level.size(); ++i) {
            const size_t a = 2 * i;
            // An odd last element goes up alone, so five levels shrink to 3, 2 and 1.
            level[i] = a + 1 < below.size() ? std::max(below[a], below[a + 1]) : below[a];
        }
        m_pyramid.push_back(std::move(level));
    }
}

float WaveformLevelRenderer::sampleRangeMax(std::int64_t first, std::int64_t end) const
{
    // Bottom-up over the pyramid: element i of level k covers levels [i·2^k, (i+1)·2^k).
    float result = 0;
    for (size_t k = 0; first < end && k < m_pyramid.size(); ++k) {
        const std::vector<float> &level = m_pyramid[k];
        // An odd first, or the element before an odd end, has its pair partner outside the range,
        // so it is read here and the rest moves up a level. For [3, 8) this reads sample 3, then
        // element 1 of level 2, which covers samples 4 to 7.
        if (first & 1)
            result = std::max(result, level[size_t(first++)]);
        if (end & 1)
            result = std::max(result, level[size_t(--end)]);
        first >>= 1;
        end >>= 1;
    }
    return result;
}

float WaveformLevelRenderer::peak(double startMilliseconds, double endMilliseconds) const
{
    const qsizetype n = levelCount();
    // Written as a negation so that NaN bounds return 0 as well.
    if (n == 0 || m_duration <= 0 || !(endMilliseconds > startMilliseconds))
        return 0;
    if (endMilliseconds <= 0 || startMilliseconds >= m_duration)
        return 0;
    const double perSample = m_duration / double(n);
    // Bounds round outwards to whole samples: with 10 samples over 1000 ms, [150, 310) reads
    // samples 1 to 3. The clamps leave at least one sample, however narrow the range.
    const std::int64_t first = std::clamp<std::int64_t>(std::int64_t(std::floor(std::max(startMilliseconds, 0.0) / perSample)), 0, n - 1);
    std::int64_t end = std::int64_t(std::ceil(std::min(endMilliseconds, m_duration) / perSample));
    end = std::clamp<std::int64_t>(end, first + 1, n);
    return sampleRangeMax(first, end);
}

float WaveformLevelRenderer::columnPeak(std::int64_t column, double millisecondsPerColumn) const
{
    return peak(double(column) * millisecondsPerColumn, double(column + 1) * millisecondsPerColumn);
}

// The returned reference points into m_windows and holds only until the next call of this method
// or of setLevels.
const std::vector<float> &WaveformLevelRenderer::peaks(double millisecondsPerColumn, std::int64_t firstColumn,
                                                       std::int64_t count)
{
    auto found = std::find_if(m_windows.begin(), m_windows.end(), [&](const ZoomWindow &window) {
        // Exact equality is enough because the same span and whole width give the same quotient; a
        // slightly different zoom gets its own entry.
        return window.millisecondsPerColumn == millisecondsPerColumn;
    });
    ZoomWindow previous;
    if (found != m_windows.end()) {
        // Taken out here and appended again below, which keeps the list in order of use and makes
        // the front entry the one to evict.
        previous = std::move(*found);
        m_windows.erase(found);
    }
    ZoomWindow next;
    next.millisecondsPerColumn = millisecondsPerColumn;
    next.firstColumn = firstColumn;
    next.peaks.resize(size_t(std::max<std::int64_t>(count, 0)));
    const std::int64_t previousEnd = previous.firstColumn + std::int64_t(previous.peaks.size());
    for (std::int64_t i = 0; i < count; ++i) {
        const std::int64_t column = firstColumn + i;
        // With columns 100 to 899 cached, a request for 150 to 949 copies 750 peaks and computes
        // 50.
        if (!previous.peaks.empty() && column >= previous.firstColumn && column < previousEnd) {
            next.peaks[size_t(i)] = previous.peaks[size_t(column - previous.firstColumn)];
        } else {
            next.peaks[size_t(i)] = columnPeak(column, millisecondsPerColumn);
            ++m_computedColumns;
        }
    }
    m_windows.push_back(std::move(next));
    if (m_windows.size() > size_t(cachedZoomLevels))
        m_windows.erase(m_windows.begin());
    return m_windows.back().peaks;
}

QList<QLineF> WaveformLevelRenderer::columnLines(double startMilliseconds, double spanMilliseconds, const QSizeF &size)
{
    QList<QLineF> lines;
    const double w = size.width();
    const double h = size.height();
    if (levelCount() == 0 || m_duration <= 0 || !(w >= 1) || !std::isfinite(startMilliseconds)
        || !std::isfinite(spanMilliseconds) || spanMilliseconds <= 0)
        return lines;
    // Flooring the width keeps the grid, and so the cache entry, the same for widths that differ
    // only in their fraction.
    const double perColumn = spanMilliseconds / std::floor(w);
    // The grid columns that overlap both the window and the recording.
    const double visibleStart = std::max(startMilliseconds, 0.0);
    const double visibleEnd = std::min(startMilliseconds + spanMilliseconds, m_duration);
    if (visibleEnd <= visibleStart)
        return lines;
    const std::int64_t first = std::int64_t(std::floor(visibleStart / perColumn));
    // Rounded up, and the start down, so columns only partly inside the window are included.
    const std::int64_t end = std::int64_t(std::ceil(visibleEnd / perColumn));
    const std::vector<float> &columnPeaks = peaks(perColumn, first, end - first);
    const double middle = h / 2;
    lines.reserve(end - first);
    for (std::int64_t i = 0; i < end - first; ++i) {
        // Columns are fixed in time, so the window's start shifts them by a fraction: at 10 ms per
        // column and a start of 1003 ms, column 100 is centred at x = 0.2. Scrolling thus moves
        // the same peaks instead of regrouping the samples.
        const double x = (double(first + i) + 0.5) - startMilliseconds / perColumn;
        const double half = std::max(double(columnPeaks[size_t(i)]) * h * 0.43, 0.75);
        lines.append(QLineF(x, middle - half, x, middle + half));
    }
    return lines;
}

void WaveformLevelRenderer::draw(QPainter &painter, const QSizeF &size, double startMilliseconds,
                                 double spanMilliseconds, const QColor &color, double haloOpacity, double lineOpacity)
{
    const QList<QLineF> lines = columnLines(startMilliseconds, spanMilliseconds, size);
    if (lines.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor halo = color;
    halo.setAlphaF(haloOpacity);
    QPen haloPen(halo, 3);
    // QPen's default square cap would lengthen every segment by half the pen's width at each end.
    haloPen.setCapStyle(Qt::FlatCap);
    painter.setPen(haloPen);
    painter.drawLines(lines);
    QColor line = color;
    line.setAlphaF(lineOpacity);
    QPen linePen(line, 1.2);
    linePen.setCapStyle(Qt::FlatCap);
    painter.setPen(linePen);
    painter.drawLines(lines);
    painter.restore();
}

} // namespace voxlane
