#pragma once

// Cutting a long final result into parts of moderate length before it becomes transcript items:
// preferably after a sentence end, else after a clause mark, else near 40 characters. Each part is
// again an ACPRecognition with its own text and times and the result's metadata restricted to the
// part's tokens. Lengths count characters as a reader sees them (grapheme clusters).
// Pure functions: thread-safe, no state, no clock, no files.

#include "recognition/ACPRecognition.h"

#include <QList>
#include <QString>

namespace voxlane {

enum class PunctuationPriority { None, Phrase, Sentence };

// A place where a text may be cut: the index of the first token (or character) after the cut, the
// cut's character offset from the start of the whole text, and the class of the character before it.
struct SplitCandidate {
    qsizetype itemIndex = 0;
    qsizetype graphemeOffset = 0;
    PunctuationPriority punctuation = PunctuationPriority::None;
};

// The class of the last character of a text once blanks and line breaks are trimmed from both ends:
// "。！？.!?" end a sentence, "、，,；;：:" a clause; anything else, or nothing, is None.
PunctuationPriority punctuationPriority(const QString &text);

// The parts of a result in time order, or the result alone. Japanese results only; the callers keep
// results of other languages whole.
QList<ACPRecognition> split(const ACPRecognition &recognition);
// The split along token boundaries; the result alone when it does not cut.
QList<ACPRecognition> splitByPunctuation(const ACPRecognition &recognition);
// The split along the characters of the text, for results without tokens; its parts carry no tokens.
QList<ACPRecognition> splitByCharacters(const ACPRecognition &recognition);
// The item indices at which to cut a text of totalLength characters, ascending; candidates are in
// ascending offset order.
QList<qsizetype> chooseSplitPoints(qsizetype totalLength, const QList<SplitCandidate> &candidates);

} // namespace voxlane
