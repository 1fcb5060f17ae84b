#pragma once

#include "BackendResult.h"

#include <QString>

#include <optional>

namespace voxlane {

// The error of the usage-time client and its settlement journal, with the texts shown to the user.
// Codes the system itself raises: "COMPLETION_CONFLICT", "ACCOUNT_CHANGED" (settlement),
// "UNAUTHORIZED" and "CHECKOUT_OPEN_FAILED" (the flows); the backend's codes pass through verbatim
// ("INSUFFICIENT_CREDIT", "CORPORATE_LIMIT_REACHED", "RESERVATION_CLOSED", "RESERVATION_NOT_FOUND", ...).
struct CreditServiceError {
    enum class Kind { Server, InvalidResponse };

    Kind kind = Kind::InvalidResponse;
    std::optional<QString> code;
    QString message;
    // The HTTP status of the backend's refusal (Server errors of an answer only).
    std::optional<int> httpStatus;

    static CreditServiceError server(std::optional<QString> code, QString message,
                                     std::optional<int> httpStatus = std::nullopt)
    {
        return {Kind::Server, std::move(code), std::move(message), httpStatus};
    }
    static CreditServiceError invalidResponse() { return {Kind::InvalidResponse, std::nullopt, {}, std::nullopt}; }

    // The backend refused the request for good: an answer of 4xx other than an authentication
    // failure (401, 403), a time-out (408) or a request to slow down (429). Sending it again
    // would be refused again.
    bool isRefusedForGood() const
    {
        if (kind != Kind::Server || !httpStatus || *httpStatus < 400 || *httpStatus > 499)
            return false;
        return *httpStatus != 401 && *httpStatus != 403 && *httpStatus != 408 && *httpStatus != 429;
    }

    // Server: the message; InvalidResponse: "クレジット情報を読み取れませんでした。"
    QString description() const
    {
        return kind == Kind::Server ? message : QStringLiteral("クレジット情報を読み取れませんでした。");
    }

    bool operator==(const CreditServiceError &) const = default;
};

template <typename Value>
using CreditResult = BackendResult<Value, CreditServiceError>;

} // namespace voxlane
