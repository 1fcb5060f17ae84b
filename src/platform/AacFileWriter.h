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
class AacFileWriter
{
public:
    ~AacFileWriter(); // abandons an unfinished file

    // Opens the file for writing (replacing one that is there) with the given bit rate. Null with
    // the reason in *error when the encoder or the file cannot be opened.
    static std::unique_ptr<AacFileWriter> open(const QString &path, const ConverterStreamFormat &input, int bitRate,
                                               QString *error);

    // Appends frames (one pointer per plane of the input layout). False with *error on failure.
    bool write(const std::uint8_t *const *planes, int frames, QString *error);
    // Encodes what is left, writes the index and closes the file.
    bool finish(QString *error);
    // Closes the file as it is, without finishing it.
    void abandon();

private:
    AacFileWriter() = default;
    bool encodeFrame(bool final, QString *error);
    bool drain(QString *error);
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
};

} // namespace voxlane
