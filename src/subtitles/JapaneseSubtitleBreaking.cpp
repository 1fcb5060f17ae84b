#include "subtitles/JapaneseSubtitleBreaking.h"

#include "platform/JapaneseTokenizer.h"
#include "subtitles/TextCharacters.h"

#include <QDebug>

#include <algorithm>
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
    return (cp >= 0x0030 && cp <= 0x0039) || (cp >= 0x0041 && cp <= 0x005A) || (cp >= 0x0061 && cp <= 0x007A)
        || (cp >= 0x00C0 && cp <= 0x024F) || (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0x1E00 && cp <= 0x1EFF)
        || (cp >= 0xFF10 && cp <= 0xFF19) || (cp >= 0xFF21 && cp <= 0xFF3A) || (cp >= 0xFF41 && cp <= 0xFF5A);
}

// A token counts as a word when it holds a letter, a mark or a digit; punctuation and symbols
// between words are no words, as with a word tokenizer.
bool isWordToken(QStringView surface)
{
    for (QChar unit : surface) {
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
    if (character.isEmpty()) {
        return false;
    }
    for (qsizetype k = 0; k < character.size(); ++k) {
        char32_t cp = character[k].unicode();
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
    return isOneOf(character, u"'’-") || isLatinAlphanumeric(character);
}

const QSet<QString> &particles()
{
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

JapaneseWordBoundaries::JapaneseWordBoundaries(qsizetype characterCount)
    : inner_(size_t(characterCount + 1), false)
    , byStart_(size_t(characterCount + 1))
    , byEnd_(size_t(characterCount + 1))
{
}

void JapaneseWordBoundaries::addWord(qsizetype a, qsizetype b, const QString &text)
{
    const qsizetype last = qsizetype(byStart_.size()) - 1;
    if (a < 0 || b > last || a > b) {
        return;
    }
    byStart_[size_t(a)] = text;
    byEnd_[size_t(b)] = text;
    for (qsizetype k = a + 1; k < b; ++k) {
        inner_[size_t(k)] = true;
    }
    ++wordCount_;
}

bool JapaneseWordBoundaries::isInnerOffset(qsizetype offset) const
{
    return offset >= 0 && size_t(offset) < inner_.size() && inner_[size_t(offset)];
}

QString JapaneseWordBoundaries::wordStartingAt(qsizetype offset) const
{
    return offset >= 0 && size_t(offset) < byStart_.size() ? byStart_[size_t(offset)] : QString();
}

QString JapaneseWordBoundaries::wordEndingAt(qsizetype offset) const
{
    return offset >= 0 && size_t(offset) < byEnd_.size() ? byEnd_[size_t(offset)] : QString();
}

std::vector<SentenceRange> sentenceRanges(const QStringList &elements)
{
    std::vector<SentenceRange> ranges;
    const qsizetype n = elements.size();
    qsizetype start = 0;
    qsizetype i = 0;
    while (i < n) {
        if (elements[i].contains(u'。')) {
            qsizetype end = i + 1;
            while (end < n && !elements[end].isEmpty()
                   && std::all_of(elements[end].begin(), elements[end].end(),
                                  [](QChar c) { return isSentenceCloser(QStringView(&c, 1)); })) {
                ++end;
            }
            ranges.push_back({start, end});
            start = end;
            i = end;
        } else {
            ++i;
        }
    }
    if (start < n) {
        ranges.push_back({start, n});
    }
    return ranges;
}

JapaneseWordBoundaries japaneseWordRanges(const QStringList &characters)
{
    const qsizetype n = characters.size();
    JapaneseWordBoundaries words(n);
    if (n == 0) {
        return words;
    }
    QString error;
    const JapaneseTokenizer *tokenizer = JapaneseTokenizer::shared(&error);
    if (!tokenizer) {
        static std::once_flag warned;
        std::call_once(warned, [&] { qWarning().noquote() << "Japanese word boundaries unavailable:" << error; });
        return words;
    }
    // characterEnds[k]: UTF-16 offset at which character k ends in the joined text.
    std::vector<qsizetype> characterEnds;
    characterEnds.reserve(size_t(n));
    QString text;
    for (const QString &character : characters) {
        text += character;
        characterEnds.push_back(text.size());
    }
    auto charactersBefore = [&](qsizetype utf16Offset) {
        return qsizetype(std::upper_bound(characterEnds.begin(), characterEnds.end(), utf16Offset)
                         - characterEnds.begin());
    };
    for (const JapaneseSegment &segment : tokenizer->segment(text)) {
        const QStringView surface = QStringView(text).mid(segment.offset, segment.length);
        if (!isWordToken(surface)) {
            continue;
        }
        words.addWord(charactersBefore(segment.offset), charactersBefore(segment.offset + segment.length),
                      surface.toString());
    }
    return words;
}

int lineBreakPenalty(qsizetype i, const JapaneseWordBoundaries &words)
{
    int penalty = words.isInnerOffset(i) ? 500 : 0;
    const QString next = words.wordStartingAt(i);
    const QString previous = words.wordEndingAt(i);
    if (next.isEmpty() && previous.isEmpty()) {
        return penalty;
    }
    if (!next.isEmpty()) {
        penalty += lineStartAvoidedWords().contains(next) ? 688 : -12;
    } else {
        penalty -= 12;
    }
    if (!previous.isEmpty()) {
        if (!next.isEmpty() && prefixes().contains(previous)) {
            penalty += 700;
        }
        if (particles().contains(previous)) {
            penalty -= 55;
        } else if (auxiliaries().contains(previous)) {
            penalty -= 35;
        }
    }
    return penalty;
}

int breakCost(const QStringList &characters, qsizetype i, qsizetype target, const JapaneseWordBoundaries &words)
{
    const qsizetype n = characters.size();
    int cost = int(std::llabs(i - target)) * 10;
    if (i < n && i >= 0 && isNoLineStartCharacter(characters[i])) {
        cost += 1000;
    }
    if (i < n && i >= 0 && isWhiteSpaceCharacter(characters[i])) {
        return cost - 12 + lineBreakPenalty(i, words);
    }
    if (i >= 1 && i <= n) {
        const QString &before = characters[i - 1];
        if (isWhiteSpaceCharacter(before)) {
            cost -= 8;
        } else if (isSentenceEndCharacter(before)) {
            cost -= 6;
        } else if (isClausePunctuation(before)) {
            cost -= 4;
        }
    }
    return cost + lineBreakPenalty(i, words);
}

bool isSentenceEnd(const QStringList &characters, qsizetype i, qsizetype lowerBound)
{
    if (i < 0 || i >= characters.size() || !isSentenceEndCharacter(characters[i])) {
        return false;
    }
    if (characters[i] != QLatin1String(".")) {
        return true;
    }
    qsizetype w = i;
    while (w > lowerBound && !isWhiteSpaceCharacter(characters[w - 1])) {
        --w;
    }
    QString word;
    for (qsizetype k = w; k <= i; ++k) {
        word += characters[k];
    }
    return word != QLatin1String("Dr.") && word != QLatin1String("Mr.") && word != QLatin1String("Ms.");
}

bool isInsideLatinWord(const QStringList &characters, qsizetype i)
{
    return i > 0 && i < characters.size() && isLatinWordCharacter(characters[i - 1])
        && isLatinWordCharacter(characters[i]);
}

bool isForbiddenBreak(const QStringList &characters, qsizetype i, qsizetype lengthLimit)
{
    const qsizetype n = characters.size();
    if (isInsideLatinWord(characters, i)) {
        return true;
    }
    if (i <= 0 || i >= n) {
        return false;
    }
    qsizetype l = i - 1;
    while (l >= 0 && isWhiteSpaceCharacter(characters[l])) {
        --l;
    }
    qsizetype r = i;
    while (r < n && isWhiteSpaceCharacter(characters[r])) {
        ++r;
    }
    if (l < 0 || r >= n) {
        return false;
    }
    if (!isLatinWordCharacter(characters[l]) || !isLatinWordCharacter(characters[r])) {
        return false;
    }
    auto inPhrase = [&](qsizetype k) {
        return isWhiteSpaceCharacter(characters[k]) || isLatinWordCharacter(characters[k]);
    };
    qsizetype a = l;
    while (a > 0 && inPhrase(a - 1)) {
        --a;
    }
    while (a < n && isWhiteSpaceCharacter(characters[a])) {
        ++a;
    }
    qsizetype b = r + 1;
    while (b < n && inPhrase(b)) {
        ++b;
    }
    while (b > a && isWhiteSpaceCharacter(characters[b - 1])) {
        --b;
    }
    return b - a <= std::max<qsizetype>(1, lengthLimit);
}

} // namespace voxlane::TranscriptExport
