#include "TextContrastChecker.h"

#include <QFontInfo>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QPaintEngine>
#include <QPainter>
#include <QMenu>
#include <QScreen>
#include <QTabBar>
#include <QWidget>

#include <cmath>

namespace voxlane::test {
namespace {

double linear(double channel)
{
    return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &color)
{
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

// A paint engine that draws nothing and notes every text item handed to it, with the painter's
// pen and opacity and the item's box in device coordinates.
class TextRecordingEngine : public QPaintEngine
{
public:
    TextRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    struct Item {
        QString text;
        QRectF rect;
        QColor color;
        bool large = false;
        QRectF ink;
        QRectF clip; // empty: not clipped
    };
    QList<Item> items;

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override {}
    Type type() const override { return QPaintEngine::User; }

    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
    void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override {}
    void drawTiledPixmap(const QRectF &, const QPixmap &, const QPointF &) override {}
    void drawPath(const QPainterPath &) override {}
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint *, int, PolygonDrawMode) override {}
    void drawRects(const QRectF *, int) override {}
    void drawRects(const QRect *, int) override {}
    void drawLines(const QLineF *, int) override {}
    void drawLines(const QLine *, int) override {}
    void drawEllipse(const QRectF &) override {}
    void drawEllipse(const QRect &) override {}
    void drawPoints(const QPointF *, int) override {}
    void drawPoints(const QPoint *, int) override {}

    void drawTextItem(const QPointF &point, const QTextItem &textItem) override
    {
        QPainter *painter = this->painter();
        Item item;
        item.text = textItem.text();
        const QRectF local(point.x(), point.y() - textItem.ascent(), textItem.width(),
                           textItem.ascent() + textItem.descent());
        item.rect = painter->deviceTransform().mapRect(local);
        const QRectF inkBox = QFontMetricsF(textItem.font()).tightBoundingRect(item.text);
        item.ink = painter->deviceTransform().mapRect(inkBox.translated(point));
        // Text under a clip shows only inside it (a selection draws its text twice, each time
        // clipped to its part).
        if (painter->hasClipping()) {
            const QRegion clip = painter->deviceTransform().map(painter->clipRegion());
            item.clip = clip.boundingRect();
            item.rect = (clip & item.rect.toAlignedRect()).boundingRect();
            if (item.rect.isEmpty())
                return;
        }
        item.color = painter->pen().color();
        item.color.setAlphaF(item.color.alphaF() * float(painter->opacity()));
        const QFontInfo info(textItem.font());
        item.large = info.pixelSize() >= 24 || (info.pixelSize() >= 18 && info.weight() >= QFont::Bold);
        // A line drawn in several runs (one per font, as for mixed scripts) is one text.
        if (!items.isEmpty()) {
            Item &last = items.last();
            if (last.color == item.color && last.large == item.large && std::abs(last.rect.top() - item.rect.top()) <= 2
                && std::abs(last.rect.bottom() - item.rect.bottom()) <= 2 && item.rect.left() >= last.rect.left()
                && item.rect.left() - last.rect.right() <= 3) {
                last.text += item.text;
                last.rect = last.rect.united(item.rect);
                last.ink = last.ink.united(item.ink);
                if (!item.clip.isEmpty())
                    last.clip = last.clip.isEmpty() ? item.clip : last.clip.united(item.clip);
                return;
            }
        }
        items.append(item);
    }
};

class TextRecordingDevice : public QPaintDevice
{
public:
    explicit TextRecordingDevice(const QSize &size) : m_size(size) {}
    QPaintEngine *paintEngine() const override { return &m_engine; }
    mutable TextRecordingEngine m_engine;

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        const QScreen *screen = QGuiApplication::primaryScreen();
        const int dpi = screen ? qRound(screen->logicalDotsPerInch()) : 96;
        switch (metric) {
        case PdmWidth: return m_size.width();
        case PdmHeight: return m_size.height();
        case PdmWidthMM: return qRound(m_size.width() * 25.4 / dpi);
        case PdmHeightMM: return qRound(m_size.height() * 25.4 / dpi);
        case PdmNumColors: return std::numeric_limits<int>::max();
        case PdmDepth: return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY: return dpi;
        case PdmDevicePixelRatio: return 1;
        case PdmDevicePixelRatioScaled: return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize m_size;
};

// The colour most of the area's pixels have, leaving out those inside `hole`.
QColor commonestColor(const QImage &image, const QRect &area, const QRect &hole = QRect())
{
    const QRect inside = area & image.rect();
    QHash<QRgb, int> counts;
    QRgb best = 0;
    int bestCount = 0;
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = inside.left(); x <= inside.right(); ++x) {
            if (hole.contains(x, y))
                continue;
            const int count = ++counts[line[x]];
            if (count > bestCount) {
                bestCount = count;
                best = line[x];
            }
        }
    }
    return bestCount ? QColor::fromRgb(best) : QColor();
}

// What is behind a text: the commonest colour of the ring of pixels just around its glyphs (one
// pixel wide, one pixel off the glyphs' box so that their smoothed edges stay out), inside what
// its widget shows. The glyphs' own box holds mostly the text's colour where the strokes are dense
// or the box is cut; the band holds the fill the widget or its style drew under the text. Where
// the band is empty (glyphs filling their widget) the commonest colour of the line's box is taken.
QColor backgroundAround(const QImage &image, const DrawnText &drawn)
{
    const QRect glyphs = drawn.ink & drawn.area;
    const QRect band = glyphs.adjusted(-2, -2, 2, 2) & drawn.area;
    const QColor around = glyphs.isEmpty() ? QColor() : commonestColor(image, band, glyphs.adjusted(-1, -1, 1, 1));
    return around.isValid() ? around : commonestColor(image, drawn.rect);
}

// Disabled text need not reach the contrast of enabled text, but must look unlike it and still be
// made out: the disabled colour is 1.5:1 or more away from the enabled one and 2:1 or more from
// its background.
constexpr double kDisabledDifference = 1.5;
constexpr double kDisabledLegibility = 2.0;

// Whether the text is drawn for something disabled: its widget, or the menu entry or tab under it.
bool drawnDisabled(QWidget &root, const DrawnText &drawn)
{
    if (!drawn.widget->isEnabled())
        return true;
    const QPoint point = drawn.widget->mapFrom(&root, drawn.rect.center());
    if (const auto *menu = qobject_cast<const QMenu *>(drawn.widget)) {
        const QAction *action = menu->actionAt(point);
        return action && !action->isEnabled();
    }
    if (const auto *tabs = qobject_cast<const QTabBar *>(drawn.widget)) {
        const int index = tabs->tabAt(point);
        return index >= 0 && !tabs->isTabEnabled(index);
    }
    return false;
}

// The colour the widget draws the same text in when enabled: the active colour of the role whose
// disabled colour the text was drawn in (the widget's foreground role when none matches).
QColor enabledColor(const QWidget &widget, const QColor &drawn)
{
    const QPalette &palette = widget.palette();
    for (const QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText,
                                           QPalette::HighlightedText, QPalette::PlaceholderText}) {
        if (palette.color(QPalette::Disabled, role).rgb() == drawn.rgb())
            return palette.color(QPalette::Active, role);
    }
    return palette.color(QPalette::Active, widget.foregroundRole());
}

} // namespace

