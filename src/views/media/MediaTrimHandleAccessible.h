#pragma once

#include <QAccessibleWidget>

namespace voxlane {

class MediaTrimHandle;

// What a screen reader reads and does on a handle of the media trim control: a slider named
// "有効範囲の開始" or "有効範囲の終了" whose value is the time the handle shows, in whole seconds
// (value text "N秒", range 0 to the medium's length), with increase and decrease actions that move
// the handle by a second as the arrow keys do; setting a value moves it there.
class MediaTrimHandleAccessible : public QAccessibleWidget, public QAccessibleValueInterface
{
public:
    explicit MediaTrimHandleAccessible(MediaTrimHandle *handle);

    // Makes Qt answer this interface for every handle (once; later calls do nothing).
    static void install();

    void *interface_cast(QAccessible::InterfaceType type) override;
    QString text(QAccessible::Text kind) const override;

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant &value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

    QStringList actionNames() const override;
    void doAction(const QString &actionName) override;
    QStringList keyBindingsForAction(const QString &actionName) const override;

private:
    MediaTrimHandle *handle() const;
};

} // namespace voxlane
