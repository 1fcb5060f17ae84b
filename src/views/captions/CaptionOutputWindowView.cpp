/*
 * Paints a caption scene's image letterboxed inside a widget. The scene's signals only schedule a
 * repaint; the image and style are read afresh each time paintEvent runs.
 */
#include "CaptionOutputWindowView.h"

#include "CaptionOutputScene.h"

#include <QPainter>

namespace voxlane {

CaptionOutputWindowView::CaptionOutputWindowView(CaptionOutputScene *scene, QWidget *parent)
    : QWidget(parent), m_scene(scene)
{
    setAccessibleName(QStringLiteral("リアルタイム字幕出力"));
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    if (m_scene) {
        connect(m_scene, &CaptionOutputScene::imageChanged, this, qOverload<>(&QWidget::update));
        connect(m_scene, &CaptionOutputScene::styleChanged, this, qOverload<>(&QWidget::update));
    }
}

void CaptionOutputWindowView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (!m_scene)
        return;
    // Source mode replaces the pixels instead of blending, so a translucent background keeps
    // exactly its own alpha.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), color(m_scene->style().background));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    const QImage &image = m_scene->image();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return;
    // The smaller ratio fits both sides: a 1920x1080 image in a 960x600 widget gives min(0.5,
    // 0.56) = 0.5, so it is shown at 960x540 with bars of 30 above and below.
    const double scale = std::min(double(width()) / image.width(), double(height()) / image.height());
    const QSizeF shown(image.width() * scale, image.height() * scale);
    const QRectF target(QPointF((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
}

} // namespace voxlane
