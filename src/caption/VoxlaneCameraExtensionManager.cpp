/*
 * Brings the virtual camera up by finding its device and running the camera tool on it as a child
 * process. Readiness requests queue their callbacks and pass through one dispatcher, which answers
 * at once, waits, or submits an activation. The activation probes for the device, polls while
 * there is none, then starts the tool, whose process signals settle it as completed or failed.
 * Property lookups run beside this and mostly give way to an activation under way. The queued
 * callbacks are answered together when an outcome is known.
 */
#include "VoxlaneCameraExtensionManager.h"

#include "CameraDeviceProbe.h"
#include "CameraLoopbackDevice.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QProcess>

namespace voxlane {

Q_LOGGING_CATEGORY(cameraActivationLog, "jp.fernhill-studios.voxlane.camera-extension")

namespace {

// The camera tool is built with the program, so its version is the program's.
const QString cameraToolVersion = QStringLiteral(VOXLANE_CAMERA_TOOL_VERSION);
// A tool that ends this soon after its start failed to feed the device.
constexpr qint64 toolStartGraceMilliseconds = 3000;

} // namespace

VoxlaneCameraExtensionManager &VoxlaneCameraExtensionManager::shared()
{
    static VoxlaneCameraExtensionManager *instance = [] {
        auto *manager = new VoxlaneCameraExtensionManager();
        // Runs while the application object is being destroyed, so the tool is stopped while Qt
        // can still wait for a process. The instance exists by then, so shared() only returns it
        // here.
        qAddPostRoutine([] { delete &VoxlaneCameraExtensionManager::shared(); });
        return manager;
    }();
    return *instance;
}

VoxlaneCameraExtensionManager::VoxlaneCameraExtensionManager(QObject *parent)
    : QObject(parent), m_probe(std::make_unique<CameraDeviceProbe>())
{
    m_devicePoll.setInterval(1000);
    connect(&m_devicePoll, &QTimer::timeout, this, &VoxlaneCameraExtensionManager::continueActivation);
    requestProperties();
}

VoxlaneCameraExtensionManager::~VoxlaneCameraExtensionManager()
{
    m_probe.reset(); // no answer arrives after this
    stopTool();
}

std::optional<QString> VoxlaneCameraExtensionManager::containedExtensionBuildVersion() const
{
    return cameraToolPath() ? std::optional<QString>(cameraToolVersion) : std::nullopt;
}

bool VoxlaneCameraExtensionManager::needsActivation() const
{
    const auto contained = containedExtensionBuildVersion();
    // Both versions have to be known: with no tool to be found, a camera that is active is left as
    // it is.
    return m_state == State::active && m_activeVersion && contained && *m_activeVersion != *contained;
}

void VoxlaneCameraExtensionManager::requestProperties()
{
    ++m_propertyRequests;
    m_probe->find(this, [this](const std::optional<QString> &found) {
        const bool device = found.has_value();
        // Read when the probe answers, not when it was asked, so a tool that ended in between
        // counts as not running.
        const bool enabled = device && isToolRunning();
        foundProperties(enabled, enabled ? m_activeVersion : std::nullopt, m_activationPending && !device);
    });
}

void VoxlaneCameraExtensionManager::activateIfNeeded()
{
    dispatchReadiness(true);
}

void VoxlaneCameraExtensionManager::whenReady(std::function<void(bool)> ready)
{
    // Queued before the dispatch, which may answer at once and would otherwise miss this callback.
    if (ready)
        m_readinessCompletions.append(std::move(ready));
    dispatchReadiness(false);
}

void VoxlaneCameraExtensionManager::requestForUser(std::function<void(bool)> ready)
{
    // Taken before whenReady, so it describes what the user met. An activation that whenReady
    // submits tells of a missing device by itself.
    const bool awaitingDevice = m_state == State::waitingForApproval && m_activationPending;
    whenReady(std::move(ready));
    if (awaitingDevice)
        presentDeviceAlert();
}

void VoxlaneCameraExtensionManager::dispatchReadiness(bool showsAlert)
{
    // While an activation is under way or the device is awaited, the callbacks stay queued;
    // activationCompleted or activationFailed answers them later.
    switch (m_state) {
    case State::requesting:
    case State::waitingForApproval:
        return;
    case State::waitingForRestart:
        finishReadiness(false);
        return;
    case State::active:
        if (needsActivation())
            submitActivationRequest(showsAlert);
        else
            finishReadiness(true);
        return;
    case State::idle:
    case State::failed:
        submitActivationRequest(showsAlert);
        return;
    }
}

void VoxlaneCameraExtensionManager::submitActivationRequest(bool showsAlert, bool askedByUser)
{
    if (m_state == State::requesting)
        return;
    // The presence check: the program carries the camera tool. (There is no folder the program
    // must run from on Linux.)
    if (!cameraToolPath()) {
        setState(State::failed, QStringLiteral("Voxlane Cameraがアプリに含まれていません"));
        // Here the callbacks are answered once the alert is closed, unlike in activationFailed,
        // which answers them first.
        presentAlert(QStringLiteral("Voxlane Cameraが見つかりません"),
                     QStringLiteral("voxlane-cameraを含めてVoxlaneをビルドして、もう一度お試しください。"),
                     [this] { finishReadiness(false); });
        return;
    }
    // Both flags are kept in members because they are needed much later: after the probe has
    // answered and perhaps after a long wait for the device.
    m_showsCompletionAlert = showsAlert;
    m_activationAskedByUser = askedByUser;
    m_activationPending = true;
    setState(State::requesting);
    // Queued, so the caller returns before the activation goes on.
    QMetaObject::invokeMethod(this, &VoxlaneCameraExtensionManager::continueActivation, Qt::QueuedConnection);
}

void VoxlaneCameraExtensionManager::continueActivation()
{
    // The device is looked for on the probe's thread; one look at a time (the poll may tick again
    // while a slow one runs).
    if (!m_activationPending || m_activationProbeRunning)
        return;
    m_activationProbeRunning = true;
    m_probe->find(this, [this](const std::optional<QString> &device) {
        m_activationProbeRunning = false;
        // The activation may have been settled while the probe was looking; its answer is then
        // dropped.
        if (m_activationPending)
            continueActivationWith(device);
    });
}

void VoxlaneCameraExtensionManager::continueActivationWith(const std::optional<QString> &device)
{
    if (!device) {
        // The user has to create the device: say how once, then look again every second.
        if (m_state != State::waitingForApproval) {
            setState(State::waitingForApproval);
            if (m_activationAskedByUser)
                presentDeviceAlert();
        }
        if (!m_devicePoll.isActive())
            m_devicePoll.start();
        return;
    }
    m_devicePoll.stop();
    // A tool already feeding the device is kept; a second one is not started beside it.
    if (isToolRunning()) {
        activationCompleted();
        return;
    }
    // Looked up again, as the device may have been awaited for a long time since the check at
    // submission.
    const auto tool = cameraToolPath();
    if (!tool) {
        activationFailed(QStringLiteral("Voxlane Cameraがアプリに含まれていません"));
        return;
    }
    // Removes a process that is held but not running, such as one that is still starting.
    stopTool();
    m_tool = new QProcess(this);
    m_tool->setProcessChannelMode(QProcess::ForwardedChannels);
    // Each handler below keeps its own process and compares it with m_tool, so a late signal of a
    // process that was replaced or stopped changes nothing.
    QProcess *process = m_tool;
    connect(process, &QProcess::started, this, [this, process] {
        if (process != m_tool)
            return;
        m_toolStartedAt = QDateTime::currentDateTimeUtc();
        activationCompleted();
    });
    // QProcess sends no `finished` after FailedToStart, so that case is settled here; after a
    // crash `finished` does come and is handled there.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        if (process != m_tool || error != QProcess::FailedToStart)
            return;
        const QString description = process->errorString();
        m_tool = nullptr;
        // Deleted later because this runs inside a signal of the process itself.
        process->deleteLater();
        activationFailed(description);
    });
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus) {
        if (process != m_tool)
            return;
        m_tool = nullptr;
        process->deleteLater();
        // An end after 1200 ms while active is a failed activation. An end after 10 s leads to a
        // lookup that finds no running tool and goes to idle, from where a maintained camera is
        // started again.
        const bool early = m_toolStartedAt.msecsTo(QDateTime::currentDateTimeUtc()) < toolStartGraceMilliseconds;
        qCWarning(cameraActivationLog, "voxlane-camera ended with exit code %d", exitCode);
        if (early && m_state == State::active)
            activationFailed(QStringLiteral("voxlane-cameraが終了しました（終了コード %1）").arg(exitCode));
        else
            requestProperties(); // the camera is no longer fed: idle, and started again when needed
    });
    process->start(*tool, {QStringLiteral("--device"), *device});
}

