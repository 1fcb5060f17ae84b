#pragma once

#include <QObject>

#include <functional>

class QButtonGroup;

namespace voxlane {

// Calls `chosen` with the id of the segment a person picks in the exclusive button group: by a
// click, by the keyboard, or by an assistive technology's toggle action (which checks the button
// without clicking it). Code that checks a segment itself to show the model's value does so with
// the group's signals blocked (QSignalBlocker on the group). Main thread.
void onSegmentChosen(QButtonGroup &group, QObject *context, std::function<void(int)> chosen);

} // namespace voxlane
