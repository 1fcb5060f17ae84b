#pragma once

#include "model/SettingsWriter.h"

#include <QSettings>
#include <QVariant>

namespace voxlane::test {

// The settings file as it stands once every write asked for before has been made (the program
// writes its settings off the window's thread).
inline QVariant writtenSetting(const QString &key)
{
    SettingsWriter::shared().waitForWrites();
    return QSettings().value(key);
}

inline bool isSettingWritten(const QString &key)
{
    SettingsWriter::shared().waitForWrites();
    return QSettings().contains(key);
}

} // namespace voxlane::test
