/*
 * Presents a widget to screen readers as a slider, turning the increase and decrease actions into
 * step(+1) and step(-1) and leaving other requests to QAccessibleWidget.
 */
#include "AccessibleSliderWidget.h"

namespace voxlane {

AccessibleSliderWidget::AccessibleSliderWidget(QWidget *widget) : QAccessibleWidget(widget, QAccessible::Slider)
{
}

void *AccessibleSliderWidget::interface_cast(QAccessible::InterfaceType type)
{
    // The cast matters: the value interface is the second base class, so its address differs from
    // that of the object itself.
    if (type == QAccessible::ValueInterface)
        return static_cast<QAccessibleValueInterface *>(this);
    return QAccessibleWidget::interface_cast(type);
}

QString AccessibleSliderWidget::text(QAccessible::Text kind) const
{
    if (kind == QAccessible::Value)
        return valueText();
    return QAccessibleWidget::text(kind);
}

QStringList AccessibleSliderWidget::actionNames() const
{
    return QStringList{increaseAction(), decreaseAction()} + QAccessibleWidget::actionNames();
}

void AccessibleSliderWidget::doAction(const QString &actionName)
{
    if (actionName == increaseAction())
        step(+1);
    else if (actionName == decreaseAction())
        step(-1);
    else
        QAccessibleWidget::doAction(actionName);
}

} // namespace voxlane
