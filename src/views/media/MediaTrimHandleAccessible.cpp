/*
 * Presents each trim handle to screen readers as a slider. install() registers a factory that
 * recognises handles by class name and wraps them. The wrapper stores no value: reads take the
 * handle's milliseconds cut to whole seconds, and changes go to the control's adjust() as
 * differences in milliseconds.
 */
#include "MediaTrimHandleAccessible.h"

#include "MediaTrimControl.h"

namespace voxlane {

namespace {

QAccessibleInterface *trimHandleFactory(const QString &className, QObject *object)
{
    // The meta-object name includes the namespace, and this match is what makes the cast valid.
    // Null leaves other classes to Qt's other factories.
    if (className == QLatin1String("voxlane::MediaTrimHandle"))
        return new MediaTrimHandleAccessible(static_cast<MediaTrimHandle *>(object));
    return nullptr;
}

} // namespace

MediaTrimHandleAccessible::MediaTrimHandleAccessible(MediaTrimHandle *handle)
    : AccessibleSliderWidget(handle)
{
}

void MediaTrimHandleAccessible::install()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    QAccessible::installFactory(&trimHandleFactory);
}

MediaTrimHandle *MediaTrimHandleAccessible::handle() const
{
    return static_cast<MediaTrimHandle *>(widget());
}

QString MediaTrimHandleAccessible::valueText() const
{
    return handle()->valueText();
}

QVariant MediaTrimHandleAccessible::currentValue() const
{
    return handle()->shownMilliseconds() / 1000;
}

void MediaTrimHandleAccessible::setCurrentValue(const QVariant &value)
{
    bool ok = false;
    const qlonglong seconds = value.toLongLong(&ok);
    // adjust() takes a difference: with 12400 ms shown, a value of 15 gives 15000 - 12400 = 2600.
    // A value that is no number changes nothing.
    if (ok)
        handle()->control().adjust(handle()->isStart(), seconds * 1000 - handle()->shownMilliseconds());
}

QVariant MediaTrimHandleAccessible::maximumValue() const
{
    return handle()->control().durationMilliseconds() / 1000;
}

QVariant MediaTrimHandleAccessible::minimumValue() const
{
    return qint64(0);
}

QVariant MediaTrimHandleAccessible::minimumStepSize() const
{
    return qint64(1);
}

void MediaTrimHandleAccessible::step(int direction)
{
    handle()->control().adjust(handle()->isStart(), direction * 1000);
}

QStringList MediaTrimHandleAccessible::keyBindingsForAction(const QString &actionName) const
{
    if (actionName == increaseAction())
        return {QStringLiteral("Right")};
    if (actionName == decreaseAction())
        return {QStringLiteral("Left")};
    return QAccessibleWidget::keyBindingsForAction(actionName);
}

} // namespace voxlane
