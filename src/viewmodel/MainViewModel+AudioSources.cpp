// The device and application lists the input strip offers, and the monitor output of an input.

#include "MainViewModel.h"

#include "AudioSourceListingUpdate.h"

#include "audio/AudioSourceService.h"

#include <QMetaObject>

namespace voxlane {

void MainViewModel::refreshAudioSources(bool updatesRecognitionStatus, bool assignsDefaultDevice)
{
    if (AudioSourceService *service = m_services.sourceService.get()) {
        // One look at the graph for the three lists (a round trip to the daemon). Each list is
        // taken as the service gives it; a failure shows its banner and ends the refresh.
        if (const auto error = takeAudioSourceListing(service->sources(), m_inputDevices, m_outputDevices,
                                                      m_applications, [this] { emit audioSourcesChanged(); })) {
            setErrorBannerOnSelectedSession(error->description());
            return;
        }
    }
    emit audioSourcesChanged();
    if (assignsDefaultDevice) {
        bool changed = false;
        for (qsizetype i = 0; i < m_inputs.size(); ++i) {
            InputConfiguration &input = m_inputs[i];
            if (input.kind == InputKind::device && !input.sourceID) {
                input.sourceID = m_inputDevices.isEmpty() ? std::nullopt : std::optional(m_inputDevices.first().uid);
                changed = changed || input.sourceID.has_value();
            }
        }
        if (changed)
            emit inputsChanged();
    }
    if (updatesRecognitionStatus)
        setRecognitionStatusText(m_applications.isEmpty() ? QStringLiteral("音声を再生してから入力元を選択してください")
                                                          : QStringLiteral("入力元を選び「文字起こしを開始」を押してください"));
}

void MainViewModel::refreshOutputDevices()
{
    AudioSourceService *service = m_services.sourceService.get();
    if (!service)
        return;
    // Read on the discovery thread; the list known so far stays until the answer. The service
    // goes with this object's members, so a call posted to it meanwhile is dropped with it.
    service->readSourcesAsync([this](const AudioSourceListing &listing) {
        QMetaObject::invokeMethod(
            this,
            [this, outputs = listing.outputDevices] {
                if (!outputs.ok()) {
                    setErrorBannerOnSelectedSession(outputs.error->description());
                    return;
                }
                m_outputDevices = QList<AudioDevice>(outputs.items.begin(), outputs.items.end());
                emit audioSourcesChanged();
            },
            Qt::QueuedConnection);
    });
}

std::variant<std::optional<std::uint32_t>, ViewModelError>
MainViewModel::monitorOutputDeviceID(const InputConfiguration &input) const
{
    if (input.kind == InputKind::application || !input.outputDeviceUID)
        return std::optional<std::uint32_t>();
    for (const AudioDevice &device : m_outputDevices) {
        if (device.uid == *input.outputDeviceUID)
            return std::optional<std::uint32_t>(device.id);
    }
    return ViewModelError::outputUnavailable(input.label);
}

} // namespace voxlane
