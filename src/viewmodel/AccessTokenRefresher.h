#pragma once

#include "backend/AccountRecords.h"
#include "backend/AuthenticationError.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace voxlane {

class AccountKeychainStore;
class AuthenticationService;

// The one refresh of the stored sign-in's access token. The backend accepts each refresh token
// once and answers with the next one, so two refreshes of one token would sign the user out:
// every caller that needs a new token while a refresh is out waits for that refresh instead of
// sending its own.
//
// A refresh reads the stored refresh token, sends it, stores what the backend answers (the new
// refresh token, then the account) and only then tells its callers. When the backend refuses the
// token while the keychain has come to hold another one (a refresh elsewhere rotated it meanwhile),
// that one is sent once more before the refusal counts. Lives on the main thread; outcomes
// arrive on a later turn of its event loop, never inside `refresh`.
class AccessTokenRefresher final : public QObject
{
public:
    // The new session, or nullopt when no refresh token is stored (nobody is signed in).
    using Outcome = AuthenticationResult<std::optional<AccountSession>>;
    using Callback = std::function<void(const Outcome &)>;

    AccessTokenRefresher(AuthenticationService &authentication, AccountKeychainStore &keychain,
                         QObject *parent = nullptr);

    // Joins the refresh in flight, or starts one.
    void refresh(Callback done);
    // The sign-in the refresh in flight belongs to has ended: what it brings back is no longer
    // stored (its callers still get it), and the next call starts a refresh of its own.
    void abandon();
    bool isRefreshing() const { return m_current != nullptr; }

private:
    struct Flight {
        QList<Callback> callers;
        QString sentToken;
        bool abandoned = false;
        bool retried = false;
    };
    void send(const std::shared_ptr<Flight> &flight, const QString &refreshToken);
    void retryOrRefuse(const std::shared_ptr<Flight> &flight, const AuthenticationError &refusal);
    void store(const std::shared_ptr<Flight> &flight, const AccountSession &session);
    void finish(const std::shared_ptr<Flight> &flight, const Outcome &outcome);

    AuthenticationService &m_authentication;
    AccountKeychainStore &m_keychain;
    std::shared_ptr<Flight> m_current; // the refresh in flight, with its waiting callers
};

} // namespace voxlane
