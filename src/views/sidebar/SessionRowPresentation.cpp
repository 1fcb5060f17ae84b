/*
 * Turns a session's summary and the view model's live state into the icon and texts of its row.
 * The detail line tries the translation's state, then the live activity, then the date of the
 * latest transcript. The activity indicator asks for the same activity text, so the two agree.
 * Nothing is kept between calls.
 */
#include "SessionRowPresentation.h"

#include "model/RecognitionStoppedStatus.h"
#include "viewmodel/MainViewModel.h"

namespace voxlane {

// The role decides before the type: a translation of a media session gets the translation icon,
// and only source sessions reach the type check.
PhosphorIconDescriptor sessionRowIcon(const SessionSummary &summary)
{
    switch (summary.sessionRole) {
    case VoxlaneSessionRole::translation:
        return {PhosphorIcon::chatText, PhosphorIconWeight::fill};
    case VoxlaneSessionRole::subtitle:
        return {PhosphorIcon::subtitles, PhosphorIconWeight::fill};
    case VoxlaneSessionRole::source:
        break;
    }
    if (summary.sessionType == VoxlaneSessionType::media)
        return {PhosphorIcon::fileVideo, PhosphorIconWeight::fill};
    return {PhosphorIcon::waveform, PhosphorIconWeight::bold};
}

// Stopped inputs come first, so that ongoing recognition does not hide them; the state stored in
// the summary counts last.
std::optional<QString> sessionActivityText(const MainViewModel &viewModel, const SessionSummary &summary)
{
    const auto [captureInputIDs, failedInputIDs] = viewModel.liveRecognition().inputStatus(summary.id);
    if (std::optional<QString> stopped = recognitionStoppedStatusText(captureInputIDs, failedInputIDs))
        return stopped;
    const QString recognizing = QStringLiteral("音声認識中");
    if (viewModel.isSessionRecognizing(summary.id))
        return recognizing;
    switch (summary.state) {
    case VoxlaneSessionState::ready:
    case VoxlaneSessionState::completed:
    case VoxlaneSessionState::failed:
    case VoxlaneSessionState::missingSource:
        return std::nullopt;
    case VoxlaneSessionState::awaitingCredit:
    case VoxlaneSessionState::recognizing:
        return recognizing;
    case VoxlaneSessionState::importing:
        return summary.sessionType == VoxlaneSessionType::media ? QStringLiteral("読み込み中") : recognizing;
    }
    return std::nullopt;
}

bool showsRecognitionActivityIndicator(const MainViewModel &viewModel, const SessionSummary &summary)
{
    return summary.sessionType == VoxlaneSessionType::live && sessionActivityText(viewModel, summary).has_value();
}

// Converts before taking the day: 20:00 UTC is already the next day in Japan.
QString formatCalendarDate(const QDateTime &date)
{
    const QDate day = date.toLocalTime().date();
    return QStringLiteral("%1-%2-%3")
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(day.month(), 2, 10, QLatin1Char('0'))
        .arg(day.day(), 2, 10, QLatin1Char('0'));
}

SessionRowDetail sessionRowDetail(const MainViewModel &viewModel, const SessionSummary &summary)
{
    // These states return before any activity is looked at. Only a failed translation sets the
    // failure flag; a summary in the failed state has no activity text from that state.
    if (summary.translationMetadata) {
        switch (summary.translationMetadata->generationState) {
        case TranslationGenerationState::generating:
            return {QStringLiteral("翻訳中")};
        case TranslationGenerationState::completed:
            return {QStringLiteral("翻訳版")};
        case TranslationGenerationState::failed:
            return {QStringLiteral("翻訳失敗"), true};
        case TranslationGenerationState::updating:
            return {QStringLiteral("更新中")};
        }
    }
    if (std::optional<QString> activity = sessionActivityText(viewModel, summary))
        return {*activity};
    if (!summary.latestTranscriptAt)
        return {QStringLiteral("発話なし")};
    return {formatCalendarDate(*summary.latestTranscriptAt)};
}

} // namespace voxlane
