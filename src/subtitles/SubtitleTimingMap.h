#pragma once

#include "model/SubtitleTiming.h"
#include "model/TranscriptItem.h"

#include <QList>
#include <QString>

#include <optional>

namespace voxlane::subtitle_timing {

// The per-character timing of an utterance: which character of its displayed text is spoken
// when. A map is absolute when its times are on the session timeline (as the item's own start and
// end), relative when they count from the item's reference start (0 ... reference duration); only
// relative maps are stored, in TranscriptItem::subtitleTiming, so that moving or stretching an
// item stretches its characters with it.
//
// Every map that belongs to a text has exactly one character per grapheme cluster of that text,
// in order. Characters are compared by canonical equivalence. All times are whole milliseconds.
// Pure functions of values, any thread; none of them fails.

// The characters of `text` spread evenly over start ... end (an end before the start counts as the
// start): no source, quality estimated. An empty text gives none.
QList<SubtitleTimedCharacter> estimatedCharacters(const QString &text, qint64 startMilliseconds, qint64 endMilliseconds);

// The characters' texts concatenated.
QString joinedText(const QList<SubtitleTimedCharacter> &characters);

// The absolute map of the item's displayed text built afresh from its recognition tokens: each
// token's written characters spread over the token's range within the
// item, carrying the item's id and their character and token indices; without any token
// characters, the item's text spread over its range. Then aligned to the displayed text.
SubtitleTimingMap source(const TranscriptItem &item);

// The absolute map of the item's displayed text in its current range, from what is stored: the
// stored relative map scaled to the item's start and duration (every character estimated
// when the item was moved or stretched since), or, without a stored timing, its text spread
// evenly over its range. Then aligned to the displayed text.
SubtitleTimingMap current(const TranscriptItem &item);

// The absolute map of an edited `text`, carried over from the map before the edit: characters that survive
// the edit keep their timing and source (with the new text's character as text); the new
// characters between them are spread over the gap and carry no source. Old characters that are
// gone are dropped, and a seam boundary survives only where both its neighbours survive side by
// side. The differing middle is aligned by a longest common subsequence up to 1,000,000 character
// pairs, beyond that by the common prefix and suffix only.
SubtitleTimingMap aligned(const QList<SubtitleTimedCharacter> &characters,
                          const QList<SubtitleTimingBoundary> &boundaries, const QString &text,
                          qint64 startMilliseconds, qint64 endMilliseconds);

// A quick alignment for a text that only lost or changed white space and "、" / "。": none when
// the text differs in any other way. The result has no boundaries.
std::optional<SubtitleTimingMap> matchedSequentially(const QList<SubtitleTimedCharacter> &characters,
                                                     const QString &text);

// The stored form of an absolute map over start ... end: times made relative to the start and kept
// within 0 ... duration, reference duration at least 1, no adjustment fields.
SubtitleCueTiming relative(const QList<SubtitleTimedCharacter> &characters,
                           const QList<SubtitleTimingBoundary> &boundaries, qint64 startMilliseconds,
                           qint64 endMilliseconds);

// The item's timing once its text becomes `text`: its current map aligned to the text and made
// relative over the item's range, keeping the adjustment fields of its existing timing.
SubtitleCueTiming updated(const TranscriptItem &item, const QString &text);

// Gives each subtitle item made from one source item's cues (in cue order) its timing from the
// source item's absolute map. With `replacePunctuation`, "。" is dropped and "、" becomes a blank
// first (subtitles whose export replaces Japanese punctuation). Each item takes as many
// characters as its text has, clamped into its range; later items get only what remains.
QList<TranscriptItem> attachTimings(QList<TranscriptItem> subtitleItems, const TranscriptItem &sourceItem,
                                    const QList<SubtitleTimedCharacter> &characters,
                                    const QList<SubtitleTimingBoundary> &boundaries, bool replacePunctuation);

} // namespace voxlane::subtitle_timing
