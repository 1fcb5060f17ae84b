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
    const qint64 columns = std::max<qint64>(1, qint64(std::floor(std::isfinite(width) ? std::max(width, 0.0) : 0.0)));
    heights.reserve(columns);
    for (qint64 i = 0; i < columns; ++i) {
        const qint64 start = std::min(i * n / columns, n - 1);
        const qint64 end = std::min(std::max(start + 1, (i + 1) * n / columns), n);
        double peak = samples.at(start);
        for (qint64 k = start + 1; k < end; ++k)
            peak = std::max(peak, samples.at(k));
        peak = std::isnan(peak) ? 0 : std::clamp(peak, 0.0, 1.0);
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

} // namespace voxlane
