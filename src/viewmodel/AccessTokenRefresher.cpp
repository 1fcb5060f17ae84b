/*
 * Exchanges the stored refresh token for a new session, with one exchange serving all callers that
 * ask while it runs. The state of an exchange lives in a shared flight object: the token is loaded
 * from the keychain, sent, and the new token and user are saved before the callers hear of
 * success. Callbacks hold the flight themselves, so it can outlive its place as the current one.
 * Every path that answers callers goes through finish().
 */
#include "AccessTokenRefresher.h"

#include "ViewModelError.h"

#include "backend/AccountKeychainStore.h"
#include "backend/AuthenticationService.h"
#include "backend/BackendLog.h"

#include <QPointer>

namespace voxlane {

AccessTokenRefresher::AccessTokenRefresher(AuthenticationService &authentication, AccountKeychainStore &keychain,
                                           QObject *parent)
    : QObject(parent), m_authentication(authentication), m_keychain(keychain)
{
}

void AccessTokenRefresher::refresh(Callback done)
{
    if (m_current) {
        m_current->callers.append(std::move(done));
        return;
    }
    auto flight = std::make_shared<Flight>();
    flight->callers.append(std::move(done));
    // Set before the load starts, so that later calls join this flight and finish() can clear it
    // however soon the answer comes.
    m_current = flight;
    m_keychain.loadStoredRefreshToken(this, [this, flight](const AuthenticationResult<std::optional<QString>> &stored) {
        if (!stored.ok())
            return finish(flight, stored.failure<std::optional<AccountSession>>());
        // No stored token is a successful answer without a session, not a failure.
        if (!stored.value())
            return finish(flight, std::optional<AccountSession>());
        send(flight, *stored.value());
    });
}

void AccessTokenRefresher::abandon()
{
    if (!m_current)
        return;
    // The flight keeps running and still answers its callers. The flag travels with it because it
    // is no longer the current one, and the next refresh() starts a new flight.
    m_current->abandoned = true;
    m_current.reset();
}

void AccessTokenRefresher::send(const std::shared_ptr<Flight> &flight, const QString &refreshToken)
{
    flight->sentToken = refreshToken;
    // The request takes no context object, unlike the keychain calls, so the callback checks for
    // itself whether this object still exists.
    QPointer<AccessTokenRefresher> self(this);
    m_authentication.refreshSession(refreshToken, [self, flight](AuthenticationResult<AccountSession> answer) {
        if (!self)
            return;
        if (!answer.ok()) {
            // Only an authentication failure is worth a second look at the keychain, and only once
            // per flight; other errors go straight to the callers.
            if (!flight->retried && !flight->abandoned && answer.error().clientError() && isAuthenticationFailure(*answer.error().clientError()))
                return self->retryOrRefuse(flight, *answer.error().clientError());
            return self->finish(flight, answer.failure<std::optional<AccountSession>>());
        }
        // An abandoned flight hands over its session without saving it, so it does not overwrite
        // what the keychain holds by then.
        if (flight->abandoned)
            return self->finish(flight, std::optional<AccountSession>(answer.value()));
        self->store(flight, answer.value());
    });
}

void AccessTokenRefresher::retryOrRefuse(const std::shared_ptr<Flight> &flight, const AuthenticationError &refusal)
{
    m_keychain.loadStoredRefreshToken(
        this, [this, flight, refusal](const AuthenticationResult<std::optional<QString>> &stored) {
            // A different stored token means the refused one was outdated. The same token, none,
            // or a failed read reports the original refusal.
            if (!flight->abandoned && stored.ok() && stored.value() && *stored.value() != flight->sentToken) {
                qCInfo(lcBackend) << "refresh token refused, but another refresh replaced it meanwhile: retrying once";
                flight->retried = true;
                return send(flight, *stored.value());
            }
            finish(flight, refusal);
        });
}

void AccessTokenRefresher::store(const std::shared_ptr<Flight> &flight, const AccountSession &session)
{
    // The user is saved after the token has been stored, and a failure of either step is reported
    // in place of the session.
    m_keychain.saveRefreshToken(
        session.refreshToken, this, [this, flight, session](const AuthenticationResult<std::monostate> &saved) {
            if (!saved.ok())
                return finish(flight, saved.failure<std::optional<AccountSession>>());
            m_keychain.saveKeychainData(
                session.user.toJsonBytes(), AccountKeychainStore::kAccountUserItem, this,
                [this, flight, session](const AuthenticationResult<std::monostate> &savedUser) {
                    if (!savedUser.ok())
                        return finish(flight, savedUser.failure<std::optional<AccountSession>>());
                    finish(flight, std::optional<AccountSession>(session));
                });
        });
}

void AccessTokenRefresher::finish(const std::shared_ptr<Flight> &flight, const Outcome &outcome)
{
    // An abandoned flight that ends late must not clear a newer one.
    if (m_current == flight)
        m_current.reset();
    // The list is moved out and the current flight cleared before any callback runs, so a caller
    // may call refresh() again at once: that starts a new flight and leaves this loop undisturbed.
    const QList<Callback> callers = std::move(flight->callers);
    flight->callers.clear();
    for (const Callback &caller : callers)
        caller(outcome);
}

} // namespace voxlane
