#pragma once

#include <functional>
#include <utility>

namespace voxlane {

// The cancellation of one piece of asynchronous work on the main thread (a file recognition's
// upload or wait, a view-model task). The work installs a handler that ends its current step
// (aborts a request, stops a timer or a sleep); cancel() runs it once, at the first request, and
// a handler installed after that runs at once. Main thread only.
class Cancellation
{
public:
    void cancel()
    {
        if (m_isCancelled)
            return;
        m_isCancelled = true;
        if (auto handler = std::exchange(m_cancelHandler, {}))
            handler();
    }
    bool isCancelled() const { return m_isCancelled; }

    // Replaces the handler; runs it at once when already cancelled.
    void setCancelHandler(std::function<void()> handler)
    {
        if (m_isCancelled) {
            if (handler)
                handler();
            return;
        }
        m_cancelHandler = std::move(handler);
    }
    void clearCancelHandler() { m_cancelHandler = {}; }

private:
    bool m_isCancelled = false;
    std::function<void()> m_cancelHandler;
};

} // namespace voxlane
