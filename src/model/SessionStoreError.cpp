/*
 * Builds the Japanese texts for failed store operations: refusals get a fixed sentence chosen by
 * kind, while failures from below return the detail text they were made with.
 */
#include "SessionStoreError.h"

namespace voxlane {

SessionStoreError SessionStoreError::decoding(const DecodingError &error)
{
    return {Kind::decoding, QStringLiteral("セッションファイルを読み取れません: %1").arg(error.description())};
}

QString SessionStoreError::errorDescription() const
{
    switch (m_kind) {
    case Kind::translationChildrenExist:
        return QStringLiteral("子セッションがあるため元のセッションを削除できません。先に子セッションを削除してください。");
    case Kind::accountAccessDenied:
        return QStringLiteral("このアカウントではセッションにアクセスできません。");
    case Kind::archiveRequiresParent:
        return QStringLiteral("親セッションからアーカイブ・復元してください。");
    case Kind::fileSystem:
    case Kind::decoding:
    case Kind::encoding:
        return m_detail;
    }
    // Reached only when m_kind matches no enumerator; without a default case, compilers can warn
    // about an unhandled new kind.
    return m_detail;
}

} // namespace voxlane
