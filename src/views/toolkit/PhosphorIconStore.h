#pragma once

#include "PhosphorIcon.h"

#include <QColor>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QSize>
#include <QString>
#include <QStringList>

#include <memory>
#include <unordered_map>
#include <optional>

class QPainter;
class QRectF;
class QSvgRenderer;

namespace voxlane {

// One icon as the store hands it out: a drawing in a 16 × 16 point box that has no colour of its
// own; it is drawn in the colour it is given (the text colour of the place it is shown in). The
// store's copy is shared and never changes; a caller wanting another size draws at that size.
class PhosphorIconImage
{
public:
    PhosphorIconImage() = default;
    static PhosphorIconImage fromSvg(const QByteArray &svg); // an invalid image when it does not decode
    static PhosphorIconImage placeholder();

    bool isValid() const { return m_renderer != nullptr || m_isPlaceholder; }
    bool isPlaceholder() const { return m_isPlaceholder; }
    // Always 16 × 16 points, whatever the file's own size.
    static QSize size() { return {16, 16}; }

    // Draws the icon fitted into `rect` (aspect ratio kept, centred) in `color`.
    void paint(QPainter &painter, const QRectF &rect, const QColor &color) const;
    // The icon at `pointSize` (square) in `color`, for a screen of the given pixel ratio.
    QPixmap pixmap(int pointSize, const QColor &color, qreal devicePixelRatio = 1.0) const;

private:
    std::shared_ptr<QSvgRenderer> m_renderer;
    QIcon m_themeIcon; // the placeholder's desktop icon, when the desktop theme has one
    bool m_isPlaceholder = false;
};

// The process-wide store of icon images. An icon file is looked up in the program's resources as
// PhosphorIcons/<weight>/<icon>-<weight>.svg (then below "phosphor/"), decoded once and kept for the
// rest of the run. A missing weight falls back to another weight, with one log line; an icon
// without any file becomes a placeholder. Main thread only.
class PhosphorIconStore
{
public:
    // The store over the program's resources.
    static PhosphorIconStore &shared();
    // A store over the folder `resourceRoot` (":" for the program's resources).
    explicit PhosphorIconStore(QString resourceRoot = QStringLiteral(":"));

    // Never fails: the requested weight, another weight, or the placeholder.
    const PhosphorIconImage &image(PhosphorIcon icon, PhosphorIconWeight weight);
    const PhosphorIconImage &image(PhosphorIconDescriptor descriptor)
    {
        return image(descriptor.icon, descriptor.weight);
    }
    // The image of exactly that weight from its file, or none.
    std::optional<PhosphorIconImage> bundleImage(PhosphorIcon icon, PhosphorIconWeight weight) const;
    qsizetype cachedCount() const { return qsizetype(m_cache.size()); }

    // An icon for menus, tabs and buttons. Without a colour it is drawn in the text colour of the
    // application's palette at the time it is drawn (so it follows the appearance), disabled and
    // selected states included.
    QIcon icon(PhosphorIcon icon, PhosphorIconWeight weight, std::optional<QColor> color = std::nullopt);

private:
    QString m_resourceRoot;
    std::unordered_map<QString, PhosphorIconImage> m_cache; // node-based: handed-out references stay valid
};

} // namespace voxlane
