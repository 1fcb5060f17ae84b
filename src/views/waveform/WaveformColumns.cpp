/*
 * Reduces samples to one peak per point of width and renders such columns as a painter path or
 * straight into pixels. The path is built from waveformColumnHalfHeights; drawWaveformColumns
 * takes half-heights the caller already has and blends them through fillColumn. Nothing is kept
 * between calls.
 */
#include "WaveformColumns.h"

#include <algorithm>
#include <cmath>

namespace voxlane {

QList<double> waveformColumnHalfHeights(const QList<double> &samples, double width, double height)
{
    QList<double> heights;
    const qint64 n = samples.size();
    if (n == 0)
        return heights;
    // A NaN, infinite or negative width counts as 0 and yields the single minimum column; a
    // fractional width loses its partial point.
    const qint64 columns = std::max<qint64>(1, qint64(std::floor(std::isfinite(width) ? std::max(width, 0.0) : 0.0)));
    heights.reserve(columns);
    for (qint64 i = 0; i < columns; ++i) {
        // Ten samples in four columns split into [0,2), [2,5), [5,7) and [7,10). Two samples in
        // four columns read 0, 0, 1, 1, as start + 1 keeps each range from being empty.
        const qint64 start = std::min(i * n / columns, n - 1);
        const qint64 end = std::min(std::max(start + 1, (i + 1) * n / columns), n);
        double peak = samples.at(start);
        for (qint64 k = start + 1; k < end; ++k)
            peak = std::max(peak, samples.at(k));
        peak = std::isnan(peak) ? 0 : std::clamp(peak, 0.0, 1.0);
        // At height 100 a peak of 1 reaches 43 points each way; the floor of 0.75 leaves silence
        // visible as a thin line.
        heights.append(std::max(0.75, peak * height * 0.43));
    }
    return heights;
}

QPainterPath waveformColumnPath(const QList<double> &samples, double width, double height)
{
    QPainterPath path;
    const QList<double> heights = waveformColumnHalfHeights(samples, width, height);
    const double middle = height / 2;
    for (qsizetype i = 0; i < heights.size(); ++i) {
        path.moveTo(double(i) + 0.5, middle - heights.at(i));
        path.lineTo(double(i) + 0.5, middle + heights.at(i));
    }
    return path;
}

namespace {

// Colour channels already multiplied by alpha, as the image stores them, so blend needs no
// division.
struct Premultiplied {
    float a = 0, r = 0, g = 0, b = 0;
};

Premultiplied premultiplied(const QColor &color)
{
    const float a = float(color.alphaF());
    return {a, float(color.redF()) * a, float(color.greenF()) * a, float(color.blueF()) * a};
}

// Source-over of `color` at `coverage` on one premultiplied pixel.
inline void blend(QRgb &pixel, const Premultiplied &color, float coverage)
{
    const float a = color.a * coverage;
    if (a <= 0)
        return;
    const float keep = 1.0f - a;
    const auto channel = [&](int existing, float source) {
        // Opaque white at coverage 0.5 over opaque black gives 127.5, rounded to 128, per colour
        // channel, and alpha stays 255.
        return std::clamp(int(std::lround(source * coverage * 255.0f + float(existing) * keep)), 0, 255);
    };
    pixel = qRgba(channel(qRed(pixel), color.r), channel(qGreen(pixel), color.g), channel(qBlue(pixel), color.b),
                  channel(qAlpha(pixel), color.a));
}

// One column of pixels [x0, x1) from y0 to y1 (device pixels, fractional ends by coverage).
void fillColumn(QImage &image, int x0, int x1, double y0, double y1, const Premultiplied &color)
{
    const int height = image.height();
    x0 = std::max(x0, 0);
    x1 = std::min(x1, image.width());
    // The negated comparison also turns away NaN ends.
    if (x0 >= x1 || !(y1 > y0))
        return;
    const int first = std::max(0, int(std::floor(y0)));
    const int last = std::min(height - 1, int(std::ceil(y1)) - 1);
    for (int y = first; y <= last; ++y) {
        // The share of pixel row y inside the segment: from 2.25 to 4.5, rows 2, 3 and 4 get 0.75,
        // 1 and 0.5.
        const float coverage = float(std::min(y1, double(y + 1)) - std::max(y0, double(y)));
        if (coverage <= 0)
            continue;
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = x0; x < x1; ++x)
            blend(row[x], color, std::min(coverage, 1.0f));
    }
}

} // namespace

void drawWaveformColumns(QImage &image, const QList<double> &halfHeights, double middle, const QColor &halo,
                         const QColor &line)
{
    if (image.isNull() || halfHeights.isEmpty())
        return;
    // fillColumn writes rows as raw QRgb values, so the pixels must have this layout.
    Q_ASSERT(image.format() == QImage::Format_ARGB32_Premultiplied);
    const double ratio = image.devicePixelRatio() > 0 ? image.devicePixelRatio() : 1.0;
    const qsizetype n = halfHeights.size();
    const auto extent = [&](qsizetype i) {
        const double half = halfHeights.at(i);
        // A negative or non-finite half-height counts as 0: the column has no line of its own,
        // though a neighbour's halo can still cover it.
        return std::isfinite(half) ? std::max(half, 0.0) : 0.0;
    };
    // Both edges come from the same rounding, so neighbours meet without gap or overlap: at ratio
    // 1.5 the edges fall at 0, 2, 3, 5.
    const auto columnX = [&](qsizetype i) { return int(std::lround(double(i) * ratio)); };
    if (halo.alpha() > 0) {
        const Premultiplied soft = premultiplied(halo);
        for (qsizetype i = 0; i < n; ++i) {
            double half = extent(i);
            // Taking the tallest of the three extents fills each halo pixel once; stroking the
            // neighbours separately would stack the translucent colour.
            if (i > 0)
                half = std::max(half, extent(i - 1));
            if (i + 1 < n)
                half = std::max(half, extent(i + 1));
            fillColumn(image, columnX(i), columnX(i + 1), (middle - half) * ratio, (middle + half) * ratio, soft);
        }
    }
    const Premultiplied full = premultiplied(line);
    for (qsizetype i = 0; i < n; ++i) {
        const double half = extent(i);
        fillColumn(image, columnX(i), columnX(i + 1), (middle - half) * ratio, (middle + half) * ratio, full);
    }
}

} // namespace voxlane
