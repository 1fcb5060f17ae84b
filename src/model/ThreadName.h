#pragma once

#include <QByteArrayView>

namespace voxlane {

// How our threads are named, one way for all of them, so that top -H, gdb and perf show the names
// listed in docs/threads.md: a QThread by its objectName, set before start() (Qt gives the system
// thread that name as it starts); every other thread (std::thread, std::jthread) by calling this
// first thing on it. The system keeps the first 15 bytes of a name.
void setCurrentThreadName(QByteArrayView name);

} // namespace voxlane
