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

    static CreditServiceError server(std::optional<QString> code, QString message)
    {
        return {Kind::Server, std::move(code), std::move(message)};
    }
    static CreditServiceError invalidResponse() { return {Kind::InvalidResponse, std::nullopt, {}}; }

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
