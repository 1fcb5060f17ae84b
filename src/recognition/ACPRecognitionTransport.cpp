/*
 * Carries text and binary messages over one QWebSocket and turns its signals into one-shot
 * completions. A message to send waits in m_waitingForOpen until the socket connects, then its
 * completion moves to m_inFlight until the socket's buffer is empty. Incoming messages collect in
 * m_inbox until receive() asks for one. Whatever ends the connection first, an error, a disconnect
 * or close(), sets m_endedDescription, which fails the sends still waiting and, once the inbox is
 * used up, the receives.
 */
#include "ACPRecognitionTransport.h"

#include <QTimer>
#include <QWebSocket>

namespace voxlane {

namespace {

// How long a dropped connection may take to finish its closing handshake before it is let go.
constexpr std::chrono::seconds kClosingGrace{5};

} // namespace

WebSocketACPTransport::WebSocketACPTransport(const QUrl &endpoint, QObject *parent)
    : ACPRecognitionTransport(parent), m_socket(new QWebSocket)
{
    connect(m_socket, &QWebSocket::connected, this, [this] {
        m_open = true;
        writeWaitingMessages();
    });
    connect(m_socket, &QWebSocket::textMessageReceived, this,
            [this](const QString &text) { onMessage(ACPTransportMessage::makeText(text)); });
    connect(m_socket, &QWebSocket::binaryMessageReceived, this,
            [this](const QByteArray &data) { onMessage(ACPTransportMessage::makeBinary(data)); });
    connect(m_socket, &QWebSocket::bytesWritten, this, &WebSocketACPTransport::onBytesWritten);
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this](QAbstractSocket::SocketError) { onConnectionEnded(m_socket->errorString()); });
    connect(m_socket, &QWebSocket::disconnected, this, [this] {
        onConnectionEnded(QStringLiteral("WebSocket接続が閉じられました（コード %1）").arg(int(m_socket->closeCode())));
    });
    m_socket->open(endpoint);
}

WebSocketACPTransport::~WebSocketACPTransport()
{
    // Cuts the socket's signals off from this object first, since the socket lives on past the
    // destructor and the handlers use members that are about to go.
    m_socket->disconnect(this);
    if (m_socket->state() == QAbstractSocket::UnconnectedState) {
        m_socket->deleteLater();
        return;
    }
    // Let the closing handshake finish on its own, but not forever.
    if (!m_endedDescription)
        m_socket->close(QWebSocketProtocol::CloseCodeNormal);
    // Whichever comes first, the disconnect or the grace timer, deletes the socket; both have the
    // socket as their context, so its deletion cancels the other.
    connect(m_socket, &QWebSocket::disconnected, m_socket, &QObject::deleteLater);
    QTimer::singleShot(kClosingGrace, m_socket, &QObject::deleteLater);
}

void WebSocketACPTransport::send(const ACPTransportMessage &message, SendCompletion completion)
{
    if (m_endedDescription) {
        deliver([completion = std::move(completion), description = *m_endedDescription] { completion(SendOutcome(description)); });
        return;
    }
    // Even on an open connection the message passes through the waiting list, so one path writes
    // everything and the order of the calls is kept.
    m_waitingForOpen.push_back({message, std::move(completion)});
    if (m_open)
        writeWaitingMessages();
}

void WebSocketACPTransport::receive(ReceiveCompletion completion)
{
    // There is room for one waiting completion, so the next receive() belongs after the previous
    // one has been answered.
    m_waitingReceive = std::move(completion);
    deliverReceived();
}

void WebSocketACPTransport::close()
{
    if (m_endedDescription)
        return;
    // Ended first, so that the socket's own report of the closing does not replace this one.
    onConnectionEnded(QStringLiteral("WebSocket接続を閉じました。"));
    m_socket->close(QWebSocketProtocol::CloseCodeNormal);
}

void WebSocketACPTransport::writeWaitingMessages()
{
    for (PendingSend &pending : m_waitingForOpen) {
        if (pending.message.type == ACPTransportMessage::Type::Text)
            m_socket->sendTextMessage(pending.message.text);
        else
            m_socket->sendBinaryMessage(pending.message.data);
        m_inFlight.push_back(std::move(pending.completion));
    }
    m_waitingForOpen.clear();
    // If the buffer is already empty here, no later bytesWritten may come to complete these sends,
    // so they are completed now.
    if (!m_inFlight.empty() && m_socket->bytesToWrite() == 0)
        onBytesWritten();
}

void WebSocketACPTransport::onBytesWritten()
{
    // Messages go out in order: once the socket's buffer is empty, every message written so far has
    // been handed to the network.
    if (m_socket->bytesToWrite() > 0 || m_inFlight.empty())
        return;
    std::vector<SendCompletion> done;
    done.swap(m_inFlight);
    for (SendCompletion &completion : done)
        deliver([completion = std::move(completion)] { completion(SendOutcome()); });
}

void WebSocketACPTransport::onMessage(ACPTransportMessage message)
{
    m_inbox.push_back(std::move(message));
    deliverReceived();
}

void WebSocketACPTransport::onConnectionEnded(const QString &description)
{
    if (m_endedDescription)
        return;
    m_endedDescription = description;
    m_open = false;
    std::vector<SendCompletion> failed;
    for (PendingSend &pending : m_waitingForOpen)
        failed.push_back(std::move(pending.completion));
    for (SendCompletion &completion : m_inFlight)
        failed.push_back(std::move(completion));
    m_waitingForOpen.clear();
    m_inFlight.clear();
    for (SendCompletion &completion : failed)
        deliver([completion = std::move(completion), description] { completion(SendOutcome(description)); });
    // A receive still waiting at this point has an empty inbox and fails now; without one, the
    // description is kept for the next receive().
    deliverReceived();
}

void WebSocketACPTransport::deliverReceived()
{
    if (!m_waitingReceive)
        return;
    Received received;
    // Messages that arrived before the end are still handed out in order. With two left in the
    // inbox, the next two receives get them and the third fails.
    if (!m_inbox.empty()) {
        received.message = std::move(m_inbox.front());
        m_inbox.pop_front();
    } else if (m_endedDescription) {
        received.errorDescription = *m_endedDescription;
    } else {
        return;
    }
    // The exchange empties the slot, so a receive() is answered once and its completion can ask
    // for the next message.
    deliver([completion = std::exchange(m_waitingReceive, {}), received = std::move(received)] {
        completion(received);
    });
}

void WebSocketACPTransport::deliver(std::function<void()> call)
{
    // Queued on this object: a completion never runs inside a call into the transport, and is dropped
    // with the transport.
    QMetaObject::invokeMethod(this, std::move(call), Qt::QueuedConnection);
}

} // namespace voxlane
