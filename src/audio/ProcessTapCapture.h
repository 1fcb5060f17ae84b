#pragma once

#include "audio/AudioCaptureError.h"
#include "audio/PcmBuffer.h"
#include "model/Result.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace voxlane {

// Makes one application's audio capturable: the application's PipeWire clients, whose playback
// streams a capture stream of ours (named by the tap's uid) follows and mixes down to stereo
// while they come and go. A device input opened on the tap (NativeDeviceInput::create(tap))
// captures it; the format is the tap's. Never reused: a restart makes a new tap, with a new uid.
//
// Threads: made and destroyed on the capture session's control thread.
class ProcessTapCapture
{
public:
    // Fails with coreAudio("アプリ音声キャプチャの作成", status) when the daemon cannot be reached or none of
    // the clients exists any more.
    static Result<std::unique_ptr<ProcessTapCapture>, AudioCaptureError> create(std::vector<std::uint32_t> processObjectIDs,
                                                                                const QString &name);
    ~ProcessTapCapture(); // destroys

    // Marks the tap destroyed (once); a device input still open on it keeps its streams until it
    // is stopped, which the capture session always does first.
    void destroy();
    bool isDestroyed() const { return m_destroyed; }

    const std::vector<std::uint32_t> &processObjectIDs() const { return m_processObjectIDs; }
    // The clients' serials when the tap was made (0 for one already gone), so that a client that
    // later takes over a reused id is not captured.
    const std::vector<std::uint64_t> &processSerials() const { return m_processSerials; }
    // "com.voxlane.tap." + a new upper-case UUID: the node name of the capture stream.
    const QString &uid() const { return m_uid; }
    // "Voxlane - " + the application's name: the capture stream's description.
    const QString &tapName() const { return m_tapName; }
    // 32-bit float stereo, interleaved, at the graph's rate when the tap was made.
    const AudioFormat &format() const { return m_format; }

private:
    ProcessTapCapture() = default;

    std::vector<std::uint32_t> m_processObjectIDs;
    std::vector<std::uint64_t> m_processSerials;
    QString m_uid;
    QString m_tapName;
    AudioFormat m_format;
    bool m_destroyed = false;
};

} // namespace voxlane
