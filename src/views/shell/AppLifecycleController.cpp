/*
 * Carries a quit request through to the end of the event loop and keeps track of windows by
 * watching application-wide events. requestQuit asks first when sessions are recognising, while
 * requestQuitWithoutConfirmation goes straight on; both reach finishTermination, either directly
 * or as the callback that beginStopping hands to stopAllRecognition. Two flags order this:
 * m_isStoppingForTermination turns away further requests while the stop runs, and m_hasTerminated
 * lets the final steps run once, also when the loop ends by another route. The event filter feeds
 * the window lists, the saved size and the notification service's closed flag.
 */
#include "AppLifecycleController.h"

#include "viewmodel/LocalNotificationService.h"
#include "viewmodel/MainViewModel.h"
#include "views/mainwindow/MainWindowSize.h"

#include <QApplication>
#include <QEvent>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>

namespace voxlane {

QMessageBox *makeTerminationAlert(int recognizingSessionCount, QWidget *parent)
{
    auto *alert = new QMessageBox(parent);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(QStringLiteral("Voxlane"));
    alert->setText(QStringLiteral("音声認識中のセッションがあります"));
    alert->setInformativeText(QString::number(recognizingSessionCount)
                              + QStringLiteral("件のセッションで音声認識を実行中です。すべて停止してVoxlaneを終了しますか？"));
    // The accept button must stay entry 0 of the alert's button list: showTerminationAlert takes
    // that entry as the confirming one and reads a click on another button as a refusal.
    QPushButton *stop = alert->addButton(QStringLiteral("停止して終了"), QMessageBox::AcceptRole);
    QPushButton *cancel = alert->addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    stop->setAccessibleName(stop->text());
    cancel->setAccessibleName(cancel->text());
    alert->setDefaultButton(stop);
    alert->setEscapeButton(cancel);
    // Wide enough that the question reads on two lines rather than breaking in mid-phrase.
    if (auto *grid = qobject_cast<QGridLayout *>(alert->layout()))
        grid->addItem(new QSpacerItem(440, 0, QSizePolicy::Minimum, QSizePolicy::Expanding), grid->rowCount(), 0, 1,
                      grid->columnCount());
    return alert;
}

AppLifecycleController::AppLifecycleController(QObject *parent) : QObject(parent)
{
    recognizingSessionCount = [this] { return m_viewModel ? m_viewModel->recognizingSessionCount() : 0; };
    // Without a view model, done is called at once, inside this call, so that a quit waiting for
    // it still completes.
    stopAllRecognition = [this](std::function<void()> done) {
        if (m_viewModel)
            m_viewModel->stopAllRecognitionForTermination(std::move(done));
        else
            done();
    };
    confirmTermination = [this](int count, std::function<void(bool)> answer) {
        showTerminationAlert(count, std::move(answer));
    };
    terminate = [] { QCoreApplication::quit(); };

    // The event loop ending some other way (the desktop session, the platform) still takes the
    // running sessions to disk: the saving part of the stop runs before the loop is gone.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        // finishTermination sets the flag before it calls terminate, so an orderly quit arrives
        // here with its sessions already stopped and skips the emergency save.
        if (m_hasTerminated)
            return;
        m_hasTerminated = true;
        LocalNotificationService::shared().setShuttingDown(true);
        // No event loop is left to run the orderly stop: the sessions are written as they stand.
        if (m_viewModel && recognizingSessionCount() + int(m_viewModel->liveRecognition().hasUnsavedStoppedSessions()) > 0)
            m_viewModel->saveRunningSessionsAtAbruptEnd();
    });
    // Installed on the application object, the filter sees the events of windows that were never
    // registered, which is how eventFilter can pick up auxiliary windows by itself.
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && m_viewModel)
            m_viewModel->handleApplicationDidBecomeActive();
    });
}

