#pragma once

#include "SessionStoreFiles.h"

#include <sys/stat.h>

namespace voxlane::storefiles {

// The stamp of a file from the status the system gave for it.
inline FileStamp fileStampOf(const struct stat &status)
{
    FileStamp stamp;
    stamp.device = qint32(status.st_dev);
    stamp.inode = quint64(status.st_ino);
    stamp.size = qint64(status.st_size);
    stamp.modifiedSeconds = qint64(status.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = qint64(status.st_mtim.tv_nsec);
    stamp.changedSeconds = qint64(status.st_ctim.tv_sec);
    stamp.changedNanoseconds = qint64(status.st_ctim.tv_nsec);
    return stamp;
}

} // namespace voxlane::storefiles
