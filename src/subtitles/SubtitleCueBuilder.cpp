#include "subtitles/SubtitleCueBuilder.h"

#include "model/SaturatingArithmetic.h"
#include "model/SortOrders.h"
#include "subtitles/JapaneseSubtitleBreaking.h"
#include "subtitles/TextCharacters.h"
#include "subtitles/TranslationSubtitleCues.h"

#include <algorithm>

namespace voxlane::TranscriptExport {

using namespace Qt::StringLiterals;

namespace {

QStringList charactersOf(const std::vector<TimedGlyph> &glyphs)
{
    QStringList characters;
    characters.reserve(qsizetype(glyphs.size()));
    for (const TimedGlyph &glyph : glyphs) {
        characters.append(glyph.character);
    }
    return characters;
}

qint64 ceilDiv(qint64 a, qint64 b)
{
    return (a + b - 1) / b; // a >= 0, b > 0
}

// The candidate of lowest break cost; of equal costs the earliest.
qsizetype cheapestBreak(const QStringList &ch, const std::vector<qsizetype> &candidates, qsizetype target,
                        const JapaneseWordBoundaries &words)
{
    qsizetype best = candidates.front();
    int bestCost = breakCost(ch, best, target, words);
    for (size_t k = 1; k < candidates.size(); ++k) {
        const int cost = breakCost(ch, candidates[k], target, words);
        if (cost < bestCost) {
            best = candidates[k];
            bestCost = cost;
        }
    }
    return best;
}

QString withLineFeeds(const QString &text)
{
    return QString(text).replace(u"\r\n"_s, u"\n"_s);
}

// Two character sequences that spell the same text (canonically equivalent).
bool sameText(const QString &a, const QString &b)
{
    return a == b || a.normalized(QString::NormalizationForm_C) == b.normalized(QString::NormalizationForm_C);
}

QString joinedCharacters(const std::vector<TimedGlyph> &glyphs, qsizetype from, qsizetype to)
{
    QString text;
    for (qsizetype k = from; k < to; ++k) {
        text += glyphs[size_t(k)].character;
    }
    return text;
}

// The one-cue text of an item kept whole: trimmed, its inner line breaks kept.
SubtitleCue wholeItemCue(const TranscriptItem &item, const QString &text)
{
    const qint64 start = std::max<qint64>(0, item.startMilliseconds);
    return {start, std::max(saturatingAdd(start, 1), item.endMilliseconds), text};
}

} // namespace

std::vector<SubtitleCue> subtitleCues(const QList<TranscriptItem> &items, const SubtitleExportSettings &settings)
{
    std::vector<const TranscriptItem *> ordered;
    ordered.reserve(size_t(items.size()));
    for (const TranscriptItem &item : items) {
        ordered.push_back(&item);
    }
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const TranscriptItem *a, const TranscriptItem *b) { return transcriptOffsetOrder(*a, *b); });
    std::vector<SubtitleCue> cues;
    for (const TranscriptItem *item : ordered) {
        const std::vector<SubtitleCue> itemCues = subtitleCues(*item, settings);
        cues.insert(cues.end(), itemCues.begin(), itemCues.end());
    }
    if (settings.removesBackchannels && !settings.preservesCueBoundaries
        && settings.language == SubtitleExportLanguage::japanese) {
        std::erase_if(cues, [](const SubtitleCue &cue) { return isBackchannelCue(cue.text); });
    }
    return cues;
}

std::vector<SubtitleCue> subtitleCues(const TranscriptItem &item, const SubtitleExportSettings &settings)
{
    if (settings.preservesCueBoundaries) {
        const QString text = item.displayText().trimmed();
        if (text.isEmpty()) {
            return {};
        }
        return {wholeItemCue(item, text)};
    }
    if (settings.splitsTranslationBlocks) {
        return translationCues(item, settings);
    }
    if (settings.language == SubtitleExportLanguage::other) {
        const QString text = withLineFeeds(item.displayText()).replace(u'\n', u' ').trimmed();
        if (text.isEmpty()) {
            return {};
        }
        return {wholeItemCue(item, text)};
    }
    const std::vector<TimedGlyph> glyphs = trimmedGlyphs(timedGlyphs(item));
    std::vector<SubtitleCue> cues;
    for (const SentenceRange &range : sentenceRanges(charactersOf(glyphs))) {
        const std::vector<SubtitleCue> sentence =
            layoutCues(std::vector<TimedGlyph>(glyphs.begin() + range.start, glyphs.begin() + range.end),
                       item.startMilliseconds, item.endMilliseconds, settings);
        cues.insert(cues.end(), sentence.begin(), sentence.end());
    }
    return cues;
}

