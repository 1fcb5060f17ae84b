/*
 * Keeps the main window's content size in QSettings between runs and works out the size to open
 * at. Reading treats the two keys as one value: an absent or unusable side discards the other too,
 * so a saved side is not mixed with a default one.
 */
#include "MainWindowSize.h"

#include <QSettings>

#include <cmath>

namespace voxlane {
namespace {

const QString kWidthKey = QStringLiteral("voxlane.mainWindow.contentWidth");
const QString kHeightKey = QStringLiteral("voxlane.mainWindow.contentHeight");

std::optional<double> positiveNumber(const QSettings &settings, const QString &key)
{
    if (!settings.contains(key))
        return std::nullopt;
    bool ok = false;
    const double value = settings.value(key).toDouble(&ok);
    // A conversion can succeed and still give infinity or NaN, so ok alone does not prove a usable
    // number.
    if (!ok || !std::isfinite(value) || value <= 0)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<QSizeF> savedMainWindowContentSize(const QSettings &settings)
{
    const std::optional<double> width = positiveNumber(settings, kWidthKey);
    const std::optional<double> height = positiveNumber(settings, kHeightKey);
    if (!width || !height)
        return std::nullopt;
    return QSizeF(*width, *height);
}

void saveMainWindowContentSize(QSettings &settings, double width, double height)
{
    if (!std::isfinite(width) || !std::isfinite(height) || width <= 0 || height <= 0)
        return;
    settings.setValue(kWidthKey, width);
    settings.setValue(kHeightKey, height);
}

QSize initialMainWindowSize(const QSettings &settings)
{
    const std::optional<QSizeF> saved = savedMainWindowContentSize(settings);
    const QSize base = saved ? QSize(qRound(saved->width()), qRound(saved->height())) : mainWindowDefaultSize;
    // Each side is raised on its own: a saved 900 × 800 opens at 980 × 800.
    return base.expandedTo(mainWindowMinimumSize);
}

} // namespace voxlane
