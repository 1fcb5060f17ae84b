#pragma once

#include "audio/MediaImportError.h"
#include "model/AudioRecording.h"
#include "model/ExternalMediaReference.h"

#include <QByteArrayView>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <stop_token>
#include <variant>

namespace voxlane {

class SessionStore;

// What one import made of a picked file: the file's description, the recording written into the
// session folder, and the waveform levels (0...1), one per 50 ms block of decoded audio plus one
// for a shorter final block.
struct MediaImportResult
{
    ExternalMediaReference source;
    AudioRecording recording;
    QList<double> waveform;
};

// Turns a picked audio or video file into a media session's own recording: decodes its audio to
// 16 kHz mono 16-bit PCM (PCMAssetReader), records it through AudioTrackRecorder into
// "audio/<run>/<input>.m4a" (or ".wav" when the AAC file cannot be written) of the session's
// folder with a waveform file of one byte per 50 ms, and describes the result. Holds no state.
//
// Files exist from the recorder's creation on; any failure after that (a read or conversion
// error, a cancellation, the recorder's own failure) discards the recorder and removes every file
// the import made. The file is never loaded whole: one converted chunk plus a partial block are in
// memory, and the recorder takes at most 5 s of audio ahead of its writing (the import waits).
//
// Threads: importMedia blocks for the whole import; run it on a worker. The progress handler is
// called on that worker (fractions below 1, at most 0.99, while decoding; then 1.0 once when the
// recorder has finished); hop to your own thread from it.
class MediaImportService
{
public:
    using ProgressHandler = std::function<void(double fraction)>;

    // Imports `filePath` into the session `sessionID` of `store` for its media input `inputID`;
    // `recognitionStartedAt` is stored in the recording. Cancelled when a stop is requested
    // (checked before each decoded chunk is taken in).
    Result<MediaImportResult, MediaImportError> importMedia(const QString &filePath, SessionStore &store,
                                                                  const QUuid &sessionID, const QUuid &inputID,
                                                                  const QDateTime &recognitionStartedAt,
                                                                  const ProgressHandler &progress,
                                                                  std::stop_token stop = {}) const;

    // The level of a block of signed 16-bit little-endian PCM: min(1, max(rms × 3.2, peak × 0.45))
    // over the samples scaled by 1/32,768 (an odd last byte ignored); 0 for fewer than 2 bytes.
    static double waveformLevel(QByteArrayView pcm16);

    static constexpr int kBlockBytes = 1600; // 50 ms
};

} // namespace voxlane
