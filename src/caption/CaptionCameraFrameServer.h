#pragma once

#include <QByteArray>
#include <QObject>
#include <QThread>

#include <mutex>
#include <optional>

namespace voxlane {

class CameraFrameListener;

// The loopback HTTP server that hands the newest camera frame to the camera program: every
// request on 127.0.0.1:49327 whose head ends with an empty line (or reaches 8192 bytes) gets one
// answer, "200 OK" with the newest 1280 × 720 PNG, or "204 No Content" before the first frame,
// and the connection is closed. Only requests naming this server in their Host header
// ("127.0.0.1:49327" or "localhost:49327") get a frame; others get "421 Misdirected Request", so a
// web page that reaches the port through a rebound name learns nothing. A connection that sends
// no complete request within five seconds is closed.
//
// The listener, its connections and every answer run on the thread "camera-server"; the frame
// is handed over under a lock. updateLatestFrame() and startIfNeeded() are called on the main
// thread. A listener that could not be made or failed (the port is taken) is tried again by the
// next startIfNeeded().
class CaptionCameraFrameServer
{
public:
    // The port: 49327. Tests run beside a running program on another port, named by the
    // environment variable VOXLANE_CAMERA_FRAME_PORT.
    static quint16 port();
    // The one server of the program, made on first use (not listening yet); it stops with the
    // application object.
    static CaptionCameraFrameServer &shared();

    explicit CaptionCameraFrameServer(quint16 port = CaptionCameraFrameServer::port());
    ~CaptionCameraFrameServer();
    CaptionCameraFrameServer(const CaptionCameraFrameServer &) = delete;
    CaptionCameraFrameServer &operator=(const CaptionCameraFrameServer &) = delete;

    // Stores the PNG bytes as the frame every later answer carries.
    void updateLatestFrame(const QByteArray &png);
    // Starts listening unless a listener exists or is being started.
    void startIfNeeded();
    // Whether a listener exists (listening now).
    bool isListening() const;
    quint16 listeningPort() const { return m_port; }

private:
    friend class CameraFrameListener;
    std::optional<QByteArray> latestFrame() const;
    void listenerEnded(bool listening);

    const quint16 m_port;
    QThread m_thread;
    CameraFrameListener *m_listener = nullptr; // lives on m_thread

    mutable std::mutex m_lock; // guards the three fields below
    bool m_isListening = false;
    bool m_isStarting = false;
    std::optional<QByteArray> m_latestFrame;
};

} // namespace voxlane
