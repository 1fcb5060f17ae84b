/*
 * Reads, saves and removes one access token in the keyring, with a blocking and an asynchronous
 * form of each call. Both forms pass the keyring's raw answer through the same two helpers, so an
 * outcome means the same in either. Keyring failures are logged at the moment they are converted.
 * Nothing is cached, so each read asks the keyring again.
 */
#include "LingleCredentialStore.h"

#include "dictionary/DictionaryLog.h"

#include <QStringDecoder>

namespace voxlane {

const QString LingleCredentialStore::service = QStringLiteral("jp.fernhill-studios.voxlane.lingle");
const QString LingleCredentialStore::item = QStringLiteral("access-token");

QString LingleCredentialError::errorDescription() const
{
    return QStringLiteral("リングルのアクセストークンを安全に保存できませんでした（") + QString::number(m_status)
           + QStringLiteral("）。");
}

namespace {

LingleCredentialError failure(const SecretResult &result)
{
    // Only the error text is logged; the result's data could hold the token.
    qCWarning(lcDictionary) << "keyring failure for the Lingle token:" << result.errorText;
    return LingleCredentialError(result.code);
}

LingleTokenResult tokenOutcome(const SecretResult &result)
{
    switch (result.status) {
    case SecretStatus::Ok: {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString token = decoder(result.data);
        // A damaged entry reads like an absent one, so the caller sees "no token" and not a
        // keyring failure.
        if (decoder.hasError())
            return QString();
        return token;
    }
    case SecretStatus::NotFound:
        return QString();
    case SecretStatus::Failed:
        break;
    }
    // Reached from the Failed case, which leaves the switch; the other two have returned.
    return failure(result);
}

Result<void, LingleCredentialError> saveOutcome(const SecretResult &result)
{
    if (result.ok())
        return {};
    return failure(result);
}

} // namespace

LingleTokenResult LingleCredentialStore::readToken() const
{
    return tokenOutcome(m_secrets.read(service, item));
}

Result<void, LingleCredentialError> LingleCredentialStore::saveToken(const QString &token) const
{
    return saveOutcome(token.isEmpty() ? m_secrets.remove(service, item)
                                       : m_secrets.write(service, item, token.toUtf8()));
}

void LingleCredentialStore::readToken(QObject *context, std::function<void(const LingleTokenResult &)> done) const
{
    m_secrets.readAsync(service, item, context,
                        [done = std::move(done)](const SecretResult &result) { done(tokenOutcome(result)); });
}

void LingleCredentialStore::saveToken(const QString &token, QObject *context,
                                      std::function<void(const Result<void, LingleCredentialError> &)> done) const
{
    // One adapter serves removal and writing; just one of the two branches runs, so each may move
    // it.
    auto answer = [done = std::move(done)](const SecretResult &result) { done(saveOutcome(result)); };
    if (token.isEmpty())
        m_secrets.removeAsync(service, item, context, std::move(answer));
    else
        m_secrets.writeAsync(service, item, token.toUtf8(), context, std::move(answer));
}

} // namespace voxlane
