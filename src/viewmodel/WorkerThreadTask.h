#pragma once

#include <QByteArray>
#include <QString>

#include "model/ThreadName.h"

#include <functional>
#include <stop_token>
#include <thread>

namespace voxlane {

// One piece of long, blocking work (a media import, an audio export) on a thread of its own with
// the given name, and a stop request it checks. The work reports back to the main thread itself
// (queued calls). Destroying the handle requests the stop and waits for the work to end, so work
// that posts to an object owning the handle never outlives it.
// Main thread: create and destroy it there.
class WorkerThreadTask
{
public:
    WorkerThreadTask(const QString &threadName, std::function<void(std::stop_token)> work)
        : m_thread([name = threadName.toUtf8(), work = std::move(work)](std::stop_token stop) {
              setCurrentThreadName(name);
              work(stop);
          })
    {
    }
    ~WorkerThreadTask() = default; // std::jthread: requests the stop, then joins
    WorkerThreadTask(const WorkerThreadTask &) = delete;
    WorkerThreadTask &operator=(const WorkerThreadTask &) = delete;

    void requestStop() { m_thread.request_stop(); }
    bool isStopRequested() const { return m_thread.get_stop_token().stop_requested(); }

private:
    std::jthread m_thread;
};

} // namespace voxlane
