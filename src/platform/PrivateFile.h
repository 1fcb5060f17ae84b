#pragma once

#include <QByteArray>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace voxlane {

// Creates the file at `path` for reading and writing (emptied when it exists), the user's alone
// from its first byte: made 0600 whatever the umask allows, and a file of other permissions that it
// replaces is made 0600 before anything is written. A writer that opens the path again afterwards
// (FFmpeg's avio_open) finds it private already. The descriptor, or -errno. Any thread.
inline int createPrivateFile(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return -errno;
    if (::fchmod(fd, 0600) != 0) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

} // namespace voxlane