std::vector<TimedGlyph> tokenGlyphs(const TranscriptItem &item)
{
    std::vector<TimedGlyph> glyphs;
    if (!item.acp || item.acp->tokens.isEmpty()) {
        return glyphs;
    }
    const QList<ACPRecognitionToken> &tokens = item.acp->tokens;
    // nextKnownStart[k]: the start of the nearest token after k that has one.
    std::vector<std::optional<qint64>> nextKnownStart(size_t(tokens.size()));
    std::optional<qint64> later;
    for (qsizetype k = tokens.size() - 1; k >= 0; --k) {
        nextKnownStart[size_t(k)] = later;
        if (tokens[k].startMilliseconds) {
            later = tokens[k].startMilliseconds;
        }
    }
    qint64 cursor = item.startMilliseconds;
    for (qsizetype k = 0; k < tokens.size(); ++k) {
        const ACPRecognitionToken &token = tokens[k];
        const QStringList characters = userCharacters(withLineFeeds(token.written));
        if (characters.isEmpty()) {
            continue;
        }
        const qint64 start = token.startMilliseconds.value_or(cursor);
        const qint64 end = token.endMilliseconds.value_or(nextKnownStart[size_t(k)].value_or(start));
        const std::vector<TimedGlyph> spread =
            spreadGlyphs(characters, start, end, item.startMilliseconds, item.endMilliseconds);
        glyphs.insert(glyphs.end(), spread.begin(), spread.end());
        cursor = std::max(start, end);
    }
    return glyphs;
}

std::vector<TimedGlyph> timedGlyphs(const TranscriptItem &item)
{
    const QString display = item.displayText();
    // The characters the glyphs must spell: a line break stands as a blank glyph.
    const QString displaySpelling = withLineFeeds(display).replace(u'\n', u' ');
    const std::vector<TimedGlyph> tokens = tokenGlyphs(item);
    const qsizetype tokenCount = qsizetype(tokens.size());

    std::vector<TimedGlyph> glyphs;
    if (item.edit && !item.edit->spans.isEmpty() && sameText(item.edit->text, display)) {
        for (const TranscriptEditSpan &span : item.edit->spans) {
            const QString spanText = withLineFeeds(span.text);
            const QStringList characters = userCharacters(spanText);
            if (characters.isEmpty()) {
                continue;
            }
            const std::optional<qint64> s = span.sourceCharacterStartIndex;
            const std::optional<qint64> e = span.sourceCharacterEndIndex;
            if (span.kind == TranscriptEditSpanKind::original && s && e && *s >= 0 && *s < *e && *e <= tokenCount
                && sameText(joinedCharacters(tokens, *s, *e), QString(spanText).replace(u'\n', u' '))) {
                glyphs.insert(glyphs.end(), tokens.begin() + *s, tokens.begin() + *e);
            } else {
                const std::vector<TimedGlyph> spread = spreadGlyphs(characters, span.startMilliseconds,
                                                                    span.endMilliseconds, item.startMilliseconds,
                                                                    item.endMilliseconds);
                glyphs.insert(glyphs.end(), spread.begin(), spread.end());
            }
        }
    } else {
        // Without stored pieces the text is the recognised one when it still spells the tokens.
        glyphs = tokens;
    }
    if (sameText(joinedCharacters(glyphs, 0, qsizetype(glyphs.size())), displaySpelling)) {
        return glyphs;
    }
    return spreadGlyphs(userCharacters(withLineFeeds(display)), item.startMilliseconds, item.endMilliseconds,
                        item.startMilliseconds, item.endMilliseconds);
}

