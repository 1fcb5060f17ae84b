#pragma once

// Measures how well a window shows state by something other than text: in every exclusive group
// of checkable buttons that it shows (a segmented picker), the chosen button against each of the
// others, as the window is rendered. Works offscreen.

#include <QList>
#include <QString>

class QWidget;

namespace voxlane::test {

// A chosen button that stands out from another of its group by less than is required.
struct FaintStateIndicator {
    QString widget;     // class, object name and accessible name of the chosen button
    QString other;      // the same of the button it was told apart from
    double ratio = 0;   // contrast of their fills
};

// The groups' chosen buttons inside `root` whose fill (the colour that covers most of the button)
// differs from an unchosen neighbour's by less than `required` (contrast ratio).
QList<FaintStateIndicator> findFaintStateIndicators(QWidget &root, double required = 3.0);

// The findings as lines for a test's failure message.
QString describe(const QList<FaintStateIndicator> &findings);

} // namespace voxlane::test
