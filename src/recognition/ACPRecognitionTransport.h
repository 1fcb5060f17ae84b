#pragma once

#include "model/Result.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QWebSocket;

namespace voxlane {

// One message on the connection to the speech service.
struct ACPTransportMessage {
    enum class Type { Text, Binary };
    Type type = Type::Text;
    QString text;    // Type::Text
    QByteArray data; // Type::Binary

    static ACPTransportMessage makeText(const QString &text) { return {Type::Text, text, {}}; }
    static ACPTransportMessage makeBinary(const QByteArray &data) { return {Type::Binary, {}, data}; }
};

// One connection to the speech service's real-time interface. Lives on, and is called on, the
// thread of the recognition client that owns it. Completions are always called later from the event
// loop, never from inside send() or receive(), and never after the transport is destroyed.
class ACPRecognitionTransport : public QObject
{
    Q_OBJECT
public:
    // Success, or the platform's description of the failure.
    using SendOutcome = Result<void, QString>;
    using SendCompletion = std::function<void(const SendOutcome &sent)>;
    // Either a message or the platform's description of why there is none.
    struct Received {
        std::optional<ACPTransportMessage> message;
        QString errorDescription;
    };
    using ReceiveCompletion = std::function<void(const Received &)>;

    using QObject::QObject;

    // Sends one message; completes when the platform has handed it to the network.
    virtual void send(const ACPTransportMessage &message, SendCompletion completion) = 0;
    // Completes with the next message from the service; fails once the connection is closed.
    virtual void receive(ReceiveCompletion completion) = 0;
    // Ends the connection with close code 1000 and no reason; returns at once. Waiting sends and
    // receives fail.
    virtual void close() = 0;
};

// The transport over a QWebSocket. The connection is opened as soon as the transport is created;
// messages sent before it is open go out once it is.
class WebSocketACPTransport final : public ACPRecognitionTransport
{
    Q_OBJECT
public:
    explicit WebSocketACPTransport(const QUrl &endpoint, QObject *parent = nullptr);
    ~WebSocketACPTransport() override;

    void send(const ACPTransportMessage &message, SendCompletion completion) override;
    void receive(ReceiveCompletion completion) override;
    void close() override;

private:
    struct PendingSend {
        ACPTransportMessage message;
        SendCompletion completion;
    };

    void writeWaitingMessages();
    void onBytesWritten();
    void onMessage(ACPTransportMessage message);
    void onConnectionEnded(const QString &description);
    void deliver(std::function<void()> call);
    void deliverReceived();

    QWebSocket *m_socket; // owned; outlives the transport until its closing handshake is done
    bool m_open = false;
    std::optional<QString> m_endedDescription; // set once the connection has ended or was closed
    std::vector<PendingSend> m_waitingForOpen;  // sent before the connection was open
    std::vector<SendCompletion> m_inFlight;     // written, waiting for the socket's buffer to empty
    std::deque<ACPTransportMessage> m_inbox;    // received, not yet asked for
    ReceiveCompletion m_waitingReceive;
};

} // namespace voxlane
