#include "audio/ProcessTapCapture.h"

#include "platform/PipeWireCore.h"

#include <QUuid>

#include <cerrno>

namespace voxlane {

namespace {
constexpr std::uint32_t kFallbackRate = 48000;
}

std::unique_ptr<ProcessTapCapture> ProcessTapCapture::create(std::vector<std::uint32_t> processObjectIDs,
                                                             const QString &name, AudioCaptureError *error)
{
    const QString operation = QStringLiteral("Process Tapの作成");
    auto fail = [&](int status) {
        if (error)
            *error = AudioCaptureError::coreAudio(operation, status);
        return nullptr;
    };
    PipeWireCore &core = PipeWireCore::shared();
    std::uint32_t rate = 0;
    std::vector<std::uint64_t> serials;
    {
        PipeWireCore::Lock lock(core);
        if (const int result = core.ensureConnected(); result < 0)
            return fail(result);
        if (const int result = core.roundtrip(); result < 0)
            return fail(result);
        bool anyClient = false;
        for (std::uint32_t id : processObjectIDs) {
            const auto client = core.graph().clients.find(id);
            anyClient |= client != core.graph().clients.end();
            // A client gone already must not be matched by a newcomer under its id.
            serials.push_back(client != core.graph().clients.end() ? client->second.serial : UINT64_MAX);
        }
        if (!anyClient)
            return fail(-ENOENT);
        rate = core.graph().graphRate();
    }
    std::unique_ptr<ProcessTapCapture> tap(new ProcessTapCapture);
    tap->m_processObjectIDs = std::move(processObjectIDs);
    tap->m_processSerials = std::move(serials);
    tap->m_uid = QStringLiteral("com.voxlane.tap.") + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    tap->m_tapName = QStringLiteral("Voxlane - ") + name;
    tap->m_format = AudioFormat{SampleFormat::Float32, double(rate ? rate : kFallbackRate), 2, true};
    return tap;
}

ProcessTapCapture::~ProcessTapCapture()
{
    destroy();
}

void ProcessTapCapture::destroy()
{
    m_destroyed = true;
}

} // namespace voxlane
