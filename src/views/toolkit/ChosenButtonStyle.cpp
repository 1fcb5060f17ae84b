#include "ChosenButtonStyle.h"

#include "AppearanceColors.h"

#include <QPainter>
#include <QPalette>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>

namespace voxlane {
namespace {

// Well above the 3:1 asked of indicators: the style shades an unchosen button a little lighter or
// darker than the colours measured here.
constexpr double kChosenContrast = 3.5;

bool isChosen(const QStyleOption *option)
{
    return option && (option->state & QStyle::State_On) && (option->state & QStyle::State_Enabled);
}

// The option's palette with the texts of a chosen button in the colour that reads on its fill.
QPalette chosenPalette(const QPalette &palette)
{
    QPalette chosen = palette;
    const QColor text = appearance::textOn(chosenFill(palette));
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        chosen.setColor(group, QPalette::ButtonText, text);
        chosen.setColor(group, QPalette::WindowText, text);
        chosen.setColor(group, QPalette::Text, text);
    }
    return chosen;
}

} // namespace

QColor chosenFill(const QPalette &palette)
{
    // What an unchosen segment beside it is drawn in: the button colour, shaded by the style
    // towards its light and midlight colours, on the window or base colour.
    const auto weakest = [&palette](const QColor &fill) {
        double ratio = 21;
        for (QPalette::ColorRole role : {QPalette::Button, QPalette::Window, QPalette::Base, QPalette::Light, QPalette::Midlight})
            ratio = std::min(ratio, appearance::contrast(fill, palette.color(QPalette::Active, role)));
        return ratio;
    };
    const bool dark = appearance::isDark(palette);
    QColor fill = palette.color(QPalette::Active, QPalette::Highlight).toHsl();
    fill.setAlpha(255);
    for (int step = 0; step < 60 && weakest(fill) < kChosenContrast; ++step)
        fill.setHsl(fill.hslHue(), fill.hslSaturation(), std::clamp(fill.lightness() + (dark ? 4 : -4), 0, 255));
    return fill.toRgb();
}

ChosenButtonStyle::ChosenButtonStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
    setObjectName(QStringLiteral("voxlaneChosenButtonStyle"));
}

void ChosenButtonStyle::drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                                      const QWidget *widget) const
{
    if ((element == PE_PanelButtonCommand || element == PE_PanelButtonTool) && isChosen(option)) {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const QColor fill = chosenFill(option->palette);
        painter->setPen(QPen(appearance::isDark(option->palette) ? fill.lighter(115) : fill.darker(125), 1));
        painter->setBrush(fill);
        painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        painter->restore();
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ChosenButtonStyle::drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                                    const QWidget *widget) const
{
    if (element == CE_PushButtonLabel && isChosen(option)) {
        if (const auto *button = qstyleoption_cast<const QStyleOptionButton *>(option)) {
            QStyleOptionButton chosen = *button;
            chosen.palette = chosenPalette(button->palette);
            QProxyStyle::drawControl(element, &chosen, painter, widget);
            return;
        }
    }
    if (element == CE_ToolButtonLabel && isChosen(option)) {
        if (const auto *button = qstyleoption_cast<const QStyleOptionToolButton *>(option)) {
            QStyleOptionToolButton chosen = *button;
            chosen.palette = chosenPalette(button->palette);
            QProxyStyle::drawControl(element, &chosen, painter, widget);
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

} // namespace voxlane
