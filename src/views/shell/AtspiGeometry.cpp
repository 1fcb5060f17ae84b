#include "AtspiGeometry.h"

#include <QAccessible>
#include <QApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QTimer>
#include <QWindow>

#include <optional>

namespace voxlane {
namespace {

// Where the bridge serves every element, on its own connection to the accessibility bus.
const QString kBusName = QStringLiteral("a11y");
const QString kElementsPath = QStringLiteral("/org/a11y/atspi/accessible");
const QString kRootPath = QStringLiteral("/org/a11y/atspi/accessible/root");
const QString kNullPath = QStringLiteral("/org/a11y/atspi/null");
const QString kComponent = QStringLiteral("org.a11y.atspi.Component");
const QString kText = QStringLiteral("org.a11y.atspi.Text");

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

// The bus's path of an element, as the bridge names it.
QString pathOf(QAccessibleInterface *element)
{
    if (!element || !element->isValid())
        return kNullPath;
    if (element->role() == QAccessible::Application)
        return kRootPath;
    return kElementsPath + u'/' + QString::number(QAccessible::uniqueId(element));
}

// The screen a rectangle of the program's global coordinates lies on.
QScreen *screenOf(const QRect &rect)
{
    if (QScreen *screen = QGuiApplication::screenAt(rect.center()))
        return screen;
    if (QScreen *screen = QGuiApplication::screenAt(rect.topLeft()))
        return screen;
    return QGuiApplication::primaryScreen();
}

// A rectangle of the program's global coordinates in the screen's pixels: the screen's corner
// stays where it is and what lies from it grows by the screen's scale.
QRect inScreenPixels(const QRect &rect)
{
    if (rect.isNull())
        return rect;
    QScreen *screen = screenOf(rect);
    const double scale = screen ? screen->devicePixelRatio() : 1.0;
    if (scale == 1.0)
        return rect;
    const QPointF origin = screen->geometry().topLeft();
    const QPointF topLeft = origin + (QPointF(rect.topLeft()) - origin) * scale;
    return QRect(qRound(topLeft.x()), qRound(topLeft.y()), qRound(rect.width() * scale), qRound(rect.height() * scale));
}

// A point of the screen's pixels in the program's global coordinates: the way back from
// inScreenPixels, on the screen whose pixels hold the point.
QPoint inProgramPixels(const QPoint &point)
{
    QScreen *holder = QGuiApplication::primaryScreen();
    for (QScreen *screen : QGuiApplication::screens()) {
        const QRect logical = screen->geometry();
        const QRect pixels(logical.topLeft(), logical.size() * screen->devicePixelRatio());
        if (pixels.contains(point)) {
            holder = screen;
            break;
        }
    }
    const double scale = holder ? holder->devicePixelRatio() : 1.0;
    if (scale == 1.0)
        return point;
    const QPointF origin = holder->geometry().topLeft();
    return (origin + (QPointF(point) - origin) / scale).toPoint();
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

// Where, in the screen's pixels, the coordinates of the type asked for begin for the element:
// the screen's corner, its window's or its parent's.
QPoint originFor(QAccessibleInterface *element, uint coordType)
{
    if (coordType == windowCoords) {
        if (QWindow *window = windowOf(element))
            return inScreenPixels(window->geometry()).topLeft();
    } else if (coordType == parentCoords) {
        if (QAccessibleInterface *parent = element->parent())
            return inScreenPixels(parent->rect()).topLeft();
    }
    return {};
}

// A rectangle of the program's global coordinates as the bus is told it for the element.
QRect toBus(QAccessibleInterface *element, const QRect &rect, uint coordType)
{
    return inScreenPixels(rect).translated(-originFor(element, coordType));
}

// A point the bus gives for the element, in the program's global coordinates.
QPoint fromBus(QAccessibleInterface *element, int x, int y, uint coordType)
{
    return inProgramPixels(QPoint(x, y) + originFor(element, coordType));
}

QRect extents(QAccessibleInterface *element, uint coordType)
{
    return toBus(element, element->rect(), coordType);
}

// The child of the element under a point of the program's global coordinates. Qt's own answer
// for a widget takes the first child that holds the point, which is the lowest of siblings laid
// over one another (a sheet over the window's content answered with the content beneath it); a
// widget's later children lie over its earlier ones, so the search goes from the last. Tables,
// lists and other elements that place their own children keep their own answer.
QAccessibleInterface *childUnder(QAccessibleInterface *element, const QPoint &point)
{
    if (element->tableInterface() || !element->object() || !element->object()->isWidgetType())
        return element->childAt(point.x(), point.y());
    for (int index = element->childCount() - 1; index >= 0; --index) {
        QAccessibleInterface *child = element->child(index);
        if (child && child->isValid() && !child->state().invisible && child->rect().contains(point))
            return child;
    }
    return nullptr;
}

// The deepest element under a point of the program's global coordinates, below the element;
// null when none of its children is there.
QAccessibleInterface *deepestAt(QAccessibleInterface *element, const QPoint &point)
{
    QAccessibleInterface *found = nullptr;
    QAccessibleInterface *child = childUnder(element, point);
    for (int depth = 0; child && depth < 64; ++depth) {
        found = child;
        child = childUnder(child, point);
    }
    return found;
}

// A reference to an element as AT-SPI passes it: the bus name of the connection that serves it
// and its path.
QVariant objectReference(const QDBusConnection &connection, const QString &path)
{
    QDBusArgument reference;
    reference.beginStructure();
    reference << connection.baseService() << QDBusObjectPath(path);
    reference.endStructure();
    return QVariant::fromValue(reference);
}

QList<QVariant> rectangleArguments(const QRect &rect)
{
    return {rect.x(), rect.y(), rect.width(), rect.height()};
}

class GeometryFirst : public QDBusVirtualObject
{
public:
    GeometryFirst(QDBusVirtualObject *bridge, QObject *parent) : QDBusVirtualObject(parent), m_bridge(bridge) {}

    QDBusVirtualObject *bridge() const { return m_bridge; }

    QString introspect(const QString &path) const override { return m_bridge ? m_bridge->introspect(path) : QString(); }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if ((message.interface() == kComponent || message.interface() == kText) && answerGeometry(message, connection))
            return true;
        return m_bridge && m_bridge->handleMessage(message, connection);
    }

private:
    static bool answerGeometry(const QDBusMessage &message, const QDBusConnection &connection)
    {
        QAccessibleInterface *element = elementAt(message.path());
        if (!element || !element->isValid())
            return false;
        std::optional<QList<QVariant>> reply = message.interface() == kComponent
                                                   ? componentAnswer(element, message.member(), message.arguments(), connection)
                                                   : textAnswer(element, message.member(), message.arguments());
        if (!reply)
            return false;
        connection.send(message.createReply(*reply));
        return true;
    }

    static std::optional<QList<QVariant>> componentAnswer(QAccessibleInterface *element, const QString &call,
                                                          const QList<QVariant> &arguments, const QDBusConnection &connection)
    {
        if (call == QLatin1String("GetExtents") && arguments.size() == 1)
            return QList<QVariant>{QVariant::fromValue(extents(element, arguments[0].toUInt()))};
        if (call == QLatin1String("GetPosition") && arguments.size() == 1) {
            const QRect rect = extents(element, arguments[0].toUInt());
            return QList<QVariant>{rect.x(), rect.y()};
        }
        if (call == QLatin1String("GetSize") && arguments.isEmpty()) {
            const QRect rect = extents(element, screenCoords);
            return QList<QVariant>{rect.width(), rect.height()};
        }
        if (call == QLatin1String("Contains") && arguments.size() == 3)
            return QList<QVariant>{extents(element, arguments[2].toUInt()).contains(arguments[0].toInt(), arguments[1].toInt())};
        if (call == QLatin1String("GetAccessibleAtPoint") && arguments.size() == 3) {
            const QPoint point = fromBus(element, arguments[0].toInt(), arguments[1].toInt(), arguments[2].toUInt());
            return QList<QVariant>{objectReference(connection, pathOf(deepestAt(element, point)))};
        }
        return std::nullopt;
    }

    static std::optional<QList<QVariant>> textAnswer(QAccessibleInterface *element, const QString &call, const QList<QVariant> &arguments)
    {
        QAccessibleTextInterface *text = element->textInterface();
        if (!text)
            return std::nullopt;
        if (call == QLatin1String("GetCharacterExtents") && arguments.size() == 2)
            return rectangleArguments(toBus(element, text->characterRect(arguments[0].toInt()), arguments[1].toUInt()));
        if (call == QLatin1String("GetRangeExtents") && arguments.size() == 3) {
            const int start = arguments[0].toInt();
            const int end = arguments[1].toInt() < 0 ? text->characterCount() : arguments[1].toInt();
            if (end <= start)
                return rectangleArguments(QRect(-1, -1, 0, 0));
            QRect range;
            for (int offset = start; offset < end; ++offset)
                range |= text->characterRect(offset);
            return rectangleArguments(toBus(element, range, arguments[2].toUInt()));
        }
        if (call == QLatin1String("GetOffsetAtPoint") && arguments.size() == 3)
            return QList<QVariant>{text->offsetAtPoint(fromBus(element, arguments[0].toInt(), arguments[1].toInt(), arguments[2].toUInt()))};
        return std::nullopt;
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
