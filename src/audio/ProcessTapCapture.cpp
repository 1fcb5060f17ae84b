/*
 * Looks up the serials of the given PipeWire clients and bundles them with a fresh unique name and
 * a stereo float format. No stream is opened here; the object only describes what to capture.
 */
#include "audio/ProcessTapCapture.h"

#include "platform/PipeWireCore.h"

#include <QUuid>

#include <cerrno>

namespace voxlane {

namespace {
constexpr std::uint32_t kTapFallbackRate = 48000;
}

Result<std::unique_ptr<ProcessTapCapture>, AudioCaptureError>
ProcessTapCapture::create(std::vector<std::uint32_t> processObjectIDs, const QString &name)
{
    std::uint32_t rate = 0;
    std::vector<std::uint64_t> serials;
    if (const int result = PipeWireCore::shared().clientSerials(processObjectIDs, serials, rate); result < 0)
        return AudioCaptureError::coreAudio(QStringLiteral("アプリ音声キャプチャの作成"), result);
    std::unique_ptr<ProcessTapCapture> tap(new ProcessTapCapture);
    tap->m_processObjectIDs = std::move(processObjectIDs);
    tap->m_processSerials = std::move(serials);
    tap->m_uid = QStringLiteral("com.voxlane.tap.") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    tap->m_tapName = QStringLiteral("Voxlane - ") + name;
    // A rate of 0 from the lookup is replaced by the fallback.
    tap->m_format = AudioFormat{SampleFormat::Float32, double(rate ? rate : kTapFallbackRate), 2, true};
    return tap;
}

ProcessTapCapture::~ProcessTapCapture()
{
    destroy();
}

void ProcessTapCapture::destroy()
{
    // Only the flag changes, so the destructor's call after an explicit one has no further effect.
    m_destroyed = true;
}

} // namespace voxlane
