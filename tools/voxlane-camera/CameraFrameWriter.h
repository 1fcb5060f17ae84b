#pragma once

#include <QByteArray>
#include <QImage>
#include <QString>

// Writes caption frames to the camera device as raw 1280 × 720 YUYV (4:2:2, BT.601 limited
// range) frames. On a V4L2 output device (v4l2loopback) the format is set first; any other file
// or pipe simply receives the raw frames one after the other.
class CameraFrameWriter
{
public:
    static constexpr int width = 1280;
    static constexpr int height = 720;
    static constexpr qsizetype frameBytes = qsizetype(width) * height * 2;

    ~CameraFrameWriter();
    // Opens the device for writing; false with the reason in errorText.
    bool open(const QString &path, QString *errorText);
    // True when the device took the V4L2 format (a real video device).
    bool isVideoDevice() const { return m_isVideoDevice; }
    // Writes one frame of the image (scaled into 1280 × 720 when it has another size,
    // transparency composed over black); false on a write error.
    bool write(const QImage &image);
    // Writes the last frame again (video devices want a steady stream).
    bool repeat();

    static QByteArray toYUYV(const QImage &image);

private:
    bool writeAll(const QByteArray &frame);

    int m_fd = -1;
    bool m_isVideoDevice = false;
    QByteArray m_lastFrame;
};
