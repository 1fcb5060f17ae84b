#pragma once

#include "AccountFlowError.h"

#include <QString>

#include <functional>
#include <optional>

namespace voxlane {

// What the usage-time flows and the other rooms need of the signed-in account: whether one is
// signed in, which, the access token it holds now and a token valid for more than a minute. Main
// thread only.
class UsageAccount
{
public:
    virtual bool isAuthenticated() const = 0;
    virtual std::optional<QString> currentAccountID() const = 0;
    // The token held now, which may be close to its expiry (a settlement's provider asks for a
    // fresh one when it is sent); none while signed out.
    virtual std::optional<QString> heldAccessToken() const = 0;
    // Hands `done` an access token valid for more than a minute, refreshing it when not.
    virtual void validAccessToken(std::function<void(AccountFlowResult<QString>)> done) = 0;

protected:
    ~UsageAccount() = default;
};

} // namespace voxlane
