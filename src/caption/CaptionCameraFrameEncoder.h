#pragma once

#include <QByteArray>
#include <QImage>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <variant>

namespace voxlane {

// Turns the camera session's caption frames into the PNG the camera takes, on a thread of its own,
// "camera-encode": encoding a 1280x720 frame takes tens of milliseconds, which every caption
// change would otherwise cost the window. frame() hands over a picture and returns at once;
// encoded() hands over one already encoded (the blank frame) to go out in its turn. The thread
// passes on the newest it was handed: one handed over while an older one still waits takes its
// place, so the camera never shows an older frame after a newer one. Each PNG goes to `deliver`,
// called on the encoder's thread (the frame server and the frame file take it from any thread).
//
// Threads: made, fed and destroyed on the main thread. Destruction waits for an encoding under way
// and drops one not begun.
class CaptionCameraFrameEncoder
{
public:
    using Deliver = std::function<void(const QByteArray &png)>;
    using Encode = std::function<QByteArray(const QImage &image)>;

    // A camera frame as the camera takes it (PNG); empty when it cannot be encoded.
    static QByteArray encodePNG(const QImage &image);

    explicit CaptionCameraFrameEncoder(Deliver deliver, Encode encode = encodePNG);
    ~CaptionCameraFrameEncoder();
    CaptionCameraFrameEncoder(const CaptionCameraFrameEncoder &) = delete;
    CaptionCameraFrameEncoder &operator=(const CaptionCameraFrameEncoder &) = delete;

    void frame(QImage image);
    void encoded(QByteArray png);

private:
    using Waiting = std::variant<QImage, QByteArray>;

    void hand(Waiting waiting);
    void run(std::stop_token stop);

    const Deliver m_deliver;
    const Encode m_encode;
    std::mutex m_lock; // guards m_waiting
    std::optional<Waiting> m_waiting;
    std::condition_variable_any m_wake;
    std::jthread m_thread; // last: started once the rest is made, joined before it goes
};

} // namespace voxlane
