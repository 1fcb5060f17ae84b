#pragma once

#include <functional>
#include <memory>
#include <string>
#include <thread>

namespace voxlane {

// One named thread that runs posted tasks one after the other, in order.
//
// Threads: post() and drain() from any thread; the tasks run on the queue's own thread.
class SerialQueue
{
public:
    // name: the thread's name as the system shows it (at most 15 characters).
    explicit SerialQueue(std::string name);
    // Runs what was posted, then ends the thread (waiting for it, unless a task of this queue
    // destroys it: then the thread finishes on its own).
    ~SerialQueue();
    SerialQueue(const SerialQueue &) = delete;
    SerialQueue &operator=(const SerialQueue &) = delete;

    void post(std::function<void()> task);
    // Returns once every task posted before the call has run. On the queue's own thread it
    // returns at once (a task cannot wait for itself).
    void drain();
    bool isCurrent() const { return std::this_thread::get_id() == m_thread.get_id(); }

    struct State;

private:
    std::shared_ptr<State> m_state;
    std::thread m_thread;
};

} // namespace voxlane
