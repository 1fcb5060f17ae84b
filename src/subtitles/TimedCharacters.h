#pragma once

#include "subtitles/CharacterText.h"
#include "subtitles/SubtitleCue.h"
#include "subtitles/SubtitleExportSettings.h"

#include <vector>

// The cue builder's working form of timed glyphs: the characters as index ranges of one text,
// with each character's times beside them. Values; any thread.
namespace voxlane::TranscriptExport {

struct TimedCharacters {
    CharacterText characters;
    std::vector<qint64> starts;
    std::vector<qint64> ends;

    qsizetype size() const { return characters.size(); }
    // Empties the value and keeps its room.
    void clear()
    {
        characters.clear();
        starts.clear();
        ends.clear();
    }
    void append(QStringView character, qint64 start, qint64 end)
    {
        characters.append(character);
        starts.push_back(start);
        ends.push_back(end);
    }
    // Characters from..<to of another value, as they are cut there.
    void append(const TimedCharacters &other, qsizetype from, qsizetype to)
    {
        characters.append(other.characters, from, to);
        starts.insert(starts.end(), other.starts.begin() + from, other.starts.begin() + to);
        ends.insert(ends.end(), other.ends.begin() + from, other.ends.begin() + to);
    }
};

// The cues of one sentence: `sentence` is a span of `glyphs.characters`; cues of one visible
// character are merged into the cue before them.
std::vector<SubtitleCue> layoutSentenceCues(const TimedCharacters &glyphs, CharacterSpan sentence, qint64 itemStart,
                                            qint64 itemEnd, const SubtitleExportSettings &settings);

} // namespace voxlane::TranscriptExport
