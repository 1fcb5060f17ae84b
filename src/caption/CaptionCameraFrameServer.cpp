/*
 * Serves the newest frame over loopback HTTP by passing work between two threads. Callers store
 * frames and request a start under m_lock, while the listener object lives on the server's own
 * thread and reports the outcome through listenerEnded(). There each accepted socket gathers its
 * request head, is answered once and is then closed, with one timer limiting both phases. The
 * listener must be deleted while its thread's event loop still runs, which fixes the order of
 * teardown.
 */
#include "CaptionCameraFrameServer.h"

#include <QCoreApplication>
#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace voxlane {

Q_LOGGING_CATEGORY(cameraTransportLog, "jp.fernhill-studios.voxlane.camera")

namespace {

constexpr qsizetype maximumRequestHead = 8192;
constexpr int requestDeadlineMilliseconds = 5000;
constexpr int answerDeadlineMilliseconds = 10000;

// Whether the request head names this server: exactly one Host header, "127.0.0.1:<port>" or
// "localhost:<port>" (letter case and surrounding blanks aside).
bool namesThisServer(const QByteArray &head, quint16 port)
{
    const QByteArray portText = QByteArray::number(port);
    int hosts = 0;
    bool matches = false;
    for (const QByteArray &line : head.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        // The request line and lines without a colon fall out here; trimming also removes the
        // carriage return that splitting at line feeds leaves.
        if (colon <= 0 || line.left(colon).trimmed().toLower() != "host")
            continue;
        ++hosts;
        const QByteArray value = line.mid(colon + 1).trimmed().toLower();
        // With port 49327, "Host: LOCALHOST:49327" matches, but "Host: localhost" without a port
        // does not. A later Host line overwrites the result, which is harmless because the count
        // must be one.
        matches = value == "127.0.0.1:" + portText || value == "localhost:" + portText;
    }
    return hosts == 1 && matches;
}

QByteArray frameAnswer(const std::optional<QByteArray> &frame)
{
    QByteArray answer = "HTTP/1.1 ";
    answer += frame ? "200 OK" : "204 No Content";
    answer += "\r\nContent-Type: image/png\r\nContent-Length: ";
    // A stored frame of zero bytes still counts as a frame: 200 with length 0, not 204.
    answer += QByteArray::number(frame ? frame->size() : 0);
    answer += "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
    if (frame)
        answer += *frame;
    return answer;
}

const QByteArray misdirectedAnswer =
    "HTTP/1.1 421 Misdirected Request\r\nContent-Length: 0\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";

} // namespace

// The listener and its connections, on the transport thread.
class CameraFrameListener : public QObject
{
public:
    explicit CameraFrameListener(CaptionCameraFrameServer &server) : m_server(server) {}

    void start()
    {
        delete m_tcpServer;
        // Made here and not in the constructor, so that the server and its sockets belong to the
        // transport thread.
        m_tcpServer = new QTcpServer(this);
        // Only the loopback interface is bound: no other host can connect.
        if (!m_tcpServer->listen(QHostAddress::LocalHost, m_server.m_port)) {
            qCWarning(cameraTransportLog, "Voxlane Camera字幕転送を開始できませんでした: %s",
                      qUtf8Printable(m_tcpServer->errorString()));
            delete m_tcpServer;
            m_tcpServer = nullptr;
            // Clears the starting mark as well, which is what lets a later startIfNeeded() queue
            // another attempt.
            m_server.listenerEnded(false);
            return;
        }
        connect(m_tcpServer, &QTcpServer::newConnection, this, &CameraFrameListener::accept);
        qCInfo(cameraTransportLog, "Voxlane Camera字幕転送を開始しました (127.0.0.1:%d)", int(m_server.m_port));
        m_server.listenerEnded(true);
    }

private:
    struct Connection {
        QByteArray buffer;
        bool answered = false;
    };

