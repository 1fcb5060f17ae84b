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
    qCWarning(lcDictionary) << "keyring failure for the Lingle token:" << result.errorText;
    return LingleCredentialError(result.code);
}

} // namespace

LingleTokenResult LingleCredentialStore::readToken() const
{
    const SecretResult result = m_secrets.read(service, item);
    switch (result.status) {
    case SecretStatus::Ok: {
        QStringDecoder decoder(QStringDecoder::Utf8);
        const QString token = decoder(result.data);
        if (decoder.hasError())
            return {};
        return {token, std::nullopt};
    }
    case SecretStatus::NotFound:
        return {};
    case SecretStatus::Failed:
        break;
    }
    return {{}, failure(result)};
}

std::optional<LingleCredentialError> LingleCredentialStore::saveToken(const QString &token) const
{
    const SecretResult result = token.isEmpty() ? m_secrets.remove(service, item)
                                                : m_secrets.write(service, item, token.toUtf8());
    if (result.ok())
        return std::nullopt;
    return failure(result);
}

} // namespace voxlane
