#pragma once

#include <QAccessibleWidget>

namespace voxlane {

// The accessible side of a widget a screen reader treats as a slider: role slider, the value
// interface, the value's text as its Value text, and increase and decrease actions of one step.
// Each kind of widget gives its value, range and text, and what one step does. GUI thread.
class AccessibleSliderWidget : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit AccessibleSliderWidget(QWidget *widget);

    void *interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text kind) const override;
    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;

protected:
    // The text a screen reader reads for the current value.
    virtual QString valueText() const = 0;
    // Moves the value one step up (+1) or down (-1), as the arrow keys do.
    virtual void step(int direction) = 0;
};

} // namespace voxlane
