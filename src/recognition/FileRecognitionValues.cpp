/*
 * Converts job states to and from the strings exchanged with the service, and builds the
 * user-facing text of each recognition error. Parsing has no string table of its own: it searches
 * the strings that the switch in acpAsyncJobStatusRawValue() returns. A failure asks its carried
 * recognition error for a text first and falls back to the cancellation text or another
 * component's description.
 */
#include "FileRecognitionValues.h"

namespace voxlane {

const QString ACPAsyncRecognitionError::emptyAudioText = QStringLiteral("認識用音声が空です。");
const QString ACPAsyncRecognitionError::oddSampleBoundaryText = QStringLiteral("認識用PCMのsample境界が不正です。");

std::optional<ACPAsyncJobStatus> acpAsyncJobStatusFromRawValue(const QString &rawValue)
{
    for (const ACPAsyncJobStatus status : {ACPAsyncJobStatus::queued, ACPAsyncJobStatus::started,
                                           ACPAsyncJobStatus::processing, ACPAsyncJobStatus::completed,
                                           ACPAsyncJobStatus::error}) {
        // A new state needs both an entry in this list and its string in the switch below. Text in
        // another case, such as "Queued", matches nothing and gives nullopt.
        if (acpAsyncJobStatusRawValue(status) == rawValue)
            return status;
    }
    return std::nullopt;
}

QString acpAsyncJobStatusRawValue(ACPAsyncJobStatus status)
{
    switch (status) {
    case ACPAsyncJobStatus::queued:
        return QStringLiteral("queued");
    case ACPAsyncJobStatus::started:
        return QStringLiteral("started");
    case ACPAsyncJobStatus::processing:
        return QStringLiteral("processing");
    case ACPAsyncJobStatus::completed:
        return QStringLiteral("completed");
    case ACPAsyncJobStatus::error:
        return QStringLiteral("error");
    }
    return {};
}

QString ACPAsyncRecognitionError::description() const
{
    switch (m_case) {
    case Case::invalidResponse:
        return QStringLiteral("ACP非同期APIから不正な応答を受信しました: ") + m_text;
    case Case::server:
        return QStringLiteral("ACP非同期API: ") + m_text;
    case Case::jobFailed:
        return QStringLiteral("ファイル認識に失敗しました: ") + m_text;
    // The one case that shows the byte count; its factory leaves the text empty.
    case Case::audioTooLarge:
        return QStringLiteral("認識用音声がACPの上限を超えています（") + QString::number(m_byteCount)
               + QStringLiteral(" bytes）。");
    case Case::authorization:
        return QStringLiteral("ファイル認識用の認証キーを更新できませんでした。時間をおいてもう一度お試しください。");
    }
    return {};
}

QString FileRecognitionFailure::description() const
{
    // The constructors fill at most one of these sources, so the order is a fallback, not a
    // priority between competing errors.
    if (m_acpError)
        return m_acpError->description();
    if (m_isCancellation)
        return QStringLiteral("キャンセルされました。");
    return m_description;
}

} // namespace voxlane
