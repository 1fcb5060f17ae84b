#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class QMessageBox;
class QSettings;

namespace voxlane {

class MainViewModel;

// What a quit request gets: the program ends now, the user is asked first, or a confirmed quit
// is already stopping recognition and ends the program once that is done.
enum class TerminationDecision { now, ask, later };

// The quit alert: "音声認識中のセッションがあります", the count of recognising sessions, and the
// buttons "停止して終了" (default) and "キャンセル".
QMessageBox *makeTerminationAlert(int recognizingSessionCount, QWidget *parent = nullptr);

// The application's lifecycle: keeps track of the main window, the settings window and the
// windows that close with the main window; saves the main window's size; tells the notification
// service whether the main window is open; passes activation on to the view model; and asks
// before quitting while recognition runs. A confirmed quit stops every recognition and saves
// every running session first, and only then ends the program. The program does not end when its
// last window closes.
//
// Main thread only.
class AppLifecycleController : public QObject
{
    Q_OBJECT

public:
    explicit AppLifecycleController(QObject *parent = nullptr);
    ~AppLifecycleController() override;

    // Held weakly; without one a quit ends the program at once.
    void setViewModel(MainViewModel *viewModel);
    MainViewModel *viewModel() const;

    void registerMainWindow(QWidget *window);
    void registerSettingsWindow(QWidget *window);
    void registerAuxiliaryWindow(QWidget *window);
    // Closes the settings window, if any, and forgets it.
    void closeSettingsWindow();
    QWidget *mainWindow() const { return m_mainWindow; }
    QList<QWidget *> auxiliaryWindows() const;

    // The quit decision: later while a confirmed quit is stopping; now without a view model or
    // with nothing recognising; ask otherwise.
    TerminationDecision decideTermination() const;
    // A quit the user asked for (menu, tray, keyboard): decides, asks when needed, and ends the
    // program now or once the confirmed stop is done.
    void requestQuit();
    // A quit nobody can be asked about (the termination signal, the end of the desktop session):
    // no alert, but the same stop and save before the program ends.
    void requestQuitWithoutConfirmation();
    bool isStoppingForTermination() const { return m_isStoppingForTermination; }

    // How the steps are carried out; the defaults read the view model, show the alert and end the
    // event loop. `answer` must be called once, on the main thread.
    std::function<int()> recognizingSessionCount;
    std::function<void(std::function<void()> done)> stopAllRecognition;
    std::function<void(int count, std::function<void(bool confirmed)> answer)> confirmTermination;
    std::function<void()> terminate;

signals:
    // The main window closed while the program goes on (recognition, if any, keeps running).
    void mainWindowClosed();
    // The program ends now; nothing is recognising any more.
    void willTerminate();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void beginStopping();
    void finishTermination();
    void mainWindowWillClose();
    void saveMainWindowSize();
    void showTerminationAlert(int count, std::function<void(bool)> answer);

    QPointer<MainViewModel> m_viewModel;
    QPointer<QWidget> m_mainWindow;
    QPointer<QWidget> m_settingsWindow;
    QList<QPointer<QWidget>> m_auxiliaryWindows;
    QPointer<QMessageBox> m_alert;
    bool m_isStoppingForTermination = false;
    bool m_hasTerminated = false;
};

} // namespace voxlane
