#pragma once

#include <QLoggingCategory>
#include <QString>
#include <QStringList>

namespace voxlane {

// The program's data, configuration and cache are private to the user: its folders are made
// 0700 and its files 0600, whatever the umask lets others read.

// Log lines of the permissions taken from others.
Q_DECLARE_LOGGING_CATEGORY(lcPrivateFiles)

// Creates the folder and every missing folder above it, each new one 0700 (existing ones are left
// as they are). True when `path` is a folder afterwards.
bool makePrivateFolderPath(const QString &path);

// Takes every permission of others away from `root` and what lies below it, down to `depth`
// levels (0: the root alone): folders become at most 0700, files at most 0600. Only folders and
// regular files of this user are changed; symbolic links are neither changed nor followed. Logs
// and returns the paths changed. Any thread; a missing root changes nothing.
QStringList tightenPrivateTree(const QString &root, int depth);

// The program's own folders, as tightenPrivateTree roots with their depths: the data folder
// (GenericDataLocation/Voxlane, sessions and their recordings included), the configuration
// folder of QSettings with its file, and the cache folder.
struct PrivateTree
{
    QString root;
    int depth = 0;
};
QList<PrivateTree> applicationPrivateTrees();

// Tightens every tree of applicationPrivateTrees(). For the start-up maintenance off the main
// thread: it walks every session folder of the store (a few file-system calls per entry).
QStringList tightenApplicationFolders();

} // namespace voxlane
