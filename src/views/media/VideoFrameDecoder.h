#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace voxlane {

// Decodes the first video track of a media file into pictures for a preview, on a worker thread
// of its own ("video-preview"): FFmpeg decodes, libswscale converts to RGB scaled to fit
// `maximumSize`, and a few frames are kept ready ahead of the position last asked for.
//
// The owner thread asks frameAt(position) on each tick of its display clock and gets the latest
// frame at or before that position; a position behind the kept frames, or more than a second
// ahead of them, makes the worker seek there (the newest request wins). Never blocks the caller
// beyond a short lock.
class VideoFrameDecoder
{
public:
    struct Frame {
        double milliseconds = 0; // on the file's time axis, the container's start time at 0
        QImage image;
    };

    VideoFrameDecoder(const QString &path, QSize maximumSize);
    ~VideoFrameDecoder();
    VideoFrameDecoder(const VideoFrameDecoder &) = delete;
    VideoFrameDecoder &operator=(const VideoFrameDecoder &) = delete;

    const QString &path() const { return m_path; }
    // False once the worker found no decodable video track (or the file could not be read).
    bool hasVideo() const;
    // The frame for a position, or none while nothing has been decoded for it yet.
    std::optional<Frame> frameAt(double milliseconds);

private:
    void run(std::stop_token stop);

    static constexpr size_t queueLength = 6;

    const QString m_path;
    const QSize m_maximumSize;
    // Guards m_frames, m_seekTarget, m_settledTarget, m_failed and m_ended between the worker and
    // the caller; m_wake is signalled under it.
    mutable std::mutex m_mutex;
    std::condition_variable_any m_wake;
    std::deque<Frame> m_frames;
    std::optional<double> m_seekTarget; // the position the worker should move to
    std::optional<double> m_settledTarget; // the last position moved to: its frames are the earliest there are
    bool m_failed = false;
    bool m_ended = false;
    std::jthread m_worker;
};

} // namespace voxlane
