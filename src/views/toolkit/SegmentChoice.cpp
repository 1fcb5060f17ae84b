/*
 * Reports each pick once: switching segments toggles two buttons, and the one being unchecked is
 * ignored.
 */
#include "SegmentChoice.h"

#include <QButtonGroup>

namespace voxlane {

void onSegmentChosen(QButtonGroup &group, QObject *context, std::function<void(int)> chosen)
{
    QObject::connect(&group, &QButtonGroup::idToggled, context, [chosen = std::move(chosen)](int id, bool checked) {
        if (checked && chosen)
            chosen(id);
    });
}

} // namespace voxlane
