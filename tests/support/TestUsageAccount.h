#pragma once

#include "viewmodel/UsageAccount.h"

#include <QList>
#include <QString>

#include <functional>
#include <optional>
#include <utility>

namespace voxlane::test {

// The account a room's test hands the room: signed in as `accountID` (none: signed out), holding
// no token. A valid token asked for waits in `waiting` until the test answers it.
class TestUsageAccount final : public UsageAccount
{
public:
    explicit TestUsageAccount(std::optional<QString> id = QStringLiteral("user-demo")) : accountID(std::move(id)) {}

    bool isAuthenticated() const override { return accountID.has_value(); }
    std::optional<QString> currentAccountID() const override { return accountID; }
    std::optional<QString> heldAccessToken() const override { return std::nullopt; }
    void validAccessToken(std::function<void(AccountFlowResult<QString>)> done) override
    {
        waiting.append(std::move(done));
    }

    std::optional<QString> accountID;
    QList<std::function<void(AccountFlowResult<QString>)>> waiting;
};

} // namespace voxlane::test