const QStringList &backchannelFillers()
{
    static const QStringList fillers{u"はい"_s, u"うん"_s, u"ええ"_s, u"えーと"_s, u"ええと"_s,
                                     u"えっと"_s, u"あの"_s, u"あのー"_s, u"えー"_s, u"あー"_s};
    return fillers;
}

bool isCueEndCloser(QStringView character)
{
    return character.size() == 1 && QStringView(u"。！？.!?」』】〕）)]").contains(character.front());
}

bool isBackchannelCue(const QString &text)
{
    QString key;
    for (char32_t cp : text.normalized(QString::NormalizationForm_C).toUcs4()) {
        if (!QChar::isSpace(cp) && !QChar::isPunct(cp)) {
            key += QString::fromUcs4(&cp, 1);
        }
    }
    return backchannelFillers().contains(key);
}

std::vector<TimedGlyph> spreadGlyphs(const QStringList &characters, qint64 a, qint64 b, qint64 itemStart,
                                     qint64 itemEnd)
{
    std::vector<TimedGlyph> glyphs;
    const qint64 n = characters.size();
    if (n == 0) {
        return glyphs;
    }
    const qint64 s = std::min(itemEnd, std::max(a, itemStart));
    const qint64 e = std::min(itemEnd, std::max(b, s));
    // In 128 bits: the span of two 64-bit times, times a count, does not fit in 64. Each time lies
    // between s and e, so it fits again.
    const __int128 d = __int128(e) - __int128(s);
    const auto at = [&](qint64 k) { return qint64(__int128(s) + d * k / n); };
    glyphs.reserve(size_t(n));
    for (qint64 k = 0; k < n; ++k) {
        const QString &character = characters[k];
        glyphs.push_back({character == u"\n"_s ? u" "_s : character, at(k), at(k + 1)});
    }
    return glyphs;
}

std::vector<TimedGlyph> trimmedGlyphs(const std::vector<TimedGlyph> &glyphs)
{
    auto first = std::find_if(glyphs.begin(), glyphs.end(),
                              [](const TimedGlyph &g) { return !isWhiteSpaceCharacter(g.character); });
    if (first == glyphs.end()) {
        return {};
    }
    auto last = std::find_if(glyphs.rbegin(), glyphs.rend(),
                             [](const TimedGlyph &g) { return !isWhiteSpaceCharacter(g.character); });
    return std::vector<TimedGlyph>(first, last.base());
}

QStringList trimmedCharacters(const QStringList &characters)
{
    qsizetype first = 0;
    qsizetype end = characters.size();
    while (first < end && isWhiteSpaceCharacter(characters[first])) {
        ++first;
    }
    while (end > first && isWhiteSpaceCharacter(characters[end - 1])) {
        --end;
    }
    return characters.mid(first, end - first);
}

std::vector<SubtitleCue> layoutCues(const std::vector<TimedGlyph> &glyphs, qint64 itemStart, qint64 itemEnd,
                                    const SubtitleExportSettings &settings)
{
    const QStringList ch = charactersOf(glyphs);
    const qsizetype n = ch.size();
    const qsizetype capacity = std::max<qsizetype>(1, qsizetype(settings.charactersPerLine) * settings.maximumLineCount);
    std::vector<SubtitleCue> cues;
    std::optional<JapaneseWordBoundaries> words; // of the whole sentence, found once
    qsizetype start = 0;
    bool more = n > 0;
    while (more) {
        qsizetype end = cueEnd(ch, start, std::min(start + capacity, n), capacity, &words);
        // The next cue should not begin with a character that may not start a line.
        if (end < n && start + 1 < end) {
            while (end > start + 1 && isNoLineStartCharacter(ch[end])) {
                --end;
            }
        }
        end = latinSafeCueEnd(ch, start, end, capacity);
        // Whatever still may not begin a line hangs at the end of this cue.
        more = false;
        if (end < n) {
            while (end < n && isNoLineStartCharacter(ch[end])) {
                ++end;
            }
            more = end < n;
        }
        if (end <= start) {
            break;
        }
        const std::vector<TimedGlyph> piece =
            trimmedGlyphs(std::vector<TimedGlyph>(glyphs.begin() + start, glyphs.begin() + end));
        if (!piece.empty()) {
            const qint64 cueStart = std::max(itemStart, piece.front().startMilliseconds);
            const qint64 afterStart = saturatingAdd(cueStart, 1);
            const qint64 cueEndTime =
                std::max(afterStart, std::min(piece.back().endMilliseconds, std::max(itemEnd, afterStart)));
            const QString text = finishedCueText(
                cueLines(charactersOf(piece), settings.charactersPerLine, settings.maximumLineCount),
                settings.replacesJapanesePunctuation);
            if (!text.isEmpty() && text != u"、"_s && text != u"。"_s) {
                cues.push_back({cueStart, cueEndTime, text});
            }
        }
        start = end;
    }
    return mergingSingleCharacterCues(cues);
}

