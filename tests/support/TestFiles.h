#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace voxlane::test {

// The whole content of a file; empty when it cannot be read.
inline QByteArray readFileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes `bytes` the whole content of the file, creating its folder first. A failure fails the
// test (and returns false).
inline bool writeFileBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush()) {
        ADD_FAILURE() << "cannot write " << path.toStdString() << ": " << file.errorString().toStdString();
        return false;
    }
    return true;
}

// A folder of the test's own under the system's temporary folder, removed with everything in it
// when the object goes. Names given to it are relative to the folder and may go through
// subfolders ("a/b/c.json").
class TemporaryFolder
{
public:
    TemporaryFolder() : m_folder(QDir::tempPath() + QStringLiteral("/voxlane-test-XXXXXX"))
    {
        if (!m_folder.isValid())
            ADD_FAILURE() << "cannot make a temporary folder: " << m_folder.errorString().toStdString();
    }

    bool isValid() const { return m_folder.isValid(); }
    QString path() const { return m_folder.path(); }
    QString filePath(const QString &name) const { return m_folder.filePath(name); }

    bool write(const QString &name, const QByteArray &bytes) const { return writeFileBytes(filePath(name), bytes); }
    QByteArray read(const QString &name) const { return readFileBytes(filePath(name)); }
    bool exists(const QString &name) const { return QFileInfo::exists(filePath(name)); }

private:
    QTemporaryDir m_folder;
};

} // namespace voxlane::test
