/*
 * Turns images into fixed-size raw video frames and pushes them into a file descriptor. A
 * successful open() must come first; write() then converts the image, keeps the bytes and sends
 * them, and repeat() sends those kept bytes again without converting.
 */
#include "CameraFrameWriter.h"

#include <QFile>
#include <QPainter>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <unistd.h>

CameraFrameWriter::~CameraFrameWriter()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool CameraFrameWriter::open(const QString &path, QString *errorText)
{
    // Without O_CREAT the path must already exist.
    m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CLOEXEC);
    if (m_fd < 0) {
        *errorText = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
    format.fmt.pix.width = width;
    format.fmt.pix.height = height;
    format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUYV;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    format.fmt.pix.bytesperline = width * 2;
    format.fmt.pix.sizeimage = quint32(frameBytes);
    format.fmt.pix.colorspace = V4L2_COLORSPACE_SRGB;
    // A plain file or pipe refuses this request, which only leaves the flag false; opening still
    // succeeds.
    m_isVideoDevice = ::ioctl(m_fd, VIDIOC_S_FMT, &format) == 0;
    return true;
}

QByteArray CameraFrameWriter::toYUYV(const QImage &source)
{
    QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    if (image.size() != QSize(width, height)) {
        QImage fitted(width, height, QImage::Format_ARGB32_Premultiplied);
        fitted.fill(Qt::black);
        QPainter painter(&fitted);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // Keeps the proportions and centres the picture between black bars: 1000 × 1000 becomes
        // 720 × 720 at x = 280.
        const QSize scaled = image.size().scaled(width, height, Qt::KeepAspectRatio);
        painter.drawImage(QRect(QPoint((width - scaled.width()) / 2, (height - scaled.height()) / 2), scaled), image);
        painter.end();
        image = fitted;
    }
    // Can start uninitialized because the loops fill it exactly: 720 rows × 640 pairs × 4 bytes =
    // 1,843,200.
    QByteArray frame(frameBytes, Qt::Uninitialized);
    auto *out = reinterpret_cast<uchar *>(frame.data());
    for (int y = 0; y < height; ++y) {
        // Premultiplied colours are the colours over black.
        const auto *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; x += 2) {
            int yy[2];
            int u = 0;
            int v = 0;
            for (int i = 0; i < 2; ++i) {
                const int r = qRed(row[x + i]);
                const int g = qGreen(row[x + i]);
                const int b = qBlue(row[x + i]);
                // White gives (56100 + 128) >> 8 = 219, plus 16 = 235; black gives 16.
                yy[i] = ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
                // Two pixels share one U and one V, so both are summed here and halved when
                // stored.
                u += ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
                v += ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
            }
            *out++ = uchar(yy[0]);
            *out++ = uchar(u / 2);
            *out++ = uchar(yy[1]);
            *out++ = uchar(v / 2);
        }
    }
    return frame;
}

bool CameraFrameWriter::write(const QImage &image)
{
    m_lastFrame = toYUYV(image);
    return writeAll(m_lastFrame);
}

bool CameraFrameWriter::repeat()
{
    // Before the first write() there is nothing to send, which counts as success.
    return m_lastFrame.isEmpty() || writeAll(m_lastFrame);
}

bool CameraFrameWriter::writeAll(const QByteArray &frame)
{
    qsizetype done = 0;
    // One call may accept only part of a frame, so the rest is sent from where it stopped; an
    // interrupted call is retried.
    while (done < frame.size()) {
        const ssize_t written = ::write(m_fd, frame.constData() + done, size_t(frame.size() - done));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += written;
    }
    return true;
}
