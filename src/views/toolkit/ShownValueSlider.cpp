/*
 * Translates between a slider's integer steps and the units shown to a person, for both its text
 * and its accessible interface. The slider holds the factor and text pattern; the interface reads
 * them at each request, so later changes to the units apply at once.
 */
#include "ShownValueSlider.h"

#include <cmath>

namespace voxlane {

namespace {

QAccessibleInterface *shownValueSliderFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("voxlane::ShownValueSlider"))
        return new ShownValueSliderAccessible(static_cast<ShownValueSlider *>(object));
    // Null lets Qt go on to other factories for other classes.
    return nullptr;
}

} // namespace

ShownValueSlider::ShownValueSlider(Qt::Orientation orientation, QWidget *parent) : QSlider(orientation, parent)
{
    ShownValueSliderAccessible::install();
}

void ShownValueSlider::setShownUnits(double unitsPerStep, const QString &textPattern)
{
    m_unitsPerStep = unitsPerStep;
    m_textPattern = textPattern;
}

QString ShownValueSlider::shownText(int step) const
{
    // Twelve significant digits hide binary rounding: 3 steps of 0.1 read as 0.3.
    return m_textPattern.arg(QString::number(shownValue(step), 'g', 12));
}

ShownValueSliderAccessible::ShownValueSliderAccessible(ShownValueSlider *slider)
    : AccessibleSliderWidget(slider)
{
}

void ShownValueSliderAccessible::install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&shownValueSliderFactory);
}

QString ShownValueSliderAccessible::valueText() const
{
    return slider()->shownText(slider()->value());
}

QVariant ShownValueSliderAccessible::currentValue() const
{
    return slider()->shownValue(slider()->value());
}

void ShownValueSliderAccessible::setCurrentValue(const QVariant &value)
{
    bool ok = false;
    const double shown = value.toDouble(&ok);
    // Rounds to the nearest step: at 5 units per step, 52 becomes step 10, shown as 50. The check
    // on the factor prevents division by zero, and setValue keeps the result in range.
    if (ok && std::isfinite(shown) && slider()->unitsPerStep() > 0)
        slider()->setValue(int(std::lround(shown / slider()->unitsPerStep())));
}

QVariant ShownValueSliderAccessible::maximumValue() const
{
    return slider()->shownValue(slider()->maximum());
}

QVariant ShownValueSliderAccessible::minimumValue() const
{
    return slider()->shownValue(slider()->minimum());
}

QVariant ShownValueSliderAccessible::minimumStepSize() const
{
    return slider()->shownValue(slider()->singleStep());
}

void ShownValueSliderAccessible::step(int direction)
{
    // Takes the slider's own single-step action, which respects its range; a direction of 0 counts
    // as down.
    slider()->triggerAction(direction > 0 ? QAbstractSlider::SliderSingleStepAdd : QAbstractSlider::SliderSingleStepSub);
}

} // namespace voxlane
