#pragma once

#include <QObject>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

namespace voxlane {

// Looks for the camera's loopback device (findCameraLoopbackDevice) on a thread of its own
// ("camera-probe"), so that a device or a file system that is slow to answer never holds the
// asking thread. Each request is answered once, in the order asked, by a queued call on the
// thread of its context object, which must outlive the probe (its owner, typically).
//
// Threads: construct, call and destroy on one thread; destroying the probe waits for a look
// under way and drops the requests not yet begun.
class CameraDeviceProbe
{
public:
    using Answer = std::function<void(const std::optional<QString> &device)>;

    CameraDeviceProbe();
    ~CameraDeviceProbe();
    CameraDeviceProbe(const CameraDeviceProbe &) = delete;
    CameraDeviceProbe &operator=(const CameraDeviceProbe &) = delete;

    void find(QObject *context, Answer answer);

private:
    struct Request {
        QObject *context = nullptr;
        Answer answer;
    };
    void run();

    std::mutex m_lock; // guards m_requests and m_stopping
    std::condition_variable m_wake;
    std::deque<Request> m_requests;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace voxlane
