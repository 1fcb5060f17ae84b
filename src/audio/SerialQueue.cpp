/*
 * Runs posted tasks in order on one thread. post appends under the lock and signals, State::run
 * takes a task and runs it with the lock released, and drain posts a marker and waits for it. The
 * thread holds its own share of State, so it can go on working after the SerialQueue object is
 * gone.
 */
#include "audio/SerialQueue.h"

#include "model/ThreadName.h"

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>

namespace voxlane {

struct SerialQueue::State
{
    std::mutex mutex; // guards tasks and stopping
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool stopping = false;

    void run()
    {
        std::unique_lock lock(mutex);
        for (;;) {
            wake.wait(lock, [this] { return stopping || !tasks.empty(); });
            if (tasks.empty())
                return; // stopping, and nothing left
            auto task = std::move(tasks.front());
            tasks.pop_front();
            // The lock is free while the task runs, so a task may post to its own queue.
            lock.unlock();
            task();
            task = nullptr; // release what the task held before waiting again
            lock.lock();
        }
    }
};

SerialQueue::SerialQueue(std::string name) : m_state(std::make_shared<State>())
{
    m_thread = std::thread([state = m_state, name = std::move(name)] {
        setCurrentThreadName(name);
        state->run();
    });
}

SerialQueue::~SerialQueue()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->wake.notify_one();
    // A thread cannot join itself. Detached, it still runs the remaining tasks on its share of
    // State and then returns.
    if (isCurrent())
        m_thread.detach();
    else
        m_thread.join();
}

void SerialQueue::post(std::function<void()> task)
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->tasks.push_back(std::move(task));
    }
    m_state->wake.notify_one();
}

void SerialQueue::drain()
{
    if (isCurrent())
        return;
    std::promise<void> done;
    auto future = done.get_future();
    // Tasks run in order, so this one is reached after everything posted before it.
    post([&done] { done.set_value(); });
    future.wait();
}

} // namespace voxlane
