/*
 * Keeps a caption window and a settings window for a session, and sends the picture of one
 * selected session to the camera. The windows and the camera of a session share one scene, found
 * by session ID, which is dropped once none of them needs it. configure has to run first, since
 * without a CaptionOutput the open calls can only show an alert. After that each revision change
 * queues refreshOutputs, which brings the scenes up to date, closes what has lost its session and
 * opens the windows that were waiting. Scene images pass through the frame encoder, whose callback
 * hands the PNG to the server and the frame file.
 */
#include "CaptionOutputWindowManager.h"

#include "CaptionOutputSettingsView.h"
#include "views/toolkit/WindowHeightForWidth.h"
#include "CaptionOutputWindowView.h"

#include "caption/CaptionCameraFrameEncoder.h"
#include "caption/CaptionCameraFrameFile.h"
#include "caption/CaptionCameraFrameServer.h"
#include "caption/CaptionFrameRenderer.h"
#include "caption/CaptionTranslationReveal.h"
#include "caption/VoxlaneCameraExtensionManager.h"
#include "model/ClockTimer.h"
#include "model/StoredJson.h"
#include "viewmodel/CaptionOutput.h"
#include "viewmodel/WorkerThreadTask.h"

#include <QApplication>
#include <QGridLayout>
#include <QSpacerItem>
#include <QCloseEvent>
#include <QMessageBox>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace voxlane {

