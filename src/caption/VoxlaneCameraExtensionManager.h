#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class QProcess;

namespace voxlane {

// Whether the virtual camera "Voxlane Camera" can show caption frames, and getting it there.
// On Linux the camera is a v4l2loopback device labelled "Voxlane Camera" fed by our camera tool
// (voxlane-camera) with the newest frame of the loopback frame server:
//  - "installed and enabled" means such a device exists and the tool we started runs;
//  - an activation starts the tool on the device; when no device exists, it waits for one
//    (waitingForApproval) after telling the user the one command that creates it, and goes on
//    by itself once the device appears;
//  - the tool does not outlive the program, so the camera chosen for a session is started again
//    at the next launch: silently, as it is no new request of the user's.
// The state, readiness callbacks and alerts follow the activation rules of the camera; the
// alerts are shown by the presenter the windows install (without one they are only logged).
// Main thread.
class VoxlaneCameraExtensionManager : public QObject
{
    Q_OBJECT

public:
    enum class State { idle, requesting, waitingForApproval, waitingForRestart, active, failed };
    // Shows an alert and calls `dismissed` once the user has closed it.
    using AlertPresenter = std::function<void(const QString &title, const QString &message, std::function<void()> dismissed)>;

    static VoxlaneCameraExtensionManager &shared();
    // Starts in idle and asks for the device's properties at once.
    explicit VoxlaneCameraExtensionManager(QObject *parent = nullptr);
    ~VoxlaneCameraExtensionManager() override;

    State state() const { return m_state; }
    QString failureMessage() const { return m_failureMessage; } // the text of `failed`
    std::optional<QString> activeExtensionBuildVersion() const { return m_activeVersion; }
    // The version of the camera tool the program carries, none when there is no tool.
    std::optional<QString> containedExtensionBuildVersion() const;
    // Active, but the running tool is of another version than the one the program carries.
    bool needsActivation() const;
    bool maintainsSelectedCameraOutput() const { return m_maintainsSelectedCameraOutput; }
    void setMaintainsSelectedCameraOutput(bool maintains) { m_maintainsSelectedCameraOutput = maintains; }
    void setAlertPresenter(AlertPresenter presenter) { m_presentAlert = std::move(presenter); }

    // Looks at the device and the tool again; the answer comes in a later turn of the event loop.
    void requestProperties();
    // The user's enable command (with the success alert).
    void activateIfNeeded();
    // Calls `ready` once the outcome is known: true when the camera is active and current, false
    // when the activation failed. While the device is awaited it keeps waiting.
    void whenReady(std::function<void(bool)> ready = nullptr);
    // The user's choice of a session for the camera: as whenReady, and a choice made while the
    // device is still awaited tells the user again how to create it, so that it is not met by
    // silence.
    void requestForUser(std::function<void(bool)> ready);

signals:
    void stateChanged();

private:
    void dispatchReadiness(bool showsAlert);
    // `askedByUser` false: the camera chosen before is brought back by itself (at launch), with
    // no alert unless it fails.
    void submitActivationRequest(bool showsAlert, bool askedByUser = true);
    void presentDeviceAlert();
    void continueActivation();
    void activationCompleted();
    void activationFailed(const QString &description);
    void foundProperties(bool enabled, const std::optional<QString> &version, bool awaiting);
    void finishReadiness(bool ready);
    void setState(State state, const QString &failureMessage = QString());
    void presentAlert(const QString &title, const QString &message, std::function<void()> dismissed = nullptr);
    bool isToolRunning() const;
    void stopTool();

    State m_state = State::idle;
    QString m_failureMessage;
    std::optional<QString> m_activeVersion;
    int m_propertyRequests = 0;
    bool m_showsCompletionAlert = true;
    bool m_maintainsSelectedCameraOutput = false;
    QList<std::function<void(bool)>> m_readinessCompletions;
    AlertPresenter m_presentAlert;

    bool m_activationPending = false; // submitted, not yet completed or failed
    bool m_activationAskedByUser = true;
    QTimer m_devicePoll;              // while the device is awaited
    QProcess *m_tool = nullptr;       // the running camera tool, owned
    QDateTime m_toolStartedAt;
};

} // namespace voxlane
