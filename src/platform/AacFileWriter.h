#pragma once

#include "model/Result.h"
#include "platform/SampleRateConverter.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace voxlane {

class FileSyncWorker;
class SyncedFile;

// Writes an MPEG-4 AAC-LC audio file (".m4a") with FFmpeg's native AAC encoder and MP4 muxer.
// Audio arrives in any PCM layout that SampleRateConverter reads, at the file's rate and channel
// count; it is gathered into the encoder's frames. Not synchronised: one thread at a time (a
// recorder's queue). The encoder allocates as FFmpeg does; this runs off the audio threads.
//
// Two layouts. A whole file (exports) has one index, written by finish(); every encoded packet is
// written through to the file before the muxer takes it into its index, so a write error (a full
// disk) shows at the write call that produced the packet. A fragmented file (recordings, see
// FragmentedMp4) is playable at every moment up to its last fragment: every tenth of a second of
// audio goes to the file as a fragment with its own index (sooner when the writer asks, see
// writeHeldFragment), so a crash or a kill of the program loses at most the last tenth of a second
// (and what the encoder holds); the file is asked to be
// made durable every half second, so a power cut loses little more than the last half second.
// Given a FileSyncWorker, those syncs run on its thread and the writing thread never waits for
// them (a failed one shows at the next fragment's write); without one they run here. A write
// error shows at the fragment's write; the file is then cut back to its last whole fragment, and
// finish() closes it with the fragments that fit.
class AacFileWriter
{
public:
    enum class Layout { whole, fragmented };

    ~AacFileWriter(); // abandons an unfinished file

    // Opens the file for writing (replacing one that is there) with the given bit rate; the reason
    // when the encoder or the file cannot be opened.
    // `syncWorker` (fragmented files; it outlives the writer) makes the file durable off this thread.
    static Result<std::unique_ptr<AacFileWriter>, QString> open(const QString &path, const ConverterStreamFormat &input,
                                                                int bitRate, Layout layout = Layout::whole,
                                                                FileSyncWorker *syncWorker = nullptr);

    // Appends frames (one pointer per plane of the input layout); the reason on failure. After a
    // write error, and after the file was finished or abandoned, every later call fails.
    Result<void, QString> write(const std::uint8_t *const *planes, int frames);
    // Fragmented: writes the packets the muxer holds as a fragment now, however little audio they
    // cover, rather than when the tenth of a second is full (the recorder asks whenever it has
    // written all the audio handed to it, so that audio waits in memory no longer than it must).
    // The reason on failure.
    Result<void, QString> writeHeldFragment();
    // Encodes what is left, writes the index (whole) or the last fragment and closes the file.
    // After a write error nothing more is encoded: a fragmented file keeps its whole fragments; a
    // whole file fails.
    Result<void, QString> finish();
    // Closes the file as it is, without finishing it.
    void abandon();

    // Whether a write failed (the file holds less than was handed in).
    bool hadWriteError() const { return m_writeFailed; }
    // Frames of input audio that the packets in the file cover.
    std::int64_t writtenFrameCount() const { return m_writtenFrames; }

private:
    AacFileWriter() = default;
    Result<void, QString> encodeFrame(bool final);
    Result<void, QString> drain();
    Result<void, QString> writeThrough(const AVPacket *packet);
    Result<void, QString> writeFragment();
    Result<void, QString> checkSync();
    void cutToWholeFragments();
    void release();

    AVFormatContext *m_format = nullptr;
    AVCodecContext *m_codec = nullptr;
    AVFrame *m_frame = nullptr;
    AVPacket *m_packet = nullptr;
    std::unique_ptr<SampleRateConverter> m_converter; // input layout → planar float
    std::vector<std::vector<float>> m_pending;         // per channel, fewer than one encoder frame
    std::vector<std::vector<float>> m_scratch;         // converter output
    int m_pendingFrames = 0;
    std::int64_t m_nextPts = 0;
    bool m_headerWritten = false;
    bool m_done = false;
    bool m_writeFailed = false;
    int m_fd = -1; // the same file, for writing packets through before the muxer and for cutting it
    bool m_fragmented = false;
    std::int64_t m_writtenFrames = 0;
    // Fragmented: the end of the last whole fragment, and the frames the packets handed to the
    // muxer since cover (written with the next fragment).
    std::int64_t m_wholeFragmentBytes = 0;
    std::int64_t m_bufferedFrames = 0;
    std::int64_t m_fragmentFrames = 0; // frames per fragment
    std::int64_t m_syncFrames = 0;     // frames between two requests to make the file durable
    std::int64_t m_syncedFrames = 0;   // frames the disk was last asked to hold
    FileSyncWorker *m_syncWorker = nullptr;
    std::shared_ptr<SyncedFile> m_syncFile; // the file as the worker knows it
};

} // namespace voxlane
