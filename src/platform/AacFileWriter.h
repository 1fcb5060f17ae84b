#pragma once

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

// Writes an MPEG-4 AAC-LC audio file (".m4a") with FFmpeg's native AAC encoder and MP4 muxer.
// Audio arrives in any PCM layout that SampleRateConverter reads, at the file's rate and channel
// count; it is gathered into the encoder's frames. Not synchronised: one thread at a time (a
// recorder's queue). The encoder allocates as FFmpeg does; this runs off the audio threads.
//
// Write errors (a full disk) show at once: every encoded packet is written through to the file
// before the muxer takes it into its index, so the first packet that does not fit fails the write
// call that produced it, and the index holds only packets that are in the file. When the file was
// opened with room for its index (indexRoomFrames), the index goes into space set aside at the
// start of the file, so finish() can still make a playable file of what was written after such an
// error; without it the index is appended at the end, as usual, which a full disk refuses.
class AacFileWriter
{
public:
    ~AacFileWriter(); // abandons an unfinished file

    // Opens the file for writing (replacing one that is there) with the given bit rate. Null with
    // the reason in *error when the encoder or the file cannot be opened. indexRoomFrames > 0
    // sets aside room at the start of the file for the index of that many frames; the file then
    // takes no more frames than that (a write past them fails as a full disk would).
    static std::unique_ptr<AacFileWriter> open(const QString &path, const ConverterStreamFormat &input, int bitRate,
                                               QString *error, std::int64_t indexRoomFrames = 0);

    // Appends frames (one pointer per plane of the input layout). False with *error on failure;
    // after a write error every later call fails.
    bool write(const std::uint8_t *const *planes, int frames, QString *error);
    // Encodes what is left, writes the index and closes the file. After a write error nothing more
    // is encoded: the index covers the packets in the file (with room for it, see open).
    bool finish(QString *error);
    // Closes the file as it is, without finishing it.
    void abandon();

    // Whether a write failed (the file holds less than was handed in).
    bool hadWriteError() const { return m_writeFailed; }
    // Frames of input audio that the packets in the file cover.
    std::int64_t writtenFrameCount() const { return m_writtenFrames; }

private:
    AacFileWriter() = default;
    bool encodeFrame(bool final, QString *error);
    bool drain(QString *error);
    bool writeThrough(const AVPacket *packet, QString *error);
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
    int m_fd = -1;                   // the same file, for writing packets through before the muxer
    std::int64_t m_packetLimit = 0;  // packets the reserved index has room for; 0: no limit
    std::int64_t m_packetCount = 0;  // packets in the file
    std::int64_t m_writtenFrames = 0;
};

} // namespace voxlane
