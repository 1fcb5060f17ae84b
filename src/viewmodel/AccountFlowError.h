#pragma once

#include "ViewModelError.h"

#include "backend/AuthenticationError.h"
#include "backend/BackendResult.h"
#include "backend/CreditServiceError.h"

#include <QString>

#include <optional>
#include <variant>

namespace voxlane {

// The failure of an account or usage-time flow of the view model: the client error it came from,
// kept whole so that the flows can act on its code, or the view model's own. Failures of the
// network, a file or the JSON reader are the other kind of failure of an AccountFlowResult
// (SystemError).
// A plain value; any thread.
struct AccountFlowError {
    // A text of its own (errors of the session store, the dictionary, the journal's local side).
    struct Message {
        QString text;
        bool operator==(const Message &) const = default;
    };
    // The work was overtaken by a sign-out, a forced re-login or an account deletion.
    struct Cancelled {
        bool operator==(const Cancelled &) const = default;
    };

    std::variant<AuthenticationError, CreditServiceError, ViewModelError, Message, Cancelled> cause;

    static AccountFlowError message(QString text) { return {Message{std::move(text)}}; }
    static AccountFlowError cancelled() { return {Cancelled{}}; }

    const AuthenticationError *authenticationError() const { return std::get_if<AuthenticationError>(&cause); }
    const CreditServiceError *creditError() const { return std::get_if<CreditServiceError>(&cause); }
    bool isCancelled() const { return std::holds_alternative<Cancelled>(cause); }
    // The backend's code of an account or usage-time server error, verbatim.
    std::optional<QString> serverCode() const;

    // The text shown to the user.
    QString description() const;

    bool operator==(const AccountFlowError &) const = default;
};

template <typename Value>
using AccountFlowResult = BackendResult<Value, AccountFlowError>;

// The failure of a client result in a flow result of another value type. Not for successes.
template <typename Value, typename Other, typename Error>
AccountFlowResult<Value> accountFlowFailure(const BackendResult<Other, Error> &result)
{
    if (const Error *error = result.error().clientError())
        return AccountFlowError{*error};
    return *result.error().systemError();
}

// The same failure as a usage-time client result (for the token provider of a settlement): a
// usage-time error or a system error stays what it is, any other becomes a server error without a
// code carrying its text.
template <typename Value>
CreditResult<Value> creditFailure(const AccountFlowResult<Value> &result)
{
    if (const SystemError *system = result.error().systemError())
        return *system;
    const AccountFlowError &flow = *result.error().clientError();
    if (const CreditServiceError *credit = flow.creditError())
        return *credit;
    return CreditServiceError::server(std::nullopt, flow.description());
}

} // namespace voxlane
