/*
 * Supplies the colours of texts and button fills for light and dark appearance and keeps widgets
 * on them when the palette changes. The setters pass a function to followAppearance(), which runs
 * it at once and leaves an event filter on the widget to run it again on later palette changes.
 * These functions take their colours from the application's palette, because the widget's own
 * already holds what an earlier run set. The contrast functions can be used on their own.
 */
#include "AppearanceColors.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace voxlane::appearance {
namespace {

struct ColorPair {
    QColor light;
    QColor dark;
};

// Text colours: 4.5:1 or more on the window and base colours of their appearance.
ColorPair textPair(Tone tone)
{
    // There is no default case, so a compiler that checks switches can point out a Tone added
    // without colours. A value outside the enum gives two invalid colours.
    switch (tone) {
    case Tone::accent: return {QColor(0x0b, 0x57, 0xd0), QColor(0x8c, 0xc2, 0xff)};
    case Tone::destructive:
    // Dark: light enough to read on a button's fill too (4.5:1 on the style's lighter button face).
    case Tone::error: return {QColor(0xb0, 0x00, 0x12), QColor(0xff, 0xb4, 0xab)};
    case Tone::warning: return {QColor(0x8f, 0x48, 0x00), QColor(0xff, 0xb3, 0x5c)};
    case Tone::success: return {QColor(0x17, 0x65, 0x2b), QColor(0x66, 0xd1, 0x7f)};
    }
    return {};
}

// Fills under white text: 4.5:1 or more against white in both appearances.
ColorPair fillPair(Tone tone)
{
    switch (tone) {
    case Tone::accent: return {QColor(0x0b, 0x57, 0xd0), QColor(0x1a, 0x5f, 0xc7)};
    case Tone::destructive:
    case Tone::error: return {QColor(0xb3, 0x26, 0x1e), QColor(0xb3, 0x26, 0x1e)};
    case Tone::warning: return {QColor(0xa3, 0x52, 0x00), QColor(0xa3, 0x52, 0x00)};
    case Tone::success: return {QColor(0x1f, 0x7a, 0x35), QColor(0x1f, 0x7a, 0x35)};
    }
    return {};
}

// Calls `apply` again on every change of the widget's palette (a change of the application's
// palette reaches every widget as one), by then the palette the widget inherits is the new one.
class AppearanceFollower : public QObject
{
public:
    AppearanceFollower(QWidget *widget, std::function<void(QWidget *)> apply)
        : QObject(widget), m_widget(widget), m_apply(std::move(apply))
    {
        // The follower is a child of the widget and is deleted with it, so the plain m_widget
        // pointer stays valid for as long as events arrive.
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        // setPalette() delivers its change event before it returns, so without m_applying the
        // filter would run m_apply again from inside itself.
        if (watched == m_widget && !m_applying
            && (type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange)) {
            // What `apply` sets on the widget changes its palette again: that change is its own.
            m_applying = true;
            m_apply(m_widget);
            m_applying = false;
        }
        return false;
    }

private:
    QWidget *m_widget;
    bool m_applying = false;
    std::function<void(QWidget *)> m_apply;
};

const char kProminentToneProperty[] = "voxlaneProminentTone";

QString prominentStyleSheet(Tone tone)
{
    const QPalette palette = QGuiApplication::palette();
    const QColor fill = toneFill(tone, palette);
    const QColor disabledFill = palette.color(QPalette::Disabled, QPalette::Button);
    const QColor disabledText = palette.color(QPalette::Disabled, QPalette::ButtonText);
    const QColor ring = isDark(palette) ? QColor(0xec, 0xec, 0xee) : QColor(0x1d, 0x24, 0x33);
    // The focus ring is one pixel thicker and its padding one pixel smaller (1 + 5 and 2 + 4 are
    // both 6), so the button keeps its size when it gets focus. The colours are written into the
    // text as fixed values, so the sheet has to be built again after a palette change.
    return QStringLiteral("QPushButton { background-color: %1; color: white; border: 1px solid %2;"
                          " border-radius: 6px; padding: 5px 14px; }"
                          " QPushButton:hover { background-color: %3; }"
                          " QPushButton:pressed { background-color: %2; }"
                          " QPushButton:focus { border: 2px solid %4; padding: 4px 13px; }"
                          " QPushButton:disabled { background-color: %5; color: %6; border: 1px solid %7; }")
        .arg(fill.name(), fill.darker(125).name(), fill.darker(110).name(), ring.name(), disabledFill.name(),
             disabledText.name(), palette.color(QPalette::Mid).name());
}

double relativeLuminance(const QColor &color)
{
    // Undoes the sRGB gamma, since luminance adds up linear light: a channel of 0.5 counts as
    // about 0.21. The result runs from 0 for black to 1 for white.
    const auto linear = [](double channel) {
        return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) + 0.0722 * linear(color.blueF());
}

} // namespace

