#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QWheelEvent;

namespace voxlane {

// The wheel deltas a waveform handler gets: pixels for a touchpad (precise), else lines (one
// notch of a mouse wheel is 1); positive y is away from the user, positive x is to the left.
struct WaveformWheelDelta {
    double deltaX = 0;
    double deltaY = 0;
    bool precise = false;
};
WaveformWheelDelta waveformWheelDelta(const QWheelEvent &event);

// Catches wheel and touchpad scrolling over a widget and hands the deltas and the widget's width
// to `onWheel`, which answers whether it used them. A used event stops there; any other goes on
// to the widgets around it (so an enclosing list still scrolls). Only while the widget's window
// is the active one and the widget is shown; presses, drags and hovering are left alone.
// Main thread.
class WaveformWheelInput : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<bool(double deltaX, double deltaY, bool precise, double width)>;

    // Watches `target` (the input is owned by it).
    explicit WaveformWheelInput(QWidget *target);

    Handler onWheel;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_target;
};

} // namespace voxlane
