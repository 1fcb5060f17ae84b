#include "AudioCaptureError.h"

namespace voxlane {

QString AudioCaptureError::description() const
{
    switch (kind) {
    case Kind::CoreAudio:
        // On this platform the audio service is PipeWire; its status codes are shown as they came.
        return QStringLiteral("音声取得（") + operation + QStringLiteral("）に失敗しました（PipeWire: ")
            + QString::number(status) + QStringLiteral("）。");
    case Kind::InvalidFormat: return QStringLiteral("音声入力のフォーマットを取得できませんでした。");
    case Kind::ConversionUnavailable: return QStringLiteral("ACP送信用の音声形式へ変換できませんでした。");
    case Kind::ApplicationUnavailable:
        return QStringLiteral("対象アプリが音声を出力していません。再生を始めてから更新してください。");
    case Kind::InputDeviceMismatch: return QStringLiteral("元の音声入力へ安全に復旧できませんでした。");
    case Kind::FormatChanged:
        return QStringLiteral("音声入力の形式が変わりました。録音の形式を保つため、認識を停止します。入力元を確認して再開してください。");
    }
    return {};
}

} // namespace voxlane