double contrast(const QColor &a, const QColor &b)
{
    const double first = relativeLuminance(a);
    const double second = relativeLuminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter: equal colours
    // give 1, black and white give 1.05 / 0.05 = 21.
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor textOn(const QColor &fill)
{
    const QColor white(Qt::white);
    const QColor black(0x1d, 0x1d, 0x1f);
    return contrast(white, fill) >= contrast(black, fill) ? white : black;
}

QColor readableTextColor(const QColor &wanted, const QColor &background)
{
    // At a luminance of about 0.18 white and black contrast almost equally (1.05 / 0.23 = 4.57 and
    // 0.23 / 0.05 = 4.6), so the text moves towards the end with more room.
    const bool darkBackground = relativeLuminance(background) < 0.18;
    QColor color = wanted.toHsl();
    // The contrast is worked out from the colour channels alone, so it holds just for opaque text.
    color.setAlpha(255);
    // Hue and saturation stay while the lightness moves by 6 a step. White wanted on white goes
    // from 255 to 117 in 23 steps, where the contrast first passes 4.6. The limit of 40 ends the
    // loop where 4.6 cannot be reached, as on some middle greys.
    for (int step = 0; step < 40 && contrast(color, background) < 4.6; ++step) {
        const int lightness = color.lightness() + (darkBackground ? 6 : -6);
        color.setHsl(color.hslHue(), color.hslSaturation(), std::clamp(lightness, 0, 255));
    }
    return color.toRgb();
}

bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor toneText(Tone tone, const QPalette &palette)
{
    const ColorPair pair = textPair(tone);
    return isDark(palette) ? pair.dark : pair.light;
}

QColor toneFill(Tone tone, const QPalette &palette)
{
    const ColorPair pair = fillPair(tone);
    return isDark(palette) ? pair.dark : pair.light;
}

QColor currentToneText(Tone tone)
{
    return toneText(tone, QGuiApplication::palette());
}

QColor secondaryText(const QPalette &palette)
{
    return palette.color(QPalette::PlaceholderText);
}

void followAppearance(QWidget *widget, std::function<void(QWidget *)> apply)
{
    apply(widget);
    // Not stored, because the widget owns it. Each call adds one more follower and does not
    // replace an earlier one.
    new AppearanceFollower(widget, std::move(apply));
}

void setSecondaryText(QWidget *widget)
{
    followAppearance(widget, [](QWidget *target) {
        QPalette palette = target->palette();
        const QPalette application = QGuiApplication::palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
            const QColor color = application.color(group, QPalette::PlaceholderText);
            palette.setColor(group, QPalette::WindowText, color);
            palette.setColor(group, QPalette::Text, color);
        }
        target->setPalette(palette);
    });
}

void setToneText(QWidget *widget, Tone tone)
{
    followAppearance(widget, [tone](QWidget *target) {
        QPalette palette = target->palette();
        const QColor color = toneText(tone, QGuiApplication::palette());
        // The disabled group is left out, so a disabled widget keeps its usual disabled colour
        // instead of the tone.
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::WindowText, color);
            palette.setColor(group, QPalette::Text, color);
            palette.setColor(group, QPalette::ButtonText, color);
        }
        target->setPalette(palette);
    });
}

void setReadableText(QWidget *widget, const QColor &wanted)
{
    followAppearance(widget, [wanted](QWidget *target) {
        QPalette palette = target->palette();
        // The contrast is measured against the window colour, so it applies to a widget drawn on
        // that background.
        const QColor color = readableTextColor(wanted, QGuiApplication::palette().color(QPalette::Window));
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            palette.setColor(group, QPalette::WindowText, color);
            palette.setColor(group, QPalette::Text, color);
        }
        target->setPalette(palette);
    });
}

void setLinkText(QWidget *widget)
{
    followAppearance(widget, [](QWidget *target) {
        QPalette palette = target->palette();
        const QPalette application = QGuiApplication::palette();
        for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
            const QColor color = application.color(group, QPalette::Link);
            palette.setColor(group, QPalette::WindowText, color);
            palette.setColor(group, QPalette::Text, color);
            palette.setColor(group, QPalette::ButtonText, color);
        }
        target->setPalette(palette);
    });
}

void makeProminent(QPushButton *button, Tone tone)
{
    // A property already set means the button has a follower. A later call then changes just the
    // tone and applies it, without adding a second follower.
    const bool following = button->property(kProminentToneProperty).isValid();
    button->setProperty(kProminentToneProperty, int(tone));
    // The tone is read from the property on each run and not captured, so the existing follower
    // picks up a later tone. The property must therefore be set before this runs.
    const auto apply = [](QWidget *target) {
        const Tone current = Tone(target->property(kProminentToneProperty).toInt());
        target->setStyleSheet(prominentStyleSheet(current));
    };
    if (following)
        apply(button);
    else
        followAppearance(button, apply);
}

} // namespace voxlane::appearance
