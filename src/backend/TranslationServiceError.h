#pragma once

#include "BackendResult.h"

#include <QString>

#include <optional>
#include <utility>

namespace voxlane {

// The translation client's own errors. Their descriptions are the texts shown to the user.
struct TranslationServiceError {
    enum class Kind {
        Server,             // an error answer of the backend (code optional, message shown as it is)
        InvalidResponse,    // an answer that is not HTTP, or a success answer that does not decode
        EmptyTranslation,   // raised by the translation flows: a formal translation without any text
        ProcessingTimedOut, // a formal translation job still running three minutes after the request
    };

    Kind kind = Kind::InvalidResponse;
    std::optional<QString> code; // Server only: the backend's code, when it sent one
    QString message;             // Server only

    static TranslationServiceError server(std::optional<QString> code, QString message)
    {
        return {Kind::Server, std::move(code), std::move(message)};
    }
    static TranslationServiceError invalidResponse() { return {Kind::InvalidResponse, std::nullopt, {}}; }
    static TranslationServiceError emptyTranslation() { return {Kind::EmptyTranslation, std::nullopt, {}}; }
    static TranslationServiceError processingTimedOut() { return {Kind::ProcessingTimedOut, std::nullopt, {}}; }

    QString description() const;

    bool operator==(const TranslationServiceError &) const = default;
};

// The outcome of a translation request: the answer, the client's own error, or the failure of the
// transfer itself (no connection, time-out, cancellation) passed on unchanged as a SystemError.
template <typename Value>
using TranslationResult = BackendResult<Value, TranslationServiceError>;

} // namespace voxlane
