/*
 * Runs the device lookup on a worker thread fed by a locked queue. find() appends a request and
 * wakes the loop in run(), which takes one request at a time and posts its answer to the context's
 * thread. Destruction sets the stop flag, empties the queue and joins the worker.
 */
#include "CameraDeviceProbe.h"

#include "CameraLoopbackDevice.h"

#include "model/ThreadName.h"

#include <QMetaObject>

namespace voxlane {

CameraDeviceProbe::CameraDeviceProbe()
{
    m_thread = std::thread([this] {
        setCurrentThreadName("camera-probe");
        run();
    });
}

CameraDeviceProbe::~CameraDeviceProbe()
{
    {
        std::lock_guard lock(m_lock);
        m_stopping = true;
        m_requests.clear();
    }
    m_wake.notify_one();
    m_thread.join();
}

void CameraDeviceProbe::find(QObject *context, Answer answer)
{
    {
        std::lock_guard lock(m_lock);
        m_requests.push_back({context, std::move(answer)});
    }
    m_wake.notify_one();
}

void CameraDeviceProbe::run()
{
    std::unique_lock lock(m_lock);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_requests.empty(); });
        // Tested before the queue is read, since stopping also ends the wait with the queue empty.
        if (m_stopping)
            return;
        Request request = std::move(m_requests.front());
        m_requests.pop_front();
        // Unlocked during the look, so that find() can queue more meanwhile.
        lock.unlock();
        const std::optional<QString> device = findCameraLoopbackDevice();
        QMetaObject::invokeMethod(
                request.context, [answer = std::move(request.answer), device] { answer(device); }, Qt::QueuedConnection);
        lock.lock();
    }
}

} // namespace voxlane
