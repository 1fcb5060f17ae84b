/*
 * Filters the application's events and turns a fresh Shift+F10 press, on its first delivery, into
 * a keyboard context-menu event for the widget that has the focus.
 */
#include "KeyboardContextMenu.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QWidget>

namespace voxlane {

KeyboardContextMenu::KeyboardContextMenu(QObject *parent) : QObject(parent) {}

void KeyboardContextMenu::install()
{
    static KeyboardContextMenu *filter = nullptr;
    if (filter || !qApp)
        return;
    filter = new KeyboardContextMenu(qApp);
    qApp->installEventFilter(filter);
}

bool KeyboardContextMenu::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto *key = static_cast<QKeyEvent *>(event);
    // The modifiers must be Shift alone, so Ctrl+Shift+F10 passes through; a held key opens one
    // menu, not one per repeat.
    if (key->key() != Qt::Key_F10 || key->modifiers() != Qt::ShiftModifier || key->isAutoRepeat())
        return false;
    // An open popup takes the keyboard, so its focus widget, or the popup itself, comes before the
    // window's focus widget.
    QWidget *target = QApplication::focusWidget();
    if (QWidget *popup = QApplication::activePopupWidget())
        target = popup->focusWidget() ? popup->focusWidget() : popup;
    // The press goes to the focus widget first; later deliveries (to its parents) are the same press.
    if (!target || watched != target || !target->isEnabled())
        return false;
    QPoint position = target->rect().center();
    const QRect cursor = target->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    if (cursor.isValid())
        position = cursor.center();
    QContextMenuEvent menu(QContextMenuEvent::Keyboard, position, target->mapToGlobal(position), Qt::ShiftModifier);
    QApplication::sendEvent(target, &menu);
    return true;
}

} // namespace voxlane
