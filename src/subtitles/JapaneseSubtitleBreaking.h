#pragma once

#include "subtitles/CharacterText.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

// Where Japanese subtitle text may break into cues and lines, and what each break costs. All
// functions are pure and thread-safe. They work on a list of characters ch[0..<n] (grapheme
// clusters, see TextCharacters.h); a break index i in 1...n is the place between ch[i - 1] and
// ch[i]. A lower cost is a better break. Each function that takes a list of characters has a twin
// that takes the same characters as a span of a CharacterText (what the cue builder uses); both give
// the same answers.
namespace voxlane::TranscriptExport {

// A half-open range of indexes into a list of glyphs or translation units.
struct SentenceRange {
    qsizetype start = 0;
    qsizetype end = 0;
    bool operator==(const SentenceRange &) const = default;
};

// Character classes. Each takes one character.
bool isNoLineStartCharacter(QStringView character); // may not begin a line: 、。」っー々…
bool isSentenceEndCharacter(QStringView character); // 。！？.!?
bool isClausePunctuation(QStringView character);    // 、，,；;：:
bool isSentenceCloser(QStringView character);       // 。！？!?」』】〕）)] (may follow a "。")
bool isLatinAlphanumeric(QStringView character);    // Latin letters, digits, their marks, full-width forms
bool isLatinWordCharacter(QStringView character);   // a Latin alphanumeric, ', ’ or -

// Word tables of Japanese grammar, built once on first use.
const QSet<QString> &particles();
const QSet<QString> &auxiliaries();
const QSet<QString> &suffixesAndCounters();
const QSet<QString> &prefixes();
const QSet<QString> &lineStartAvoidedWords(); // particles, auxiliaries, suffixes and counters

// The Japanese words of one text as character offsets.
class JapaneseWordBoundaries {
public:
    // What the break rules ask of a word, as bits.
    enum WordClass : quint8 {
        lineStartAvoidedWord = 1 << 0, // in lineStartAvoidedWords()
        prefixWord = 1 << 1,           // in prefixes()
        particleWord = 1 << 2,         // in particles()
        auxiliaryWord = 1 << 3,        // in auxiliaries()
    };

    JapaneseWordBoundaries() = default;
    explicit JapaneseWordBoundaries(qsizetype characterCount);

    // Words cut from one text, which is kept (see addWordOfText).
    JapaneseWordBoundaries(qsizetype characterCount, const QString &text);

    // Records a word over the characters a..<b (later words replace earlier ones at an offset).
    void addWord(qsizetype a, qsizetype b, QStringView text);
    // The same for a word that is units offset..<offset + length of the text given at construction.
    void addWordOfText(qsizetype a, qsizetype b, qsizetype offset, qsizetype length);

    bool isInnerOffset(qsizetype offset) const;        // strictly inside some word
    QString wordStartingAt(qsizetype offset) const;    // empty when no word starts there
    QString wordEndingAt(qsizetype offset) const;      // empty when no word ends there
    bool hasWordStartingAt(qsizetype offset) const { return place(offset).start.length > 0; }
    bool hasWordEndingAt(qsizetype offset) const { return place(offset).end.length > 0; }
    quint8 classesOfWordStartingAt(qsizetype offset) const { return place(offset).startClasses; }
    quint8 classesOfWordEndingAt(qsizetype offset) const { return place(offset).endClasses; }
    bool isEmpty() const { return wordCount_ == 0; }

    // All that the break rules ask of one offset, read at once.
    struct Around {
        bool inner = false;        // isInnerOffset
        bool hasNext = false;      // hasWordStartingAt
        bool hasPrevious = false;  // hasWordEndingAt
        quint8 nextClasses = 0;    // classesOfWordStartingAt
        quint8 previousClasses = 0; // classesOfWordEndingAt
    };
    Around around(qsizetype offset) const
    {
        const Place found = place(offset);
        return {found.inner, found.start.length > 0, found.end.length > 0, found.startClasses, found.endClasses};
    }

private:
    // A word's text in texts_ (a sentence's text, far shorter than 2^31 units).
    struct Word {
        qint32 offset = 0;
        qint32 length = 0;
    };
    // What lies at one offset: the words that start and end there with their classes, and whether
    // it is inside one. (One small list for all of it, so that finding the words of a text
    // allocates once and little.)
    struct Place {
        Word start;
        Word end;
        quint8 startClasses = 0;
        quint8 endClasses = 0;
        bool inner = false;
    };
    Place place(qsizetype offset) const
    {
        return offset >= 0 && size_t(offset) < places_.size() ? places_[size_t(offset)] : Place();
    }

    static quint8 classesOf(QStringView text);
    void record(qsizetype a, qsizetype b, qsizetype offset, qsizetype length, quint8 classes);

    QString texts_; // the text given at construction, then the words added by their own text
    std::vector<Place> places_; // by offset 0...characterCount
    qsizetype wordCount_ = 0;
};

// Splits a list (one string per glyph or translation unit) into sentences: a sentence ends after
// an element holding "。" and the elements right after it that consist only of sentence closers.
std::vector<SentenceRange> sentenceRanges(const QStringList &elements);
std::vector<SentenceRange> sentenceRanges(CharacterSpan elements);

// The word boundaries of the joined characters from the Japanese tokenizer. Punctuation and
// blanks belong to no word. When no dictionary is available the result is empty (breaks are then
// chosen by distance and by the characters around them alone).
JapaneseWordBoundaries japaneseWordRanges(const QStringList &characters);
JapaneseWordBoundaries japaneseWordRanges(CharacterSpan characters);

// Penalty of breaking at i from the words around it.
int lineBreakPenalty(qsizetype i, const JapaneseWordBoundaries &words);

// Cost of breaking at i when aiming at the target index.
int breakCost(const QStringList &characters, qsizetype i, qsizetype target, const JapaneseWordBoundaries &words);
int breakCost(CharacterSpan characters, qsizetype i, qsizetype target, const JapaneseWordBoundaries &words);

// Whether ch[i] ends a sentence; a "." does unless it closes "Dr.", "Mr." or "Ms." (the word
// before it is searched no further left than lowerBound).
bool isSentenceEnd(const QStringList &characters, qsizetype i, qsizetype lowerBound);
bool isSentenceEnd(CharacterSpan characters, qsizetype i, qsizetype lowerBound);

// Whether the break at i lies between two Latin word characters.
bool isInsideLatinWord(const QStringList &characters, qsizetype i);
bool isInsideLatinWord(CharacterSpan characters, qsizetype i);

// Whether the break at i must not be used: inside a Latin word, or inside a Latin phrase (Latin
// words with blanks between them) no longer than lengthLimit characters.
bool isForbiddenBreak(const QStringList &characters, qsizetype i, qsizetype lengthLimit);
bool isForbiddenBreak(CharacterSpan characters, qsizetype i, qsizetype lengthLimit);

} // namespace voxlane::TranscriptExport
