#pragma once

#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/PhosphorIcon.h"

#include <QColor>
#include <QFont>
#include <QWidget>

#include <functional>

class QLabel;
class QPushButton;

namespace voxlane {

class PhosphorIconLabel;

// The text styles and small pieces the account views share: the type sizes of their headings,
// notes and captions, the secondary text colour, the red and green of errors and confirmations,
// and a rounded tinted panel. Everything is drawn from the current palette, so it follows the
// appearance. Main thread only.
namespace accountstyle {

enum class TextStyle { body, callout, caption, title2, headline };

QFont font(const QWidget *reference, TextStyle style, QFont::Weight weight = QFont::Normal);
// A label that wraps, in the given style.
QLabel *makeLabel(const QString &text, TextStyle style = TextStyle::body, QWidget *parent = nullptr);
// Draws the label's text in the secondary (placeholder) colour of its palette.
void makeSecondary(QWidget *widget);
void setTextColor(QWidget *widget, const QColor &color);
// The red of errors and the green of confirmations in the appearance now in use.
QColor errorColor();
QColor confirmationColor();
// The prominent look of a confirming button (white text on the tone's fill), following the
// appearance.
void makeProminent(QPushButton *button, appearance::Tone tone = appearance::Tone::accent);
// A small busy indicator (the platform's indeterminate progress bar, compact).
QWidget *makeBusyIndicator(QWidget *parent = nullptr);

} // namespace accountstyle

// A widget drawn on a rounded rectangle whose colour is worked out from the palette each time it
// paints (so a change of appearance repaints it right).
class RoundedPanel : public QWidget
{
    Q_OBJECT

public:
    RoundedPanel(qreal radius, std::function<QColor(const QPalette &)> fill, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
    std::function<QColor(const QPalette &)> m_fill;
};

// The error and notice lines of the account views: an icon and a text that wraps, both in one
// colour, on a rounded panel of that colour at 8 % opacity.
class AccountMessageBanner : public RoundedPanel
{
    Q_OBJECT

public:
    AccountMessageBanner(PhosphorIcon icon, appearance::Tone tone, QWidget *parent = nullptr);
    void setText(const QString &text);
    QString text() const;

private:
    PhosphorIconLabel *m_label;
};

} // namespace voxlane