    void accept()
    {
        while (QTcpSocket *socket = m_tcpServer->nextPendingConnection()) {
            m_connections.insert(socket, Connection());
            // The timer is the socket's child, so it goes with the socket; receive() finds it
            // again by its object name.
            auto *deadline = new QTimer(socket);
            deadline->setSingleShot(true);
            deadline->setObjectName(QStringLiteral("deadline"));
            connect(deadline, &QTimer::timeout, socket, &QTcpSocket::abort);
            deadline->start(requestDeadlineMilliseconds);
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] { receive(socket); });
            connect(socket, &QTcpSocket::disconnected, this, [this, socket] { drop(socket); });
            connect(socket, &QTcpSocket::errorOccurred, this, [socket](QAbstractSocket::SocketError) {
                if (socket->state() != QAbstractSocket::UnconnectedState)
                    socket->abort();
            });
            // Bytes that arrived before readyRead was connected may not be signalled again, so
            // they are read now.
            if (socket->bytesAvailable() > 0)
                receive(socket);
        }
    }

    void receive(QTcpSocket *socket)
    {
        auto entry = m_connections.find(socket);
        if (entry == m_connections.end())
            return;
        if (entry->answered) {
            socket->readAll(); // whatever follows the request is not read
            return;
        }
        // The buffer is below 8192 bytes here, so the limit is at least 5 and the total never
        // passes 8196. With 8000 bytes held, at most 196 more are read. The extra 4 let the blank
        // line after a head of exactly 8192 bytes be seen.
        entry->buffer += socket->read(maximumRequestHead - entry->buffer.size() + 4);
        const qsizetype end = entry->buffer.indexOf("\r\n\r\n");
        if (end < 0 && entry->buffer.size() < maximumRequestHead)
            return; // wait for more; a peer that closes first gets no answer
        const QByteArray head = end < 0 ? entry->buffer.left(maximumRequestHead) : entry->buffer.left(end);
        // Set before writing, so any further readyRead takes the discarding branch and no second
        // answer is sent.
        entry->answered = true;
        entry->buffer.clear();
        socket->write(namesThisServer(head, m_server.m_port) ? frameAnswer(m_server.latestFrame()) : misdirectedAnswer);
        // Restarting the same timer replaces what was left of the request's time with ten seconds
        // for the answer; a peer that does not read it by then is aborted.
        if (auto *deadline = socket->findChild<QTimer *>(QStringLiteral("deadline")))
            deadline->start(answerDeadlineMilliseconds);
        socket->disconnectFromHost(); // closes once the answer is written
    }

    void drop(QTcpSocket *socket)
    {
        m_connections.remove(socket);
        // This runs inside a signal of the socket itself, so deletion has to wait for the event
        // loop.
        socket->deleteLater();
    }

    CaptionCameraFrameServer &m_server;
    QTcpServer *m_tcpServer = nullptr;
    QHash<QTcpSocket *, Connection> m_connections;
};

quint16 CaptionCameraFrameServer::port()
{
    bool ok = false;
    const uint value = qEnvironmentVariable("VOXLANE_CAMERA_FRAME_PORT").toUInt(&ok);
    // Unset or non-numeric text fails to parse, and 0 or 70000 fails the range; each gives the
    // default port.
    return ok && value > 0 && value <= 65535 ? quint16(value) : quint16(49327);
}

CaptionCameraFrameServer &CaptionCameraFrameServer::shared()
{
    static CaptionCameraFrameServer *instance = [] {
        auto *server = new CaptionCameraFrameServer();
        qAddPostRoutine([] { delete &CaptionCameraFrameServer::shared(); });
        return server;
    }();
    return *instance;
}

CaptionCameraFrameServer::CaptionCameraFrameServer(quint16 port) : m_port(port)
{
    m_thread.setObjectName(QStringLiteral("camera-server"));
    m_listener = new CameraFrameListener(*this);
    // Moving needs an object without a parent, so the listener is created without one and deleted
    // by hand in the destructor.
    m_listener->moveToThread(&m_thread);
    m_thread.start();
}

CaptionCameraFrameServer::~CaptionCameraFrameServer()
{
    CameraFrameListener *listener = m_listener;
    // Deletes the listener on its own thread, together with its server and sockets, and waits
    // until that is done. It must come before quit(), as it needs the running event loop, and must
    // not run on that thread, where it would deadlock.
    QMetaObject::invokeMethod(listener, [listener] { delete listener; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

void CaptionCameraFrameServer::updateLatestFrame(const QByteArray &png)
{
    std::lock_guard lock(m_lock);
    m_latestFrame = png;
}

void CaptionCameraFrameServer::startIfNeeded()
{
    {
        std::lock_guard lock(m_lock);
        if (m_isListening || m_isStarting)
            return;
        // Marked before the call is queued: a second startIfNeeded() in between would otherwise
        // queue another start(), which deletes the server just made.
        m_isStarting = true;
    }
    QMetaObject::invokeMethod(m_listener, [listener = m_listener] { listener->start(); }, Qt::QueuedConnection);
}

bool CaptionCameraFrameServer::isListening() const
{
    std::lock_guard lock(m_lock);
    return m_isListening;
}

std::optional<QByteArray> CaptionCameraFrameServer::latestFrame() const
{
    std::lock_guard lock(m_lock);
    // Returns a copy, so the answer is built and sent without the lock while a newer frame may be
    // stored.
    return m_latestFrame;
}

void CaptionCameraFrameServer::listenerEnded(bool listening)
{
    std::lock_guard lock(m_lock);
    // Both flags change under one lock, so startIfNeeded() cannot see a successful start as
    // neither starting nor listening.
    m_isListening = listening;
    m_isStarting = false;
}

} // namespace voxlane
