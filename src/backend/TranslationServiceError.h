#pragma once

#include <QNetworkReply>
#include <QString>

#include <optional>
#include <utility>
#include <variant>

namespace voxlane {

// The translation client's own errors. Their descriptions are the texts shown to the user.
class TranslationServiceError
{
public:
    enum class Kind {
        Server,             // an error answer of the backend (code optional, message shown as it is)
        InvalidResponse,    // an answer that is not HTTP, or a success answer that does not decode
        EmptyTranslation,   // raised by the translation flows: a formal translation without any text
        ProcessingTimedOut, // a formal translation job still running three minutes after the request
    };

    static TranslationServiceError server(std::optional<QString> code, QString message)
    {
        return TranslationServiceError(Kind::Server, std::move(code), std::move(message));
    }
    static TranslationServiceError invalidResponse() { return TranslationServiceError(Kind::InvalidResponse); }
    static TranslationServiceError emptyTranslation() { return TranslationServiceError(Kind::EmptyTranslation); }
    static TranslationServiceError processingTimedOut() { return TranslationServiceError(Kind::ProcessingTimedOut); }

    Kind kind() const { return m_kind; }
    // Only for Server: the backend's error code, when it sent one, and its message.
    const std::optional<QString> &code() const { return m_code; }
    const QString &message() const { return m_message; }

    QString description() const;

    bool operator==(const TranslationServiceError &) const = default;

private:
    explicit TranslationServiceError(Kind kind, std::optional<QString> code = std::nullopt, QString message = {})
        : m_kind(kind), m_code(std::move(code)), m_message(std::move(message)) {}

    Kind m_kind;
    std::optional<QString> m_code;
    QString m_message;
};

// A failure of the transfer itself (no connection, time-out, cancelled), passed on as the network
// layer reported it; the translation client never turns these into its own errors.
struct NetworkTransferError {
    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    QString text;

    bool isCancelled() const { return code == QNetworkReply::OperationCanceledError; }
    bool isTimedOut() const { return code == QNetworkReply::TimeoutError; }
    bool operator==(const NetworkTransferError &) const = default;
};

// What a translation request can fail with.
using TranslationFailure = std::variant<NetworkTransferError, TranslationServiceError>;

// The text to show for a failure.
QString translationFailureDescription(const TranslationFailure &failure);

// The outcome of one translation request: the decoded answer or the failure.
template <typename T>
class TranslationResult
{
public:
    TranslationResult(T value) : m_outcome(std::in_place_index<0>, std::move(value)) {}
    TranslationResult(TranslationFailure failure) : m_outcome(std::in_place_index<1>, std::move(failure)) {}
    TranslationResult(TranslationServiceError error) : TranslationResult(TranslationFailure(std::move(error))) {}
    TranslationResult(NetworkTransferError error) : TranslationResult(TranslationFailure(std::move(error))) {}

    bool ok() const { return m_outcome.index() == 0; }
    const T &value() const { return std::get<0>(m_outcome); }
    T &value() { return std::get<0>(m_outcome); }
    const TranslationFailure &failure() const { return std::get<1>(m_outcome); }

    // The service error, when the failure is one.
    const TranslationServiceError *serviceError() const
    {
        return ok() ? nullptr : std::get_if<TranslationServiceError>(&failure());
    }
    const NetworkTransferError *transferError() const
    {
        return ok() ? nullptr : std::get_if<NetworkTransferError>(&failure());
    }

private:
    std::variant<T, TranslationFailure> m_outcome;
};

} // namespace voxlane
