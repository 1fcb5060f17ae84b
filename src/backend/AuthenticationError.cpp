/*
 * Picks the user-facing text by error kind; only Keychain fills in a number, and InvalidResponse
 * leaves for the last return.
 */
#include "AuthenticationError.h"

namespace voxlane {

QString AuthenticationError::description() const
{
    switch (kind) {
    case Kind::Server:
        return message;
    case Kind::Keychain:
        return QStringLiteral("ログイン情報を安全に保存できませんでした（%1）。").arg(keychainStatus);
    case Kind::InvalidResponse:
        break;
    }
    return QStringLiteral("認証サーバーから正しい応答を受信できませんでした。");
}

} // namespace voxlane
