/*
 * Encodes pictures on a worker thread behind a slot that holds one item. frame() and encoded()
 * both go through hand(), which overwrites the slot and wakes run(); that loop empties it, encodes
 * when the item is a picture, and delivers the bytes. Pictures and ready PNGs share the slot, so
 * either kind can replace the other.
 */
#include "CaptionCameraFrameEncoder.h"

#include "model/ThreadName.h"

#include <QBuffer>
#include <QImageWriter>

#include <utility>

namespace voxlane {

QByteArray CaptionCameraFrameEncoder::encodePNG(const QImage &image)
{
    if (image.isNull())
        return {};
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // A failed write may leave some bytes in png, so an empty array is returned instead.
    return QImageWriter(&buffer, "png").write(image) ? png : QByteArray();
}

CaptionCameraFrameEncoder::CaptionCameraFrameEncoder(Deliver deliver, Encode encode)
    : m_deliver(std::move(deliver)), m_encode(std::move(encode)), m_thread([this](std::stop_token stop) { run(stop); })
{
}

CaptionCameraFrameEncoder::~CaptionCameraFrameEncoder()
{
    m_thread.request_stop(); // wakes the wait below; std::jthread joins
}

void CaptionCameraFrameEncoder::frame(QImage image)
{
    hand(std::move(image));
}

void CaptionCameraFrameEncoder::encoded(QByteArray png)
{
    hand(std::move(png));
}

// With A being encoded, handing over B and then C leaves only C waiting: A and C are delivered, B
// is not.
void CaptionCameraFrameEncoder::hand(Waiting waiting)
{
    {
        const std::lock_guard lock(m_lock);
        m_waiting = std::move(waiting);
    }
    m_wake.notify_one();
}

void CaptionCameraFrameEncoder::run(std::stop_token stop)
{
    setCurrentThreadName("camera-encode");
    for (;;) {
        Waiting waiting;
        {
            std::unique_lock lock(m_lock);
            // The wait returns the predicate's value, which is true when a stop arrives with an
            // item waiting; hence the second test.
            if (!m_wake.wait(lock, stop, [this] { return m_waiting.has_value(); }) || stop.stop_requested())
                return; // stopped: a frame still waiting is dropped
            waiting = *std::exchange(m_waiting, std::nullopt);
        }
        // Runs after the lock is released, so hand() never waits for an encoding.
        const QByteArray png =
            std::holds_alternative<QImage>(waiting) ? m_encode(std::get<QImage>(waiting)) : std::get<QByteArray>(waiting);
        // A frame that cannot be encoded leaves the camera on the last one it was given.
        if (!png.isEmpty())
            m_deliver(png);
    }
}

} // namespace voxlane
