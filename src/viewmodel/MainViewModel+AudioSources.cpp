// The device and application lists the input strip offers, and the monitor output of an input.

#include "MainViewModel.h"

#include "LiveCapture.h"

#include "AudioSourceListingUpdate.h"

#include "audio/AudioSourceService.h"

#include <QMetaObject>

namespace voxlane {

void MainViewModel::refreshAudioSources(bool updatesRecognitionStatus, bool assignsDefaultDevice,
                                        std::function<void()> then)
{
    // The session shown when the refresh was asked for: the default device and the status line
    // were meant for it, and a session shown meanwhile brought its own.
    const std::optional<QUuid> shownSessionID = m_selectedSessionID;
    const auto take = [this, updatesRecognitionStatus, assignsDefaultDevice, shownSessionID,
                       then = std::move(then)](const AudioSourceListing *listing) {
        // Each list is taken as the service gives it; a failure shows its banner and ends the
        // refresh (what waits for it still runs, with the lists known so far).
        if (listing) {
            if (const auto taken = takeAudioSourceListing(*listing, m_inputDevices, m_outputDevices, m_applications,
                                                          [this] { emit audioSourcesChanged(); });
                !taken) {
                setErrorBannerOnSelectedSession(taken.error().description());
                if (then)
                    then();
                return;
            }
        }
        emit audioSourcesChanged();
        const bool sameSession = m_selectedSessionID == shownSessionID;
        if (assignsDefaultDevice && sameSession) {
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
        if (updatesRecognitionStatus && sameSession)
            setRecognitionStatusText(m_applications.isEmpty()
                                         ? QStringLiteral("音声を再生してから入力元を選択してください")
                                         : QStringLiteral("入力元を選び「文字起こしを開始」を押してください"));
        if (then)
            then();
    };
    AudioSourceService *service = m_services.sourceService.get();
    if (!service) {
        take(nullptr);
        return;
    }
    // One look at the graph for the three lists, on the discovery thread (a round trip to the
    // daemon); the lists known so far stay until the answer, which comes back queued. The service
    // goes with this object's members, so an answer posted meanwhile is dropped with it.
    service->readSourcesAsync([this, take](const AudioSourceListing &listing) {
        QMetaObject::invokeMethod(this, [take, listing] { take(&listing); }, Qt::QueuedConnection);
    });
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
                    setErrorBannerOnSelectedSession(outputs.error().description());
                    return;
                }
                m_outputDevices = QList<AudioDevice>(outputs.value().begin(), outputs.value().end());
                emit audioSourcesChanged();
            },
            Qt::QueuedConnection);
    });
}

Result<std::optional<std::uint32_t>, ViewModelError>
MainViewModel::monitorOutputDeviceID(const InputConfiguration &input) const
{
    return liveMonitorOutputDeviceID(input, m_outputDevices);
}

} // namespace voxlane
