#include "SingleInstance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QMutex>
#include <QSet>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cstdio>

namespace voxlane {
namespace {

using namespace std::chrono_literals;

// The one request and its answer, each a line.
constexpr char kActivateRequest[] = "activate\n";
constexpr char kShownAnswer[] = "shown\n";
// More than any request: a connection that sends more without a line break is dropped.
constexpr qint64 kRequestLimitBytes = 64;
// A connection that says nothing is dropped after this.
constexpr auto kRequestTimeout = 5s;
// How long a later start waits between looks while the running program is still starting.
constexpr auto kRetryInterval = 100ms;

// The data folder's path with links resolved as far as the folders exist, so that two spellings of
// one folder give one key.
QString canonicalFolder(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QString existing = absolute;
    QString rest;
    while (!existing.isEmpty() && !QFileInfo::exists(existing)) {
        const int cut = existing.lastIndexOf(u'/');
        if (cut <= 0)
            return absolute;
        rest.prepend(existing.mid(cut));
        existing.truncate(cut);
    }
    const QString resolved = QFileInfo(existing).canonicalFilePath();
    return resolved.isEmpty() ? absolute : resolved + rest;
}

QString keyOf(const QString &dataFolder)
{
    return QString::fromLatin1(
        QCryptographicHash::hash(canonicalFolder(dataFolder).toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

// The lock files this process holds (several only in tests).
QMutex heldLocksMutex; // guards heldLocks
QSet<QString> heldLocks;

bool heldInThisProcess(const QString &lockFilePath)
{
    QMutexLocker locker(&heldLocksMutex);
    return heldLocks.contains(lockFilePath);
}

void markHeld(const QString &lockFilePath, bool held)
{
    QMutexLocker locker(&heldLocksMutex);
    if (held)
        heldLocks.insert(lockFilePath);
    else
        heldLocks.remove(lockFilePath);
}

} // namespace

SingleInstance::Locations SingleInstance::systemLocations()
{
    Locations locations;
    locations.dataFolder =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Voxlane");
    locations.runtimeFolder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return locations;
}

SingleInstance::SingleInstance(Locations locations, QObject *parent) : QObject(parent)
{
    if (locations.runtimeFolder.isEmpty())
        return;
    const QString stem = locations.runtimeFolder + QStringLiteral("/voxlane-") + keyOf(locations.dataFolder);
    m_lockFilePath = stem + QStringLiteral(".lock");
    m_socketPath = stem + QStringLiteral(".socket");
    m_lock = std::make_unique<QLockFile>(m_lockFilePath);
    // Never stale by age: only a lock whose process no longer runs is taken over.
    m_lock->setStaleLockTime(0);
}

SingleInstance::~SingleInstance()
{
    if (m_server)
        m_server->close();
    if (m_lock && m_lock->isLocked()) {
        m_lock->unlock();
        markHeld(m_lockFilePath, false);
    }
}

bool SingleInstance::isListening() const
{
    return m_server && m_server->isListening();
}

std::optional<int> SingleInstance::handOverToRunningProgram(std::chrono::milliseconds wait)
{
    QDeadlineTimer deadline(wait);
    QString failure;
    for (;;) {
        switch (tryLock()) {
        case Claim::ownLock:
            listen();
            return std::nullopt;
        case Claim::unavailable:
            return std::nullopt;
        case Claim::heldElsewhere:
            break;
        }
        // The program holding the lock may still be starting and not listen yet, or may just have
        // ended; either way the next look settles it.
        if (askRunningProgram(std::chrono::milliseconds(deadline.remainingTime()), failure))
            return 0;
        if (deadline.hasExpired())
            break;
        QThread::msleep(std::min<qint64>(kRetryInterval.count(), deadline.remainingTime()));
    }
    std::fprintf(stderr, "Voxlane is already running on this data folder, but it did not answer: %s\n",
                 qPrintable(failure));
    return 1;
}

SingleInstance::Claim SingleInstance::tryLock()
{
    if (!m_lock)
        return Claim::unavailable;
    if (m_lock->tryLock(0)) {
        markHeld(m_lockFilePath, true);
        return Claim::ownLock;
    }
    switch (m_lock->error()) {
    case QLockFile::LockFailedError: {
        // A crashed program's lock can name this very process id (a new process namespace hands
        // out the same small ids again); no other program holds it then.
        qint64 pid = 0;
        QString host;
        QString application;
        if (m_lock->getLockInfo(&pid, &host, &application) && pid == QCoreApplication::applicationPid()
            && !heldInThisProcess(m_lockFilePath) && m_lock->removeStaleLockFile() && m_lock->tryLock(0)) {
            markHeld(m_lockFilePath, true);
            return Claim::ownLock;
        }
        return Claim::heldElsewhere;
    }
    case QLockFile::NoError:
    case QLockFile::PermissionError:
    case QLockFile::UnknownError:
        break;
    }
    std::fprintf(stderr, "Voxlane cannot make its lock file %s; a second start is not detected.\n",
                 qPrintable(m_lockFilePath));
    return Claim::unavailable;
}

void SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a program that crashed would keep the name taken; the lock says that
    // no program runs on it any more.
    QLocalServer::removeServer(m_socketPath);
    if (!m_server->listen(m_socketPath)) {
        std::fprintf(stderr, "Voxlane cannot listen on %s (%s); a second start will not reach it.\n",
                     qPrintable(m_socketPath), qPrintable(m_server->errorString()));
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket *connection = m_server->nextPendingConnection()) {
            connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
            connect(connection, &QLocalSocket::readyRead, this, [this, connection] { readRequest(connection); });
            QTimer::singleShot(kRequestTimeout, connection, [connection] { connection->abort(); });
            readRequest(connection);
        }
    });
}

bool SingleInstance::askRunningProgram(std::chrono::milliseconds wait, QString &failure) const
{
    if (m_socketPath.isEmpty())
        return false;
    QDeadlineTimer deadline(wait);
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(int(std::min<qint64>(deadline.remainingTime(), 1000)))) {
        failure = socket.errorString();
        return false;
    }
    socket.write(kActivateRequest);
    QByteArray answer;
    while (!answer.contains('\n')) {
        if (socket.bytesToWrite() > 0)
            socket.waitForBytesWritten(int(deadline.remainingTime()));
        if (!socket.waitForReadyRead(int(deadline.remainingTime()))) {
            failure = socket.state() == QLocalSocket::ConnectedState ? QStringLiteral("no answer in time")
                                                                      : socket.errorString();
            return false;
        }
        answer += socket.read(kRequestLimitBytes);
    }
    if (answer != kShownAnswer) {
        failure = QStringLiteral("an unexpected answer");
        return false;
    }
    return true;
}

void SingleInstance::readRequest(QLocalSocket *connection)
{
    if (!connection->canReadLine()) {
        if (connection->bytesAvailable() > kRequestLimitBytes)
            connection->abort();
        return;
    }
    const QByteArray request = connection->readLine(kRequestLimitBytes + 1);
    if (request != kActivateRequest) {
        connection->abort();
        return;
    }
    activate();
    connection->write(kShownAnswer);
    connection->disconnectFromServer();
}

void SingleInstance::setActivationHandler(std::function<void()> handler)
{
    m_activationHandler = std::move(handler);
    if (m_activationPending && m_activationHandler) {
        m_activationPending = false;
        activate();
    }
}

void SingleInstance::activate()
{
    if (!m_activationHandler) {
        m_activationPending = true;
        return;
    }
    m_activationHandler();
    emit activated();
}

} // namespace voxlane
