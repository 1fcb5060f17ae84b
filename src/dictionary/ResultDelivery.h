#pragma once

#include <QMetaObject>
#include <QObject>

#include <memory>
#include <mutex>

namespace voxlane {

// Hands a result from a worker thread to an object on its own thread, or drops it once the
// object is gone. Safe from any thread: the object cannot be destroyed while a result is being
// posted to it, and a posted result dies with the object. One result per delivery.
class ResultDelivery
{
public:
    // Call on the thread that owns `context` (or while it is otherwise known to be alive).
    static std::shared_ptr<ResultDelivery> to(QObject *context)
    {
        auto delivery = std::shared_ptr<ResultDelivery>(new ResultDelivery(context));
        std::weak_ptr<ResultDelivery> weak = delivery;
        delivery->m_watch = QObject::connect(context, &QObject::destroyed, [weak] {
            if (auto strong = weak.lock()) {
                std::lock_guard lock(strong->m_mutex);
                strong->m_context = nullptr;
            }
        });
        return delivery;
    }

    template <typename Function>
    void post(Function &&function)
    {
        std::lock_guard lock(m_mutex);
        if (!m_context)
            return;
        QMetaObject::invokeMethod(m_context, std::forward<Function>(function), Qt::QueuedConnection);
        QObject::disconnect(m_watch);
        m_context = nullptr;
    }

private:
    explicit ResultDelivery(QObject *context) : m_context(context) {}
    std::mutex m_mutex; // guards m_context and m_watch
    QObject *m_context;
    QMetaObject::Connection m_watch;
};

} // namespace voxlane
