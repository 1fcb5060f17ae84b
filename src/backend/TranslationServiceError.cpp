/*
 * Turns a translation error into the text shown to the user: the message it carries for a server
 * error, a fixed sentence for the other kinds.
 */
#include "TranslationServiceError.h"

namespace voxlane {

QString TranslationServiceError::description() const
{
    switch (kind) {
    case Kind::Server:
        return message;
    case Kind::InvalidResponse:
        return QStringLiteral("翻訳サーバーから不正な応答を受信しました。");
    case Kind::EmptyTranslation:
        return QStringLiteral("翻訳結果が空でした。");
    case Kind::ProcessingTimedOut:
        return QStringLiteral("翻訳処理の確認を3分で終了しました。自動再送は行っていません。"
                              "状態を確認してから手動で再実行してください。");
    }
    // Reached only when kind holds none of the four enumerators.
    return {};
}

} // namespace voxlane
