/*
 * Turns the utterances of a source session into those of a new session for editing subtitles.
 * makeSubtitleSession copies the recording details and passes the utterances one at a time to
 * subtitleItems, which cuts each into cues, attaches character times and only then drops filler
 * cues. Two settings objects travel together: one for the cutting, with filler removal switched
 * off, and the caller's own for what follows it.
 */
#include "SubtitleEditSession.h"

#include "SubtitleCueBuilder.h"
#include "SubtitleEditingService.h"
#include "SubtitleTimingMap.h"

namespace voxlane::TranscriptExport {

QList<TranscriptItem> subtitleItems(const TranscriptItem &source, const SubtitleExportSettings &cueSettings,
                                    const SubtitleExportSettings &settings, const QDateTime &now)
{
    QList<TranscriptItem> items;
    for (const SubtitleCue &cue : subtitleCues(QList<TranscriptItem>{source}, cueSettings)) {
        TranscriptItem item =
            subtitle_editing::cueFromSource(source, cue.startMilliseconds, cue.endMilliseconds, cue.text, now);
        items.append(item);
    }

    SubtitleTimingMap map = subtitle_timing::source(source);
    const std::vector<TimedGlyph> glyphs = timedGlyphs(source);
    // The two lists are paired by index, so the glyph times replace the map's own only when both
    // hold the same number of characters. On a mismatch the map keeps the times it came with.
    if (qsizetype(glyphs.size()) == map.characters.size()) {
        for (qsizetype n = 0; n < map.characters.size(); ++n) {
            map.characters[n].startMilliseconds = glyphs[size_t(n)].startMilliseconds;
            map.characters[n].endMilliseconds = glyphs[size_t(n)].endMilliseconds;
        }
    }
    const bool japanese = settings.language == SubtitleExportLanguage::japanese;
    items = subtitle_timing::attachTimings(items, source, map.characters, map.boundaries,
                                           japanese && settings.replacesJapanesePunctuation);

    // Must follow attachTimings, so that filler cues are still in the list when the source's
    // characters are matched to cues.
    if (settings.removesBackchannels && japanese && !settings.preservesCueBoundaries)
        items.removeIf([](const TranscriptItem &item) { return isBackchannelCue(item.text); });
    return items;
}

VoxlaneSession makeSubtitleSession(const VoxlaneSession &source, const SubtitleExportSettings &settings,
                                   const QDateTime &now)
{
    // Filler cues have to survive the cutting, so the flag is cleared in this copy only;
    // subtitleItems still reads the caller's choice from `settings`.
    SubtitleExportSettings cueSettings = settings;
    cueSettings.removesBackchannels = false;

    VoxlaneSession session;
    session.playbackGain = source.playbackGain;
    session.mediaTrimStartMilliseconds = source.mediaTrimStartMilliseconds;
    session.mediaTrimEndMilliseconds = source.mediaTrimEndMilliseconds;
    session.id = QUuid::createUuid();
    session.ownerAccountID = source.ownerAccountID;
    session.title = source.title + QStringLiteral("（字幕用）");
    session.sessionRole = VoxlaneSessionRole::subtitle;
    session.subtitleMetadata = SubtitleSessionMetadata{source.id, subtitleArtifactOwnerSessionID(source)};
    session.subtitleSources = source.transcripts;
    session.createdAt = now;
    session.updatedAt = now;
    session.durationMilliseconds = source.durationMilliseconds;
    session.inputs = source.inputs;
    session.recordings = source.recordings;
    session.sessionType = source.sessionType;
    session.mediaSource = source.mediaSource;
    session.recognitionRuns = source.recognitionRuns;
    session.state = VoxlaneSessionState::completed;
    // Each utterance is cut alone, so no cue spans two of them.
    for (const TranscriptItem &item : source.transcripts)
        session.transcripts.append(subtitleItems(item, cueSettings, settings, now));
    return session;
}

} // namespace voxlane::TranscriptExport
