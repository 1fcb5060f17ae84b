#pragma once

#include "model/Cancellation.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace voxlane {

// The handle of a piece of asynchronous work that the view model runs on the main thread (a start,
// a stop, a watchdog, a heartbeat, a silence filler). The work checks isCancelled() whenever it
// resumes after a wait and ends quietly when it is set; it calls finish() once, however it ends.
// Whoever must act after the work has ended registers a continuation with whenFinished().
// Main thread only.
class ViewModelTask : public Cancellation
{
public:
    // cancel(), isCancelled() and setCancelHandler() (something that stops the work at once when
    // it is cancelled: a timer, a wait) come from Cancellation.
    bool isFinished() const { return m_isFinished; }

    // Runs the continuation when the work has ended (at once when it has already ended).
    void whenFinished(std::function<void()> continuation)
    {
        if (m_isFinished) {
            continuation();
            return;
        }
        m_continuations.push_back(std::move(continuation));
    }

    // Called by the work itself when it ends; later calls do nothing.
    void finish()
    {
        if (m_isFinished)
            return;
        m_isFinished = true;
        clearCancelHandler();
        auto continuations = std::exchange(m_continuations, {});
        for (auto &continuation : continuations)
            continuation();
    }

private:
    bool m_isFinished = false;
    std::vector<std::function<void()>> m_continuations;
};

using TaskHandle = std::shared_ptr<ViewModelTask>;

inline TaskHandle makeTask() { return std::make_shared<ViewModelTask>(); }

} // namespace voxlane
