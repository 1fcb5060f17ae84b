#pragma once

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

#include <functional>

class QPushButton;
class QWidget;

namespace voxlane {

// The few colours of the windows that are not palette roles, one pair per appearance (light and
// dark), each chosen so that text drawn with it stays readable (contrast 4.5:1 or more) on the
// window and base colours of its appearance; and the helpers that keep a widget drawn with them
// when the appearance changes. Which appearance is in use is read off the palette itself. Main
// thread only.
namespace appearance {

enum class Tone {
    accent,      // the prominent blue of confirming buttons and marks
    destructive, // the red of deleting and stopping
    error,       // the red of error texts
    warning,     // the orange of warnings
    success,     // the green of confirmations
};

// Whether the palette is a dark one (its window colour is dark).
bool isDark(const QPalette &palette);
// The colour of text in that tone on the window or base colour of the palette's appearance.
QColor toneText(Tone tone, const QPalette &palette);
// The fill of a prominent control in that tone, with white text on it.
QColor toneFill(Tone tone, const QPalette &palette);
// The colour of secondary text (dates, durations, hints): the palette's placeholder colour.
QColor secondaryText(const QPalette &palette);

// The tone's text colour in the appearance now in use.
QColor currentToneText(Tone tone);

// The contrast ratio of two opaque colours (1 to 21).
double contrast(const QColor &a, const QColor &b);
// White or near-black, whichever reads better on the opaque `fill`.
QColor textOn(const QColor &fill);
// `wanted` made lighter (on a dark background) or darker (on a light one) until text in it reads
// on `background` (4.5:1), keeping its hue; `wanted` itself when it already reads.
QColor readableTextColor(const QColor &wanted, const QColor &background);

// Runs `apply` on the widget now and again every time the application's palette changes, for
// colours worked out from the palette and set on the widget.
void followAppearance(QWidget *widget, std::function<void(QWidget *)> apply);
// Draws the widget's text (window text and text roles) in the secondary colour, following the
// appearance.
void setSecondaryText(QWidget *widget);
// Draws the widget's text (window text, text and button text roles; enabled only) in the tone's text
// colour, following the appearance.
void setToneText(QWidget *widget, Tone tone);
// Draws the widget's text in `wanted`, made readable on the window colour, following the appearance.
void setReadableText(QWidget *widget, const QColor &wanted);
// Draws the widget's text in the palette's link colour, following the appearance.
void setLinkText(QWidget *widget);
// The prominent look of a button: filled with the tone's fill and white text; disabled, the
// palette's plain disabled look (so that it differs from the enabled one). Follows the appearance.
void makeProminent(QPushButton *button, Tone tone = Tone::accent);

// Calls `widget->setColor` with the tone's text colour, now and on every change of appearance (for
// the icon views and icon labels).
template <typename Widget>
void setToneColor(Widget *widget, Tone tone)
{
    followAppearance(widget, [tone](QWidget *target) { static_cast<Widget *>(target)->setColor(currentToneText(tone)); });
}
// The same with the secondary text colour.
template <typename Widget>
void setSecondaryColor(Widget *widget)
{
    followAppearance(widget, [](QWidget *target) {
        static_cast<Widget *>(target)->setColor(secondaryText(QGuiApplication::palette()));
    });
}

} // namespace appearance
} // namespace voxlane
