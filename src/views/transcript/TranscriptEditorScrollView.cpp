/*
 * Diverts wheel events from an editor's viewport to the nearest scroll area around it. The event
 * filter sees a wheel event before the editor does and puts the deltas and the scroll bar's range
 * to a pure position rule. It then either lets the editor scroll or sends a copy to the outer
 * viewport and consumes the original.
 */
#include "TranscriptEditorScrollView.h"

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace voxlane {

bool editorWheelGoesToEnclosingView(double deltaX, double deltaY, int value, int minimum, int maximum)
{
    if (deltaY == 0 || !std::isfinite(deltaY) || std::fabs(deltaY) < std::fabs(deltaX))
        return false;
    // Without anything to scroll, value, minimum and maximum coincide, so this test and the one
    // below both hold and either direction passes on.
    if (deltaY > 0)
        return value <= minimum;
    return value >= std::max(minimum, maximum);
}

TranscriptEditorScrollView::TranscriptEditorScrollView(QAbstractScrollArea *editor) : QObject(editor), m_editor(editor)
{
    editor->viewport()->installEventFilter(this);
}

QAbstractScrollArea *TranscriptEditorScrollView::enclosingScrollArea() const
{
    for (QWidget *w = m_editor ? m_editor->parentWidget() : nullptr; w; w = w->parentWidget())
        if (auto *area = qobject_cast<QAbstractScrollArea *>(w); area && area != m_editor)
            return area;
    return nullptr;
}

bool TranscriptEditorScrollView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Wheel || !m_editor || watched != m_editor->viewport())
        return false;
    auto *wheel = static_cast<QWheelEvent *>(event);
    // The rule uses only the sign and the larger axis, so pixel and angle units need no
    // conversion.
    const QPoint delta = wheel->pixelDelta().isNull() ? wheel->angleDelta() : wheel->pixelDelta();
    QAbstractScrollArea *enclosing = enclosingScrollArea();
    const QScrollBar *bar = m_editor->verticalScrollBar();
    if (!enclosing
        || !editorWheelGoesToEnclosingView(delta.x(), delta.y(), bar->value(), bar->minimum(), bar->maximum()))
        return false;
    // The receiver expects a position relative to its own viewport, hence the detour through
    // global coordinates.
    QWheelEvent passed(enclosing->viewport()->mapFromGlobal(wheel->globalPosition()), wheel->globalPosition(),
                       wheel->pixelDelta(), wheel->angleDelta(), wheel->buttons(), wheel->modifiers(), wheel->phase(),
                       wheel->inverted());
    QCoreApplication::sendEvent(enclosing->viewport(), &passed);
    return true;
}

} // namespace voxlane
