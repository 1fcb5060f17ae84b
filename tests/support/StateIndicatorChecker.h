#pragma once

// Measures how well a window shows state by something other than text: in every exclusive group
// of checkable buttons that it shows (a segmented picker), the chosen button against each of the
// others, and the icon of a button whose icon tells its state (on or off) against the button's
// fill, as the window is rendered. Works offscreen.

#include <QList>
#include <QString>

class QAbstractButton;
class QWidget;

namespace voxlane::test {

// A chosen button that stands out from another of its group, or a button's icon from the button,
// by less than is required.
struct FaintStateIndicator {
    QString widget;     // class, object name and accessible name of the chosen button, or the button
    QString other;      // the same of the button it was told apart from, or the button's fill
    double ratio = 0;   // contrast of their fills
};

// The groups' chosen buttons inside `root` whose fill (the colour that covers most of the button)
// differs from an unchosen neighbour's by less than `required` (contrast ratio).
QList<FaintStateIndicator> findFaintStateIndicators(QWidget &root, double required = 3.0);

// The buttons among `buttons` whose icon, where it is drawn most strongly, differs from the
// button's fill (the colour that covers most of it) by less than `required`; `other` names the
// fill. The buttons are measured as `root` renders them.
QList<FaintStateIndicator> findFaintStateIcons(QWidget &root, const QList<QAbstractButton *> &buttons,
                                               double required = 3.0);

// The findings as lines for a test's failure message.
QString describe(const QList<FaintStateIndicator> &findings);

} // namespace voxlane::test
