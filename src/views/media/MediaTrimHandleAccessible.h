#pragma once

#include "views/toolkit/AccessibleSliderWidget.h"

namespace voxlane {

class MediaTrimHandle;

// What a screen reader reads and does on a handle of the media trim control: a slider named
// "有効範囲の開始" or "有効範囲の終了" whose value is the time the handle shows, in whole seconds
// (value text "N秒", range 0 to the medium's length), with increase and decrease actions that move
// the handle by a second as the arrow keys do; setting a value moves it there.
class MediaTrimHandleAccessible : public AccessibleSliderWidget
{
public:
    explicit MediaTrimHandleAccessible(MediaTrimHandle *handle);

    // Makes Qt answer this interface for every handle (once; later calls do nothing).
    static void install();

    QVariant currentValue() const override;
    void setCurrentValue(const QVariant &value) override;
    QVariant maximumValue() const override;
    QVariant minimumValue() const override;
    QVariant minimumStepSize() const override;

    QStringList keyBindingsForAction(const QString &actionName) const override;

protected:
    QString valueText() const override;
    void step(int direction) override;

private:
    MediaTrimHandle *handle() const;
};

} // namespace voxlane
