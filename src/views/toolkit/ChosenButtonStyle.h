#pragma once

#include <QColor>
#include <QProxyStyle>

class QPalette;

namespace voxlane {

// The fill of a chosen segment of a segmented picker, or of a toggle that is on: the accent, made
// lighter in the dark appearance (darker in the light one) until it stands 3:1 or more from the
// button and window colours, so that which one is chosen reads by more than a shade. Text on it
// is appearance::textOn(fill).
QColor chosenFill(const QPalette &palette);

// The program's style: Fusion, with a chosen (checked) push or tool button filled with
// chosenFill and its text in the colour that reads on it. Fusion alone only darkens it a little.
class ChosenButtonStyle : public QProxyStyle
{
    Q_OBJECT

public:
    ChosenButtonStyle();

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
                     const QWidget *widget = nullptr) const override;
};

} // namespace voxlane
