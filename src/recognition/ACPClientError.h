#pragma once

#include <QString>

#include <optional>

namespace voxlane {

// The errors that the real-time recognition client and its audio sender raise themselves. Each
// carries the text it was raised with; description() is what every handler of the client receives.
class ACPClientError
{
public:
    enum class Case {
        InvalidResponse, // "ACPから不正な応答を受信しました: " + text
        Server,          // "ACP: " + text
    };

    static ACPClientError invalidResponse(const QString &text) { return {Case::InvalidResponse, text}; }
    static ACPClientError server(const QString &text) { return {Case::Server, text}; }

    Case errorCase() const { return m_case; }
    QString text() const { return m_text; }
    QString description() const;

    friend bool operator==(const ACPClientError &, const ACPClientError &) = default;

    // The fixed texts the client and the sender raise.
    static const QString noConnectionText;               // invalidResponse: a start is due without a connection
    static const QString abortedText;                    // server: a final result says "aborted"
    static const QString pendingAudioOverflowText;       // server: 60 s of audio waited for the recognizer
    static const QString sendTimeoutText;                // server: one send took longer than 15 s
    static const QString transitionTimeoutText;          // server: a start or end got no answer in 15 s
    static const QString finishTimeoutText;              // server: finishing took longer than 34 s
    static const QString recoveryRejectedText;           // server: audio refused again soon after a reconnection
    static const QString senderOverflowText;             // server: the sender's queue passed 60 s of audio
    static const QString senderStopTimeoutText;          // server: the sender did not drain in time when stopping

private:
    ACPClientError(Case errorCase, QString text) : m_case(errorCase), m_text(std::move(text)) {}

    Case m_case;
    QString m_text;
};

// Why a recognition client ended: one of its own errors, an error of the connection (carrying the
// platform's description), or a cancellation (the client was closed without an error of its own, or
// a caller gave up waiting).
class ACPFailure
{
public:
    enum class Origin { Client, Connection, Cancelled };

    static ACPFailure client(const ACPClientError &error) { return ACPFailure(Origin::Client, error.description(), error); }
    static ACPFailure connection(const QString &description) { return ACPFailure(Origin::Connection, description, {}); }
    static ACPFailure cancelled();

    Origin origin() const { return m_origin; }
    // The client's own error, when it raised one.
    const std::optional<ACPClientError> &clientError() const { return m_clientError; }
    QString description() const { return m_description; }

    friend bool operator==(const ACPFailure &, const ACPFailure &) = default;

private:
    ACPFailure(Origin origin, QString description, std::optional<ACPClientError> clientError)
        : m_origin(origin), m_description(std::move(description)), m_clientError(std::move(clientError)) {}

    Origin m_origin;
    QString m_description;
    std::optional<ACPClientError> m_clientError;
};

} // namespace voxlane