qsizetype cueEnd(const QStringList &ch, qsizetype s, qsizetype e, qsizetype lengthLimit,
                 std::optional<JapaneseWordBoundaries> *wordCache)
{
    const qsizetype n = ch.size();
    for (qsizetype i = s; i < e; ++i) {
        if (isSentenceEnd(ch, i, s)) {
            qsizetype end = i + 1;
            while (end < n && isCueEndCloser(ch[end])) {
                ++end;
            }
            return end;
        }
    }
    if (e >= n) {
        return e;
    }
    const qsizetype len = e - s;
    const qsizetype h = s + (3 * len >= 5 ? 3 * len / 5 : 1);
    for (qsizetype l = e; l >= h + 1; --l) {
        if ((isWhiteSpaceCharacter(ch[l - 1]) || isClausePunctuation(ch[l - 1])) && !isForbiddenBreak(ch, l, lengthLimit)) {
            return l;
        }
    }
    std::optional<JapaneseWordBoundaries> ownWords;
    std::optional<JapaneseWordBoundaries> &cached = wordCache ? *wordCache : ownWords;
    if (!cached)
        cached = japaneseWordRanges(ch);
    const JapaneseWordBoundaries &words = *cached;
    const qsizetype w = len >= 8 ? len / 4 : 2;
    const qsizetype high = std::min(e + w, n);
    const qsizetype low = std::min(h + 1, high);
    std::vector<qsizetype> candidates;
    for (qsizetype i = low; i <= high; ++i) {
        if (!isForbiddenBreak(ch, i, lengthLimit)) {
            candidates.push_back(i);
        }
    }
    if (candidates.empty()) {
        return e;
    }
    return cheapestBreak(ch, candidates, e, words);
}

qsizetype latinSafeCueEnd(const QStringList &ch, qsizetype s, qsizetype e, qsizetype lengthLimit)
{
    const qsizetype n = ch.size();
    if (!isForbiddenBreak(ch, e, lengthLimit)) {
        return e;
    }
    for (qsizetype i = e - 1; i >= s + 1; --i) {
        if (!isForbiddenBreak(ch, i, lengthLimit)) {
            return i;
        }
    }
    for (qsizetype i = e + 1; i <= n; ++i) {
        if (!isForbiddenBreak(ch, i, lengthLimit)) {
            return i;
        }
    }
    return e;
}

QString cueLines(const QStringList &characters, int charactersPerLine, int maximumLineCount)
{
    const QStringList chars = trimmedCharacters(characters);
    if (chars.isEmpty()) {
        return {};
    }
    const qsizetype count = chars.size();
    const qsizetype perLine = std::max(1, charactersPerLine);
    const qsizetype lines = std::min<qsizetype>(ceilDiv(count, perLine), std::max(1, maximumLineCount));
    if (lines < 2) {
        return chars.join(QString());
    }
    QStringList kept;
    qsizetype start = 0;
    for (qsizetype line = 0; line < lines - 1; ++line) {
        const qsizetype k = lines - line;
        const qsizetype r = k - 1;
        const qsizetype f = ceilDiv(std::max<qsizetype>(0, count - start), k);
        const qsizetype low = std::max(start + 1, count - perLine * r);
        const qsizetype high = std::min(start + perLine, count - r);
        const qsizetype target = std::min(high, std::max(low, start + f));
        // Kept within the characters still to place, so that no text is written twice.
        const qsizetype b = std::clamp(lineBreak(chars, start, low, high, target, r, int(perLine)), start, count);
        const QString text = trimmedCharacters(chars.mid(start, b - start)).join(QString());
        if (!text.isEmpty()) {
            kept.append(text);
        }
        start = b;
        while (start < count && isWhiteSpaceCharacter(chars[start])) {
            ++start;
        }
    }
    const QString last = trimmedCharacters(chars.mid(start, count - start)).join(QString());
    if (!last.isEmpty()) {
        kept.append(last);
    }
    return kept.join(u'\n');
}

