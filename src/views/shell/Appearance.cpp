#include "Appearance.h"

#include "views/toolkit/ChosenButtonStyle.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPalette>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QWidget>

#include <memory>

namespace voxlane {
namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x2b, 0x2b, 0x2e);
    const QColor base(0x1f, 0x1f, 0x22);
    const QColor text(0xec, 0xec, 0xee);
    const QColor disabledText(0x80, 0x80, 0x86);
    // Secondary text (the placeholder role) reads on the window and on the base colour.
    const QColor secondaryText(0xbc, 0xbc, 0xc1);
    palette.setColor(QPalette::Window, window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, base);
    palette.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x37));
    palette.setColor(QPalette::ToolTipBase, QColor(0x3a, 0x3a, 0x3e));
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::PlaceholderText, secondaryText);
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3e));
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::BrightText, QColor(0xff, 0x6b, 0x6b));
    palette.setColor(QPalette::Light, QColor(0x4a, 0x4a, 0x4f));
    palette.setColor(QPalette::Midlight, QColor(0x40, 0x40, 0x45));
    palette.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x34));
    palette.setColor(QPalette::Dark, QColor(0x1a, 0x1a, 0x1c));
    palette.setColor(QPalette::Shadow, QColor(0x10, 0x10, 0x12));
    palette.setColor(QPalette::Highlight, QColor(0x1f, 0x66, 0xc4));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, QColor(0x8c, 0xc2, 0xff));
    palette.setColor(QPalette::LinkVisited, QColor(0xb0, 0x8c, 0xff));
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        palette.setColor(QPalette::Disabled, role, disabledText);
    }
    palette.setColor(QPalette::Disabled, QPalette::Button, QColor(0x33, 0x33, 0x36));
    palette.setColor(QPalette::Disabled, QPalette::PlaceholderText, disabledText);
    palette.setColor(QPalette::Disabled, QPalette::Highlight, QColor(0x4a, 0x4a, 0x4f));
    // The style draws a disabled menu entry twice, the first time offset in the light colour; on
    // the menu's background that copy must vanish, as it does on white in the light appearance.
    palette.setColor(QPalette::Disabled, QPalette::Light, base.lighter(108));
    return palette;
}

// The style's light palette, with the selection, link and secondary text dark enough for their
// text to read (white on the selection, the others on the window and base colours).
QPalette lightPalette()
{
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    QPalette palette = fusion->standardPalette();
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::Highlight, QColor(0x1f, 0x66, 0xc4));
        palette.setColor(group, QPalette::HighlightedText, Qt::white);
        palette.setColor(group, QPalette::PlaceholderText, QColor(0x50, 0x50, 0x55));
        palette.setColor(group, QPalette::Link, QColor(0x0b, 0x57, 0xd0));
    }
    // Disabled text stays legible (2:1 or more on the window, base and button colours) while it
    // clearly differs from the black of enabled text; the style's own grey is too faint for that.
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText, QPalette::PlaceholderText})
        palette.setColor(QPalette::Disabled, role, QColor(0x8a, 0x8a, 0x8e));
    return palette;
}

} // namespace

QPalette appearancePalette(bool dark)
{
    return dark ? darkPalette() : lightPalette();
}

void setApplicationPalette(const QPalette &palette)
{
    QApplication::setPalette(palette);
    for (QWidget *widget : QApplication::allWidgets()) {
        const QString sheet = widget->styleSheet();
        if (!sheet.isEmpty()) {
            widget->setStyleSheet(QString());
            widget->setStyleSheet(sheet);
        }
    }
}

DesktopColorScheme::DesktopColorScheme(QObject *parent, QDBusConnection bus) : QObject(parent)
{
    if (!bus.isConnected())
        return;
    if (!bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"), this,
                     SLOT(settingChanged(QDBusMessage))))
        qWarning("The desktop's colour scheme will not be followed: %s", qPrintable(bus.lastError().message()));
    QDBusMessage read = QDBusMessage::createMethodCall(kPortalService, kPortalPath, kSettingsInterface,
                                                       QStringLiteral("Read"));
    read << kAppearanceGroup << kColorSchemeKey;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(read, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QVariant> reply = *call;
        if (reply.isError())
            return;
        // The portal answers a variant that holds the value in another variant.
        apply(reply.value());
    });
}

void DesktopColorScheme::settingChanged(const QDBusMessage &message)
{
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() == 3 && arguments[0].toString() == kAppearanceGroup && arguments[1].toString() == kColorSchemeKey)
        apply(arguments[2]);
}

void DesktopColorScheme::apply(const QVariant &answer)
{
    // The value comes in a variant, within one more where the portal answers a Read.
    QVariant value = answer;
    while (value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    bool ok = false;
    const uint scheme = value.toUInt(&ok);
    if (!ok)
        return;
    // 1: prefers dark; 2: prefers light; 0: no preference (light).
    const std::optional<bool> prefersDark = scheme == 1;
    if (prefersDark == m_prefersDark)
        return;
    m_prefersDark = prefersDark;
    emit changed();
}

AppearanceController::AppearanceController(QObject *parent, QDBusConnection bus)
    : QObject(parent), m_desktop(new DesktopColorScheme(this, std::move(bus)))
{
    connect(m_desktop, &DesktopColorScheme::changed, this, [this] {
        if (m_preference == VoxlaneAppearancePreference::system)
            applyPalette();
    });
}

void AppearanceController::applyStoredPreference(const QSettings &settings)
{
    applyApplicationAppearance(appearancePreferenceFromSetting(settings.value(appearancePreferenceSettingsKey)));
}

void AppearanceController::applyApplicationAppearance(VoxlaneAppearancePreference preference)
{
    m_preference = preference;
    applyPalette();
}

void AppearanceController::applyPalette()
{
    bool dark = false;
    switch (m_preference) {
    case VoxlaneAppearancePreference::system:
        dark = m_desktop->prefersDark().value_or(false);
        break;
    case VoxlaneAppearancePreference::light:
        dark = false;
        break;
    case VoxlaneAppearancePreference::dark:
        dark = true;
        break;
    }
    if (m_hasApplied && dark == m_isDark) {
        emit appearanceApplied();
        return;
    }
    m_hasApplied = true;
    m_isDark = dark;
    if (!qobject_cast<ChosenButtonStyle *>(QApplication::style()))
        QApplication::setStyle(new ChosenButtonStyle);
    setApplicationPalette(appearancePalette(dark));
    emit appearanceApplied();
}

} // namespace voxlane
