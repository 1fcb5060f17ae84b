/*
 * Feeds wheel events over a target widget to a callback, through an event filter installed on that
 * widget. Events that fail the checks pass through untouched; the others become deltas, pixel
 * values being preferred to notches, and the callback's answer decides whether the event is
 * accepted.
 */
#include "WaveformWheelInput.h"

#include <QApplication>
#include <QWheelEvent>

namespace voxlane {

WaveformWheelDelta waveformWheelDelta(const QWheelEvent &event)
{
    if (!event.pixelDelta().isNull())
        return {double(event.pixelDelta().x()), double(event.pixelDelta().y()), true};
    // 120 eighths of a degree make one notch, one line.
    return {event.angleDelta().x() / 120.0, event.angleDelta().y() / 120.0, false};
}

WaveformWheelInput::WaveformWheelInput(QWidget *target) : QObject(target), m_target(target)
{
    target->installEventFilter(this);
}

bool WaveformWheelInput::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_target || event->type() != QEvent::Wheel)
        return false;
    auto *wheel = static_cast<QWheelEvent *>(event);
    QWidget *target = m_target;
    if (!target->isVisible() || !target->isActiveWindow() || QApplication::activeModalWidget() || !onWheel
        || !target->rect().contains(wheel->position().toPoint()) || target->visibleRegion().isEmpty())
        return false;
    const WaveformWheelDelta delta = waveformWheelDelta(*wheel);
    if (onWheel(delta.deltaX, delta.deltaY, delta.precise, double(target->width()))) {
        wheel->accept();
        return true;
    }
    // Not used: let the widgets around the waveform scroll.
    wheel->ignore();
    // True keeps the event from the target's own handler, while the ignored flag makes Qt offer it
    // to the parent widget.
    return true;
}

} // namespace voxlane
