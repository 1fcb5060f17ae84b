/*
 * Looks into the variant of a flow failure for two answers: the backend's code and the text for
 * the user.
 */
#include "AccountFlowError.h"

namespace voxlane {

std::optional<QString> AccountFlowError::serverCode() const
{
    // Errors of another kind, local ones included, fall through to the empty result.
    if (const AuthenticationError *error = authenticationError(); error && error->kind == AuthenticationError::Kind::Server)
        return error->code;
    if (const CreditServiceError *error = creditError(); error && error->kind == CreditServiceError::Kind::Server)
        return error->code;
    return std::nullopt;
}

QString AccountFlowError::description() const
{
    // std::visit must find an overload for each alternative of `cause`, so a new alternative needs
    // one here.
    struct Describe {
        QString operator()(const AuthenticationError &error) const { return error.description(); }
        QString operator()(const CreditServiceError &error) const { return error.description(); }
        QString operator()(const ViewModelError &error) const { return error.errorDescription(); }
        QString operator()(const Message &message) const { return message.text; }
        QString operator()(const Cancelled &) const { return QStringLiteral("処理が取り消されました。"); }
    };
    return std::visit(Describe{}, cause);
}

} // namespace voxlane