qsizetype lineBreak(const QStringList &ch, qsizetype s, qsizetype low, qsizetype high, qsizetype t, qsizetype r,
                    int charactersPerLine)
{
    const qsizetype n = ch.size();
    if (n == 0) {
        return 0;
    }
    auto allowed = [&](qsizetype i) { return !isForbiddenBreak(ch, i, charactersPerLine); };
    if (high < low) {
        const qsizetype x = std::min(n, std::max(t, s + 1));
        if (allowed(x)) {
            return x;
        }
        for (qsizetype i = x - 1; i >= s + 1; --i) {
            if (allowed(i)) {
                return i;
            }
        }
        if (std::max(t, s + 1) >= n) {
            return x;
        }
        for (qsizetype i = x + 1; i <= n; ++i) {
            if (allowed(i)) {
                return i;
            }
        }
        return x;
    }
    const qsizetype lowP = low <= 1 ? 1 : std::min(low, n);
    const qsizetype highP = low <= 1 ? std::max<qsizetype>(high, 1) : std::max(high, lowP);
    const qsizetype highC = std::min(highP, n);
    const qsizetype w = t - s >= 6 ? (t - s) / 3 : 2;
    std::vector<qsizetype> candidates;
    for (qsizetype i = std::max(lowP - w, s + 1); i <= std::min(n - r, highC + w); ++i) {
        if (allowed(i)) {
            candidates.push_back(i);
        }
    }
    if (candidates.size() == 1) {
        return candidates.front();
    }
    if (!candidates.empty()) {
        // The words matter only when there is a choice; finding them is the costly part.
        return cheapestBreak(ch, candidates, t, japaneseWordRanges(ch));
    }
    for (qsizetype i = lowP - 1; i >= s + 1; --i) {
        if (allowed(i)) {
            return i;
        }
    }
    if (highP >= n) {
        return t;
    }
    for (qsizetype i = highC + 1; i <= n; ++i) {
        if (allowed(i)) {
            return i;
        }
    }
    return t;
}

QString finishedCueText(const QString &text, bool replacesJapanesePunctuation)
{
    QString out = text;
    out.replace(u"\r\n"_s, u"\n"_s);
    if (replacesJapanesePunctuation) {
        out.replace(u'、', u' ');
        out.remove(u'。');
    }
    QStringList lines;
    for (const QString &line : out.split(u'\n')) {
        const QString cleaned = cleanedCueLine(line);
        if (!cleaned.isEmpty()) {
            lines.append(cleaned);
        }
    }
    return lines.join(u'\n');
}

QString cleanedCueLine(const QString &line)
{
    QString out = line.trimmed();
    while (out.startsWith(u'、') || out.startsWith(u'。')) {
        out.remove(0, 1);
    }
    return out.trimmed();
}

std::vector<SubtitleCue> mergingSingleCharacterCues(const std::vector<SubtitleCue> &cues)
{
    std::vector<SubtitleCue> merged;
    merged.reserve(cues.size());
    for (const SubtitleCue &cue : cues) {
        const QStringList characters = userCharacters(cue.text);
        if (characters.size() == 1 && !isWhiteSpaceCharacter(characters.front()) && !merged.empty()) {
            SubtitleCue &last = merged.back();
            last.endMilliseconds = std::max(last.endMilliseconds, cue.endMilliseconds);
            last.text += cue.text;
        } else {
            merged.push_back(cue);
        }
    }
    return merged;
}

} // namespace voxlane::TranscriptExport
