#pragma once

// Reads a window as a screen reader does, through Qt's accessibility interfaces (the ones the
// AT-SPI bridge serves when QT_ACCESSIBILITY=1), in process: from the application's accessible
// root down through every child. What it asks of each element that is shown: a name when it can
// take the focus or be acted on; the value interface on sliders, spin boxes and the like; the text
// interface (and, unless read-only, the editable-text interface) on text fields.

#include <QList>
#include <QString>

class QAccessibleInterface;
class QObject;
class QWidget;

namespace voxlane::test {

// One element as the walk met it: its interface and its path of roles and names from the root.
struct AccessibleElement {
    QAccessibleInterface *element = nullptr;
    QString path;
};

// One thing a screen reader would miss.
struct AccessibilityGap {
    QString path;    // roles and names from the walked root, for the failure message
    QString object;  // class and object name of what the element stands for
    QString problem; // what is missing, in a sentence
};

// Every element shown under `root` (itself included), depth first. Elements that are not shown
// (invisible or off-screen states, hidden pages) are left out with everything under them.
QList<AccessibleElement> accessibleElements(QAccessibleInterface *root);
// The same from the accessible interface of a widget.
QList<AccessibleElement> accessibleElements(QWidget &widget);

// Whether the application's accessible root reaches the object (through the windows it lists).
bool isInApplicationTree(QObject *object);

// What a screen reader would miss in the widget's tree.
QList<AccessibilityGap> findAccessibilityGaps(QWidget &widget);

// The gaps as lines for a test's failure message.
QString describe(const QList<AccessibilityGap> &gaps);

} // namespace voxlane::test
