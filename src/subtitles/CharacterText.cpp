/*
 * Appends text to one string while recording where each character ends and which breaking traits
 * it has, so that later questions about a character need only an index. A text can be cut by
 * characterEnds and passed with those ends to appendCut, or, when isMadeOfStandAloneUnits holds,
 * go straight to appendUnits without a list of ends. The ways of adding text keep m_text,
 * m_offsets and m_traits in step: one trait entry per character and one offset more. Traits of
 * one-unit characters come from a shared table built on first use; those of longer characters are
 * computed each time.
 */
#include "subtitles/CharacterText.h"

#include "subtitles/JapaneseSubtitleBreaking.h"
#include "subtitles/SubtitleCueBuilder.h"
#include "subtitles/TextCharacters.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <array>
#include <memory>

namespace voxlane::TranscriptExport {

namespace {

quint16 computedTraits(QStringView character)
{
    quint16 traits = 0;
    if (isWhiteSpaceCharacter(character))
        traits |= whiteSpaceTrait;
    if (isNoLineStartCharacter(character))
        traits |= noLineStartTrait;
    if (isSentenceEndCharacter(character))
        traits |= sentenceEndTrait;
    if (character == u".")
        traits |= fullStopTrait;
    if (isClausePunctuation(character))
        traits |= clausePunctuationTrait;
    if (isLatinWordCharacter(character))
        traits |= latinWordTrait;
    if (character.contains(u'。'))
        traits |= holdsIdeographicStopTrait;
    // all_of is true for an empty range, so without the first test an empty character would count
    // as made of closers.
    if (!character.isEmpty()
        && std::all_of(character.begin(), character.end(), [](QChar c) { return isSentenceCloser(QStringView(&c, 1)); }))
        traits |= closersOnlyTrait;
    if (isCueEndCloser(character))
        traits |= cueEndCloserTrait;
    return traits;
}

// Every unit that one of the character classes of the breaking rules lists (see
// JapaneseSubtitleBreaking.h and isCueEndCloser); a unit outside it can only be white space or a
// Latin word character.
constexpr char16_t kListedUnits[] = u"、。，．！？!?）」』】〕）],.ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶー々ゝゞヽヾ゛゜"
                                    u"；;：:!?」』】〕)]'’-";

// The common ideographs: no class of the breaking rules lists one, and none is white space or Latin.
constexpr char16_t kFirstIdeograph = 0x4E00;
constexpr char16_t kLastIdeograph = 0x9FFF;

// Most characters are one UTF-16 unit: their traits are worked out once for every unit (the
// listed units in full, the others by the two classes they can belong to).
const std::array<quint16, 0x10000> &singleUnitTraits()
{
    static const std::unique_ptr<std::array<quint16, 0x10000>> table = [] {
        auto built = std::make_unique<std::array<quint16, 0x10000>>();
        // The counter is wider than 16 bits because a char16_t would wrap to 0 after 0xFFFF and
        // the loop would not end.
        for (char32_t unit = 0; unit < 0x10000; ++unit) {
            const QChar c{char16_t(unit)};
            const QStringView character(&c, 1);
            quint16 traits = 0;
            if (isWhiteSpaceCharacter(character))
                traits |= whiteSpaceTrait;
            if (isLatinWordCharacter(character))
                traits |= latinWordTrait;
            (*built)[unit] = traits;
        }
        // When a breaking class gains a unit, kListedUnits needs it too: otherwise the table would
        // lack that trait while computedTraits still reports it for longer characters.
        for (const QChar c : QStringView(kListedUnits))
            (*built)[c.unicode()] = computedTraits(QStringView(&c, 1));
        // Guards the shortcut in unitTraits, which answers 0 for this range without reading the
        // table.
        for (char32_t unit = kFirstIdeograph; unit <= kLastIdeograph; ++unit)
            Q_ASSERT((*built)[unit] == 0);
        return built;
    }();
    return *table;
}

// The traits of one unit: none for a common ideograph (most of a Japanese text, and spread over
// 40 KB of the table), the table's entry otherwise.
quint16 unitTraits(const std::array<quint16, 0x10000> &table, char16_t unit)
{
    return unit >= kFirstIdeograph && unit <= kLastIdeograph ? 0 : table[unit];
}

} // namespace

quint16 characterTraits(QStringView character)
{
    if (character.size() == 1)
        return unitTraits(singleUnitTraits(), character.front().unicode());
    return computedTraits(character);
}

CharacterText CharacterText::fromCharacters(const QStringList &characters)
{
    CharacterText text;
    qsizetype units = 0;
    for (const QString &character : characters)
        units += character.size();
    text.reserve(characters.size(), units);
    for (const QString &character : characters)
        text.append(character);
    return text;
}

void CharacterText::reserve(qsizetype characters, qsizetype units)
{
    if (units > m_text.capacity()) // (QString::reserve reallocates when asked for exactly the room it has)
        m_text.reserve(units);
    m_offsets.reserve(size_t(characters) + 1);
    m_traits.reserve(size_t(characters));
}

void CharacterText::clear()
{
    m_text.resize(0); // unlike QString::clear(), keeps the room
    // The leading 0 has to remain as the start of the first character, since appending adds only
    // ends.
    m_offsets.resize(1);
    m_traits.clear();
}

void CharacterText::append(QStringView character)
{
    m_text.append(character);
    m_offsets.push_back(m_text.size());
    m_traits.push_back(characterTraits(character));
}

void CharacterText::append(const CharacterText &other, qsizetype from, qsizetype to)
{
    if (from >= to)
        return;
    // Taken before m_text grows. With 5 units here and character from starting at offset 2 there,
    // the shift is 3, so a character ending at 4 there ends at 7 here.
    const qsizetype shift = m_text.size() - other.m_offsets[size_t(from)];
    m_text.append(other.text(from, to));
    for (qsizetype k = from + 1; k <= to; ++k)
        m_offsets.push_back(other.m_offsets[size_t(k)] + shift);
    m_traits.insert(m_traits.end(), other.m_traits.begin() + from, other.m_traits.begin() + to);
}

bool isMadeOfStandAloneUnits(QStringView text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return isStandAloneUnit(c.unicode()); });
}

