#pragma once

#include "AccountRecords.h"
#include "AuthenticationError.h"
#include "model/Clock.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <variant>

class QObject;

namespace voxlane {

class SecretStore;

// The signed-in account's keychain items: generic passwords of the service
// "jp.fernhill-studios.voxlane.authentication" named "firebase-refresh-token" (the refresh token as
// UTF-8), "account-user" (the JSON of AccountUser) and "pending-email-verification" (the JSON of
// PendingEmailVerification). The access token is never stored. Only the keyring holds these
// secrets: there is no plain-text fallback, and nothing here logs them.
//
// Every operation comes in two forms. The blocking one waits until the keyring answers (for other
// threads and tools). The asynchronous one, which the main thread uses, returns at once and hands
// its outcome to `done` on the thread of `context` by a queued call (nothing when `context` is gone
// by then); the account flows chain them, so two writes of one item never overlap. A keyring failure is
// AuthenticationError::keychain with a status: -25300 means "not found" and is never an error here;
// any other failure of the desktop keyring is reported as kKeychainUnavailableStatus.
class AccountKeychainStore
{
public:
    static inline const QString kService = QStringLiteral("jp.fernhill-studios.voxlane.authentication");
    static inline const QString kRefreshTokenItem = QStringLiteral("firebase-refresh-token");
    static inline const QString kAccountUserItem = QStringLiteral("account-user");
    static inline const QString kPendingEmailVerificationItem = QStringLiteral("pending-email-verification");

    static constexpr qint32 kItemNotFoundStatus = -25300;
    // The keyring could not be reached or refused the operation.
    static constexpr qint32 kKeychainUnavailableStatus = -25291;

    // `service` is the keychain service of the items; tests give their own.
    explicit AccountKeychainStore(SecretStore &keychain, const Clock &clock = Clock::system(),
                                  QString service = kService);

    QString service() const { return m_service; }

    // The item's bytes; nullopt when it does not exist.
    AuthenticationResult<std::optional<QByteArray>> readKeychainData(const QString &item);
    // Creates or replaces the item.
    AuthenticationResult<std::monostate> saveKeychainData(const QByteArray &data, const QString &item);
    // Deletes one item; an item that does not exist counts as deleted. (The account flows delete
    // single items with it.)
    AuthenticationResult<std::monostate> deleteKeychainItem(const QString &item);

    AuthenticationResult<std::monostate> saveRefreshToken(const QString &refreshToken);
    // nullopt when absent, empty or not valid UTF-8 (such an item is left in place).
    AuthenticationResult<std::optional<QString>> loadStoredRefreshToken();
    // nullopt when absent; an item that does not decode is deleted and reads as absent.
    AuthenticationResult<std::optional<AccountUser>> loadStoredUser();
    // Stores {email, createdAt: now}.
    AuthenticationResult<std::monostate> savePendingEmailVerification(const QString &email);
    // nullopt when absent; an item that does not decode is deleted and reads as absent.
    AuthenticationResult<std::optional<PendingEmailVerification>> loadPendingEmailVerification();
    // Deletes the refresh token, then the account user, then the pending verification; the first
    // failure stops there (the items not reached stay).
    AuthenticationResult<std::monostate> clearStoredCredentials();

    // The asynchronous forms of the operations above, with the same outcomes.
    template <typename Value>
    using Callback = std::function<void(AuthenticationResult<Value>)>;
    void readKeychainData(const QString &item, QObject *context, Callback<std::optional<QByteArray>> done);
    void saveKeychainData(const QByteArray &data, const QString &item, QObject *context,
                          Callback<std::monostate> done);
    void deleteKeychainItem(const QString &item, QObject *context, Callback<std::monostate> done);
    void saveRefreshToken(const QString &refreshToken, QObject *context, Callback<std::monostate> done);
    void loadStoredRefreshToken(QObject *context, Callback<std::optional<QString>> done);
    void loadStoredUser(QObject *context, Callback<std::optional<AccountUser>> done);
    void savePendingEmailVerification(const QString &email, QObject *context, Callback<std::monostate> done);
    void loadPendingEmailVerification(QObject *context, Callback<std::optional<PendingEmailVerification>> done);
    // Deletes `items` one after the other; the first failure stops there.
    void deleteKeychainItems(QStringList items, QObject *context, Callback<std::monostate> done);
    void clearStoredCredentials(QObject *context, Callback<std::monostate> done);

private:
    template <typename Record>
    AuthenticationResult<std::optional<Record>> loadRecord(const QString &item);
    template <typename Record>
    void loadRecord(const QString &item, QObject *context, Callback<std::optional<Record>> done);

    SecretStore &m_keychain;
    const Clock &m_clock;
    const QString m_service;
};

} // namespace voxlane