namespace {

const QString captionWindowTitleSuffix = QStringLiteral(" — 字幕出力");
const QString settingsWindowTitleSuffix = QStringLiteral(" — 字幕出力の設定");
// Sets the object name of a settings window apart from that of a caption window, which is the bare
// session ID. windowWillClose tells the two kinds apart by this prefix and parses what follows it,
// so the names and the parsing have to change together.
const QString settingsWindowPrefix = QStringLiteral("caption-settings-");
constexpr QSize captionWindowSize(960, 540);
constexpr QSize captionWindowMinimumSize(640, 360);
constexpr QSize settingsWindowSize(660, 640);

// Works from the window's present size, so it has to come after the last resize. On a screen whose
// available area is 1920 × 1080 from the origin, the centre is (959, 539) and a 960 × 540 window
// goes to (479, 269).
void centre(QWidget *window)
{
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    window->move(available.center() - QPoint(window->width() / 2, window->height() / 2));
}

// The camera alerts: informational, one "OK", the application's other windows blocked while shown.
void presentCameraAlert(const QString &title, const QString &message, std::function<void()> dismissed)
{
    // The title serves as both window title and main text; the message goes below as the
    // informative text.
    auto *box = new QMessageBox(QMessageBox::Information, title, title, QMessageBox::Ok);
    box->setObjectName(QStringLiteral("cameraExtensionAlert"));
    box->setInformativeText(message);
    // Wide enough that a command in the message (a line of Latin text) stays on one line, and
    // selectable to be copied.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    int widestCommand = 0;
    for (const QString &line : message.split(u'\n')) {
        // Characters below 0x100 count as Latin, so a line with any Japanese in it is left out and
        // may wrap. An empty line passes the test too, but its width is 0 and changes nothing.
        const bool latin = std::all_of(line.cbegin(), line.cend(), [](QChar c) { return c.unicode() < 0x100; });
        if (latin)
            widestCommand = std::max(widestCommand, box->fontMetrics().horizontalAdvance(line));
    }
    // The extra row holds only a spacer across all columns, which forces the grid's width: a
    // command 400 pixels wide asks for 520. If the box is laid out by something other than a grid,
    // the alert is shown at its usual width.
    if (auto *grid = qobject_cast<QGridLayout *>(box->layout()); grid && widestCommand > 0)
        grid->addItem(new QSpacerItem(widestCommand + 120, 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // Takes its own copy of dismissed, because open returns at once and the callback runs only
    // when the box is finished, after this function has ended.
    QObject::connect(box, &QMessageBox::finished, box, [dismissed] {
        if (dismissed)
            dismissed();
    });
    box->open();
    box->raise();
    box->activateWindow();
}

} // namespace

CaptionOutputWindowManager &CaptionOutputWindowManager::shared()
{
    static CaptionOutputWindowManager *instance = [] {
        auto *manager = new CaptionOutputWindowManager(VoxlaneCameraExtensionManager::shared(),
                                                       CaptionCameraFrameServer::shared(),
                                                       CaptionCameraFrameFile::shared());
        // Deletes the manager while the application object is being torn down, because its windows
        // are widgets and must not outlive it. A plain static object would be destroyed later than
        // that. shared() must not be used after this routine has run.
        qAddPostRoutine([] { delete &CaptionOutputWindowManager::shared(); });
        return manager;
    }();
    return *instance;
}

// The selection saved by an earlier run is restored here, but the heartbeat waits for configure.
// The heartbeat and encoder callbacks refer to server and frameFile directly, so both have to
// outlive the manager.
CaptionOutputWindowManager::CaptionOutputWindowManager(VoxlaneCameraExtensionManager &camera,
                                                       CaptionCameraFrameServer &server,
                                                       CaptionCameraFrameFile &frameFile, const Clock &clock,
                                                       QObject *parent)
    : QObject(parent), m_camera(camera), m_server(server), m_frameFile(frameFile), m_clock(clock),
      m_selectedCameraSessionID(savedCameraSessionID()), m_cameraHeartbeat([&frameFile] { frameFile.beat(); }),
      m_cameraFrameEncoder(std::make_unique<CaptionCameraFrameEncoder>([&server, &frameFile](const QByteArray &png) {
          server.updateLatestFrame(png);
          server.startIfNeeded();
          frameFile.write(png); // written with the heartbeat on the files' own thread
      }))
{
    m_camera.setAlertPresenter(presentCameraAlert);
    // The blank frame is one picture whatever the time (no utterance, no translation, the default
    // style): rendered and encoded once, off this thread (about 50 ms, which every sign-out,
    // deletion and change of account would otherwise stall the window for the first time).
    m_blankCameraFrameTask = std::make_unique<WorkerThreadTask>(QStringLiteral("camera-blank"), [this](std::stop_token) {
        CaptionOutputSnapshot snapshot;
        snapshot.sessionID = QUuid::createUuid();
        const QByteArray png =
            CaptionCameraFrameEncoder::encodePNG(
            renderCaptionImage(snapshot, CaptionOutputStyle(), QDateTime(), captionCameraFrameSize));
        // Queued to the manager's thread, so that m_blankCameraFrame and its wanted flag are
        // touched only there and need no lock.
        QMetaObject::invokeMethod(this, [this, png] { blankCameraFrameReady(png); }, Qt::QueuedConnection);
    });
}

// The windows have no parent widget, so the manager has to delete them itself; a settings model
// goes with its window as its child. The scenes go last, after the views that show them.
CaptionOutputWindowManager::~CaptionOutputWindowManager()
{
    for (const auto &window : std::as_const(m_windows))
        delete window.data();
    for (const auto &window : std::as_const(m_settingsWindows))
        delete window.data();
    qDeleteAll(m_scenes);
}

QString CaptionOutputWindowManager::settingsWindowIdentifier(const QUuid &sessionID)
{
    return settingsWindowPrefix + formatStoredUuid(sessionID);
}

// May be called again. With the same CaptionOutput it only replaces the registration callback and
// refreshes; with another one it moves the subscription over and makes a new timer. The callback
// reaches windows opened from then on, not those already open.
void CaptionOutputWindowManager::configure(CaptionOutput *captionOutput,
                                           std::function<void(QWidget *)> registerAuxiliaryWindow)
{
    m_server.startIfNeeded();
    m_registerAuxiliaryWindow = std::move(registerAuxiliaryWindow);
    if (m_captionOutput == captionOutput) {
        refreshOutputs();
    } else {
        m_captionOutput = captionOutput;
        // Without this, a second CaptionOutput would leave the first one still triggering
        // refreshes.
        disconnect(m_revisionSubscription);
        m_revisionSubscription = connect(captionOutput, &CaptionOutput::revisionChanged, this,
                                         &CaptionOutputWindowManager::scheduleRefresh);
        delete m_translationProgressTimer;
        m_translationProgressTimer = m_clock.createTimer(this);
        m_translationProgressTimer->setInterval(std::chrono::seconds(1));
        connect(m_translationProgressTimer, &ClockTimer::timeout, this, [this] {
            QMetaObject::invokeMethod(this, &CaptionOutputWindowManager::refreshRevealingTranslations,
                                      Qt::QueuedConnection);
        });
        m_translationProgressTimer->start();
        restartCameraHeartbeat();
        refreshOutputs();
    }
    // A selection restored from the last run counts as well, unless refreshOutputs has just
    // cleared it because the user is signed out or the session is gone.
    m_camera.setMaintainsSelectedCameraOutput(m_selectedCameraSessionID.has_value());
    m_camera.requestProperties();
}

void CaptionOutputWindowManager::scheduleRefresh()
{
    // After the view model has finished the change it announced.
    QMetaObject::invokeMethod(this, &CaptionOutputWindowManager::refreshOutputs, Qt::QueuedConnection);
}

void CaptionOutputWindowManager::refreshOutputs()
{
    if (!m_captionOutput)
        return;
    if (!m_captionOutput->isSignedIn()) {
        // Emptied before closing, so that a window asked for before the sign-out does not open by
        // itself after a later sign-in.
        m_waitingCaptionWindows.clear();
        m_waitingSettingsWindows.clear();
        closeAll();
        return;
    }
    // A copy of the keys, since closeCaptionOutput removes entries from m_windows during the loop.
    // The camera's session is added because it can be selected without having a window.
    QList<QUuid> sessions = m_windows.keys();
    if (m_selectedCameraSessionID && !sessions.contains(*m_selectedCameraSessionID))
        sessions.append(*m_selectedCameraSessionID);
    for (const QUuid &sessionID : sessions) {
        const auto snapshot = m_captionOutput->snapshot(sessionID);
        if (!snapshot && m_captionOutput->isReading(sessionID))
            continue; // as it is until the session is read
        // No snapshot and no reading in progress means the session cannot be shown any more: its
        // windows close and, if it was the camera's, the selection is cleared and the blank frame
        // published.
        if (!snapshot) {
            closeCaptionOutput(sessionID);
            if (m_selectedCameraSessionID == sessionID)
                setSelectedCameraSession(std::nullopt);
            continue;
        }
        CaptionOutputScene *sessionScene = scene(*snapshot);
        sessionScene->update(*snapshot);
        if (QWidget *window = m_windows.value(sessionID))
            window->setWindowTitle(snapshot->title + captionWindowTitleSuffix);
        publishCameraFrameIfSelected(sessionScene);
    }
    // The windows asked for while their session was read: opened now, or the alert.
    for (const QUuid &sessionID : std::exchange(m_waitingCaptionWindows, {}))
        openCaptionWindow(sessionID);
    for (const QUuid &sessionID : std::exchange(m_waitingSettingsWindows, {}))
        openSettingsWindow(sessionID);
}

void CaptionOutputWindowManager::refreshRevealingTranslations()
{
    const QDateTime now = m_clock.now();
    for (CaptionOutputScene *sessionScene : std::as_const(m_scenes)) {
        if (!sessionScene->snapshot().showsTranslation)
            continue;
        // Looks at the time of the last render as well as at now. If a scene was rendered at 10.0
        // s and its reveal ended at 10.4 s, the tick at 11.0 s finds nothing revealing now, but
        // still renders once more so that the finished text appears.
        if (!isRevealingTranslation(sessionScene->snapshot(), sessionScene->renderedAt())
            && !isRevealingTranslation(sessionScene->snapshot(), now))
            continue;
        sessionScene->render();
        if (sessionScene->sessionID() == m_selectedCameraSessionID)
            publishCameraFrame(sessionScene->cameraImage());
    }
}

// The manager owns the scene through m_scenes, and callers must not keep the pointer past
// dropScene or closeAll. The saved style is read only on creation; later changes arrive through
// applyStyle.
CaptionOutputScene *CaptionOutputWindowManager::scene(const CaptionOutputSnapshot &snapshot)
{
    if (CaptionOutputScene *existing = m_scenes.value(snapshot.sessionID))
        return existing;
    auto *created = new CaptionOutputScene(snapshot, CaptionOutputStyle::load(snapshot.sessionID), m_clock);
    m_scenes.insert(snapshot.sessionID, created);
    return created;
}

void CaptionOutputWindowManager::openCaptionWindow(const QUuid &sessionID)
{
    if (!m_captionOutput) {
        showCaptionOutputFailureAlert(QStringLiteral("字幕出力の初期化がまだ完了していません。"));
        return;
    }
    const auto snapshot = m_captionOutput->snapshot(sessionID);
    // Still being read, so neither an alert nor a window yet: refreshOutputs calls this again for
    // every waiting session.
    if (!snapshot && m_captionOutput->isReading(sessionID)) {
        m_waitingCaptionWindows.insert(sessionID);
        return;
    }
    if (!snapshot) {
        showCaptionOutputFailureAlert(QStringLiteral("このセッションの字幕データを読み込めませんでした。"));
        return;
    }
    if (QWidget *window = m_windows.value(sessionID)) {
        scene(*snapshot)->update(*snapshot);
        window->setWindowTitle(snapshot->title + captionWindowTitleSuffix);
        // Either side being too small restores the full opening size. A window of 600 × 400 is
        // under the minimum width of 640, so it becomes 960 × 540 and is centred again; one of 700
        // × 400 is left as it is.
        if (window->width() < captionWindowMinimumSize.width() || window->height() < captionWindowMinimumSize.height()) {
            window->resize(captionWindowSize);
            centre(window);
        }
        bringToFront(window);
        return;
    }
    CaptionOutputScene *sessionScene = scene(*snapshot);
    auto *window = new QWidget(nullptr, Qt::Window);
    // windowDidResize and windowWillClose find the session by parsing this name, so it has to be
    // set before the event filter is installed.
    window->setObjectName(formatStoredUuid(sessionID));
    window->setWindowTitle(snapshot->title + captionWindowTitleSuffix);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new CaptionOutputWindowView(sessionScene, window));
    window->setMinimumSize(captionWindowMinimumSize);
    window->resize(captionWindowSize);
    centre(window);
    window->installEventFilter(this);
    m_windows.insert(sessionID, window);
    // Gives the scene, and a settings window that is already open, the opening size at once
    // instead of after the resize delay.
    applyWindowSize(window, sessionID);
    if (m_registerAuxiliaryWindow)
        m_registerAuxiliaryWindow(window);
    bringToFront(window);
}

void CaptionOutputWindowManager::openSettingsWindow(const QUuid &sessionID)
{
    const auto snapshot = m_captionOutput ? m_captionOutput->snapshot(sessionID) : std::nullopt;
    if (!snapshot && m_captionOutput && m_captionOutput->isReading(sessionID)) {
        m_waitingSettingsWindows.insert(sessionID);
        return;
    }
    if (!snapshot) {
        showCaptionOutputFailureAlert(QStringLiteral("このセッションの字幕設定を読み込めませんでした。"));
        return;
    }
    if (QWidget *window = m_settingsWindows.value(sessionID)) {
        window->setWindowTitle(snapshot->title + settingsWindowTitleSuffix);
        bringToFront(window);
        return;
    }
    const CaptionOutputScene *existing = m_scenes.value(sessionID);
    auto *window = new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    QPointer<CaptionOutputWindowManager> self(this);
    // A child of the window, so it is deleted with it; m_settingsModels only refers to it. The
    // size comes from the session's scene if there is one, and is otherwise 1280 × 720 until a
    // caption window opens and reports its own.
    auto *model = new CaptionOutputSettingsModel(CaptionOutputStyle::load(sessionID),
                                                 existing ? existing->windowSize() : QSizeF(1280, 720),
                                                 [self, sessionID](const CaptionOutputStyle &style) {
                                                     if (self)
                                                         self->applyStyle(style, sessionID);
                                                 },
                                                 window);
    window->setObjectName(settingsWindowIdentifier(sessionID));
    window->setWindowTitle(snapshot->title + settingsWindowTitleSuffix);
    auto *layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    WindowHeightForWidth::install(window);
    auto *view = new CaptionOutputSettingsView(model, window);
    layout->addWidget(view);
    // The width it opens at; the height is the shown tab's.
    window->resize(settingsWindowSize);
    view->fitToCurrentTab();
    // Only now is the height final, and centring depends on it.
    centre(window);
    window->installEventFilter(this);
    m_settingsModels.insert(sessionID, model);
    m_settingsWindows.insert(sessionID, window);
    if (m_registerAuxiliaryWindow)
        m_registerAuxiliaryWindow(window);
    bringToFront(window);
}

void CaptionOutputWindowManager::bringToFront(QWidget *window)
{
    window->show();
    window->raise();
    window->activateWindow();
}

void CaptionOutputWindowManager::showCaptionOutputFailureAlert(const QString &message)
{
    // Modal for the application, without a nested event loop: the call returns at once.
    auto *box = new QMessageBox(QMessageBox::Warning, QStringLiteral("字幕出力を開けません"),
                                QStringLiteral("字幕出力を開けません"), QMessageBox::Ok);
    box->setObjectName(QStringLiteral("captionOutputFailureAlert"));
    box->setInformativeText(message);
    box->setWindowModality(Qt::ApplicationModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

// Called by the settings model for each change. Saving comes first, because scene() may have to
// create the scene and then loads the style from storage. It can create one for a session that has
// only a settings window; closing that window drops it again.
void CaptionOutputWindowManager::applyStyle(const CaptionOutputStyle &style, const QUuid &sessionID)
{
    CaptionOutputStyle::save(style, sessionID);
    if (CaptionOutputSettingsModel *model = m_settingsModels.value(sessionID))
        model->replaceStyle(style);
    if (!m_captionOutput)
        return;
    const auto snapshot = m_captionOutput->snapshot(sessionID);
    if (!snapshot)
        return;
    CaptionOutputScene *sessionScene = scene(*snapshot);
    sessionScene->update(style);
    publishCameraFrameIfSelected(sessionScene);
}

bool CaptionOutputWindowManager::eventFilter(QObject *watched, QEvent *event)
{
    // Only observes: the event goes on to the window, which still handles its own resize or close.
    if (auto *window = qobject_cast<QWidget *>(watched)) {
        if (event->type() == QEvent::Resize)
            windowDidResize(window);
        else if (event->type() == QEvent::Close)
            windowWillClose(window);
    }
    return QObject::eventFilter(watched, event);
}

void CaptionOutputWindowManager::windowDidResize(QWidget *window)
{
    const auto sessionID = parseStoredUuid(window->objectName());
    if (!sessionID || m_windows.value(*sessionID) != window)
        return;
    // Each resize replaces the pending timer, so a drag is applied once, 80 ms after its last
    // step. Resizes at 0, 50 and 100 ms lead to a single update at 180 ms.
    delete m_resizeTimers.take(*sessionID);
    ClockTimer *timer = m_clock.createTimer(this);
    timer->setSingleShot(true);
    QPointer<QWidget> weakWindow(window);
    const QUuid id = *sessionID;
    connect(timer, &ClockTimer::timeout, this, [this, weakWindow, id] { finishResize(weakWindow, id); });
    m_resizeTimers.insert(id, timer);
    timer->start(std::chrono::milliseconds(80));
}

void CaptionOutputWindowManager::finishResize(QPointer<QWidget> window, const QUuid &sessionID)
{
    // The window may have closed during the delay, and another may have been opened for the same
    // session, so the size counts only if this window is still the registered one.
    if (!window || m_windows.value(sessionID) != window)
        return;
    // deleteLater rather than delete, because this runs inside the timer's own timeout signal.
    if (ClockTimer *timer = m_resizeTimers.take(sessionID))
        timer->deleteLater();
    applyWindowSize(window, sessionID);
}

void CaptionOutputWindowManager::applyWindowSize(QWidget *window, const QUuid &sessionID)
{
    const QSizeF size = window->size();
    if (CaptionOutputScene *sessionScene = m_scenes.value(sessionID)) {
        // A frame is sent only when the scene reports that the size made a difference.
        if (sessionScene->updateWindowSize(size))
            publishCameraFrameIfSelected(sessionScene);
    }
    if (CaptionOutputSettingsModel *model = m_settingsModels.value(sessionID))
        model->setWindowSize(size);
}

void CaptionOutputWindowManager::windowWillClose(QWidget *window)
{
    const QString identifier = window->objectName();
    if (identifier.startsWith(settingsWindowPrefix)) {
        const auto sessionID = parseStoredUuid(identifier.mid(settingsWindowPrefix.size()));
        if (!sessionID || m_settingsWindows.value(*sessionID) != window)
            return;
        m_settingsWindows.remove(*sessionID);
        m_settingsModels.remove(*sessionID);
        window->removeEventFilter(this);
        // The window is still in the middle of its close event, so it can be deleted only after
        // control has returned to the event loop.
        window->deleteLater();
        // The scene stays as long as the caption window or the camera uses it. The caption branch
        // below makes the same check with the settings window in place of the caption window.
        if (!m_windows.contains(*sessionID) && m_selectedCameraSessionID != sessionID)
            dropScene(*sessionID);
        return;
    }
    const auto sessionID = parseStoredUuid(identifier);
    if (!sessionID || m_windows.value(*sessionID) != window)
        return;
    delete m_resizeTimers.take(*sessionID);
    // The pending timer has just been deleted, so the last size is applied here. Otherwise a
    // resize less than 80 ms before closing would be lost to the camera and to an open settings
    // window.
    applyWindowSize(window, *sessionID);
    m_windows.remove(*sessionID);
    window->removeEventFilter(this);
    window->deleteLater();
    if (m_selectedCameraSessionID != sessionID && !m_settingsWindows.contains(*sessionID))
        dropScene(*sessionID);
}

void CaptionOutputWindowManager::dropScene(const QUuid &sessionID)
{
    delete m_scenes.take(sessionID); // its window view holds it weakly
}

void CaptionOutputWindowManager::closeCaptionOutput(const QUuid &sessionID)
{
    delete m_resizeTimers.take(sessionID);
    // For a shown window, close() reaches windowWillClose through the event filter, which removes
    // the map entry and schedules the deletion. The entry is therefore looked up again before any
    // cleanup here, so that this is not done twice.
    if (QPointer<QWidget> window = m_windows.value(sessionID)) {
        window->close();
        if (m_windows.value(sessionID) == window) { // a window never shown gets no close event
            m_windows.remove(sessionID);
            window->deleteLater();
        }
    }
    if (QPointer<QWidget> window = m_settingsWindows.value(sessionID)) {
        window->close();
        if (m_settingsWindows.value(sessionID) == window) {
            m_settingsWindows.remove(sessionID);
            window->deleteLater();
        }
    }
    m_settingsModels.remove(sessionID);
    // The camera's scene survives the closing of its windows. If windowWillClose has already
    // dropped the scene, take returns null and nothing happens.
    if (m_selectedCameraSessionID != sessionID)
        dropScene(sessionID);
}

void CaptionOutputWindowManager::closeAll()
{
    // Has to come first: while a session is still selected, closeCaptionOutput keeps its scene.
    // Clearing the selection also stops the heartbeat and replaces the picture with the blank
    // frame.
    setSelectedCameraSession(std::nullopt);
    // The union of both maps, as a session may have only its settings window open.
    QList<QUuid> sessions = m_windows.keys();
    for (const QUuid &id : m_settingsWindows.keys()) {
        if (!sessions.contains(id))
            sessions.append(id);
    }
    for (const QUuid &id : sessions)
        closeCaptionOutput(id);
    qDeleteAll(m_scenes);
    m_scenes.clear();
}

bool CaptionOutputWindowManager::isCameraOutputSelected(const QUuid &sessionID) const
{
    return m_selectedCameraSessionID == sessionID;
}

void CaptionOutputWindowManager::selectCameraOutput(const std::optional<QUuid> &sessionID)
{
    if (!sessionID) {
        setSelectedCameraSession(std::nullopt);
        m_camera.setMaintainsSelectedCameraOutput(false);
        m_camera.requestProperties();
        return;
    }
    QPointer<CaptionOutputWindowManager> self(this);
    const QUuid id = *sessionID;
    // The answer may come later, when the manager is already gone, hence the weak pointer. Until
    // then the previous selection stays in force.
    m_camera.requestForUser([self, id](bool ready) {
        if (self)
            self->finishCameraSelection(ready, id);
    });
}

void CaptionOutputWindowManager::finishCameraSelection(bool ready, const QUuid &sessionID)
{
    // A refusal or failure changes nothing, so a session selected earlier stays on the camera.
    if (!ready)
        return;
    setSelectedCameraSession(sessionID);
    m_camera.setMaintainsSelectedCameraOutput(true);
    m_camera.requestProperties();
}

// Stores and saves the selection before it emits the signal, so a slot that asks
// isCameraOutputSelected gets the new answer. Saving, the heartbeat and the frame are renewed even
// if the selection is the same; only the signal depends on a change.
void CaptionOutputWindowManager::setSelectedCameraSession(const std::optional<QUuid> &sessionID)
{
    const bool changed = m_selectedCameraSessionID != sessionID;
    m_selectedCameraSessionID = sessionID;
    saveCameraSessionID(sessionID);
    if (changed)
        emit selectedCameraSessionChanged();
    restartCameraHeartbeat();
    if (sessionID && m_captionOutput) {
        if (const auto snapshot = m_captionOutput->snapshot(*sessionID)) {
            CaptionOutputScene *sessionScene = scene(*snapshot);
            sessionScene->update(*snapshot);
            publishCameraFrameIfSelected(sessionScene);
            return;
        }
    }
    // Reached with no selection, and also when the selected session has no snapshot yet. In the
    // second case refreshOutputs replaces the blank frame once the session can be read.
    publishBlankCameraFrame();
}

void CaptionOutputWindowManager::restartCameraHeartbeat()
{
    m_cameraHeartbeat.stop();
    if (m_selectedCameraSessionID)
        m_cameraHeartbeat.start();
}

void CaptionOutputWindowManager::publishCameraFrameIfSelected(CaptionOutputScene *sessionScene)
{
    if (sessionScene->sessionID() == m_selectedCameraSessionID)
        publishCameraFrame(sessionScene->cameraImage());
}

void CaptionOutputWindowManager::publishCameraFrame(const QImage &image)
{
    // Returns before the flag is cleared, so a null image does not cancel a blank frame that is
    // still awaited.
    if (image.isNull())
        return;
    m_isBlankCameraFrameWanted = false; // the newest frame is what the camera shows
    m_cameraFrameEncoder->frame(image);
}

void CaptionOutputWindowManager::publishEncodedCameraFrame(const QByteArray &png)
{
    m_isBlankCameraFrameWanted = false; // the newest frame is what the camera shows
    m_cameraFrameEncoder->encoded(png);
}

// Until the worker has delivered the picture, only the wish is noted. If a real frame is published
// in the meantime the wish is withdrawn, so the late blank frame does not cover it.
void CaptionOutputWindowManager::publishBlankCameraFrame()
{
    if (m_blankCameraFrame.isEmpty())
        m_isBlankCameraFrameWanted = true; // published once it has been made
    else
        publishEncodedCameraFrame(m_blankCameraFrame);
}

void CaptionOutputWindowManager::blankCameraFrameReady(const QByteArray &png)
{
    m_blankCameraFrame = png;
    // An empty result means there is no picture to send, so the camera keeps the frame it has.
    if (m_isBlankCameraFrameWanted && !png.isEmpty())
        publishEncodedCameraFrame(png);
}

} // namespace voxlane
