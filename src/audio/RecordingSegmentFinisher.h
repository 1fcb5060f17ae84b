#pragma once

#include "audio/AudioRecordingError.h"
#include "audio/AudioTrackRecorder.h"
#include "audio/RecordingFileWriter.h"

#include <QByteArray>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace voxlane {

// A segment the recorder has stopped writing: its file, its names, its waveform bytes and the
// frames handed to it. The recorder closes the file's stream at the cut (closeStream), so that all
// of the segment's audio is in its file at once; the rest of finishing it is left to finish.
struct UnfinishedRecordingSegment
{
    std::unique_ptr<RecordingFileWriter> file;
    AudioRecordingLocation audio, waveform;
    QByteArray waveformBytes;
    std::int64_t frames = 0;     // handed in
    std::int64_t fileFrames = 0; // in the file once its stream is closed
    // After a write error: the file keeps what reached it (see RecordingFileWriter::closeStream).
    bool salvage = false;
    bool streamClosed = false;
    std::optional<AudioRecordingError> closeError; // the stream could not be closed

    // Closes the file's stream on the calling thread (the recorder's).
    void closeStream();
};

// A segment finished: under its final names with the frames its file holds. A segment that
// could not be finished is an AudioRecordingError instead (its files removed).
struct FinishedRecordingSegment
{
    AudioRecordingLocation audio, waveform;
    std::int64_t handedFrames = 0;
    std::int64_t frames = 0;
    std::int64_t waveformSampleCount = 0;
};

// Finishes the segments of one recorder on a thread of its own ("segment-finish"), so that the
// next segment is written while the one before it is completed (an AAC file rewritten whole), its
// waveform file written and both renamed: a roll-over keeps no audio waiting in memory. Segments
// are finished one at a time in the order handed over, and their outcomes are taken in that order.
// The thread starts with the first segment handed over.
//
// Threads: hand, take, waitUntilIdle on the recorder's thread; `wake` runs on the finishing
// thread after each outcome (the recorder posts itself a turn to take it).
class RecordingSegmentFinisher
{
public:
    // Runs before a segment's files are finished (its stream closed already), on the thread that
    // finishes them.
    using Hook = std::function<void(const AudioRecordingLocation &audio)>;

    RecordingSegmentFinisher(std::function<void()> wake, Hook hook);
    // Segments still waiting are abandoned (their files stay as they are, for recovery).
    ~RecordingSegmentFinisher();

    void hand(UnfinishedRecordingSegment segment);
    // The next outcome in order, when it is ready.
    std::optional<AudioResult<FinishedRecordingSegment>> take();
    bool hasOutcome() const { return m_outcomeCount.load(std::memory_order_acquire) > 0; }
    // Waits until every segment handed over is finished (their outcomes wait to be taken).
    void waitUntilIdle();

    // Finishes one segment's files on the calling thread: closes the audio file's stream if the
    // recorder has not, completes the audio file, writes the waveform file under its partial name,
    // then renames the audio file and the waveform file.
    // Every step leaves files that recovery makes into the segment.
    static AudioResult<FinishedRecordingSegment> finish(UnfinishedRecordingSegment &segment, const Hook &hook);

private:
    void run();

    std::function<void()> m_wake;
    Hook m_hook;
    std::mutex m_mutex; // guards the fields below
    std::condition_variable m_changed;
    std::deque<UnfinishedRecordingSegment> m_waiting;
    std::deque<AudioResult<FinishedRecordingSegment>> m_outcomes;
    bool m_busy = false;
    bool m_stopping = false;
    std::atomic<int> m_outcomeCount = 0;
    std::thread m_thread;
};

} // namespace voxlane
