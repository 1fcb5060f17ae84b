/*
 * Supplies the fonts, colours and small widgets of the account views. Colours come from the
 * toolkit's appearance functions, and fonts are scaled from a reference widget's own font. The
 * panels keep a fill function instead of a colour and call it at every paint, which is how the
 * message banner gets its tint from the current palette.
 */
#include "AccountViewStyle.h"

#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/AppearanceColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>

namespace voxlane {
namespace accountstyle {

QFont font(const QWidget *reference, TextStyle style, QFont::Weight weight)
{
    QFont result = reference ? reference->font() : QFont();
    const qreal base = result.pointSizeF() > 0 ? result.pointSizeF() : 10.0;
    switch (style) {
    case TextStyle::body:
        break;
    case TextStyle::callout:
        result.setPointSizeF(base * 0.94);
        break;
    case TextStyle::caption:
        result.setPointSizeF(base * 0.85);
        break;
    case TextStyle::title2:
        result.setPointSizeF(base * 1.3);
        break;
    case TextStyle::headline:
        result.setPointSizeF(base);
        if (weight == QFont::Normal)
            weight = QFont::DemiBold;
        break;
    }
    result.setWeight(weight);
    return result;
}

QLabel *makeLabel(const QString &text, TextStyle style, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    // Plain text keeps Qt from reading markup into a text that happens to contain tags.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font(label, style));
    return label;
}

void makeSecondary(QWidget *widget)
{
    appearance::setSecondaryText(widget);
}

// Sets the colour on a copy of the widget's palette, so its other roles stay as they are. The
// colour is a fixed value: after a change of appearance it has to be set again.
void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QColor errorColor()
{
    return appearance::currentToneText(appearance::Tone::error);
}

QColor confirmationColor()
{
    return appearance::currentToneText(appearance::Tone::success);
}

void makeProminent(QPushButton *button, appearance::Tone tone)
{
    appearance::makeProminent(button, tone);
}

QWidget *makeBusyIndicator(QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    // An equal minimum and maximum of 0 is Qt's way to ask for the indeterminate animation. With
    // the text hidden, the accessible name is what tells a screen reader what the bar means.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(48, 10);
    bar->setAccessibleName(QStringLiteral("処理中"));
    return bar;
}

} // namespace accountstyle

// The fill function must not be empty, as paintEvent() calls it without a check.
RoundedPanel::RoundedPanel(qreal radius, std::function<QColor(const QPalette &)> fill, QWidget *parent)
    : QWidget(parent), m_radius(radius), m_fill(std::move(fill))
{
}

void RoundedPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_fill(palette()));
    painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
}

AccountMessageBanner::AccountMessageBanner(PhosphorIcon icon, appearance::Tone tone, QWidget *parent)
    : RoundedPanel(
          8,
          [tone](const QPalette &palette) {
              QColor fill = appearance::toneText(tone, palette);
              fill.setAlphaF(0.08f);
              return fill;
          },
          parent),
      m_label(new PhosphorIconLabel(QString(), icon, PhosphorIconWeight::fill, 16, this))
{
    appearance::setToneColor(m_label, tone);
    m_label->titleLabel()->setWordWrap(true);
    m_label->titleLabel()->setTextFormat(Qt::PlainText);
    m_label->titleLabel()->setFont(accountstyle::font(this, accountstyle::TextStyle::callout));
    m_label->titleLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(m_label, 1);
    // A Minimum height policy makes the size hint the lower bound, so a layout does not squeeze
    // the banner below it.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Minimum);
}

void AccountMessageBanner::setText(const QString &text)
{
    m_label->setTitle(text);
    // The panel carries the message as its accessible name too, so both must change together.
    setAccessibleName(text);
}

QString AccountMessageBanner::text() const
{
    return m_label->title();
}

} // namespace voxlane
