#include "Popover.h"

#include "AppearanceColors.h"

#include <QAccessible>
#include <QAccessibleObject>
#include <QAccessibleWidget>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QWindow>

namespace voxlane {

namespace {

bool isOpenPopover(QObject *object)
{
    auto *widget = qobject_cast<Popover *>(object);
    return widget && widget->isVisible();
}

// A menu opened on its own (a row's menu, a context menu), not one of a menu bar or of another
// menu: those are reached through the bar or the menu they open from.
bool isOpenStandaloneMenu(QObject *object)
{
    auto *menu = qobject_cast<QMenu *>(object);
    if (!menu || !menu->isVisible())
        return false;
    QWidget *parent = menu->parentWidget();
    return !qobject_cast<QMenuBar *>(parent) && !qobject_cast<QMenu *>(parent);
}

// A plain widget that reads as a window while it is one (not a popup), as a client otherwise.
class PlainWidgetInterface : public QAccessibleWidget
{
public:
    explicit PlainWidgetInterface(QWidget *widget) : QAccessibleWidget(widget, QAccessible::Client) {}

    QAccessible::Role role() const override
    {
        const QWidget *shown = widget();
        if (shown->isWindow() && shown->windowType() != Qt::Popup)
            return QAccessible::Window;
        return QAccessibleWidget::role();
    }
};

// What the application's root answers: its windows except popups and the desktop (as Qt's own
// root does), then the open popovers.
QObjectList accessibleTopLevels()
{
    QObjectList list;
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        if (window->type() == Qt::Desktop)
            continue;
        QAccessibleInterface *root = window->accessibleRoot();
        if (!root || !root->object())
            continue;
        if (window->type() != Qt::Popup || isOpenPopover(root->object()) || isOpenStandaloneMenu(root->object()))
            list.append(root->object());
    }
    return list;
}

class ApplicationRootInterface : public QAccessibleObject
{
public:
    ApplicationRootInterface() : QAccessibleObject(qApp) {}

    QWindow *window() const override { return nullptr; }
    QAccessibleInterface *parent() const override { return nullptr; }
    int childCount() const override { return int(accessibleTopLevels().size()); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child ? int(accessibleTopLevels().indexOf(child->object())) : -1;
    }
    QAccessibleInterface *child(int index) const override
    {
        const QObjectList list = accessibleTopLevels();
        return index >= 0 && index < list.size() ? QAccessible::queryAccessibleInterface(list.at(index)) : nullptr;
    }
    QAccessibleInterface *focusChild() const override
    {
        if (QWindow *window = QGuiApplication::focusWindow())
            return window->accessibleRoot();
        return nullptr;
    }
    QString text(QAccessible::Text kind) const override
    {
        switch (kind) {
        case QAccessible::Name:
            return QGuiApplication::applicationName();
        case QAccessible::Description:
            return QGuiApplication::applicationFilePath();
        default:
            return {};
        }
    }
    QAccessible::Role role() const override { return QAccessible::Application; }
    QAccessible::State state() const override { return {}; }
};

// An open popover is a window of the application: its parent is the root.
class PopoverInterface : public QAccessibleWidget
{
public:
    explicit PopoverInterface(QWidget *widget) : QAccessibleWidget(widget, QAccessible::Window) {}
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(qApp); }
};

QAccessibleInterface *accessibleFactory(const QString &className, QObject *object)
{
    if (object == qApp && className == QLatin1String("QApplication"))
        return new ApplicationRootInterface;
    if (className == QLatin1String("voxlane::Popover"))
        return new PopoverInterface(static_cast<QWidget *>(object));
    // A window built on a plain widget (settings, word manager, caption output and its settings)
    // is a window to a screen reader, not a filler: readers list and announce windows.
    const QMetaObject *type = object && object->isWidgetType() ? object->metaObject() : nullptr;
    // Only a bare QWidget or one of our own classes straight on it (Qt's controls keep the
    // interfaces Qt gives them), and its role is asked each time: an interface is kept for the
    // object's life, and a widget made without a parent is a window only until it is placed.
    if (type && className == QLatin1String(type->className())
        && (type == &QWidget::staticMetaObject
            || (type->superClass() == &QWidget::staticMetaObject
                && QByteArray(type->className()).startsWith("voxlane::"))))
        return new PlainWidgetInterface(static_cast<QWidget *>(object));
    return nullptr;
}

} // namespace

Popover::Popover(QWidget *parent) : QWidget(parent, Qt::Popup)
{
    installAccessibleApplicationRoot();
}

QColor Popover::borderColor(const QPalette &palette)
{
    // A separator a little stronger than the sidebar's and list's own lines.
    return appearance::isDark(palette) ? QColor(0x6e, 0x6e, 0x73) : QColor(0x9a, 0x9a, 0xa0);
}

void Popover::paintEvent(QPaintEvent *)
{
    // Square corners: without a compositor a popup cannot be see-through at its corners.
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(QPen(borderColor(palette()), 1));
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void installAccessibleApplicationRoot()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&accessibleFactory);
}

} // namespace voxlane
