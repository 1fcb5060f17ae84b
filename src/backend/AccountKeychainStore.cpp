/*
 * Keeps the refresh token, the account user and a pending email verification as separate items of
 * one keychain service. Each operation has a blocking form and one that reports through a
 * callback; both pass the keychain's result through the same outcome functions, so they agree on
 * what counts as absent, deleted or failed. The typed loads and saves convert to and from bytes on
 * top of the raw item methods. Clearing deletes the items one after another and stops at the first
 * failure.
 */
#include "AccountKeychainStore.h"

#include "BackendJson.h"
#include "BackendLog.h"
#include "platform/SecretStore.h"

#include <QStringDecoder>

namespace voxlane {

namespace {

// Callers get the same status whatever went wrong; the keyring's own reason goes only to the log,
// with the operation and item name.
AuthenticationError keychainFailure(const SecretResult &result, const char *operation, const QString &item)
{
    // The error text comes from the keyring and never contains the secret.
    qCWarning(lcBackend).noquote() << "keychain" << operation << item << "failed:" << result.errorText;
    return AuthenticationError::keychain(AccountKeychainStore::kKeychainUnavailableStatus);
}

// A missing item is a success holding nullopt, so callers can tell "nothing stored" from "the
// keychain could not be read". An item that exists with no bytes still comes back as a value.
AuthenticationResult<std::optional<QByteArray>> readOutcome(const SecretResult &result, const QString &item)
{
    switch (result.status) {
    case SecretStatus::Ok:
        return std::optional<QByteArray>(result.data);
    case SecretStatus::NotFound:
        return std::optional<QByteArray>();
    case SecretStatus::Failed:
        break;
    }
    return keychainFailure(result, "read", item);
}

AuthenticationResult<std::monostate> writeOutcome(const SecretResult &result, const QString &item)
{
    if (result.ok())
        return std::monostate();
    return keychainFailure(result, "write", item);
}

// Deleting what is not there succeeds, which makes a repeated delete harmless and lets a clear
// that stopped halfway be run again.
AuthenticationResult<std::monostate> deleteOutcome(const SecretResult &result, const QString &item)
{
    if (result.ok() || result.status == SecretStatus::NotFound)
        return std::monostate();
    return keychainFailure(result, "delete", item);
}

// nullopt when absent, empty or not valid UTF-8.
AuthenticationResult<std::optional<QString>> refreshTokenOutcome(const AuthenticationResult<std::optional<QByteArray>> &read)
{
    if (!read.ok())
        return read.failure<std::optional<QString>>();
    if (!read.value())
        return std::optional<QString>();
    // Stateless makes a sequence cut off at the end of the bytes an error, instead of being held
    // back for a next chunk that never comes.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The type must be spelled out as QString: decode() returns a lazy object, and the conversion
    // that sets the error flag read below runs only when it becomes a string.
    const QString token = utf8.decode(*read.value());
    if (utf8.hasError() || token.isEmpty())
        return std::optional<QString>();
    return std::optional<QString>(token);
}

} // namespace

AccountKeychainStore::AccountKeychainStore(SecretStore &keychain, const Clock &clock, QString service)
    : m_keychain(keychain), m_clock(clock), m_service(std::move(service))
{
}

AuthenticationResult<std::optional<QByteArray>> AccountKeychainStore::readKeychainData(const QString &item)
{
    return readOutcome(m_keychain.read(m_service, item), item);
}

AuthenticationResult<std::monostate> AccountKeychainStore::saveKeychainData(const QByteArray &data, const QString &item)
{
    return writeOutcome(m_keychain.write(m_service, item, data), item);
}

AuthenticationResult<std::monostate> AccountKeychainStore::deleteKeychainItem(const QString &item)
{
    return deleteOutcome(m_keychain.remove(m_service, item), item);
}

AuthenticationResult<std::monostate> AccountKeychainStore::saveRefreshToken(const QString &refreshToken)
{
    // Emptiness is not checked here: an empty token is written as zero bytes, and loading then
    // reports it as absent.
    return saveKeychainData(refreshToken.toUtf8(), kRefreshTokenItem);
}

AuthenticationResult<std::optional<QString>> AccountKeychainStore::loadStoredRefreshToken()
{
    return refreshTokenOutcome(readKeychainData(kRefreshTokenItem));
}

// Three outcomes: a failure when the keychain could not be read, nullopt when nothing usable is
// stored, or the decoded record. Loading can therefore change the keychain, since an undecodable
// item is removed.
template <typename Record>
AuthenticationResult<std::optional<Record>> AccountKeychainStore::loadRecord(const QString &item)
{
    auto read = readKeychainData(item);
    if (!read.ok())
        return read.template failure<std::optional<Record>>();
    if (!read.value())
        return std::optional<Record>();
    if (auto record = decodeJsonRecord<Record>(*read.value()))
        return std::optional<Record>(std::move(*record));
    // A record that no longer decodes is of no use to anyone: drop it (a failing delete is ignored).
    m_keychain.remove(m_service, item);
    return std::optional<Record>();
}

AuthenticationResult<std::optional<AccountUser>> AccountKeychainStore::loadStoredUser()
{
    return loadRecord<AccountUser>(kAccountUserItem);
}

AuthenticationResult<std::monostate> AccountKeychainStore::savePendingEmailVerification(const QString &email)
{
    // The record carries the time of saving, taken from the injected clock.
    const PendingEmailVerification pending{email, m_clock.now()};
    return saveKeychainData(pending.toJsonBytes(), kPendingEmailVerificationItem);
}

AuthenticationResult<std::optional<PendingEmailVerification>> AccountKeychainStore::loadPendingEmailVerification()
{
    // No age check happens here: a record is returned however old it is, and judging its time is
    // up to the caller.
    return loadRecord<PendingEmailVerification>(kPendingEmailVerificationItem);
}

// The refresh token goes first. If deleting the account user then fails, the token is already gone
// while the user and the pending verification remain; calling again skips past the missing token
// and continues.
AuthenticationResult<std::monostate> AccountKeychainStore::clearStoredCredentials()
{
    for (const QString &item : {kRefreshTokenItem, kAccountUserItem, kPendingEmailVerificationItem}) {
        auto deleted = deleteKeychainItem(item);
        if (!deleted.ok())
            return deleted;
    }
    return std::monostate();
}

void AccountKeychainStore::readKeychainData(const QString &item, QObject *context,
                                            Callback<std::optional<QByteArray>> done)
{
    // The item name is captured by value because the outcome function still needs it for the log
    // after this call has returned.
    m_keychain.readAsync(m_service, item, context,
                         [item, done = std::move(done)](const SecretResult &result) { done(readOutcome(result, item)); });
}

void AccountKeychainStore::saveKeychainData(const QByteArray &data, const QString &item, QObject *context,
                                            Callback<std::monostate> done)
{
    m_keychain.writeAsync(m_service, item, data, context,
                          [item, done = std::move(done)](const SecretResult &result) { done(writeOutcome(result, item)); });
}

void AccountKeychainStore::deleteKeychainItem(const QString &item, QObject *context, Callback<std::monostate> done)
{
    m_keychain.removeAsync(m_service, item, context,
                           [item, done = std::move(done)](const SecretResult &result) { done(deleteOutcome(result, item)); });
}

void AccountKeychainStore::saveRefreshToken(const QString &refreshToken, QObject *context, Callback<std::monostate> done)
{
    saveKeychainData(refreshToken.toUtf8(), kRefreshTokenItem, context, std::move(done));
}

void AccountKeychainStore::loadStoredRefreshToken(QObject *context, Callback<std::optional<QString>> done)
{
    readKeychainData(kRefreshTokenItem, context,
                     [done = std::move(done)](const AuthenticationResult<std::optional<QByteArray>> &read) {
                         done(refreshTokenOutcome(read));
                     });
}

// Follows the blocking loadRecord() step for step. The callback uses this store's members, so the
// store must still exist when the read completes.
template <typename Record>
void AccountKeychainStore::loadRecord(const QString &item, QObject *context, Callback<std::optional<Record>> done)
{
    readKeychainData(item, context,
                     [this, item, done = std::move(done)](const AuthenticationResult<std::optional<QByteArray>> &read) {
                         if (!read.ok())
                             return done(read.template failure<std::optional<Record>>());
                         if (!read.value())
                             return done(std::optional<Record>());
                         // On a record that does not decode, the removal is issued before done
                         // runs, so a callback that saves a fresh record issues its write after
                         // that removal.
                         if (auto record = decodeJsonRecord<Record>(*read.value()))
                             return done(std::optional<Record>(std::move(*record)));
                         // A record that no longer decodes is dropped (its removal is not waited for).
                         m_keychain.removeAsync(m_service, item, nullptr, {});
                         done(std::optional<Record>());
                     });
}

void AccountKeychainStore::loadStoredUser(QObject *context, Callback<std::optional<AccountUser>> done)
{
    loadRecord<AccountUser>(kAccountUserItem, context, std::move(done));
}

void AccountKeychainStore::savePendingEmailVerification(const QString &email, QObject *context,
                                                        Callback<std::monostate> done)
{
    // The time is that of the call, not of the moment the write completes.
    const PendingEmailVerification pending{email, m_clock.now()};
    saveKeychainData(pending.toJsonBytes(), kPendingEmailVerificationItem, context, std::move(done));
}

void AccountKeychainStore::loadPendingEmailVerification(QObject *context,
                                                        Callback<std::optional<PendingEmailVerification>> done)
{
    loadRecord<PendingEmailVerification>(kPendingEmailVerificationItem, context, std::move(done));
}

// Works through the list by calling itself from each deletion's callback, so a deletion starts
// only after the one before it succeeded. With three items, the successive calls see 3, 2, 1 and 0
// of them, and the last reports success.
void AccountKeychainStore::deleteKeychainItems(QStringList items, QObject *context, Callback<std::monostate> done)
{
    // Ends the chain. A call with an empty list runs done at once, before returning.
    if (items.isEmpty())
        return done(std::monostate());
    // The list is this call's own copy, so shortening it leaves the caller's untouched; the
    // callback captures what remains.
    const QString item = items.takeFirst();
    deleteKeychainItem(item, context,
                       [this, items, context, done = std::move(done)](const AuthenticationResult<std::monostate> &deleted) {
                           // The failure is passed on as it is, and the items still in the list
                           // stay stored.
                           if (!deleted.ok())
                               return done(deleted);
                           deleteKeychainItems(items, context, done);
                       });
}

void AccountKeychainStore::clearStoredCredentials(QObject *context, Callback<std::monostate> done)
{
    // Same items in the same order as the blocking form. An item added to one list must be added
    // to the other, or the two forms would clear different things.
    deleteKeychainItems({kRefreshTokenItem, kAccountUserItem, kPendingEmailVerificationItem}, context, std::move(done));
}

} // namespace voxlane
