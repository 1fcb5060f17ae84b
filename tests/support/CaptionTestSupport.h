#pragma once

// Settings and the data folder in temporary folders, so that styles, the camera selection and
// the shared camera folder of a test never meet the user's own.

#include <QSettings>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace voxlane::test {

class CaptionTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dataHome.isValid());
        ASSERT_TRUE(m_configHome.isValid());
        qputenv("XDG_DATA_HOME", m_dataHome.path().toUtf8());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_configHome.path());
        QSettings().clear();
    }

    QString containerPath() const
    {
        return m_dataHome.path() + QStringLiteral("/group.ZX83KQ1V7P.jp.fernhill-studios.voxlane.camera");
    }

    QTemporaryDir m_dataHome;
    QTemporaryDir m_configHome;
};

} // namespace voxlane::test
