// Waveform levels of a time range of a recording, read from its waveform files.

#include "SessionStore.h"

#include "SaturatingArithmetic.h"
#include "SortOrders.h"

#include <algorithm>
#include <cmath>

namespace voxlane {

// Each byte is one level, and the bytes are spread evenly over the duration. The start is rounded
// down and the end up, so bytes only partly inside the window are included. For 1000 bytes over
// 10000 ms, a window from 2505 to 2595 gives 250.5 and 259.5, hence bytes 250 to 259: ten levels.
QList<double> SessionStore::waveformSlice(const QByteArray &waveform, qint64 startMilliseconds,
                                          qint64 endMilliseconds, qint64 durationMilliseconds)
{
    const qint64 count = waveform.size();
    if (count == 0 || durationMilliseconds <= 0)
        return {};
    const double n = double(count);
    const double d = double(durationMilliseconds);
    // Indexes are limited in double precision, before they become integers; a window that starts
    // before the file starts at its first byte.
    const qint64 first = qint64(std::clamp(std::trunc(n * (double(startMilliseconds) / d)), 0.0, n));
    const qint64 last = qint64(std::clamp(std::ceil(n * (double(endMilliseconds) / d)), 0.0, n));
    QList<double> levels;
    if (first >= last)
        return levels;
    levels.reserve(last - first);
    // The cast matters where char is signed: without it, bytes from 128 up would give negative
    // levels. Byte 255 becomes 1.0.
    for (qint64 i = first; i < last; ++i)
        levels.append(double(static_cast<unsigned char>(waveform.at(i))) / 255.0);
    return levels;
}

SessionStoreResult<QList<double>> SessionStore::waveformSamples(const QUuid &sessionID,
                                                                const AudioRecording &recording,
                                                                qint64 startMilliseconds,
                                                                std::optional<qint64> endMilliseconds)
{
    const qint64 duration = recording.durationMilliseconds;
    // The window is limited to the recording, and no end means up to its end. With a duration of
    // 5000, a request from -200 to 9000 becomes 0 to 5000. An end before the start is raised to
    // the start and gives no samples.
    const qint64 start = std::clamp<qint64>(startMilliseconds, 0, std::max<qint64>(duration, 0));
    const qint64 end = endMilliseconds ? std::min(std::max(*endMilliseconds, start), duration) : duration;
    if (start >= end)
        return QList<double>();

    if (recording.segments.isEmpty()) {
        if (!recording.waveformRelativePath)
            return QList<double>();
        // audioFileURL holds the lock only while it works out the path; the file is read after the
        // lock is released.
        const SessionStoreResult<QByteArray> waveform =
            storefiles::readWholeFile(audioFileURL(sessionID, *recording.waveformRelativePath));
        if (!waveform)
            return waveform.error();
        return waveformSlice(waveform.value(), start, end, duration);
    }

    QList<AudioRecordingSegment> segments = recording.segments;
    std::stable_sort(segments.begin(), segments.end(), recordingSegmentOrder);
    QList<double> levels;
    for (const AudioRecordingSegment &segment : std::as_const(segments)) {
        // Gaps between segments give no samples; overlapping segments give theirs twice.
        const qint64 segmentEnd = saturatingAdd(segment.startMilliseconds, segment.durationMilliseconds);
        // The window is cut to the segment, then shifted to the segment's own time. For a segment
        // at 4000 lasting 3000 and a window from 5000 to 9000, the cut is 5000 to 7000 and the
        // slice covers 1000 to 3000 of its 3000 ms.
        const qint64 from = std::max(start, segment.startMilliseconds);
        const qint64 to = std::min(end, segmentEnd);
        if (from >= to)
            continue;
        // One unreadable waveform fails the whole request, so the caller never gets levels with a
        // segment silently left out.
        const SessionStoreResult<QByteArray> waveform =
            storefiles::readWholeFile(audioFileURL(sessionID, segment.waveformRelativePath));
        if (!waveform)
            return waveform.error();
        levels.append(waveformSlice(waveform.value(), from - segment.startMilliseconds,
                                    to - segment.startMilliseconds, segment.durationMilliseconds));
    }
    return levels;
}

} // namespace voxlane
