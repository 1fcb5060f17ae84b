// The audio source lists as the session operations need them. The live recognition flows own the
// device and application pickers and replace this file with their own; keep the calls.

#include "MainViewModel.h"

#include "audio/AudioSourceService.h"

namespace voxlane {

// Reads the three source lists from the service directly, replaces the known ones and signals the
// change before it touches the inputs or the status line. Without a service the known lists stay,
// and the later steps still run on them. A list that failed is reported in the banner and still
// replaced by whatever items came with it.
void MainViewModel::refreshAudioSources(bool updatesRecognitionStatus, bool assignsDefaultDevice)
{
    if (AudioSourceService *service = m_services.sourceService.get()) {
        const auto inputs = service->inputDevices();
        const auto outputs = service->outputDevices();
        const auto applications = service->audioApplications();
        for (const auto *failure : {&inputs.error, &outputs.error}) {
            if (*failure)
                setErrorBannerOnSelectedSession((*failure)->description());
        }
        if (applications.error)
            setErrorBannerOnSelectedSession(applications.error->description());
        m_inputDevices = QList<AudioDevice>(inputs.items.begin(), inputs.items.end());
        m_outputDevices = QList<AudioDevice>(outputs.items.begin(), outputs.items.end());
        m_applications = QList<AudioApplication>(applications.items.begin(), applications.items.end());
    }
    emit audioSourcesChanged();
    if (assignsDefaultDevice && !m_inputDevices.isEmpty()) {
        bool changed = false;
        for (InputConfiguration &input : m_inputs) {
            // An input that already names a source keeps it. With devices A and B listed, a device
            // input without a source gets A.
            if (input.kind == InputKind::device && !input.sourceID) {
                input.sourceID = m_inputDevices.first().uid;
                changed = true;
            }
        }
        if (changed)
            emit inputsChanged();
    }
    if (updatesRecognitionStatus)
        setRecognitionStatusText(m_applications.isEmpty() ? QStringLiteral("音声を再生してから入力元を選択してください")
                                                          : QStringLiteral("入力元を選び「文字起こしを開始」を押してください"));
}

} // namespace voxlane