AppLifecycleController::~AppLifecycleController()
{
    // The alert has no parent if the main window was hidden when it was shown, so nothing else
    // would delete it here. Its destroyed signal then answers false, which starts nothing.
    if (m_alert)
        delete m_alert;
}

void AppLifecycleController::setViewModel(MainViewModel *viewModel)
{
    m_viewModel = viewModel;
}

MainViewModel *AppLifecycleController::viewModel() const
{
    return m_viewModel.data();
}

void AppLifecycleController::registerMainWindow(QWidget *window)
{
    // The shell registers the window again at each opening; for a known window there is nothing to
    // do, as the Show and WindowActivate events clear the closed flag.
    if (window == m_mainWindow)
        return;
    m_mainWindow = window;
    // The main window must not be in the list that mainWindowWillClose closes, or its own closing
    // would close it again.
    m_auxiliaryWindows.removeAll(window);
    LocalNotificationService::shared().setMainWindowClosed(false);
}

void AppLifecycleController::registerSettingsWindow(QWidget *window)
{
    m_settingsWindow = window;
    registerAuxiliaryWindow(window);
}

void AppLifecycleController::registerAuxiliaryWindow(QWidget *window)
{
    if (window && window != m_mainWindow && !m_auxiliaryWindows.contains(window))
        m_auxiliaryWindows.append(window);
}

void AppLifecycleController::closeSettingsWindow()
{
    if (m_settingsWindow)
        m_settingsWindow->close();
    m_settingsWindow = nullptr;
}

QList<QWidget *> AppLifecycleController::auxiliaryWindows() const
{
    QList<QWidget *> windows;
    for (const QPointer<QWidget> &window : m_auxiliaryWindows) {
        if (window)
            windows.append(window);
    }
    return windows;
}

TerminationDecision AppLifecycleController::decideTermination() const
{
    // Tested before the count, since sessions may still be recognising during the stop. With 2
    // sessions the first request gets ask; after the confirmation another gets later, even while
    // the count is still 2.
    if (m_isStoppingForTermination)
        return TerminationDecision::later;
    if (!m_viewModel || recognizingSessionCount() <= 0)
        return TerminationDecision::now;
    return TerminationDecision::ask;
}

void AppLifecycleController::requestQuit()
{
    switch (decideTermination()) {
    case TerminationDecision::later:
        return; // the stop under way ends the program
    case TerminationDecision::now:
        finishTermination();
        return;
    case TerminationDecision::ask:
        break;
    }
    if (m_alert) {
        // Already asking: a second request shows the same alert again.
        m_alert->raise();
        m_alert->activateWindow();
        return;
    }
    // The answer comes from the event loop, possibly after this controller is gone, so the
    // callback holds it weakly.
    QPointer<AppLifecycleController> self(this);
    confirmTermination(recognizingSessionCount(), [self](bool confirmed) {
        if (!self || !confirmed)
            return; // cancelled: nothing changes, recognition goes on
        // A stop may have begun by the other quit path while the question was open; a late
        // confirmation must not start a second one.
        if (self->m_isStoppingForTermination)
            return;
        self->beginStopping();
    });
}

void AppLifecycleController::requestQuitWithoutConfirmation()
{
    if (m_isStoppingForTermination)
        return;
    // Closing the alert counts as a refusal, which leaves the state alone, so the stop below goes
    // ahead regardless.
    if (m_alert)
        m_alert->close();
    if (!m_viewModel || recognizingSessionCount() <= 0) {
        finishTermination();
        return;
    }
    beginStopping();
}

void AppLifecycleController::beginStopping()
{
    // Set before stopAllRecognition, which may call back immediately and otherwise leaves the
    // event loop free to deliver more quit requests. It is not reset: a stop once begun leads to
    // the end of the program.
    m_isStoppingForTermination = true;
    LocalNotificationService::shared().setShuttingDown(true);
    QPointer<AppLifecycleController> self(this);
    stopAllRecognition([self] {
        if (self)
            self->finishTermination();
    });
}

