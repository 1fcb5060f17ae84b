/*
 * Paints a rounded, bordered background behind whatever layout is placed on the widget.
 */
#include "SettingsCard.h"

#include <QPainter>

namespace voxlane {

SettingsCard::SettingsCard(Margins, QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void SettingsCard::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor border = palette().color(QPalette::Mid);
    border.setAlphaF(0.65f);
    painter.setPen(QPen(border, 1));
    painter.setBrush(palette().color(QPalette::Base));
    // The border is centred on its path, so moving in by half a unit keeps its full width inside
    // the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
}

} // namespace voxlane
