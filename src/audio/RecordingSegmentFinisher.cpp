/*
 * Completes stopped segments on a background thread and leaves them under their final names. hand
 * queues a segment and starts the thread on first use; run takes one segment at a time, calls
 * finish with the lock released, and queues the outcome that take gives back. One mutex guards
 * both queues and the flags, and one condition variable announces new work, stopping and idleness.
 * finish can also be called directly, because it uses nothing but its arguments.
 */
#include "audio/RecordingSegmentFinisher.h"

#include "model/AtomicFile.h"
#include "model/ThreadName.h"
#include "platform/ThreadPriority.h"

#include <QFile>
#include <QLoggingCategory>

namespace voxlane {

Q_DECLARE_LOGGING_CATEGORY(lcRecording)

namespace {

void removeQuietly(const QString &path)
{
    if (!path.isEmpty())
        QFile::remove(path);
}

} // namespace

// The streamClosed guard lets the recorder close the stream at the cut and finish call this again
// without effect. A segment without a file keeps fileFrames equal to frames. Nothing is returned:
// a failure waits in closeError until finish reports it.
void UnfinishedRecordingSegment::closeStream()
{
    if (streamClosed)
        return;
    streamClosed = true;
    fileFrames = frames;
    if (file)
        if (AudioStatus closed = file->closeStream(salvage, fileFrames); !closed.ok())
            closeError = closed.error();
}

RecordingSegmentFinisher::RecordingSegmentFinisher(std::function<void()> wake, Hook hook)
    : m_wake(std::move(wake)), m_hook(std::move(hook))
{
}

RecordingSegmentFinisher::~RecordingSegmentFinisher()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // A segment already being finished is completed before the join returns, because run looks at
    // m_stopping only between segments. Its wake call still happens too, so what the callback uses
    // must outlive this object.
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void RecordingSegmentFinisher::hand(UnfinishedRecordingSegment segment)
{
    {
        std::lock_guard lock(m_mutex);
        m_waiting.push_back(std::move(segment));
        // Started under the lock with the segment already queued: the new thread gets the mutex
        // after this block and finds its work even if it misses the notification.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_changed.notify_all();
}

std::optional<AudioResult<FinishedRecordingSegment>> RecordingSegmentFinisher::take()
{
    std::lock_guard lock(m_mutex);
    if (m_outcomes.empty())
        return std::nullopt;
    AudioResult<FinishedRecordingSegment> outcome = std::move(m_outcomes.front());
    m_outcomes.pop_front();
    // The count changes together with the queue under the lock, which lets hasOutcome answer
    // without taking the mutex.
    m_outcomeCount.fetch_sub(1, std::memory_order_release);
    return outcome;
}

void RecordingSegmentFinisher::waitUntilIdle()
{
    std::unique_lock lock(m_mutex);
    // An empty queue is not enough: the segment in hand has already left m_waiting and shows only
    // in m_busy.
    m_changed.wait(lock, [this] { return m_waiting.empty() && !m_busy; });
}

void RecordingSegmentFinisher::run()
{
    setCurrentThreadName("segment-finish");
    lowerCurrentThreadToProcessPriority(); // started by a raised recorder thread
    for (;;) {
        UnfinishedRecordingSegment segment;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait(lock, [this] { return !m_waiting.empty() || m_stopping; });
            if (m_stopping)
                return; // what still waits is abandoned with its writer
            segment = std::move(m_waiting.front());
            m_waiting.pop_front();
            // Set in the same locked block as the pop, so that no waiter sees an empty queue and
            // an idle thread while a segment is in hand.
            m_busy = true;
        }
        AudioResult<FinishedRecordingSegment> outcome = finish(segment, m_hook);
        {
            std::lock_guard lock(m_mutex);
            // The outcome is queued before m_busy is cleared, so it is there to take when
            // waitUntilIdle returns.
            m_outcomes.push_back(std::move(outcome));
            m_outcomeCount.fetch_add(1, std::memory_order_release);
            m_busy = false;
        }
        m_changed.notify_all();
        // Called with the lock released, so a callback that needs m_mutex does not deadlock.
        if (m_wake)
            m_wake();
    }
}

AudioResult<FinishedRecordingSegment> RecordingSegmentFinisher::finish(UnfinishedRecordingSegment &segment,
                                                                       const Hook &hook)
{
    if (hook)
        hook(segment.audio);
    FinishedRecordingSegment outcome;
    outcome.audio = segment.audio;
    outcome.waveform = segment.waveform;
    outcome.handedFrames = segment.frames;
    // With finals false just the partial names are removed, for failures before any renaming. With
    // true the final names go as well, since by then either file may have been renamed.
    auto removeFiles = [&](bool finals) {
        removeQuietly(segment.audio.partialPath);
        removeQuietly(segment.waveform.partialPath);
        if (finals) {
            removeQuietly(segment.audio.finalPath);
            removeQuietly(segment.waveform.finalPath);
        }
    };

    // Close the audio file (if the recorder has not) and complete it.
    segment.closeStream();
    const std::int64_t frames = segment.fileFrames;
    const std::optional<AudioRecordingError> closeError = segment.closeError;
    if (segment.file && !closeError)
        segment.file->complete();
    // The writer is destroyed before its file is renamed or removed. After a close error it goes
    // without complete having been called.
    segment.file.reset();
    if (closeError) {
        removeFiles(false);
        return AudioRecordingError::writeFailed(closeError->description());
    }
    if (!segment.salvage && frames < segment.frames)
        qCWarning(lcRecording) << "segment" << segment.audio.relativePath << "lost its last audio to a write error";

    QByteArray waveformBytes = std::move(segment.waveformBytes);
    if (frames < segment.frames) {
        // Only part of the segment reached the file: keep the waveform of that part.
        if (frames < 1) {
            removeFiles(false);
            return AudioRecordingError::writeFailed(QStringLiteral("no audio was written"));
        }
        // Keeps the waveform bytes in proportion to the frames written, rounded up so that a
        // partly covered byte stays. With 10 bytes and 401 of 1000 frames, (4010 + 999) / 1000
        // gives 5; with 400 frames it gives 4. The divisor is above zero here because
        // segment.frames is greater than frames, which is at least 1.
        const std::int64_t kept = (std::int64_t(waveformBytes.size()) * frames + segment.frames - 1) / segment.frames;
        waveformBytes.truncate(qsizetype(kept));
    }
    // The waveform is whole under its partial name before either rename, so that recovery finds
    // it complete beside a finished audio file.
    Result<void, QString> named = writeFileAtomically(segment.waveform.partialPath, waveformBytes);
    if (named) {
        // QFile::rename does not overwrite, so anything under the final names has to go first.
        removeQuietly(segment.audio.finalPath);
        removeQuietly(segment.waveform.finalPath);
        if (!QFile::rename(segment.audio.partialPath, segment.audio.finalPath))
            named = QStringLiteral("%1 → %2").arg(segment.audio.partialPath, segment.audio.finalPath);
        else if (!QFile::rename(segment.waveform.partialPath, segment.waveform.finalPath))
            named = QStringLiteral("%1 → %2").arg(segment.waveform.partialPath, segment.waveform.finalPath);
    }
    if (!named) {
        // When the second rename fails, the audio file already has its final name, so both pairs
        // of names are cleared.
        removeFiles(true);
        return AudioRecordingError::writeFailed(named.error());
    }
    outcome.frames = frames;
    outcome.waveformSampleCount = waveformBytes.size();
    return outcome;
}

} // namespace voxlane
