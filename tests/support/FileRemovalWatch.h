#pragma once

#include <QList>
#include <QString>

namespace voxlane::test {

// Which threads remove files below a folder, seen at the system call the removal goes through.
// The test binary that links this defines `unlink` itself (Qt's QFile::remove and our own code
// call it): while a watch lives, a removal of a path below the watched folder is noted with the
// calling thread, then the C library's `unlink` does the work. Removals through a folder's
// descriptor (`unlinkat`) are not seen. One watch at a time.
class FileRemovalWatch
{
public:
    struct Removal {
        QString path;
        QString threadName;
        bool isMainThread = false; // the process's first thread, where the windows run
    };

    explicit FileRemovalWatch(const QString &folder);
    ~FileRemovalWatch();
    FileRemovalWatch(const FileRemovalWatch &) = delete;
    FileRemovalWatch &operator=(const FileRemovalWatch &) = delete;

    // The removals seen so far, in order.
    QList<Removal> removals() const;
    // Those of one path.
    QList<Removal> removalsOf(const QString &path) const;
};

} // namespace voxlane::test
