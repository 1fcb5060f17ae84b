#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <vector>

// Text cut into characters (grapheme clusters) as index ranges: one string, the offsets between
// its characters, and what the subtitle breaking rules ask of each character, found once when the
// character is added. Cutting cues and lines then moves indexes instead of copying a string per
// character. Values; pure, callable from any thread.
namespace voxlane::TranscriptExport {

// What a character is, as bits (see the predicates in JapaneseSubtitleBreaking.h and
// SubtitleCueBuilder.h).
enum CharacterTrait : quint16 {
    whiteSpaceTrait = 1 << 0,          // isWhiteSpaceCharacter
    noLineStartTrait = 1 << 1,         // isNoLineStartCharacter
    sentenceEndTrait = 1 << 2,         // isSentenceEndCharacter
    fullStopTrait = 1 << 3,            // exactly "."
    clausePunctuationTrait = 1 << 4,   // isClausePunctuation
    latinWordTrait = 1 << 5,           // isLatinWordCharacter
    holdsIdeographicStopTrait = 1 << 6, // contains "。" somewhere
    closersOnlyTrait = 1 << 7,         // not empty, every unit a sentence closer
    cueEndCloserTrait = 1 << 8,        // isCueEndCloser
};

quint16 characterTraits(QStringView character);

class CharacterText
{
public:
    CharacterText() { m_offsets.push_back(0); }
    // Each element of the list is one character, whatever it holds.
    static CharacterText fromCharacters(const QStringList &characters);

    qsizetype size() const { return qsizetype(m_traits.size()); }
    bool isEmpty() const { return m_traits.empty(); }
    QStringView at(qsizetype k) const
    {
        return QStringView(m_text).mid(m_offsets[size_t(k)], m_offsets[size_t(k) + 1] - m_offsets[size_t(k)]);
    }
    // The characters from..<to as one text.
    QStringView text(qsizetype from, qsizetype to) const
    {
        return QStringView(m_text).mid(m_offsets[size_t(from)], m_offsets[size_t(to)] - m_offsets[size_t(from)]);
    }
    bool has(qsizetype k, CharacterTrait trait) const { return (m_traits[size_t(k)] & trait) != 0; }
    // The UTF-16 offset at which character k begins (k == size(): the end).
    qsizetype offset(qsizetype k) const { return m_offsets[size_t(k)]; }

    void reserve(qsizetype characters, qsizetype units);
    // Empties the text and keeps its room, so that a text refilled for one utterance after another
    // is not allocated anew each time.
    void clear();
    // The units and characters the text holds room for.
    qsizetype unitCapacity() const { return m_text.capacity(); }
    // Adds one character.
    void append(QStringView character);
    // Adds characters from..<to of another text, cut as they are there.
    void append(const CharacterText &other, qsizetype from, qsizetype to);
    // Adds the characters of a text that end at `ends` (see characterEnds); a "\n" character is
    // added as a blank.
    void appendCut(QStringView text, const std::vector<qsizetype> &ends);
    // Adds every UTF-16 unit of a text as a character of its own (for a text that
    // isMadeOfStandAloneUnits); a "\n" is added as a blank.
    void appendUnits(QStringView text);
    // The same, taking the text over as the whole text when nothing was added before.
    void appendUnits(QString &&text);

private:
    // Cuts the units of m_text from base on into characters of one unit each, "\n" as a blank.
    void addUnitsFrom(qsizetype base);

    QString m_text;
    std::vector<qsizetype> m_offsets; // size() + 1 entries, the first 0
    std::vector<quint16> m_traits;
};

// Whether every UTF-16 unit of the text is a character of its own that never joins a neighbour
// and is unchanged by canonical composition (most Japanese text): such a text is cut at every unit
// and is already in normalisation form C.
bool isMadeOfStandAloneUnits(QStringView text);
// The same test for one unit.
inline bool isStandAloneUnit(char16_t u)
{
    // Below the combining marks except CR, general punctuation up to "…", CJK punctuation before
    // its tone marks, kana without the combining sound marks, the common ideographs and the
    // full-width forms: none joins a neighbour into one cluster, none has a canonical
    // decomposition or composes with what stands before it. Asked by comparing the unit with the
    // ranges, the ideographs and kana (most of a Japanese text) first: a table of every unit
    // would be read at scattered places and miss the cache.
    return (u >= 0x4E00 && u <= 0x9FFF) || (u >= 0x3041 && u <= 0x30FF && u != 0x3099 && u != 0x309A)
           || (u < 0x0300 && u != u'\r') || (u >= 0x3000 && u <= 0x3029) || (u >= 0x2010 && u <= 0x2027)
           || (u >= 0xFF01 && u <= 0xFF5E);
}

// The grapheme clusters of a text as the offsets where each ends, in order (none for an empty
// text); the same cut as userCharacters. `ends` is cleared first.
void characterEnds(QStringView text, std::vector<qsizetype> &ends);

// Characters first..<first + count of a text, seen as characters 0..<count.
struct CharacterSpan {
    const CharacterText *characters = nullptr;
    qsizetype first = 0;
    qsizetype count = 0;

    // (Only this one constructor, so that a braced list of strings never reads as a span.)
    explicit CharacterSpan(const CharacterText &text) : characters(&text), first(0), count(text.size()) {}

    qsizetype size() const { return count; }
    bool isEmpty() const { return count == 0; }
    QStringView at(qsizetype k) const { return characters->at(first + k); }
    bool has(qsizetype k, CharacterTrait trait) const { return characters->has(first + k, trait); }
    QStringView text(qsizetype from, qsizetype to) const { return characters->text(first + from, first + to); }
    QStringView text() const { return text(0, count); }
    qsizetype offset(qsizetype k) const { return characters->offset(first + k) - characters->offset(first); }
    // Characters from..<to of this span.
    CharacterSpan mid(qsizetype from, qsizetype to) const
    {
        CharacterSpan span(*this);
        span.first = first + from;
        span.count = to - from;
        return span;
    }
    // Without white-space characters at both ends.
    CharacterSpan trimmed() const;
    // Whether some character of the span has the trait.
    bool hasAny(CharacterTrait trait) const;
};

} // namespace voxlane::TranscriptExport
