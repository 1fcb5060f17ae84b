/*
 * Loads SVG icons from the resource root, caches them by icon and requested weight, and renders
 * them as pixmaps of a single colour. A QIcon made by the store holds no pixels, only an engine
 * that knows its descriptor and colour. Each draw goes from the engine through the store's cache
 * to PhosphorIconImage, which renders the drawing again at the size and pixel ratio asked for. A
 * lookup that finds no usable file ends in a cached placeholder, so the engine has an image to
 * draw in every case.
 */
#include "PhosphorIconStore.h"

#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QSvgRenderer>
#include <QtDebug>

#include <array>

namespace voxlane {
namespace {

// Both folders are tried for one weight before the next weight, so the requested weight in the
// second folder wins over another weight in the first.
const std::array<const char *, 2> kIconFolders = {"PhosphorIcons", "phosphor"};

// Draws an icon in the colour of its state: the fixed colour when one was given, otherwise the
// application palette's text colour (disabled and selected states from the same palette).
class PhosphorIconEngine : public QIconEngine
{
public:
    PhosphorIconEngine(PhosphorIconStore &store, PhosphorIconDescriptor descriptor, std::optional<QColor> color)
        : m_store(store), m_descriptor(descriptor), m_color(color)
    {
    }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        m_store.image(m_descriptor).paint(*painter, rect, colorFor(mode, state));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return scaledPixmap(size, mode, state, 1.0);
    }

    // The size is taken in points and multiplied by the scale only in PhosphorIconImage::pixmap:
    // 24 × 16 at scale 2 becomes a 16-point square of 32 pixels.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        const int side = qMin(size.width(), size.height());
        return m_store.image(m_descriptor).pixmap(side, colorFor(mode, state), scale);
    }

    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override
    {
        const int side = qMin(size.width(), size.height());
        return {side, side};
    }

    QIconEngine *clone() const override { return new PhosphorIconEngine(m_store, m_descriptor, m_color); }
    QString key() const override { return QStringLiteral("voxlane-phosphor"); }

private:
    QColor colorFor(QIcon::Mode mode, QIcon::State) const
    {
        // Read at each draw rather than stored, so existing icons follow a palette change.
        const QPalette palette = QGuiApplication::palette();
        if (m_color) {
            // A disabled icon gives up its fixed colour for the palette's disabled text; a
            // selected one keeps it.
            if (mode == QIcon::Disabled)
                return palette.color(QPalette::Disabled, QPalette::WindowText);
            return *m_color;
        }
        switch (mode) {
        case QIcon::Disabled:
            return palette.color(QPalette::Disabled, QPalette::WindowText);
        case QIcon::Selected:
            return palette.color(QPalette::Active, QPalette::HighlightedText);
        default:
            return palette.color(QPalette::Active, QPalette::WindowText);
        }
    }

    // Held by reference, also in clones: the store must outlive each QIcon it made.
    PhosphorIconStore &m_store;
    PhosphorIconDescriptor m_descriptor;
    std::optional<QColor> m_color;
};

} // namespace

PhosphorIconImage PhosphorIconImage::fromSvg(const QByteArray &svg)
{
    PhosphorIconImage image;
    auto renderer = std::make_shared<QSvgRenderer>(svg);
    // The default size must not be empty because pixmap() scales from it when the drawing has no
    // view box.
    if (renderer->isValid() && !renderer->defaultSize().isEmpty())
        image.m_renderer = std::move(renderer);
    return image;
}

PhosphorIconImage PhosphorIconImage::placeholder()
{
    PhosphorIconImage image;
    image.m_isPlaceholder = true;
    // Without such a theme icon this stays null; the placeholder still counts as valid but draws
    // nothing.
    image.m_themeIcon = QIcon::fromTheme(QStringLiteral("image-missing"));
    return image;
}

void PhosphorIconImage::paint(QPainter &painter, const QRectF &rect, const QColor &color) const
{
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    // Whole points only, with the remainder split on both sides: a rect of 20.5 × 16.8 gives side
    // 16, offset by 2.25 and 0.4.
    const int side = qFloor(qMin(rect.width(), rect.height()));
    if (side <= 0)
        return;
    const QPixmap drawn = pixmap(side, color, ratio);
    const QPointF topLeft(rect.x() + (rect.width() - side) / 2.0, rect.y() + (rect.height() - side) / 2.0);
    // The source rectangle is in the pixmap's own pixels, the target in points: at ratio 2, 32 ×
    // 32 pixels fill 16 × 16 points.
    painter.drawPixmap(QRectF(topLeft, QSizeF(side, side)), drawn, QRectF(drawn.rect()));
}

