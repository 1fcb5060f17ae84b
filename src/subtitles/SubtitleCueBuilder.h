#pragma once

#include "model/TranscriptItem.h"
#include "subtitles/JapaneseSubtitleBreaking.h"
#include "subtitles/SubtitleCue.h"
#include "subtitles/SubtitleExportSettings.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// Cutting utterances into subtitle cues. Pure functions on values, callable from any thread.
// Indexes count characters (grapheme clusters); an index i between glyphs means the place
// before glyph i. The functions taking a list of characters have twins taking a span of a
// CharacterText (the cue builder's own working form); both apply the same rules.
namespace voxlane::TranscriptExport {

// One character of an utterance with its time on the utterance's timeline.
struct TimedGlyph {
    QString character;
    qint64 startMilliseconds = 0;
    qint64 endMilliseconds = 0;
    bool operator==(const TimedGlyph &) const = default;
};

// The cues of all items, in time order (start, then creation; equal items keep their order).
// Under the Japanese layout, unless cue boundaries are kept, cues of only a filler word are
// dropped when the settings say so.
std::vector<SubtitleCue> subtitleCues(const QList<TranscriptItem> &items, const SubtitleExportSettings &settings);

// The cues of one item: kept whole (subtitle sessions, other languages), cut as translated text,
// or laid out sentence by sentence in the Japanese layout.
std::vector<SubtitleCue> subtitleCues(const TranscriptItem &item, const SubtitleExportSettings &settings);

// The characters of an item's display text with their times: recognised times where the text
// still matches what was recognised, times spread over the edited pieces elsewhere.
std::vector<TimedGlyph> timedGlyphs(const TranscriptItem &item);

// The characters of the recognition tokens, each token's time shared by its characters; a token
// without times takes them from the running cursor and the next timed token.
std::vector<TimedGlyph> tokenGlyphs(const TranscriptItem &item);

// Filler words that make a cue a backchannel, in order.
const QStringList &backchannelFillers();

// A cue-end closer may follow a sentence end inside the same cue: 。！？.!?」』】〕）)]
bool isCueEndCloser(QStringView character);

// Whether a cue's text is only a filler word once blanks and punctuation are taken out.
bool isBackchannelCue(const QString &text);

// Spreads characters evenly over a..b, kept inside the utterance's itemStart...itemEnd; "\n"
// becomes a blank glyph.
std::vector<TimedGlyph> spreadGlyphs(const QStringList &characters, qint64 a, qint64 b, qint64 itemStart,
                                     qint64 itemEnd);

// Drop white-space glyphs or characters at both ends.
std::vector<TimedGlyph> trimmedGlyphs(const std::vector<TimedGlyph> &glyphs);
QStringList trimmedCharacters(const QStringList &characters);

// The cues of one sentence of a Japanese utterance that runs from itemStart to itemEnd.
std::vector<SubtitleCue> layoutCues(const std::vector<TimedGlyph> &glyphs, qint64 itemStart, qint64 itemEnd,
                                    const SubtitleExportSettings &settings);

// Where a cue that begins at start should end, given the window end and the length limit. The
// word boundaries of the characters are looked up only when needed; a caller that asks for several
// cues of the same characters passes a cache that keeps them between calls.
qsizetype cueEnd(const QStringList &characters, qsizetype start, qsizetype windowEnd, qsizetype lengthLimit,
                 std::optional<JapaneseWordBoundaries> *wordCache = nullptr);
qsizetype cueEnd(CharacterSpan characters, qsizetype start, qsizetype windowEnd, qsizetype lengthLimit,
                 std::optional<JapaneseWordBoundaries> *wordCache = nullptr);

// Moves a proposed cue end off a forbidden (Latin word or phrase) break.
qsizetype latinSafeCueEnd(const QStringList &characters, qsizetype start, qsizetype proposedEnd,
                          qsizetype lengthLimit);
qsizetype latinSafeCueEnd(CharacterSpan characters, qsizetype start, qsizetype proposedEnd, qsizetype lengthLimit);

// The lines of one cue, joined by "\n": at most maximumLineCount lines of about
// charactersPerLine characters, broken where it costs least. A caller that already has (or will
// want) the word boundaries of the same characters, trimmed, passes them as a cache.
QString cueLines(const QStringList &characters, int charactersPerLine, int maximumLineCount);
QString cueLines(CharacterSpan characters, int charactersPerLine, int maximumLineCount,
                 std::optional<JapaneseWordBoundaries> *wordCache = nullptr);

// The end of the line that begins at lineStart. The word boundaries of the characters are looked
// up only when needed; a caller that breaks several lines of the same characters passes a cache
// that keeps them between calls.
qsizetype lineBreak(const QStringList &characters, qsizetype lineStart, qsizetype lowestEnd, qsizetype highestEnd,
                    qsizetype targetEnd, qsizetype linesAfter, int charactersPerLine);
qsizetype lineBreak(CharacterSpan characters, qsizetype lineStart, qsizetype lowestEnd, qsizetype highestEnd,
                    qsizetype targetEnd, qsizetype linesAfter, int charactersPerLine,
                    std::optional<JapaneseWordBoundaries> *wordCache = nullptr);

// The cue text as written: punctuation replaced when asked, every line cleaned, empty lines dropped.
QString finishedCueText(const QString &text, bool replacesJapanesePunctuation);
QString finishedCueText(QStringView text, bool replacesJapanesePunctuation);
QString cleanedCueLine(const QString &line);

// Appends every cue of one visible character to the cue before it.
std::vector<SubtitleCue> mergingSingleCharacterCues(const std::vector<SubtitleCue> &cues);
// The same for one cue added at the end of cues already merged.
void appendMergingSingleCharacters(std::vector<SubtitleCue> &merged, SubtitleCue cue);

} // namespace voxlane::TranscriptExport