void VoxlaneCameraExtensionManager::presentDeviceAlert()
{
    presentAlert(QStringLiteral("Voxlane Cameraのデバイスを作成してください"),
                 QStringLiteral("Voxlane Cameraを使うには、パッケージ v4l2loopback-dkms を入れてから、"
                                "管理者（root）として次のコマンドを実行してください。"
                                "デバイスができると自動で有効になります。\n\n")
                     + cameraDeviceCommand);
}

void VoxlaneCameraExtensionManager::activationCompleted()
{
    // Cleared before the signal and the callbacks, so that code they run which asks again finds
    // this activation settled.
    m_activationPending = false;
    m_activeVersion = containedExtensionBuildVersion();
    setState(State::active);
    finishReadiness(true);
    if (m_showsCompletionAlert)
        presentAlert(QStringLiteral("Voxlane Cameraを利用できます"),
                     QStringLiteral("Voxlane Cameraを有効にしました。Zoomなどをすでに起動している場合は、"
                                    "カメラ一覧を開き直してください。"));
}

void VoxlaneCameraExtensionManager::activationFailed(const QString &description)
{
    m_activationPending = false;
    // Without a pending activation the ticks would do nothing; a new activation starts the poll
    // again if it needs it.
    m_devicePoll.stop();
    setState(State::failed, description);
    finishReadiness(false);
    presentAlert(QStringLiteral("Voxlane Cameraを有効化できませんでした"), description);
}

