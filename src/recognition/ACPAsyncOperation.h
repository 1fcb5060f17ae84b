#pragma once

#include <functional>
#include <memory>
#include <utility>

namespace voxlane {

// The cancellation of one asynchronous operation of a file recognition (an upload, a wait for a
// job). The operation installs a handler that ends its current step (aborts a request, stops a
// sleep); cancel() runs it once. Main thread only.
class ACPAsyncOperation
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

using ACPAsyncOperationHandle = std::shared_ptr<ACPAsyncOperation>;

} // namespace voxlane