void AppLifecycleController::finishTermination()
{
    if (m_hasTerminated)
        return;
    // Set before the signal and terminate, so that a main window closing from here on is not
    // treated as an ordinary close, which would announce mainWindowClosed.
    m_hasTerminated = true;
    LocalNotificationService::shared().setShuttingDown(true);
    // A hidden main window had its size saved when it closed; a visible one is saved now because
    // the Close branch of eventFilter no longer does it.
    if (m_mainWindow && m_mainWindow->isVisible())
        saveMainWindowSize();
    emit willTerminate();
    terminate();
}

void AppLifecycleController::showTerminationAlert(int count, std::function<void(bool)> answer)
{
    QMessageBox *alert = makeTerminationAlert(count, m_mainWindow && m_mainWindow->isVisible() ? m_mainWindow.data() : nullptr);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::ApplicationModal);
    m_alert = alert;
    // Answered when the alert closes, whichever way; the event loop keeps running meanwhile.
    QAbstractButton *stop = alert->buttons().value(0);
    // Both connections below share this flag, so the answer is given once. A click sets it, and
    // the destroyed signal that follows through WA_DeleteOnClose finds it set; an alert that goes
    // without a click answers false.
    auto answered = std::make_shared<bool>(false);
    connect(alert, &QMessageBox::buttonClicked, this, [answer, stop, answered](QAbstractButton *button) {
        if (*answered)
            return;
        *answered = true;
        answer(button == stop);
    });
    connect(alert, &QObject::destroyed, this, [answer, answered] {
        if (*answered)
            return;
        *answered = true;
        answer(false);
    });
    alert->show();
    alert->raise();
    alert->activateWindow();
}

void AppLifecycleController::mainWindowWillClose()
{
    saveMainWindowSize();
    LocalNotificationService::shared().setMainWindowClosed(true);
    // Walks a copy of the list, because each close passes through eventFilter, which removes that
    // window from m_auxiliaryWindows.
    for (QWidget *window : auxiliaryWindows()) {
        if (window->isVisible())
            window->close();
    }
    emit mainWindowClosed();
}

void AppLifecycleController::saveMainWindowSize()
{
    if (!m_mainWindow)
        return;
    QSettings settings;
    saveMainWindowContentSize(settings, m_mainWindow->width(), m_mainWindow->height());
}

// Only observes: it returns false on every path, so the events still reach their windows.
bool AppLifecycleController::eventFilter(QObject *watched, QEvent *event)
{
    if (!watched->isWidgetType())
        return false;
    auto *widget = static_cast<QWidget *>(watched);
    if (!widget->isWindow())
        return false;
    switch (event->type()) {
    case QEvent::WindowActivate:
        if (widget == m_mainWindow) {
            LocalNotificationService::shared().setMainWindowClosed(false);
        } else if ((widget->windowType() == Qt::Window || widget->windowType() == Qt::Dialog)
                   && !widget->windowFlags().testFlag(Qt::FramelessWindowHint)) {
            // A titled window that was in front at some point closes with the main window.
            registerAuxiliaryWindow(widget);
        }
        break;
    case QEvent::Show:
        if (widget == m_mainWindow)
            LocalNotificationService::shared().setMainWindowClosed(false);
        break;
    case QEvent::Close:
        if (widget == m_mainWindow) {
            if (!m_hasTerminated)
                mainWindowWillClose();
        } else {
            // A closed window is forgotten here and comes back into the list when it is next
            // activated, if it is a titled window.
            m_auxiliaryWindows.removeAll(widget);
        }
        break;
    case QEvent::Resize:
        // A resize while the window is hidden, such as the initial size set before the first show,
        // is not stored as the user's choice.
        if (widget == m_mainWindow && widget->isVisible())
            saveMainWindowSize();
        break;
    default:
        break;
    }
    return false;
}

} // namespace voxlane
