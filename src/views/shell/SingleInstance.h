#pragma once

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QLocalServer;
class QLocalSocket;
class QLockFile;

namespace voxlane {

// One running program per data folder. Two programs on one store would race each other (both
// save the same sessions, both rotate the same refresh token, both run the bridge folder, the
// second cannot bind the caption port), so a start first claims the data folder:
//   - the first start takes "voxlane-<key>.lock" in the runtime folder and listens on the local
//     socket "voxlane-<key>.socket" beside it (<key> is drawn from the data folder's path);
//   - a later start finds the lock held, asks the running program through the socket to show and
//     raise its main window, waits for its answer and ends with exit code 0.
// A lock left behind by a program that crashed names a process that no longer runs; the next
// start takes it over. Both folders belong to the user alone (the runtime folder is 0700, the
// socket accepts only the user), and the running program reads no more than one short line from
// each connection.
//
// Main thread only. claim() blocks for at most its wait: it runs before the program has a window
// or any service, so there is nothing yet to keep responsive.
class SingleInstance : public QObject
{
    Q_OBJECT

public:
    struct Locations
    {
        QString dataFolder;    // the folder whose store is guarded
        QString runtimeFolder; // where the lock and the socket live
    };
    // <GenericDataLocation>/Voxlane and the user's runtime folder (XDG_RUNTIME_DIR).
    static Locations systemLocations();

    explicit SingleInstance(Locations locations = systemLocations(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // Claims the data folder. Returns nothing when this process is the one that runs on it (also
    // when no lock can be made at all: a broken runtime folder does not keep the program from
    // starting); otherwise the exit code of this process: 0 once the running program answered
    // that its window is shown, 1 (with the reason on standard error) when it never answered.
    std::optional<int> handOverToRunningProgram(std::chrono::milliseconds wait = std::chrono::seconds(15));

    // What the running program does when a later start hands over (on the main thread). A hand-over
    // that arrived before the handler was set is delivered as soon as it is set.
    void setActivationHandler(std::function<void()> handler);

    QString lockFilePath() const { return m_lockFilePath; }
    QString socketPath() const { return m_socketPath; }
    bool isListening() const;

signals:
    // After the running program showed its window for a later start.
    void activated();

private:
    enum class Claim { ownLock, heldElsewhere, unavailable };
    Claim tryLock();
    void listen();
    // Connects to the running program and asks it to show its window. True once it answered.
    bool askRunningProgram(std::chrono::milliseconds wait, QString &failure) const;
    void readRequest(QLocalSocket *connection);
    void activate();

    QString m_lockFilePath;
    QString m_socketPath;
    std::unique_ptr<QLockFile> m_lock;
    QLocalServer *m_server = nullptr;
    std::function<void()> m_activationHandler;
    bool m_activationPending = false;
};

} // namespace voxlane
