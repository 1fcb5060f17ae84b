#include "SessionFolderLink.h"

#include "SessionStoreFiles.h"
#include "SessionStoreLog.h"

#include <QDir>
#include <QSet>

#include <mutex>

namespace voxlane {

SessionStoreStatus refuseLinkedSessionFolder(const QString &folder)
{
    if (storefiles::entryKind(folder) != storefiles::EntryKind::link)
        return storeSuccess();
    static std::mutex mutex;
    static QSet<QString> logged; // guarded by mutex: the links reported so far
    {
        std::lock_guard lock(mutex);
        if (!logged.contains(folder)) {
            logged.insert(folder);
            qCWarning(lcSessionStore) << "a session folder that is a symbolic link is neither listed, read nor written:"
                                      << folder;
        }
    }
    return SessionStoreError::fileSystem(QStringLiteral("セッションフォルダがシンボリックリンクのため使用できません: ")
                                         + QDir::toNativeSeparators(folder));
}

} // namespace voxlane
