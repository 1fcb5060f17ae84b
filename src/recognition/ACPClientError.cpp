/*
 * Holds the fixed error texts and builds what handlers read: an ACPClientError keeps its raw text,
 * and description() puts the prefix of its case in front on each call.
 */
#include "ACPClientError.h"

namespace voxlane {

const QString ACPClientError::noConnectionText = QStringLiteral("WebSocket接続");
const QString ACPClientError::abortedText = QStringLiteral("Aborted");
const QString ACPClientError::pendingAudioOverflowText =
    QStringLiteral("ACP接続待ちの音声が60秒を超えました。録音は継続します。");
const QString ACPClientError::sendTimeoutText = QStringLiteral("ACPへの送信がタイムアウトしました。録音は継続します。");
const QString ACPClientError::transitionTimeoutText =
    QStringLiteral("ACPの認識切り替えがタイムアウトしました。録音は継続します。");
const QString ACPClientError::finishTimeoutText = QStringLiteral("認識の終了がタイムアウトしました。録音は保存します。");
const QString ACPClientError::recoveryRejectedText =
    QStringLiteral("音声認識の再接続後も接続が拒否されています。録音は継続します。");
const QString ACPClientError::senderOverflowText =
    QStringLiteral("ACP送信待ちの音声が60秒を超えました。録音は継続します。");
const QString ACPClientError::senderStopTimeoutText =
    QStringLiteral("停止時の音声送信がタイムアウトしました。録音は保存します。");

QString ACPClientError::description() const
{
    switch (m_case) {
    case Case::InvalidResponse:
        return QStringLiteral("ACPから不正な応答を受信しました: ") + m_text;
    case Case::Server:
        return QStringLiteral("ACP: ") + m_text;
    }
    // Reached only with a value outside the enumeration, as both cases return above.
    return m_text;
}

ACPFailure ACPFailure::cancelled()
{
    // No client error is attached, so clientError() is empty and two cancellations compare equal.
    return ACPFailure(Origin::Cancelled, QStringLiteral("音声認識が中断されました。"), {});
}

} // namespace voxlane
