#pragma once

// A test binary's second copy of itself: a test that plays the program's part in a child process
// (killed by the test, as a user's program is killed), and a small record both processes share.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>
#include <vector>

extern char **environ;

namespace voxlane::test {

// This test binary again, running the tests of `filter` with `variable`=`value` added to the
// environment, its output silenced; the child's pid, or 0.
inline pid_t spawnTestChild(const QByteArray &filter, const char *variable, const QString &value)
{
    const QByteArray filterArgument = "--gtest_filter=" + filter;
    const QByteArray setting = QByteArray(variable) + '=' + QFile::encodeName(value);
    std::vector<char *> environment;
    for (char **entry = environ; *entry; ++entry)
        environment.push_back(*entry);
    environment.push_back(const_cast<char *>(setting.constData()));
    environment.push_back(nullptr);
    char program[] = "/proc/self/exe";
    char *arguments[] = {program, const_cast<char *>(filterArgument.constData()), nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawn(&child, program, &quiet, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&quiet);
    return spawned == 0 ? child : 0;
}

// A `Shared` (atomics only) in the file `path`, mapped shared: zeroed by the first process that
// makes the file, the same object for every process that maps it. None when it cannot be mapped.
template<class Shared> Shared *mapSharedRecord(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    if (::ftruncate(fd, sizeof(Shared)) != 0) {
        ::close(fd);
        return nullptr;
    }
    void *mapped = ::mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    return mapped == MAP_FAILED ? nullptr : static_cast<Shared *>(mapped);
}

} // namespace voxlane::test
