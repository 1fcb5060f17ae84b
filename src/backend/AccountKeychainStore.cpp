#include "AccountKeychainStore.h"

#include "BackendJson.h"
#include "BackendLog.h"
#include "platform/SecretStore.h"

#include <QStringDecoder>

namespace voxlane {

namespace {

AuthenticationError keychainFailure(const SecretResult &result, const char *operation, const QString &item)
{
    // The error text comes from the keyring and never contains the secret.
    qCWarning(lcBackend).noquote() << "keychain" << operation << item << "failed:" << result.errorText;
    return AuthenticationError::keychain(AccountKeychainStore::kKeychainUnavailableStatus);
}

} // namespace

AccountKeychainStore::AccountKeychainStore(SecretStore &keychain, const Clock &clock, QString service)
    : m_keychain(keychain), m_clock(clock), m_service(std::move(service))
{
}

AuthenticationResult<std::optional<QByteArray>> AccountKeychainStore::readKeychainData(const QString &item)
{
    const SecretResult result = m_keychain.read(m_service, item);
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

AuthenticationResult<std::monostate> AccountKeychainStore::saveKeychainData(const QByteArray &data, const QString &item)
{
    const SecretResult result = m_keychain.write(m_service, item, data);
    if (result.ok())
        return std::monostate();
    return keychainFailure(result, "write", item);
}

AuthenticationResult<std::monostate> AccountKeychainStore::deleteKeychainItem(const QString &item)
{
    const SecretResult result = m_keychain.remove(m_service, item);
    if (result.ok() || result.status == SecretStatus::NotFound)
        return std::monostate();
    return keychainFailure(result, "delete", item);
}

AuthenticationResult<std::monostate> AccountKeychainStore::saveRefreshToken(const QString &refreshToken)
{
    return saveKeychainData(refreshToken.toUtf8(), kRefreshTokenItem);
}

AuthenticationResult<std::optional<QString>> AccountKeychainStore::loadStoredRefreshToken()
{
    auto read = readKeychainData(kRefreshTokenItem);
    if (!read.ok())
        return read.failure<std::optional<QString>>();
    if (!read.value())
        return std::optional<QString>();
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString token = utf8.decode(*read.value());
    if (utf8.hasError() || token.isEmpty())
        return std::optional<QString>();
    return std::optional<QString>(token);
}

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
    const PendingEmailVerification pending{email, m_clock.now()};
    return saveKeychainData(pending.toJsonBytes(), kPendingEmailVerificationItem);
}

AuthenticationResult<std::optional<PendingEmailVerification>> AccountKeychainStore::loadPendingEmailVerification()
{
    return loadRecord<PendingEmailVerification>(kPendingEmailVerificationItem);
}

AuthenticationResult<std::monostate> AccountKeychainStore::clearStoredCredentials()
{
    for (const QString &item : {kRefreshTokenItem, kAccountUserItem, kPendingEmailVerificationItem}) {
        auto deleted = deleteKeychainItem(item);
        if (!deleted.ok())
            return deleted;
    }
    return std::monostate();
}

} // namespace voxlane
