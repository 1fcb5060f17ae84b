#pragma once

#include "model/Result.h"

#include "platform/SecretStore.h"

#include <QString>

#include <functional>
#include <optional>

namespace voxlane {

// A keyring failure while reading, saving or removing the Lingle access token.
class LingleCredentialError
{
public:
    explicit LingleCredentialError(qint32 status) : m_status(status) {}
    qint32 status() const { return m_status; }
    QString errorDescription() const;
    bool operator==(const LingleCredentialError &) const = default;

private:
    qint32 m_status;
};

// The stored token (empty when none is stored), or the keyring's failure.
using LingleTokenResult = Result<QString, LingleCredentialError>;

// The one Lingle access token, kept in the desktop keyring under the service
// "jp.fernhill-studios.voxlane.lingle" and the item "access-token" as its UTF-8 bytes, never in a
// plain file. No state of its own. The blocking calls wait until the keyring answers (any thread but
// the GUI thread); the asynchronous ones hand their outcome to `done` by a queued call on the
// thread of `context` (nothing once it is gone).
class LingleCredentialStore
{
public:
    static const QString service;
    static const QString item;

    explicit LingleCredentialStore(SecretStore &secrets = SystemKeychain::shared()) : m_secrets(secrets) {}

    // An absent token reads as the empty text; bytes that are not UTF-8 too.
    LingleTokenResult readToken() const;
    // Stores the token as given (no trimming); the empty text removes it.
    Result<void, LingleCredentialError> saveToken(const QString &token) const;

    void readToken(QObject *context, std::function<void(const LingleTokenResult &)> done) const;
    void saveToken(const QString &token, QObject *context,
                   std::function<void(const Result<void, LingleCredentialError> &)> done) const;

private:
    SecretStore &m_secrets;
};

} // namespace voxlane
