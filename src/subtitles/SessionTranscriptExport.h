#pragma once

#include "model/Result.h"
#include "model/VoxlaneSession.h"
#include "subtitles/ExportFormat.h"
#include "subtitles/ExportTimelineRuns.h"
#include "subtitles/SubtitleExportSettings.h"

#include <QByteArray>
#include <QList>
#include <QString>

// The text that exporting a whole session writes: the transcript of the session in display order
// for plain text and CSV, its utterances on the export timeline with the stored subtitle choices
// for SRT and SBV. The main window's export action and the transcript-export tool both use it, so
// the two write the same bytes. Pure, any thread.
namespace voxlane::TranscriptExport {

enum class SessionExportFailure {
    noTranscripts,       // the session has no utterance
    subtitlesNotOffered, // SRT and SBV: only media sessions and translated or subtitle versions
    nothingToWrite,      // every utterance came out empty
};

// The message shown for a failure.
QString failureText(SessionExportFailure failure);

// The text of the export, or why there is none.
using SessionExportResult = Result<QString, SessionExportFailure>;

// Whether SRT and SBV are offered for the session.
bool offersSubtitleFormats(const VoxlaneSession &session);

// The runs of a live session's recordings, in timeline order, as the export places them.
QList<TranscriptExportTimelineRun> exportTimelineRuns(const VoxlaneSession &session);

// The session's utterances in display order, placed on the export timeline for a live session.
QList<TranscriptItem> timelineTranscripts(const VoxlaneSession &session);

// The settings of a subtitle export of the session from the user's stored choices.
SubtitleExportSettings sessionSubtitleSettings(const VoxlaneSession &session,
                                               const SubtitleExportPreferences &preferences);

// The bytes of the export file: the text as UTF-8, preceded for CSV by the UTF-8 byte-order mark
// (EF BB BF) so that spreadsheet programs read the Japanese text as UTF-8.
QByteArray exportFileBytes(TranscriptExportFormat format, const QString &text);

SessionExportResult exportSession(const VoxlaneSession &session, TranscriptExportFormat format,
                                  const SubtitleExportPreferences &preferences);

} // namespace voxlane::TranscriptExport
