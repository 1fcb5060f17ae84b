#pragma once

#include "model/VoxlaneSession.h"
#include "subtitles/SubtitleExportSettings.h"

#include <QDateTime>
#include <QList>

namespace voxlane::TranscriptExport {

// The subtitle utterances of one source utterance: one new item per cue that `cueSettings` cut
// (identifying fields of the source, the cue's range and text, created `now`), each with its share
// of the source's character timing. Utterances that hold only a filler word are dropped when
// `settings` ask for it in the Japanese layout. Pure; any thread.
QList<TranscriptItem> subtitleItems(const TranscriptItem &source, const SubtitleExportSettings &cueSettings,
                                    const SubtitleExportSettings &settings, const QDateTime &now);

// A new subtitle-edit session made from a source session: the source's utterances cut into
// cues, each cue an utterance with its own character timing; the source's utterances are kept
// as they were in `subtitleSources`. A source without utterances gives a session without them.
// Pure; any thread.
VoxlaneSession makeSubtitleSession(const VoxlaneSession &source, const SubtitleExportSettings &settings,
                                   const QDateTime &now);

} // namespace voxlane::TranscriptExport
