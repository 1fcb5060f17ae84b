/*
 * Rates and rules out places where subtitle text may break. The tokenizer's words are recorded by
 * character offset in JapaneseWordBoundaries, together with the grammar tables they belong to.
 * lineBreakPenalty turns what lies around an offset into a number, and breakCost adds the distance
 * from the target and the characters on both sides. isForbiddenBreak is separate from the costs:
 * it gives a plain yes or no from Latin text alone. The functions taking a QStringList build a
 * CharacterText and pass it to their span twins, where the rules are.
 */
#include "subtitles/JapaneseSubtitleBreaking.h"

#include "platform/JapaneseTokenizer.h"
#include "subtitles/TextCharacters.h"

#include <QDebug>

#include <algorithm>
#include <array>
#include <bitset>
#include <cstdlib>
#include <mutex>

namespace voxlane::TranscriptExport {

namespace {

// Every entry of these sets is one UTF-16 unit, so a character belongs to one exactly when it is
// that single unit.
bool isOneOf(QStringView character, QStringView set)
{
    return character.size() == 1 && set.contains(character.front());
}

QSet<QString> setOf(std::initializer_list<const char16_t *> words)
{
    QSet<QString> set;
    for (const char16_t *word : words) {
        set.insert(QString::fromUtf16(word));
    }
    return set;
}

bool inLatinRanges(char32_t cp)
{
    // The range from 0x00C0 to 0x024F is taken whole, so the signs × and ÷ inside it count as
    // Latin too.
    return (cp >= 0x0030 && cp <= 0x0039) || (cp >= 0x0041 && cp <= 0x005A) || (cp >= 0x0061 && cp <= 0x007A)
        || (cp >= 0x00C0 && cp <= 0x024F) || (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1E00 && cp <= 0x1EFF)
        || (cp >= 0xFF10 && cp <= 0xFF19) || (cp >= 0xFF21 && cp <= 0xFF3A) || (cp >= 0xFF41 && cp <= 0xFF5A);
}

// A token counts as a word when it holds a letter, a mark or a digit; punctuation and symbols
// between words are no words, as with a word tokenizer.
bool isWordToken(QStringView surface)
{
    for (QChar unit : surface) {
        // Hiragana, katakana and the common ideographs are letters: asked without a table lookup.
        const char16_t u = unit.unicode();
        if ((u >= 0x3041 && u <= 0x3096) || (u >= 0x30A1 && u <= 0x30FA) || (u >= 0x4E00 && u <= 0x9FA5)) {
            return true;
        }
        // A surrogate counts without being decoded, so an ideograph stored as a pair makes a word,
        // and so does an emoji stored that way.
        if (unit.isLetterOrNumber() || unit.isMark() || unit.isSurrogate()) {
            return true;
        }
    }
    return false;
}

} // namespace

bool isNoLineStartCharacter(QStringView character)
{
    return isOneOf(character, u"、。，．！？!?）」』】〕）],.ぁぃぅぇぉっゃゅょゎァィゥェォッャュョヮヵヶー々ゝゞヽヾ゛゜");
}

bool isSentenceEndCharacter(QStringView character)
{
    return isOneOf(character, u"。！？.!?");
}

bool isClausePunctuation(QStringView character)
{
    return isOneOf(character, u"、，,；;：:");
}

bool isSentenceCloser(QStringView character)
{
    return isOneOf(character, u"。！？!?」』】〕）)]");
}

bool isLatinAlphanumeric(QStringView character)
{
    // Without this check the loop would run zero times and an empty string would count as Latin.
    if (character.isEmpty()) {
        return false;
    }
    for (qsizetype k = 0; k < character.size(); ++k) {
        char32_t cp = character[k].unicode();
        // A proper pair is joined into one code point; a lone surrogate keeps its own value, which
        // lies in no range, and makes the answer false. An "e" followed by the combining mark
        // U+0301 passes, as both are in range.
        if (QChar::isHighSurrogate(cp) && k + 1 < character.size() && character[k + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(character[k], character[k + 1]);
            ++k;
        }
        if (!inLatinRanges(cp)) {
            return false;
        }
    }
    return true;
}

bool isLatinWordCharacter(QStringView character)
{
    // The apostrophes and the hyphen count even on their own, which keeps "don't" and "well-known"
    // in one piece.
    return isOneOf(character, u"'’-") || isLatinAlphanumeric(character);
}

const QSet<QString> &particles()
{
    // A static local is initialized once even when several threads arrive together, so this table
    // and the ones below need no lock.
    static const QSet<QString> table = setOf({u"は", u"が", u"を", u"に", u"へ", u"で", u"と", u"の", u"も", u"や", u"か",
                                              u"から", u"まで", u"より", u"など", u"だけ", u"ほど", u"くらい", u"ぐらい",
                                              u"って", u"ばかり", u"こそ", u"でも"});
    return table;
}

const QSet<QString> &auxiliaries()
{
    static const QSet<QString> table = setOf({u"です", u"ます", u"でし", u"まし", u"だ", u"た", u"ない", u"たい", u"ぬ",
                                              u"ん", u"れる", u"られる", u"せる", u"させる", u"そう", u"よう", u"らしい"});
    return table;
}

const QSet<QString> &suffixesAndCounters()
{
    static const QSet<QString> table =
        setOf({u"さん", u"様", u"さま", u"ちゃん", u"君", u"くん", u"氏", u"殿", u"的", u"性", u"化", u"回", u"人", u"名",
               u"件", u"個", u"本", u"枚", u"台", u"歳", u"才", u"円", u"時", u"分", u"秒", u"年", u"月", u"日"});
    return table;
}

const QSet<QString> &prefixes()
{
    static const QSet<QString> table = setOf({u"お", u"ご", u"御", u"第", u"約", u"各", u"全"});
    return table;
}

const QSet<QString> &lineStartAvoidedWords()
{
    static const QSet<QString> table = particles() + auxiliaries() + suffixesAndCounters();
    return table;
}

// One place more than there are characters, because offset characterCount is where the last word
// ends.
JapaneseWordBoundaries::JapaneseWordBoundaries(qsizetype characterCount)
    : places_(size_t(characterCount + 1))
{
}

JapaneseWordBoundaries::JapaneseWordBoundaries(qsizetype characterCount, const QString &text)
    : JapaneseWordBoundaries(characterCount)
{
    // Words added later by addWord are appended behind this text, so offsets into it stay valid.
    texts_ = text;
}

namespace {

// A word of at most three UTF-16 units as one number: its length, then its units.
constexpr qsizetype kLongestKeyedWord = 3;

// The length sits in the top 16 bits and the units follow, padded with zeros: "か" (U+304B) becomes
// 0x0001304B00000000. The text must have at most three units, or the final shift count would be
// negative.
quint64 wordKey(QStringView text)
{
    quint64 key = quint64(text.size());
    for (QChar unit : text)
        key = (key << 16) | unit.unicode();
    return key << (16 * (kLongestKeyedWord - text.size()));
}

} // namespace

// Looks a word up by its key and returns its WordClass bits, or 0 when it is in none of the
// tables. The table is filled on the first call from the sets above, which stay the only source of
// the words.
quint8 JapaneseWordBoundaries::classesOf(QStringView text)
{
    // The words of the tables with their classes in a small hash table by key: a few dozen words of
    // at most three units, found by a probe or two over numbers instead of hashing the text.
    struct Entry {
        quint64 key = 0; // 0: an empty slot (a word's key holds its length, never 0)
        quint8 classes = 0;
    };
    constexpr size_t slotCount = 256; // a power of two, a few times the words
    // The shift leaves eight bits, which span exactly 256 slots; a larger slotCount would need a
    // smaller shift to reach all of them.
    const auto slotOf = [](quint64 key) { return size_t((key * 0x9E3779B97F4A7C15ULL) >> 56) & (slotCount - 1); };
    struct Table {
        std::array<Entry, slotCount> entries;
        // The low twelve bits of the units some entry begins with: a filter of 512 bytes that stays
        // in the cache (a unit that merely shares them is looked up and not found).
        std::bitset<0x1000> firstUnits;
    };
    static const Table table = [&] {
        Table built;
        const auto mark = [&](const QSet<QString> &words, quint8 bit) {
            for (const QString &word : words) {
                // A word added to the grammar sets must have one to three UTF-16 units to fit a
                // key; this check runs only in builds with assertions.
                Q_ASSERT(!word.isEmpty() && word.size() <= kLongestKeyedWord);
                const quint64 key = wordKey(word);
                size_t slot = slotOf(key);
                // Linear probing: a slot taken by another word sends the search to the next one,
                // wrapping at the end. A slot with the same key is used again, so classes add up:
                // "は" gets 1 from the first call and 4 from the particles, 5 in all.
                while (built.entries[slot].key != 0 && built.entries[slot].key != key)
                    slot = (slot + 1) & (slotCount - 1);
                built.entries[slot].key = key;
                built.entries[slot].classes |= bit;
                built.firstUnits.set(word.front().unicode() & 0xFFF);
            }
        };
        mark(lineStartAvoidedWords(), lineStartAvoidedWord);
        mark(prefixes(), prefixWord);
        mark(particles(), particleWord);
        mark(auxiliaries(), auxiliaryWord);
        return built;
    }();
    // Most words are in no table: those longer than every entry, or beginning with a unit no entry
    // begins with, are looked up no further.
    if (text.isEmpty() || text.size() > kLongestKeyedWord || !table.firstUnits.test(text.front().unicode() & 0xFFF))
        return 0;
    const quint64 key = wordKey(text);
    // The search ends at the word or at an empty slot. It relies on the table never being full;
    // the sets hold fewer than 80 words for 256 slots.
    for (size_t slot = slotOf(key);; slot = (slot + 1) & (slotCount - 1)) {
        const Entry &entry = table.entries[slot];
        if (entry.key == key)
            return entry.classes;
        if (entry.key == 0)
            return 0;
    }
}

// A word over 2..<5 is entered as starting at 2 and ending at 5, with 3 and 4 marked as inner.
// With a == b it starts and ends at the same place and marks nothing. Inner marks are set and
// never cleared, so those of overlapping words add up. Callers have checked the range, as the
// indexes are used unchecked.
void JapaneseWordBoundaries::record(qsizetype a, qsizetype b, qsizetype offset, qsizetype length, quint8 classes)
{
    const Word word{qint32(offset), qint32(length)};
    places_[size_t(a)].start = word;
    places_[size_t(a)].startClasses = classes;
    places_[size_t(b)].end = word;
    places_[size_t(b)].endClasses = classes;
    for (qsizetype k = a + 1; k < b; ++k) {
        places_[size_t(k)].inner = true;
    }
    ++wordCount_;
}

void JapaneseWordBoundaries::addWord(qsizetype a, qsizetype b, QStringView text)
{
    const qsizetype last = qsizetype(places_.size()) - 1;
    // A word that does not fit is dropped without notice. In a default-constructed object last is
    // -1, so every word is dropped.
    if (a < 0 || b > last || a > b) {
        return;
    }
    // Taken before the append, so it is where the word's own text will begin.
    const qsizetype offset = texts_.size();
    texts_.append(text);
    record(a, b, offset, text.size(), classesOf(text));
}

void JapaneseWordBoundaries::addWordOfText(qsizetype a, qsizetype b, qsizetype offset, qsizetype length)
{
    const qsizetype last = qsizetype(places_.size()) - 1;
    // The units must also lie within texts_, as they are stored as a reference and cut out only
    // when asked for.
    if (a < 0 || b > last || a > b || offset < 0 || length < 0 || offset + length > texts_.size()) {
        return;
    }
    record(a, b, offset, length, classesOf(QStringView(texts_).mid(offset, length)));
}

bool JapaneseWordBoundaries::isInnerOffset(qsizetype offset) const
{
    return place(offset).inner;
}

QString JapaneseWordBoundaries::wordStartingAt(qsizetype offset) const
{
    // An offset outside the text reads as a default Place, whose zero length gives an empty
    // string.
    const Word found = place(offset).start;
    return texts_.mid(found.offset, found.length);
}

QString JapaneseWordBoundaries::wordEndingAt(qsizetype offset) const
{
    const Word found = place(offset).end;
    return texts_.mid(found.offset, found.length);
}

std::vector<SentenceRange> sentenceRanges(const QStringList &elements)
{
    const CharacterText text = CharacterText::fromCharacters(elements);
    return sentenceRanges(CharacterSpan(text));
}

// The ranges follow each other without gaps and cover the whole list; an empty list gives none.
// For "は", "い", "。", "」", "え" the stop at 2 takes the closer at 3 with it, giving 0..<4, and the
// rest becomes 4..<5. An element with only "！" or "？" does not end a sentence here, it can only
// follow a "。".
std::vector<SentenceRange> sentenceRanges(CharacterSpan elements)
{
    std::vector<SentenceRange> ranges;
    const qsizetype n = elements.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
        if (elements.has(i, holdsIdeographicStopTrait)) {
            qsizetype end = i + 1;
            while (end < n && elements.has(end, closersOnlyTrait)) {
                ++end;
            }
            ranges.push_back({start, end});
            start = end;
            i = end;
        } else {
            ++i;
        }
    }
    // Text after the last stop is a sentence of its own.
    if (start < n) {
        ranges.push_back({start, n});
    }
    return ranges;
}

JapaneseWordBoundaries japaneseWordRanges(const QStringList &characters)
{
    const CharacterText text = CharacterText::fromCharacters(characters);
    return japaneseWordRanges(CharacterSpan(text));
}

JapaneseWordBoundaries japaneseWordRanges(CharacterSpan characters)
{
    const qsizetype n = characters.size();
    if (n == 0) {
        return JapaneseWordBoundaries(0);
    }
    const auto shared = JapaneseTokenizer::shared();
    if (!shared) {
        static std::once_flag warned;
        std::call_once(warned, [&] { qWarning().noquote() << "Japanese word boundaries unavailable:" << shared.error(); });
        // Sized for the text but without words, so each offset can still be asked and
        // lineBreakPenalty gives 0 throughout.
        return JapaneseWordBoundaries(n);
    }
    const JapaneseTokenizer *tokenizer = *shared;
    // The words keep this copy and point into it.
    const QString text = characters.text().toString();
    JapaneseWordBoundaries words(n, text);
    // The number of characters that end at or before a UTF-16 offset of the text: the offset
    // itself when every character is one unit.
    const bool oneUnitEach = characters.offset(n) == n;
    auto charactersBefore = [&](qsizetype utf16Offset) {
        if (oneUnitEach)
            return utf16Offset;
        // Binary search for the last character start at or before the offset. With characters of
        // 1, 2 and 1 units the starts are 0, 1 and 3: offset 3 gives 2, and offset 2, in the
        // middle of a character, rounds down to 1.
        qsizetype low = 0;
        qsizetype high = n;
        while (low < high) {
            const qsizetype middle = (low + high) / 2;
            if (characters.offset(middle + 1) <= utf16Offset)
                low = middle + 1;
            else
                high = middle;
        }
        return low;
    };
    // This thread's segment list, kept from text to text; let go when a very long text grew it.
    thread_local std::vector<JapaneseSegment> segments;
    constexpr size_t keptSegments = size_t(1) << 12;
    // The buffer is replaced only when it has room for more than 4096 segments and this text has
    // at most 4096 units; a long text keeps the large one, as it may need it again.
    if (segments.capacity() > keptSegments && size_t(text.size()) <= keptSegments)
        segments = std::vector<JapaneseSegment>();
    tokenizer->segment(text, segments);
    for (const JapaneseSegment &segment : segments) {
        const QStringView surface = QStringView(text).mid(segment.offset, segment.length);
        // Skipped tokens leave their edges unmarked, so a break beside punctuation may have a word
        // on one side only, or on none.
        if (!isWordToken(surface)) {
            continue;
        }
        words.addWordOfText(charactersBefore(segment.offset), charactersBefore(segment.offset + segment.length),
                            segment.offset, segment.length);
    }
    return words;
}

// Negative values mark good places. Between the particle "は" and an ordinary word the result is
// -12 - 55 = -67; between an ordinary word and "は" it is 688, since "は" would then begin a line.
int lineBreakPenalty(qsizetype i, const JapaneseWordBoundaries &words)
{
    const JapaneseWordBoundaries::Around around = words.around(i);
    int penalty = around.inner ? 500 : 0;
    // With no word edge here, only the inner penalty counts: 500 or 0.
    if (!around.hasNext && !around.hasPrevious) {
        return penalty;
    }
    if (around.hasNext) {
        penalty += (around.nextClasses & JapaneseWordBoundaries::lineStartAvoidedWord) ? 688 : -12;
    } else {
        penalty -= 12;
    }
    if (around.hasPrevious) {
        const quint8 previous = around.previousClasses;
        // Parting a prefix from its word costs -12 + 700 = 688, as much as beginning a line with a
        // particle. A prefix with no word after it costs nothing extra.
        if (around.hasNext && (previous & JapaneseWordBoundaries::prefixWord)) {
            penalty += 700;
        }
        if (previous & JapaneseWordBoundaries::particleWord) {
            penalty -= 55;
        } else if (previous & JapaneseWordBoundaries::auxiliaryWord) {
            penalty -= 35;
        }
    }
    return penalty;
}

int breakCost(const QStringList &characters, qsizetype i, qsizetype target, const JapaneseWordBoundaries &words)
{
    const CharacterText text = CharacterText::fromCharacters(characters);
    return breakCost(CharacterSpan(text), i, target, words);
}

int breakCost(CharacterSpan characters, qsizetype i, qsizetype target, const JapaneseWordBoundaries &words)
{
    const qsizetype n = characters.size();
    // Each character of distance costs 10, the scale for the other amounts: the 55 taken off after
    // a particle is worth five and a half characters. The total can be negative: two characters
    // off the target, between "は" and an ordinary word, it is 20 - 67 = -47.
    int cost = int(std::llabs(i - target)) * 10;
    // As much as 100 characters of distance. It is added, not a veto, so such a break can still
    // win when the others cost more.
    if (i < n && i >= 0 && characters.has(i, noLineStartTrait)) {
        cost += 1000;
    }
    // Breaking before a blank takes 12 off and returns at once, so what stands before the blank
    // brings no further reduction.
    if (i < n && i >= 0 && characters.has(i, whiteSpaceTrait)) {
        return cost - 12 + lineBreakPenalty(i, words);
    }
    if (i >= 1 && i <= n) {
        // Only the first match counts, from blank to sentence end to clause mark. The sentence end
        // trait is read alone here, without the check for "Dr." that isSentenceEnd makes.
        if (characters.has(i - 1, whiteSpaceTrait)) {
            cost -= 8;
        } else if (characters.has(i - 1, sentenceEndTrait)) {
            cost -= 6;
        } else if (characters.has(i - 1, clausePunctuationTrait)) {
            cost -= 4;
        }
    }
    return cost + lineBreakPenalty(i, words);
}

bool isSentenceEnd(const QStringList &characters, qsizetype i, qsizetype lowerBound)
{
    const CharacterText text = CharacterText::fromCharacters(characters);
    return isSentenceEnd(CharacterSpan(text), i, lowerBound);
}

bool isSentenceEnd(CharacterSpan characters, qsizetype i, qsizetype lowerBound)
{
    if (i < 0 || i >= characters.size() || !characters.has(i, sentenceEndTrait)) {
        return false;
    }
    if (!characters.has(i, fullStopTrait)) {
        return true;
    }
    // Steps back to the blank before the word or to lowerBound. In "ask Dr. Who" with i = 6, w
    // stops at 4 and the word is "Dr.", so no sentence ends there. The comparison is exact,
    // including case.
    qsizetype w = i;
    while (w > lowerBound && !characters.has(w - 1, whiteSpaceTrait)) {
        --w;
    }
    const QStringView word = characters.text(w, i + 1);
    return word != u"Dr." && word != u"Mr." && word != u"Ms.";
}

bool isInsideLatinWord(const QStringList &characters, qsizetype i)
{
    const CharacterText text = CharacterText::fromCharacters(characters);
    return isInsideLatinWord(CharacterSpan(text), i);
}

bool isInsideLatinWord(CharacterSpan characters, qsizetype i)
{
    // A break at either end of the text is never inside a word; testing that first also keeps i -
    // 1 and i within the list.
    return i > 0 && i < characters.size() && characters.has(i - 1, latinWordTrait)
        && characters.has(i, latinWordTrait);
}

bool isForbiddenBreak(const QStringList &characters, qsizetype i, qsizetype lengthLimit)
{
    const CharacterText text = CharacterText::fromCharacters(characters);
    return isForbiddenBreak(CharacterSpan(text), i, lengthLimit);
}

// In "はNew Yorkは" the breaks at 4 and 5, on either side of the blank, both find the phrase 1..<9
// of 8 characters. They are forbidden when lengthLimit is 8 or more and allowed when it is 7.
bool isForbiddenBreak(CharacterSpan characters, qsizetype i, qsizetype lengthLimit)
{
    const qsizetype n = characters.size();
    // Comes before the phrase rule because it holds whatever the length limit is.
    if (isInsideLatinWord(characters, i)) {
        return true;
    }
    if (i <= 0 || i >= n) {
        return false;
    }
    const auto blank = [&](qsizetype k) { return characters.has(k, whiteSpaceTrait); };
    const auto latin = [&](qsizetype k) { return characters.has(k, latinWordTrait); };
    // l and r become the nearest characters on both sides that are not blank, so each break within
    // one stretch of blanks gets the same answer.
    qsizetype l = i - 1;
    while (l >= 0 && blank(l)) {
        --l;
    }
    qsizetype r = i;
    while (r < n && blank(r)) {
        ++r;
    }
    // Only blanks on one side: the break is at the edge of the text and parts no phrase.
    if (l < 0 || r >= n) {
        return false;
    }
    if (!latin(l) || !latin(r)) {
        return false;
    }
    auto inPhrase = [&](qsizetype k) { return blank(k) || latin(k); };
    // a and b grow outwards over Latin characters and blanks until another character or the end of
    // the text stops them.
    qsizetype a = l;
    while (a > 0 && inPhrase(a - 1)) {
        --a;
    }
    // The growth may have taken in blanks at the outer ends; they are dropped here and below so
    // that they do not count towards the length.
    while (a < n && blank(a)) {
        ++a;
    }
    qsizetype b = r + 1;
    while (b < n && inPhrase(b)) {
        ++b;
    }
    while (b > a && blank(b - 1)) {
        --b;
    }
    // A phrase that gets this far has a Latin character on each side of at least one blank, so it
    // is 3 or longer, and a limit below 3 forbids none.
    return b - a <= std::max<qsizetype>(1, lengthLimit);
}

} // namespace voxlane::TranscriptExport