void VoxlaneCameraExtensionManager::foundProperties(bool enabled, const std::optional<QString> &version, bool awaiting)
{
    m_propertyRequests = std::max(0, m_propertyRequests - 1);
    // A lookup that found no device during a pending activation passes on, since
    // waitingForApproval is the right state for it.
    if (m_state == State::requesting || (m_activationPending && !awaiting))
        return; // the activation under way decides
    m_activeVersion = version;
    // A lookup outside an activation also leads from `failed` back to idle when the tool is not
    // running.
    setState(enabled ? State::active : awaiting ? State::waitingForApproval : State::idle);
    if (m_state == State::active) {
        if (needsActivation())
            submitActivationRequest(true);
        else
            finishReadiness(true);
    } else if (m_state == State::idle && m_maintainsSelectedCameraOutput) {
        // The camera chosen before (the tool ended with the last run of the program).
        submitActivationRequest(false, false);
    }
}

void VoxlaneCameraExtensionManager::finishReadiness(bool ready)
{
    // The list is emptied first: a callback may call whenReady, which then appends to a fresh list
    // and not to the one being walked, and no callback is called twice.
    const QList<std::function<void(bool)>> completions = std::exchange(m_readinessCompletions, {});
    for (const auto &completion : completions)
        completion(ready);
}

void VoxlaneCameraExtensionManager::setState(State state, const QString &failureMessage)
{
    // A change of the failure text alone still counts as a change and is signalled.
    if (state == m_state && failureMessage == m_failureMessage)
        return;
    m_state = state;
    m_failureMessage = state == State::failed ? failureMessage : QString();
    emit stateChanged();
}

void VoxlaneCameraExtensionManager::presentAlert(const QString &title, const QString &message,
                                                 std::function<void()> dismissed)
{
    if (m_presentAlert) {
        m_presentAlert(title, message, std::move(dismissed));
        return;
    }
    qCInfo(cameraActivationLog, "%s: %s", qUtf8Printable(title), qUtf8Printable(message));
    // With no presenter nobody can close the alert, so what waits for that goes on at once.
    if (dismissed)
        dismissed();
}

bool VoxlaneCameraExtensionManager::isToolRunning() const
{
    // A process that is still starting does not count.
    return m_tool && m_tool->state() == QProcess::Running;
}

void VoxlaneCameraExtensionManager::stopTool()
{
    if (!m_tool)
        return;
    QProcess *process = std::exchange(m_tool, nullptr);
    // Disconnected before it is ended, so that a stop asked for here is not reported as the tool
    // having ended by itself.
    process->disconnect(this);
    process->terminate();
    // The tool gets one second to end, then it is killed and waited for up to another second, so
    // the call can block for about two.
    if (!process->waitForFinished(1000))
        process->kill();
    process->waitForFinished(1000);
    delete process;
}

} // namespace voxlane
