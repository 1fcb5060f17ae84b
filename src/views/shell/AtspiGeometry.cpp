#include "AtspiGeometry.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

namespace voxlane {
namespace {

// Where the bridge serves every element, on its own connection to the accessibility bus.
const QString kBusName = QStringLiteral("a11y");
const QString kElementsPath = QStringLiteral("/org/a11y/atspi/accessible");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kComponent = QStringLiteral("org.a11y.atspi.Component");

// The coordinate types of AT-SPI.
enum CoordType : uint { screenCoords = 0, windowCoords = 1, parentCoords = 2 };

QAccessibleInterface *elementAt(const QString &path)
{
    if (path == kRootPath)
        return QAccessible::queryAccessibleInterface(qApp);
    if (!path.startsWith(kElementsPath + u'/'))
        return nullptr;
    bool ok = false;
    const QAccessible::Id id = path.mid(kElementsPath.size() + 1).toUInt(&ok);
    return ok ? QAccessible::accessibleInterface(id) : nullptr;
}

// A rectangle of the program's global coordinates in the screen's pixels: the screen's corner
// stays where it is and what lies from it grows by the screen's scale.
QRect inScreenPixels(const QRect &rect)
{
    if (rect.isNull())
        return rect;
    QScreen *screen = QGuiApplication::screenAt(rect.center());
    if (!screen)
        screen = QGuiApplication::screenAt(rect.topLeft());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const double scale = screen ? screen->devicePixelRatio() : 1.0;
    if (scale == 1.0)
        return rect;
    const QPointF origin = screen->geometry().topLeft();
    const QPointF topLeft = origin + (QPointF(rect.topLeft()) - origin) * scale;
    return QRect(qRound(topLeft.x()), qRound(topLeft.y()), qRound(rect.width() * scale), qRound(rect.height() * scale));
}

// The top-level window that holds the element (cells and other elements without a window of
// their own: their nearest ancestor's).
QWindow *windowOf(QAccessibleInterface *element)
{
    for (int depth = 0; element && depth < 64; ++depth, element = element->parent()) {
        if (QWindow *window = element->window())
            return window;
    }
    return nullptr;
}

QRect extents(QAccessibleInterface *element, uint coordType)
{
    const QRect onScreen = inScreenPixels(element->rect());
    QPoint origin;
    if (coordType == windowCoords) {
        if (QWindow *window = windowOf(element))
            origin = inScreenPixels(window->geometry()).topLeft();
    } else if (coordType == parentCoords) {
        if (QAccessibleInterface *parent = element->parent())
            origin = inScreenPixels(parent->rect()).topLeft();
    }
    return onScreen.translated(-origin);
}

class GeometryFirst : public QDBusVirtualObject
{
public:
    GeometryFirst(QDBusVirtualObject *bridge, QObject *parent) : QDBusVirtualObject(parent), m_bridge(bridge) {}

    QDBusVirtualObject *bridge() const { return m_bridge; }

    QString introspect(const QString &path) const override { return m_bridge ? m_bridge->introspect(path) : QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.interface() == kComponent && answerGeometry(message, connection))
            return true;
        return m_bridge && m_bridge->handleMessage(message, connection);
    }

private:
    static bool answerGeometry(const QDBusMessage &message, const QDBusConnection &connection)
    {
        QAccessibleInterface *element = elementAt(message.path());
        if (!element || !element->isValid())
            return false;
        const QList<QVariant> arguments = message.arguments();
        const QString call = message.member();
        if (call == QLatin1String("GetExtents") && arguments.size() == 1) {
            connection.send(message.createReply(QVariant::fromValue(extents(element, arguments[0].toUInt()))));
        } else if (call == QLatin1String("GetPosition") && arguments.size() == 1) {
            const QRect rect = extents(element, arguments[0].toUInt());
            connection.send(message.createReply(QList<QVariant>{rect.x(), rect.y()}));
        } else if (call == QLatin1String("GetSize") && arguments.isEmpty()) {
            const QRect rect = extents(element, screenCoords);
            connection.send(message.createReply(QList<QVariant>{rect.width(), rect.height()}));
        } else if (call == QLatin1String("Contains") && arguments.size() == 3) {
            const bool contains = extents(element, arguments[2].toUInt()).contains(arguments[0].toInt(), arguments[1].toInt());
            connection.send(message.createReply(contains));
        } else {
            return false;
        }
        return true;
    }

    QPointer<QDBusVirtualObject> m_bridge;
};

// Puts the answer in front of the bridge once the bridge serves the bus; does nothing before
// that, or when it is in front already.
void takePlace()
{
    QDBusConnection bus(kBusName);
    if (!bus.isConnected())
        return;
    QObject *served = bus.objectRegisteredAt(kElementsPath);
    auto *bridge = qobject_cast<QDBusVirtualObject *>(served);
    if (!bridge || dynamic_cast<GeometryFirst *>(served))
        return;
    auto *ours = new GeometryFirst(bridge, qApp);
    bus.unregisterObject(kElementsPath);
    if (!bus.registerVirtualObject(kElementsPath, ours, QDBusConnection::SubPath)) {
        bus.registerVirtualObject(kElementsPath, bridge, QDBusConnection::SubPath);
        delete ours;
    }
}

class BridgeWatch : public QAccessible::ActivationObserver
{
public:
    void accessibilityActiveChanged(bool active) override
    {
        // The bridge registers its elements right after it switches accessibility on.
        if (active)
            QTimer::singleShot(0, qApp, &takePlace);
    }
};

} // namespace

void installAtspiGeometry()
{
    static bool installed = false;
    if (installed || !qApp)
        return;
    installed = true;
    static BridgeWatch watch;
    QAccessible::installActivationObserver(&watch);
    QTimer::singleShot(0, qApp, &takePlace);
}

} // namespace voxlane
