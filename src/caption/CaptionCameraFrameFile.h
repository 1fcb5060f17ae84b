#pragma once

#include "CaptionCameraContainer.h"

#include <QByteArray>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

namespace voxlane {

// The camera's files in the shared folder (the frame and the heartbeat, CaptionCameraContainer.h),
// written on a thread of their own, "camera-file", so that a slow disk (each frame is made durable
// before it replaces the last) never holds up the window. write() hands a frame over and returns
// at once; the thread writes the newest frame it was handed, then touches the heartbeat. A frame
// handed over while an older one is still waiting takes its place: the camera shows the newest
// frame, so older ones are never written. beat() asks for a touch of the heartbeat alone. The frame
// file is replaced atomically, so a reader finds the previous frame or the newest, whole.
//
// Threads: made, fed and destroyed on the main thread. Destruction waits for a write under way
// and drops one not begun.
class CaptionCameraFrameFile
{
public:
    // What the thread does with the shared folder; tests hand in a slower disk.
    struct Folder {
        std::function<bool(const QByteArray &png)> writeFrame = writeCameraFrameFile;
        std::function<void()> touchHeartbeat = touchCameraHeartbeat;
    };

    // The one writer of the program, made on first use; it ends with the application object.
    static CaptionCameraFrameFile &shared();

    CaptionCameraFrameFile(); // the shared folder itself
    explicit CaptionCameraFrameFile(Folder folder);
    ~CaptionCameraFrameFile();
    CaptionCameraFrameFile(const CaptionCameraFrameFile &) = delete;
    CaptionCameraFrameFile &operator=(const CaptionCameraFrameFile &) = delete;

    void write(QByteArray png);
    void beat();

private:
    void run(std::stop_token stop);

    const Folder m_folder;
    std::mutex m_lock; // guards the two fields below
    std::optional<QByteArray> m_waitingFrame;
    bool m_isBeatWaiting = false;
    std::condition_variable_any m_wake;
    std::jthread m_thread; // last: started once the rest is made, joined before it goes
};

} // namespace voxlane