QPixmap PhosphorIconImage::pixmap(int pointSize, const QColor &color, qreal devicePixelRatio) const
{
    // 16 points at ratio 1.25 give 20 pixels; at least one pixel keeps the canvas valid for a size
    // of zero or less.
    const int pixels = qMax(1, qRound(pointSize * devicePixelRatio));
    QImage canvas(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, and the tint below relies on the alpha of untouched
    // pixels being zero.
    canvas.fill(Qt::transparent);
    {
        // The inner scope ends the painter before the canvas is converted to a pixmap.
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (m_renderer) {
            // Fit the drawing into the square, keeping its aspect ratio.
            const QSizeF own = m_renderer->viewBoxF().isEmpty() ? QSizeF(m_renderer->defaultSize())
                                                                 : m_renderer->viewBoxF().size();
            // A 32 × 16 view box on a 20-pixel canvas becomes 20 × 10, placed 5 pixels from the
            // top.
            QSizeF fitted = own.scaled(QSizeF(pixels, pixels), Qt::KeepAspectRatio);
            const QRectF target(QPointF((pixels - fitted.width()) / 2.0, (pixels - fitted.height()) / 2.0), fitted);
            m_renderer->render(&painter, target);
        } else if (!m_themeIcon.isNull()) {
            m_themeIcon.paint(&painter, QRect(0, 0, pixels, pixels));
        }
        // The drawing's own colours give way to the colour asked for; transparent parts stay so.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        // Must follow the drawing, since it keeps only the alpha found there; partly covered edge
        // pixels get the colour in proportion and stay smooth.
        painter.fillRect(canvas.rect(), color);
    }
    QPixmap result = QPixmap::fromImage(canvas);
    // Makes the 20-pixel pixmap of the 1.25 example count as 16 points when it is laid out or
    // drawn.
    result.setDevicePixelRatio(devicePixelRatio);
    return result;
}

PhosphorIconStore &PhosphorIconStore::shared()
{
    static PhosphorIconStore store;
    return store;
}

PhosphorIconStore::PhosphorIconStore(QString resourceRoot) : m_resourceRoot(std::move(resourceRoot)) {}

const PhosphorIconImage &PhosphorIconStore::image(PhosphorIcon icon, PhosphorIconWeight weight)
{
    const QString key = phosphorIconKey(icon, weight);
    const auto cached = m_cache.find(key);
    if (cached != m_cache.end())
        return cached->second;

    // The requested weight first, then the others in the order regular, fill, bold.
    QList<PhosphorIconWeight> order{weight};
    // A request for fill is tried as fill, regular, bold.
    for (PhosphorIconWeight other : {PhosphorIconWeight::regular, PhosphorIconWeight::fill, PhosphorIconWeight::bold}) {
        if (other != weight)
            order.append(other);
    }
    for (PhosphorIconWeight tried : order) {
        if (std::optional<PhosphorIconImage> found = bundleImage(icon, tried)) {
            if (tried != weight) {
                qWarning().noquote()
                    << QStringLiteral("Missing Phosphor icon asset: %1; using %2 weight instead").arg(key, rawValue(tried));
            }
            // Stored under the requested key even when another weight was found, so the warning
            // comes once per key, and that other weight still gets its own entry when asked for.
            return m_cache.emplace(key, *found).first->second;
        }
    }
    qWarning().noquote() << QStringLiteral("Missing all Phosphor icon assets for: %1").arg(rawValue(icon));
    // The placeholder is cached too, so a file added later is not picked up by this store.
    return m_cache.emplace(key, PhosphorIconImage::placeholder()).first->second;
}

// Reads the file on each call and leaves the cache alone; image() does the caching.
std::optional<PhosphorIconImage> PhosphorIconStore::bundleImage(PhosphorIcon icon, PhosphorIconWeight weight) const
{
    const QString fileName = phosphorIconKey(icon, weight) + QStringLiteral(".svg");
    for (const char *folder : kIconFolders) {
        QFile file(m_resourceRoot + QLatin1Char('/') + QLatin1StringView(folder) + QLatin1Char('/') + rawValue(weight)
                   + QLatin1Char('/') + fileName);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        PhosphorIconImage image = PhosphorIconImage::fromSvg(file.readAll());
        // A file that opens but does not decode is passed over like an absent one, and the next
        // folder is tried.
        if (image.isValid())
            return image;
    }
    return std::nullopt;
}

QIcon PhosphorIconStore::icon(PhosphorIcon icon, PhosphorIconWeight weight, std::optional<QColor> color)
{
    // QIcon takes ownership of the engine. No file is read here: loading, and any warning about a
    // missing asset, waits for the first draw.
    return QIcon(new PhosphorIconEngine(*this, {icon, weight}, color));
}

} // namespace voxlane
