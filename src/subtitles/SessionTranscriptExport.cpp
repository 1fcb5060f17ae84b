/*
 * Turns one session into the text of an export, or into the reason there is none. exportSession
 * picks the path by format: plain text and CSV take the sorted utterances directly, while SRT and
 * SBV first pass the offer check, then timeline placement, then the subtitle settings. Nothing
 * here writes a file, and exportSession does not call exportFileBytes, so encoding its text is a
 * separate step for the caller.
 */
#include "subtitles/SessionTranscriptExport.h"

#include "model/LiveTimeline.h"
#include "model/SortOrders.h"
#include "subtitles/TranscriptExportWriter.h"

#include <algorithm>

namespace voxlane::TranscriptExport {

namespace {

// The transcript in the order every view shows it.
QList<TranscriptItem> displayOrdered(const VoxlaneSession &session)
{
    // Sorting works on this copy, so the session keeps its own order.
    QList<TranscriptItem> items = session.transcripts;
    // Stable, so utterances that compare equal stay in their stored order and repeated exports
    // agree.
    std::stable_sort(items.begin(), items.end(), [&session](const TranscriptItem &a, const TranscriptItem &b) {
        return transcriptDisplayOrder(a, b, session.sessionType);
    });
    return items;
}

} // namespace

QString failureText(SessionExportFailure failure)
{
    switch (failure) {
    case SessionExportFailure::noTranscripts: return QStringLiteral("書き出す認識結果がありません。");
    case SessionExportFailure::subtitlesNotOffered:
        return QStringLiteral("SRT・SBV はメディアのセッションか翻訳版・字幕版から書き出せます。");
    case SessionExportFailure::nothingToWrite: return QStringLiteral("書き出せる文字がありません。");
    }
    // Reached only by a value outside the enumerators.
    return {};
}

bool offersSubtitleFormats(const VoxlaneSession &session)
{
    // Either condition is enough: a media session in the source role passes, as does a live
    // translation, but a live source session does not.
    return session.sessionType == VoxlaneSessionType::media || session.sessionRole != VoxlaneSessionRole::source;
}

QList<TranscriptExportTimelineRun> exportTimelineRuns(const VoxlaneSession &session)
{
    // The export places utterances on the same live timeline that playback uses.
    QList<TranscriptExportTimelineRun> runs;
    for (const LiveTimelineRun &block : liveTimelineRuns(session)) {
        TranscriptExportTimelineRun run;
        run.id = block.id;
        run.durationMilliseconds = block.durationMilliseconds;
        for (const AudioRecording &recording : block.recordings) {
            run.recordingIDs.insert(recording.id);
        }
        runs.append(run);
    }
    return runs;
}

QList<TranscriptItem> timelineTranscripts(const VoxlaneSession &session)
{
    QList<TranscriptItem> sorted = displayOrdered(session);
    // Other session types keep the times stored in their utterances.
    if (session.sessionType != VoxlaneSessionType::live) {
        return sorted;
    }
    return placeTranscriptsOnTimeline(sorted, exportTimelineRuns(session));
}

SubtitleExportSettings sessionSubtitleSettings(const VoxlaneSession &session,
                                               const SubtitleExportPreferences &preferences)
{
    // Stays empty when the session has no translation metadata.
    std::optional<QString> target;
    if (session.translationMetadata) {
        target = session.translationMetadata->targetLanguageCode;
    }
    return preferences.exportSettings(target, session.sessionRole == VoxlaneSessionRole::translation,
                                      session.sessionRole == VoxlaneSessionRole::subtitle);
}

QByteArray exportFileBytes(TranscriptExportFormat format, const QString &text)
{
    QByteArray bytes;
    if (format == TranscriptExportFormat::csv)
        bytes = QByteArrayLiteral("\xEF\xBB\xBF");
    // For CSV, "a" becomes the four bytes EF BB BF 61; for other formats, just 61.
    bytes += text.toUtf8();
    return bytes;
}

SessionExportResult exportSession(const VoxlaneSession &session, TranscriptExportFormat format,
                                  const SubtitleExportPreferences &preferences)
{
    // Tested before the format, so an empty live source session asked for SRT reports
    // noTranscripts, not subtitlesNotOffered.
    if (session.transcripts.isEmpty())
        return SessionExportFailure::noTranscripts;
    QString text;
    switch (format) {
    case TranscriptExportFormat::plainText:
        text = plainText(displayOrdered(session), session.sessionType);
        break;
    case TranscriptExportFormat::csv:
        text = csvText(displayOrdered(session), session.sessionType, session.realtimeTranslations);
        break;
    case TranscriptExportFormat::srt:
    case TranscriptExportFormat::sbv:
        if (!offersSubtitleFormats(session))
            return SessionExportFailure::subtitlesNotOffered;
        text = subtitleText(timelineTranscripts(session), format, sessionSubtitleSettings(session, preferences));
        break;
    }
    // Utterances can exist and still yield no text, which the first check cannot detect.
    if (text.isEmpty())
        return SessionExportFailure::nothingToWrite;
    return text;
}

} // namespace voxlane::TranscriptExport