void characterEnds(QStringView text, std::vector<qsizetype> &ends)
{
    ends.clear();
    if (text.isEmpty())
        return;
    if (isMadeOfStandAloneUnits(text)) {
        ends.reserve(size_t(text.size()));
        for (qsizetype k = 1; k <= text.size(); ++k)
            ends.push_back(k);
        return;
    }
    // The finder starts at 0 and moves before reporting, so 0 is not listed and the last entry is
    // the text's length: あ followed by か and U+3099 gives 1 and 3.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.data(), text.size());
    while (finder.toNextBoundary() != -1)
        ends.push_back(finder.position());
}

// The ends count from the start of the given text, hence the added base. They must ascend and
// reach its end: leftover units would lie in m_text without an offset, and the next character
// added by append would absorb them.
void CharacterText::appendCut(QStringView text, const std::vector<qsizetype> &ends)
{
    const qsizetype base = m_text.size();
    m_text.append(text);
    qsizetype begin = 0;
    for (const qsizetype end : ends) {
        const QStringView character = text.mid(begin, end - begin);
        if (character.size() == 1 && character.front() == u'\n') {
            // One unit replaces one unit, so the offsets stay right, and the trait entry is the
            // blank's, matching what m_text now holds.
            m_text[base + begin] = u' ';
            m_traits.push_back(characterTraits(u" "));
        } else {
            m_traits.push_back(characterTraits(character));
        }
        m_offsets.push_back(base + end);
        begin = end;
    }
}

void CharacterText::appendUnits(QStringView text)
{
    const qsizetype base = m_text.size();
    m_text.append(text);
    addUnitsFrom(base);
}

void CharacterText::appendUnits(QString &&text)
{
    if (!m_text.isEmpty()) {
        appendUnits(QStringView(text));
        return;
    }
    m_text = std::move(text);
    addUnitsFrom(0);
}

void CharacterText::addUnitsFrom(qsizetype base)
{
    const std::array<quint16, 0x10000> &table = singleUnitTraits();
    const qsizetype end = m_text.size();
    const size_t added = size_t(end - base);
    const size_t first = m_traits.size();
    m_traits.resize(first + added);
    m_offsets.resize(first + 1 + added); // one more offset than characters
    quint16 *traits = m_traits.data() + first;
    qsizetype *offsets = m_offsets.data() + first + 1;
    // Non-const data() detaches a string shared with another QString, so the blanks written below
    // do not show up there.
    QChar *units = m_text.data();
    for (qsizetype k = base; k < end; ++k) {
        char16_t unit = units[k].unicode();
        if (unit == u'\n') {
            unit = u' ';
            units[k] = QChar(unit);
        }
        *traits++ = unitTraits(table, unit);
        *offsets++ = k + 1;
    }
}

CharacterSpan CharacterSpan::trimmed() const
{
    qsizetype from = 0;
    qsizetype to = count;
    while (from < to && has(from, whiteSpaceTrait))
        ++from;
    // The test against from lets an all-white span end as an empty one instead of running past its
    // start. Two blanks, "ab" and a blank give from 2 and to 4.
    while (to > from && has(to - 1, whiteSpaceTrait))
        --to;
    return mid(from, to);
}

bool CharacterSpan::hasAny(CharacterTrait trait) const
{
    for (qsizetype k = 0; k < count; ++k) {
        if (has(k, trait))
            return true;
    }
    return false;
}

} // namespace voxlane::TranscriptExport
