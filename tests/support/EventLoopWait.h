#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>

namespace voxlane::test {

// The test program's one QCoreApplication, made on first use (tests run on its thread).
QCoreApplication &coreApplication();

// Waits until `condition` holds or `limit` (real time) has passed; returns the condition. When
// the program has an application object, the calling thread's event loop runs meanwhile (queued
// calls, replies, sockets, deleteLater()); without one the thread sleeps in short steps. The
// limit only matters when something is wrong: waiting for a debounce or a time-out is the
// clock's job (ManualClock.h), never this one's.
bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Runs the event loop for a while (real time), to show that something does not happen.
void runEventsFor(std::chrono::milliseconds span);

// Runs the calling thread's event loop until no event is pending: queued calls and deferred
// deletions posted so far (and those they post) are carried out.
void processPendingEvents();

} // namespace voxlane::test