double contrastRatio(const QColor &first, const QColor &second)
{
    const double a = luminance(first);
    const double b = luminance(second);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor composite(const QColor &color, const QColor &background)
{
    const double alpha = color.alphaF();
    return QColor::fromRgbF(float(color.redF() * alpha + background.redF() * (1 - alpha)),
                            float(color.greenF() * alpha + background.greenF() * (1 - alpha)),
                            float(color.blueF() * alpha + background.blueF() * (1 - alpha)));
}

QList<DrawnText> drawnTexts(QWidget &root)
{
    QList<QWidget *> widgets{&root};
    widgets += root.findChildren<QWidget *>();
    QList<DrawnText> texts;
    for (QWidget *widget : widgets) {
        // Other windows (menus, dialogs) are looked at on their own.
        if (widget != &root && (widget->isWindow() || !widget->isVisibleTo(&root)))
            continue;
        const QPoint offset = widget->mapTo(&root, QPoint());
        const QRegion visible = widget->visibleRegion().translated(offset);
        if (visible.isEmpty() && root.isVisible())
            continue;
        const QRect shown = root.isVisible() ? visible.boundingRect() : QRect(offset, widget->size());
        TextRecordingDevice device(root.size());
        widget->render(&device, offset, QRegion(), QWidget::RenderFlags());
        for (const TextRecordingEngine::Item &item : device.m_engine.items) {
            const QRect rect = item.rect.toAlignedRect() & shown & root.rect();
            if (item.text.trimmed().isEmpty() || rect.isEmpty())
                continue;
            QRect area(offset, widget->size());
            if (!item.clip.isEmpty())
                area &= item.clip.toAlignedRect();
            texts.append(DrawnText{widget, item.text, rect, item.color, item.large, item.ink.toAlignedRect(), area});
        }
    }
    return texts;
}

QList<UnreadableText> findUnreadableText(QWidget &root)
{
    // Texts are placed in the widget's own pixels: a picture of a scaled screen is brought to them.
    QImage image = root.grab().toImage().convertToFormat(QImage::Format_RGB32);
    if (image.size() != root.size())
        image = image.scaled(root.size(), Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QList<UnreadableText> findings;
    for (const DrawnText &drawn : drawnTexts(root)) {
        const QColor background = backgroundAround(image, drawn);
        const QColor text = composite(drawn.color, background);
        if (drawnDisabled(root, drawn)) {
            // A disabled text drawn twice, once offset in the palette's light colour (an etched
            // look), shows that copy only where it differs from the background.
            if (text.rgb() == background.rgb())
                continue;
            const QColor enabled = composite(enabledColor(*drawn.widget, drawn.color), background);
            const double difference = contrastRatio(text, enabled);
            const double legibility = contrastRatio(text, background);
            if (difference < kDisabledDifference)
                findings.append({describeWidget(drawn.widget), drawn.text, difference, kDisabledDifference,
                                 QStringLiteral("disabled text drawn like the enabled one (%1 against %2)")
                                     .arg(text.name(), enabled.name())});
            else if (legibility < kDisabledLegibility)
                findings.append({describeWidget(drawn.widget), drawn.text, legibility, kDisabledLegibility,
                                 QStringLiteral("disabled text %1 on %2").arg(text.name(), background.name())});
            continue;
        }
        const double required = drawn.large ? 3.0 : 4.5;
        const double ratio = contrastRatio(text, background);
        if (ratio < required)
            findings.append({describeWidget(drawn.widget), drawn.text, ratio, required,
                             QStringLiteral("%1 on %2").arg(text.name(), background.name())});
    }
    return findings;
}

QString describeWidget(const QWidget *widget)
{
    QString text = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        text += QLatin1Char('#') + widget->objectName();
    if (!widget->accessibleName().isEmpty())
        text += QStringLiteral(" \"") + widget->accessibleName() + QLatin1Char('"');
    return text;
}

QString describe(const QList<UnreadableText> &findings)
{
    QStringList lines;
    for (const UnreadableText &finding : findings)
        lines.append(QStringLiteral("%1 \"%2\": %3:1 (needs %4:1), %5")
                         .arg(finding.widget, finding.text, QString::number(finding.ratio, 'f', 2),
                              QString::number(finding.required, 'f', 1), finding.problem));
    return lines.join(QLatin1Char('\n'));
}

} // namespace voxlane::test
