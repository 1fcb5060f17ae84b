#pragma once

#include "model/StoredEnumerations.h"

#include <QDBusConnection>
#include <QObject>

#include <optional>

class QDBusMessage;
class QPalette;
class QSettings;

namespace voxlane {

// The application palette of the light or the dark appearance (on the Fusion style).
QPalette appearancePalette(bool dark);
// Makes `palette` the application's palette and has every widget with a style sheet take it up
// (such a widget keeps the palette it was polished with otherwise).
void setApplicationPalette(const QPalette &palette);

// Reads whether the desktop prefers a dark look, from the desktop portal's "color-scheme"
// setting on the session bus (or the bus given), and follows its changes while the program runs.
// Unknown (no portal, no answer) counts as light. The first answer arrives asynchronously. Main
// thread only.
class DesktopColorScheme : public QObject
{
    Q_OBJECT

public:
    explicit DesktopColorScheme(QObject *parent = nullptr, QDBusConnection bus = QDBusConnection::sessionBus());
    std::optional<bool> prefersDark() const { return m_prefersDark; }

signals:
    void changed();

private slots:
    // The portal's SettingChanged (group, key, value). Taken as the whole message: QtDBus does not
    // hook a signal to a slot with typed arguments here, and would drop it without a word.
    void settingChanged(const QDBusMessage &message);

private:
    void apply(const QVariant &value);
    std::optional<bool> m_prefersDark;
};

// Applies the appearance preference to every window of the application at once: the Fusion style
// with a light or a dark palette; "system" follows the desktop where it can be read, else light.
// Main thread only.
class AppearanceController : public QObject
{
    Q_OBJECT

public:
    explicit AppearanceController(QObject *parent = nullptr, QDBusConnection bus = QDBusConnection::sessionBus());

    // The preference stored under "appearancePreference" (anything unknown: system), applied.
    void applyStoredPreference(const QSettings &settings);
    void applyApplicationAppearance(VoxlaneAppearancePreference preference);
    VoxlaneAppearancePreference preference() const { return m_preference; }
    // Whether the palette now in use is the dark one.
    bool isDark() const { return m_isDark; }

signals:
    void appearanceApplied();

private:
    void applyPalette();

    DesktopColorScheme *m_desktop;
    VoxlaneAppearancePreference m_preference = VoxlaneAppearancePreference::system;
    bool m_isDark = false;
    bool m_hasApplied = false;
};

} // namespace voxlane
