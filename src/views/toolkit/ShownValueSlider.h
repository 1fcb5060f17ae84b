#pragma once

#include "AccessibleSliderWidget.h"

#include <QSlider>

namespace voxlane {

// A slider whose steps stand for a value shown in other units (a volume of 0 to 80 steps shown as
// 0 % to 400 %): a screen reader reads and sets the shown value (step × `unitsPerStep`, with its
// text `shownText`), not the raw steps.
class ShownValueSlider : public QSlider
{
    Q_OBJECT

public:
    explicit ShownValueSlider(Qt::Orientation orientation, QWidget *parent = nullptr);

    // The shown value of one step, and the text of a shown value ("%1%" for a percentage).
    void setShownUnits(double unitsPerStep, const QString &textPattern);
    double shownValue(int step) const { return step * m_unitsPerStep; }
    QString shownText(int step) const;
    double unitsPerStep() const { return m_unitsPerStep; }

private:
    double m_unitsPerStep = 1;
    QString m_textPattern = QStringLiteral("%1");
};

// The accessible side of `ShownValueSlider`: role slider, value interface in the shown units,
// increase and decrease actions of one step.
class ShownValueSliderAccessible : public AccessibleSliderWidget
{
public:
    explicit ShownValueSliderAccessible(ShownValueSlider *slider);
    static void install();

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant &value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

protected:
    QString valueText() const override;
    void step(int direction) override;

private:
    ShownValueSlider *slider() const { return static_cast<ShownValueSlider *>(widget()); }
};

} // namespace voxlane
