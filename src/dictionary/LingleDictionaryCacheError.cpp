/*
 * Builds the failures that carry a payload and turns any failure into the Japanese sentence the
 * user sees. Each factory picks the kind and fills the one field that errorDescription() reads
 * back for it: m_status for an HTTP failure, m_text for the others. Kinds without a payload come
 * straight from the implicit constructor, so both fields keep their defaults.
 */
#include "LingleDictionaryCacheError.h"

namespace voxlane {

LingleDictionaryCacheError LingleDictionaryCacheError::requestFailed(int status)
{
    LingleDictionaryCacheError error(Kind::RequestFailed);
    error.m_status = status;
    return error;
}

LingleDictionaryCacheError LingleDictionaryCacheError::accountNotCached(const QString &account)
{
    LingleDictionaryCacheError error(Kind::AccountNotCached);
    error.m_text = account;
    return error;
}

LingleDictionaryCacheError LingleDictionaryCacheError::cacheCorrupted(const QString &displayName)
{
    LingleDictionaryCacheError error(Kind::CacheCorrupted);
    error.m_text = displayName;
    return error;
}

LingleDictionaryCacheError LingleDictionaryCacheError::transport(const QString &description)
{
    LingleDictionaryCacheError error(Kind::Transport);
    error.m_text = description;
    return error;
}

LingleDictionaryCacheError LingleDictionaryCacheError::fileFailed(const QString &description)
{
    LingleDictionaryCacheError error(Kind::FileFailed);
    error.m_text = description;
    return error;
}

QString LingleDictionaryCacheError::errorDescription() const
{
    switch (m_kind) {
    case Kind::RequestFailed:
        return QStringLiteral("リングル辞書の取得に失敗しました（HTTP ") + QString::number(m_status)
               + QStringLiteral("）。");
    case Kind::AccountNotCached:
        return QStringLiteral("「") + m_text
               + QStringLiteral("」の辞書がまだ端末に保存されていません。「辞書を更新」を実行してください。");
    case Kind::CacheCorrupted:
        return QStringLiteral("「") + m_text
               + QStringLiteral("」の辞書キャッシュを読み込めません。「辞書を更新」を実行してください。");
    case Kind::MissingAccessToken:
        return QStringLiteral("リングルのアクセストークンを設定してください。");
    case Kind::InvalidResponse:
        return QStringLiteral("リングル辞書から正しいデータを取得できませんでした。");
    // The description is shown exactly as the factory received it, so an empty one gives the user
    // an empty message.
    case Kind::Transport:
    case Kind::FileFailed:
        return m_text;
    case Kind::Superseded:
        return QStringLiteral("辞書の更新中に端末内キャッシュが削除されたため、更新を取り消しました。");
    }
    // Reached only when m_kind holds no listed value. The switch has no default, so compilers can
    // warn when a new kind is left out.
    return {};
}

} // namespace voxlane
