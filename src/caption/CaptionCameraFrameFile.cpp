/*
 * Moves camera frame and heartbeat writes off the calling thread. Callers leave work in a
 * one-frame slot and a flag, both under one lock, and wake the loop in run(). The loop takes both
 * at once and does the disk work with the lock released.
 */
#include "CaptionCameraFrameFile.h"

#include "model/ThreadName.h"

#include <QCoreApplication>

#include <utility>

namespace voxlane {

CaptionCameraFrameFile &CaptionCameraFrameFile::shared()
{
    static CaptionCameraFrameFile *instance = [] {
        auto *file = new CaptionCameraFrameFile();
        qAddPostRoutine([] { delete &CaptionCameraFrameFile::shared(); });
        return file;
    }();
    return *instance;
}

CaptionCameraFrameFile::CaptionCameraFrameFile() : CaptionCameraFrameFile(Folder())
{
}

CaptionCameraFrameFile::CaptionCameraFrameFile(Folder folder)
    : m_folder(std::move(folder)), m_thread([this](std::stop_token stop) { run(stop); })
{
}

CaptionCameraFrameFile::~CaptionCameraFrameFile()
{
    m_thread.request_stop(); // wakes the wait below; std::jthread joins
}

void CaptionCameraFrameFile::write(QByteArray png)
{
    {
        const std::lock_guard lock(m_lock);
        m_waitingFrame = std::move(png);
    }
    m_wake.notify_one();
}

void CaptionCameraFrameFile::beat()
{
    {
        const std::lock_guard lock(m_lock);
        m_isBeatWaiting = true;
    }
    m_wake.notify_one();
}

void CaptionCameraFrameFile::run(std::stop_token stop)
{
    setCurrentThreadName("camera-file");
    for (;;) {
        std::optional<QByteArray> frame;
        {
            std::unique_lock lock(m_lock);
            // Once a stop is requested, wait() returns the predicate's value, so work already
            // pending is still taken and the loop ends on the pass that finds none.
            if (!m_wake.wait(lock, stop, [this] { return m_waitingFrame || m_isBeatWaiting; }))
                return; // stopped
            // exchange() empties the slot; a plain move would leave the optional engaged and the
            // predicate true.
            frame = std::exchange(m_waitingFrame, std::nullopt);
            m_isBeatWaiting = false;
        }
        // Failures are ignored, as the camera program then asks the loopback server; the next
        // frame or beat tries again.
        if (frame)
            (void)m_folder.writeFrame(*frame);
        m_folder.touchHeartbeat();
    }
}

} // namespace voxlane
