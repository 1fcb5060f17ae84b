#pragma once

// Measures whether a window shows everything it holds: no text cut by the edge of its widget or
// elided, no widget reaching outside its parent or its window, no scroll bar where the content
// should fit. Texts are caught as they are painted (see TextContrastChecker.h). Works offscreen.
//
// Where a view truncates on purpose (a session title, a file name), the widget or one of its
// ancestors carries the property "truncatesText" set to true; a view that scrolls sideways on
// purpose (a timeline) carries "scrollsSideways"; a scroll area that pages through content taller
// than any window (a form that may grow past the screen) carries "scrollsVertically". Item views
// and text editors may always scroll vertically: they hold the user's lists and texts.

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace voxlane::test {

// A widget that does not show everything it holds.
struct LayoutFault {
    QString widget;  // class, object name and accessible name of the widget
    QString problem; // what is wrong, in a sentence
};

// The faults inside `root` as it is laid out now.
QList<LayoutFault> findLayoutFaults(QWidget &root);

// The faults inside `surface` with its window at the window's minimum size and at its present
// size, each with the application font as it is and 1.5 times as large (as it is only, where the
// desktop's text is large already: a font DPI of 120 or more), as lines naming the size and text
// scale; the window's size and the application font are put back.
QStringList layoutFaultsAtEverySize(QWidget &surface);

// The findings as lines for a test's failure message.
QString describe(const QList<LayoutFault> &faults);

} // namespace voxlane::test
