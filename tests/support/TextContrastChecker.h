#pragma once

// Measures how well the text of a window reads: every text the window's visible widgets draw is
// caught as it is painted (with the colour, opacity and font it is drawn in), and the colour behind
// it is read from the window rendered as the screen shows it. Works offscreen.

#include <QColor>
#include <QList>
#include <QRect>
#include <QString>

class QWidget;

namespace voxlane::test {

// One text as it was drawn: by which widget, where in the window (its line box, as far as it
// shows), in what colour (the opacity of the painter folded into the colour's alpha) and whether it
// counts as large (18 px bold or 24 px). `ink` is the box its glyphs cover, whole, even where they
// are cut; `area` is where the widget let it show (the widget's rectangle and the painter's clip).
struct DrawnText {
    QWidget *widget = nullptr;
    QString text;
    QRect rect;
    QColor color;
    bool large = false;
    QRect ink;
    QRect area;
};

// A text that does not read well enough.
struct UnreadableText {
    QString widget;  // class, object name and accessible name of the widget
    QString text;
    double ratio = 0; // measured contrast
    double required = 0;
    QString problem;  // what is wrong, in a sentence
};

// The contrast ratio of two opaque colours (1 to 21).
double contrastRatio(const QColor &first, const QColor &second);
// `color` drawn at its alpha over the opaque `background`.
QColor composite(const QColor &color, const QColor &background);

// Every text the visible widgets inside `root` draw, in the coordinates of `root`.
QList<DrawnText> drawnTexts(QWidget &root);

// The texts inside `root` that read too poorly: enabled text under 4.5:1 against what is behind it
// (3:1 for large text); disabled text (a disabled widget, menu entry or tab) whose colour hardly
// differs (under 1.5:1) from the colour the same widget draws enabled, or that can hardly be made
// out (under 2:1 against what is behind it). What is behind a text is read from the rendered window
// in a narrow band around its glyphs.
QList<UnreadableText> findUnreadableText(QWidget &root);

// The findings as lines for a test's failure message.
QString describe(const QList<UnreadableText> &findings);

// A widget as findings name it: class, object name and accessible name.
QString describeWidget(const QWidget *widget);

} // namespace voxlane::test
