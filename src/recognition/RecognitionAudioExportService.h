#pragma once

#include "audio/LinearPcmWavWriter.h"
#include "model/Result.h"
#include "platform/FFmpegFlacTranscoder.h"
#include "recognition/AsyncRecognitionWorkFolder.h"
#include "recognition/FileRecognitionValues.h"

#include "model/AudioRecording.h"

#include <QByteArrayView>
#include <QList>
#include <QUuid>

#include <functional>
#include <memory>
#include <stop_token>
#include <variant>

namespace voxlane {

class SessionStore;

// The part being written: a 16 kHz mono 16-bit WAV file in the job's working folder, readable by
// its owner only and removed unless finished, and the PCM bytes written so far.
class RecognitionAudioSegmentWriter
{
public:
    static constexpr auto mimeType = "audio/wav";

    // Creates the file empty (replacing any file there).
    static Result<RecognitionAudioSegmentWriter, FileRecognitionFailure> create(const QString &path);

    // Appends 16-bit PCM; returns the milliseconds written so far (bytes / 32), or the failure (an
    // odd byte count, a full part, a file error).
    Result<qint64, FileRecognitionFailure> append(QByteArrayView pcm16);
    // Writes the final header and closes the file.
    Result<void, FileRecognitionFailure> finish();
    qint64 byteCount() const { return m_byteCount; }
    QString path() const { return m_writer->path(); }

private:
    explicit RecognitionAudioSegmentWriter(std::unique_ptr<LinearPcmWavWriter> writer) : m_writer(std::move(writer)) {}

    std::unique_ptr<LinearPcmWavWriter> m_writer;
    qint64 m_byteCount = 0;
};

// Turns a media session's recording into the upload parts of a file recognition: one part per
// recording segment, cut to the range, scaled by the gain, written as a 16 kHz mono 16-bit WAV and
// replaced by FLAC when ffmpeg can make one. The parts live in the job's working folder
// (AsyncRecognitionWorkFolder), which the caller removes when the job ends; a failed or stopped
// export removes it itself.
//
// Threads: prepareRecognitionAudio blocks (decoding, writing, ffmpeg); run it on a worker. The
// progress handler is called on that thread.
class RecognitionAudioExportService
{
public:
    // Receives the position up to which the recording has been prepared, in milliseconds of the
    // recording's own time.
    using ProgressHandler = std::function<void(qint64 recordingMilliseconds)>;

    explicit RecognitionAudioExportService(AsyncRecognitionWorkFolder workFolder = AsyncRecognitionWorkFolder(),
                                           FFmpegFlacTranscoder transcoder = FFmpegFlacTranscoder())
        : m_workFolder(std::move(workFolder)), m_transcoder(std::move(transcoder))
    {
    }

    // The parts in segment order (none when the range overlaps no segment), or the failure; a
    // stop request ends it with the cancellation.
    FileRecognitionResult<QList<PreparedRecognitionAudio>>
    prepareRecognitionAudio(const QUuid &sessionID, SessionStore &store, const QUuid &jobID,
                            const AudioRecording &recording, qint64 rangeStartMilliseconds,
                            qint64 rangeEndMilliseconds, double gain, const ProgressHandler &progress,
                            std::stop_token stop = {}) const;

    // The part of a piece of PCM (starting at pieceStart on the session timeline) that lies in the
    // range, each sample multiplied by the gain (1 when not finite, 0 when negative, at most 4),
    // rounded half away from zero and clipped to 16 bits. Pure.
    static QByteArray trimAndScale(QByteArrayView piece, qint64 pieceStartMilliseconds, qint64 rangeStartMilliseconds,
                                   qint64 rangeEndMilliseconds, double gain);

    // The largest finished part: 2^31 - 1 bytes.
    static constexpr qint64 maximumPartByteCount = 2'147'483'647;

private:
    FileRecognitionResult<QList<PreparedRecognitionAudio>>
    exportParts(const QString &folder, const QUuid &sessionID, SessionStore &store, const QUuid &jobID,
                const AudioRecording &recording, qint64 rangeStart, qint64 rangeEnd, double gain,
                const ProgressHandler &progress, std::stop_token stop) const;

    AsyncRecognitionWorkFolder m_workFolder;
    FFmpegFlacTranscoder m_transcoder;
};

} // namespace voxlane
