// The device and application lists the input strip offers, and the monitor output of an input.

#include "MainViewModel.h"

#include "audio/AudioSourceService.h"

namespace voxlane {

void MainViewModel::refreshAudioSources(bool updatesRecognitionStatus, bool assignsDefaultDevice)
{
    if (AudioSourceService *service = m_services.sourceService.get()) {
        // Each list is taken as the service gives it; a failure shows its banner and ends the refresh.
        const auto take = [this](const auto &listing, auto &into) {
            if (!listing.ok()) {
                setErrorBannerOnSelectedSession(listing.error->description());
                return false;
            }
            into = std::remove_reference_t<decltype(into)>(listing.items.begin(), listing.items.end());
            return true;
        };
        if (!take(service->inputDevices(), m_inputDevices))
            return;
        emit audioSourcesChanged();
        if (!take(service->outputDevices(), m_outputDevices))
            return;
        emit audioSourcesChanged();
        if (!take(service->audioApplications(), m_applications))
            return;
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
    const auto outputs = service->outputDevices();
    if (!outputs.ok()) {
        setErrorBannerOnSelectedSession(outputs.error->description());
        return;
    }
    m_outputDevices = QList<AudioDevice>(outputs.items.begin(), outputs.items.end());
    emit audioSourcesChanged();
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
