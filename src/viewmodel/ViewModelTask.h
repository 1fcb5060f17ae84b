#pragma once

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
class ViewModelTask
{
public:
    // Asks the work to end. The cancel handler (if any) runs once, at the first request.
    void cancel()
    {
        if (m_isCancelled)
            return;
        m_isCancelled = true;
        if (auto handler = std::exchange(m_cancelHandler, {}))
            handler();
    }
    bool isCancelled() const { return m_isCancelled; }
    bool isFinished() const { return m_isFinished; }

    // Something that stops the work at once when it is cancelled (a timer, a wait).
    void setCancelHandler(std::function<void()> handler)
    {
        if (m_isCancelled) {
            if (handler)
                handler();
            return;
        }
        m_cancelHandler = std::move(handler);
    }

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
        m_cancelHandler = {};
        auto continuations = std::exchange(m_continuations, {});
        for (auto &continuation : continuations)
            continuation();
    }

private:
    bool m_isCancelled = false;
    bool m_isFinished = false;
    std::function<void()> m_cancelHandler;
    std::vector<std::function<void()>> m_continuations;
};

using TaskHandle = std::shared_ptr<ViewModelTask>;

inline TaskHandle makeTask() { return std::make_shared<ViewModelTask>(); }

} // namespace voxlane
