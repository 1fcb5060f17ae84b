#pragma once

#include "SessionInputsWorkspace.h"

#include "audio/AudioApplication.h"
#include "audio/AudioDevice.h"
#include "model/InputConfiguration.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace voxlane {

class AudioCaptureSession;
class AudioSourceService;
struct AudioSourceListing;
class Clock;
class ClockTimer;
class UsageAccount;
class UserDictionaryStore;
class WordDictionaries;

// The shown session's inputs and what the input strip offers and does with them: the audio
// sources the system lists now (input devices, output devices, applications playing audio),
// read on the discovery's thread and refreshed after a burst of changes; the inputs whose source
// is present; and the strip's edits. Edits saved with the session (source, kind, echo
// cancellation, name, colour) are refused while the shown session recognises; mutes, gain,
// language and monitor output reach its running capture or client instead of being saved then.
// It reaches the window through SessionInputsWorkspace, the account through UsageAccount and the
// vocabulary of a run through the word dictionaries.
//
// Files: SessionInputs.cpp (the inputs and their edits), +Sources (the source lists).
//
// Main thread only. The services and the workspace must outlive it; it owns the source service,
// whose answers posted meanwhile go with it.
class SessionInputs : public QObject
{
    Q_OBJECT
public:
    struct Services {
        const Clock &clock;
        std::unique_ptr<AudioSourceService> sources; // none: no discovery, the lists stay as set
        UsageAccount &account;
        WordDictionaries &dictionaries;
        UserDictionaryStore &userDictionary;
    };
    SessionInputs(Services services, SessionInputsWorkspace &workspace, QObject *parent = nullptr);
    ~SessionInputs() override;

    // ---- the audio sources (+Sources) ------------------------------------------------------------
    const QList<AudioDevice> &inputDevices() const { return m_inputDevices; }
    const QList<AudioDevice> &outputDevices() const { return m_outputDevices; }
    const QList<AudioApplication> &applications() const { return m_applications; }
    // The lists as a discovery read elsewhere left them (a window without a source service).
    void setSources(const QList<AudioDevice> &inputDevices, const QList<AudioApplication> &applications);
    // What a refresh updates of the session shown when it was asked for, once the lists come:
    // the recognition line's hint, and a device input without a source taking the first device.
    enum class ShownSessionUpdate { none, hint, hintAndMicrophone };
    // Reads the three lists off this thread and takes them in when they come back (queued), then
    // calls `then`. A session shown meanwhile is not updated.
    void refreshSources(ShownSessionUpdate update, std::function<void()> then = {});
    // Any thread: a burst of device changes leads to one refresh 0.18 s after the last one.
    void scheduleSourceRefresh();
    // The monitor picker opened: the output devices read again.
    void refreshOutputDevices();
    // Every change the system reports from now on schedules a refresh (until this object goes).
    void watchSources();

    // ---- the shown session's inputs (SessionInputs.cpp) --------------------------------------------
    const QList<InputConfiguration> &inputs() const { return m_inputs; }
    // The inputs of the session (or run) the window shows now; inputsChanged follows.
    void showInputs(const QList<InputConfiguration> &inputs);
    // The inputs whose source is present now, in the order of inputs().
    QList<InputConfiguration> usableInputs() const;
    // The shown session recognises: the edits saved with the session are refused.
    bool isRecognizing() const { return m_workspace.isRecognitionRunning(); }

    // ---- the strip's edits (SessionInputs.cpp) ------------------------------------------------------
    // Edits of an input that no input has change nothing.
    void setInputSource(const std::optional<QString> &sourceID, const QUuid &inputID);
    void setInputKind(InputKind kind, const QUuid &inputID);
    void toggleEchoCancellation(const QUuid &inputID);
    void renameInput(const QString &label, const QUuid &inputID);
    void toggleInputMuted(const QUuid &inputID);
    void toggleOutputMuted(const QUuid &inputID);
    void setRecognitionGainDecibels(double decibels, const QUuid &inputID);
    void setInputOutputDevice(const std::optional<QString> &outputDeviceUID, const QUuid &inputID);
    void setInputRecognitionLanguage(RecognitionLanguage language, const QUuid &inputID);
    void setInputColor(const QString &color, const QUuid &inputID);
    // The media session's language before a file recognition; false when it cannot be stored.
    bool setRecognitionLanguage(RecognitionLanguage language);

signals:
    void inputsChanged();
    void sourcesChanged();
    // The shown session began or ended recognising (the window tells it).
    void recognizingChanged();

private:
    InputConfiguration *inputNamed(const QUuid &inputID);
    // The input's new value reaches the shown session's running capture, else it is saved.
    void applyLiveInputEdit(const QUuid &inputID, const std::function<void(AudioCaptureSession &)> &toCapture);
    // The shown live session with the inputs as they are, shown and saved on the store's owner.
    void saveInputs();
    // Saves the shown session as changed on the store's owner; its answer is taken only in the
    // account it was made in. `failure` heads the banner of a failed write.
    void saveShownSession(const VoxlaneSession &session, const QString &failure);
    void takeListing(const AudioSourceListing *listing, ShownSessionUpdate update,
                     const std::optional<QUuid> &shownSessionID, const std::function<void()> &then);

    const Clock &m_clock;
    UsageAccount &m_account;
    WordDictionaries &m_dictionaries;
    UserDictionaryStore &m_userDictionary;
    SessionInputsWorkspace &m_workspace;
    QList<InputConfiguration> m_inputs;
    QList<AudioDevice> m_inputDevices;
    QList<AudioDevice> m_outputDevices;
    QList<AudioApplication> m_applications;
    QPointer<ClockTimer> m_refreshTimer;
    // Last: it goes first, with the answers it would still post to this object.
    std::unique_ptr<AudioSourceService> m_sources;
};

} // namespace voxlane
