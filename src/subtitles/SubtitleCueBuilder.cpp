// Utterances to cues: the timed characters of an item (recognition tokens, hand-edited pieces),
// its sentences, the filler and single-character rules and the finishing of cue text. How one
// sentence is cut into cues and lines is in SubtitleCueLayout.cpp.

#include "subtitles/SubtitleCueBuilder.h"

#include "model/SaturatingArithmetic.h"
#include "model/SortOrders.h"
#include "subtitles/EvenSpread.h"
#include "subtitles/JapaneseSubtitleBreaking.h"
#include "subtitles/ParallelFor.h"
#include "subtitles/TextCharacters.h"
#include "subtitles/TimedCharacters.h"
#include "subtitles/TranslationSubtitleCues.h"

#include <QVarLengthArray>

#include <algorithm>
#include <cstddef>

namespace voxlane::TranscriptExport {

using namespace Qt::StringLiterals;

namespace {

// How many utterances one thread cuts before it takes the next share, and the most threads one
// export uses (the caller's included).
constexpr size_t kUtterancesPerShare = 32;
constexpr unsigned kCuttingThreads = 4;

// A cutting thread keeps the room of its working values from utterance to utterance, and lets it
// go when one very long utterance grew it.
constexpr qsizetype kKeptUnits = qsizetype(1) << 12;

QString withLineFeeds(const QString &text)
{
    if (!text.contains(u'\r'))
        return text;
    return QString(text).replace(u"\r\n"_s, u"\n"_s);
}

// The text with each line feed as a blank.
QString withBlanksForLineFeeds(const QString &text)
{
    if (!text.contains(u'\n'))
        return text;
    return QString(text).replace(u'\n', u' ');
}

// Two character sequences that spell the same text (canonically equivalent).
bool sameText(QStringView a, QStringView b)
{
    return a == b
           || a.toString().normalized(QString::NormalizationForm_C) == b.toString().normalized(QString::NormalizationForm_C);
}

// Adds the characters of `text` (ending at `ends`) spread over a..b; "\n" becomes a blank.
void appendSpread(TimedCharacters &out, QStringView text, const std::vector<qsizetype> &ends, qint64 a, qint64 b,
                  qint64 itemStart, qint64 itemEnd)
{
    const qint64 n = qint64(ends.size());
    if (n == 0)
        return;
    const EvenSpread spread(a, b, itemStart, itemEnd, n);
    out.characters.appendCut(text, ends);
    spread.appendTimes(out.starts, out.ends);
}

// The characters of the recognition tokens into `glyphs`, emptied first (its room is kept).
void tokenCharacters(const TranscriptItem &item, TimedCharacters &glyphs)
{
    glyphs.clear();
    if (!item.acp || item.acp->tokens.isEmpty()) {
        return;
    }
    const QList<ACPRecognitionToken> &tokens = item.acp->tokens;
    qsizetype units = 0;
    bool someEndUnknown = false;
    for (const ACPRecognitionToken &token : tokens) {
        units += token.written.size();
        someEndUnknown = someEndUnknown || !token.endMilliseconds;
    }
    // nextKnownStart[k]: the start of the nearest token after k that has one; only a token without
    // an end asks for it.
    std::vector<std::optional<qint64>> nextKnownStart;
    if (someEndUnknown) {
        nextKnownStart.resize(size_t(tokens.size()));
        std::optional<qint64> later;
        for (qsizetype k = tokens.size() - 1; k >= 0; --k) {
            nextKnownStart[size_t(k)] = later;
            if (tokens[k].startMilliseconds) {
                later = tokens[k].startMilliseconds;
            }
        }
    }
    glyphs.characters.reserve(units, units);
    // Most tokens are plain Japanese: one character per unit, no carriage return to turn into a
    // line feed. Their joined text is gathered in this thread's room, told plain as it is copied;
    // when every token is, the characters are added in one go and their times written in place.
    thread_local QString joined;
    if (joined.capacity() > kKeptUnits && units <= kKeptUnits)
        joined = QString();
    joined.resize(units);
    bool allStandAlone = true;
    QChar *out = joined.data();
    for (const ACPRecognitionToken &token : tokens) {
        for (const QChar unit : token.written) {
            allStandAlone = allStandAlone && isStandAloneUnit(unit.unicode());
            *out++ = unit;
        }
    }
    qint64 *starts = nullptr;
    qint64 *ends = nullptr;
    if (allStandAlone) {
        glyphs.characters.appendUnits(QStringView(joined));
        glyphs.starts.resize(size_t(units));
        glyphs.ends.resize(size_t(units));
        starts = glyphs.starts.data();
        ends = glyphs.ends.data();
    } else {
        glyphs.starts.reserve(size_t(units));
        glyphs.ends.reserve(size_t(units));
    }
    std::vector<qsizetype> characterEndsOfToken;
    QString converted;
    qint64 cursor = item.startMilliseconds;
    for (qsizetype k = 0; k < tokens.size(); ++k) {
        const ACPRecognitionToken &token = tokens[k];
        if (token.written.isEmpty()) {
            continue;
        }
        const qint64 start = token.startMilliseconds.value_or(cursor);
        const qint64 end = token.endMilliseconds ? *token.endMilliseconds : nextKnownStart[size_t(k)].value_or(start);
        cursor = std::max(start, end);
        if (allStandAlone) {
            const qint64 n = token.written.size();
            EvenSpread(start, end, item.startMilliseconds, item.endMilliseconds, n).writeTimes(starts, ends);
            starts += n;
            ends += n;
            continue;
        }
        if (isMadeOfStandAloneUnits(token.written)) {
            const EvenSpread spread(start, end, item.startMilliseconds, item.endMilliseconds, token.written.size());
            glyphs.characters.appendUnits(token.written);
            spread.appendTimes(glyphs.starts, glyphs.ends);
            continue;
        }
        converted = withLineFeeds(token.written);
        characterEnds(converted, characterEndsOfToken);
        appendSpread(glyphs, converted, characterEndsOfToken, start, end, item.startMilliseconds, item.endMilliseconds);
    }
}

TimedCharacters tokenCharacters(const TranscriptItem &item)
{
    TimedCharacters glyphs;
    tokenCharacters(item, glyphs);
    return glyphs;
}

// The timed characters of an item, made in one of the two values given (each emptied as it is
// used, its room kept); returns the one that holds them.
TimedCharacters &timedCharacters(const TranscriptItem &item, TimedCharacters &first, TimedCharacters &second)
{
    // The text shown, without a copy unless a translated item's lines are normalised.
    const QString translatedDisplay = item.translationSource ? item.displayText() : QString();
    const QString &display = item.translationSource ? translatedDisplay : item.edit ? item.edit->text : item.text;
    TimedCharacters &tokens = first;
    tokenCharacters(item, tokens);
    const qsizetype tokenCount = tokens.size();
    std::vector<qsizetype> ends;

    TimedCharacters *glyphs = &tokens;
    if (item.edit && !item.edit->spans.isEmpty() && sameText(item.edit->text, display)) {
        glyphs = &second;
        glyphs->clear();
        for (const TranscriptEditSpan &span : item.edit->spans) {
            const QString spanText = withLineFeeds(span.text);
            if (spanText.isEmpty()) {
                continue;
            }
            const std::optional<qint64> s = span.sourceCharacterStartIndex;
            const std::optional<qint64> e = span.sourceCharacterEndIndex;
            if (span.kind == TranscriptEditSpanKind::original && s && e && *s >= 0 && *s < *e && *e <= tokenCount
                && sameText(tokens.characters.text(*s, *e), withBlanksForLineFeeds(spanText))) {
                glyphs->append(tokens, *s, *e);
            } else {
                characterEnds(spanText, ends);
                appendSpread(*glyphs, spanText, ends, span.startMilliseconds, span.endMilliseconds,
                             item.startMilliseconds, item.endMilliseconds);
            }
        }
    }
    // Without stored pieces the text is the recognised one when it still spells the tokens.
    // The glyphs never hold a line feed, so a text equal to them unit for unit has none to stand
    // as a blank: the usual case, told without the comparisons below.
    if (glyphs->characters.text(0, glyphs->size()) == QStringView(display)) {
        return *glyphs;
    }
    // The characters the glyphs must spell: a line break stands as a blank.
    const QString lineFed = withLineFeeds(display);
    if (sameText(glyphs->characters.text(0, glyphs->size()), withBlanksForLineFeeds(lineFed))) {
        return *glyphs;
    }
    // The text spread evenly, in the value the glyphs above are not in.
    TimedCharacters &spread = glyphs == &first ? second : first;
    spread.clear();
    characterEnds(lineFed, ends);
    appendSpread(spread, lineFed, ends, item.startMilliseconds, item.endMilliseconds, item.startMilliseconds,
                 item.endMilliseconds);
    return spread;
}

TimedCharacters timedCharacters(const TranscriptItem &item)
{
    TimedCharacters first;
    TimedCharacters second;
    return std::move(timedCharacters(item, first, second));
}

std::vector<TimedGlyph> glyphsOf(const TimedCharacters &characters)
{
    std::vector<TimedGlyph> glyphs;
    glyphs.reserve(size_t(characters.size()));
    for (qsizetype k = 0; k < characters.size(); ++k)
        glyphs.push_back({characters.characters.at(k).toString(), characters.starts[size_t(k)], characters.ends[size_t(k)]});
    return glyphs;
}

// The one-cue text of an item kept whole: trimmed, its inner line breaks kept.
SubtitleCue wholeItemCue(const TranscriptItem &item, const QString &text)
{
    const qint64 start = std::max<qint64>(0, item.startMilliseconds);
    return {start, std::max(saturatingAdd(start, 1), item.endMilliseconds), text};
}

// A long export reads each utterance's record and recognition tokens once, tens of megabytes in
// all, and cutting an utterance waited on them. So the memory is asked for them a few utterances
// ahead: the fields of a record read first, then (once that record is near) its tokens and its
// text, then (once the tokens are near) the tokens' own texts, each in a block of its own.
constexpr size_t kRecordsAhead = 4;
constexpr size_t kTokensAhead = 2;
constexpr size_t kTokenTextsAhead = 1;

void prefetchRecord(const TranscriptItem &item)
{
    __builtin_prefetch(&item.text);
    // Where the token list lies inside the metadata, without reading whether there is any.
    __builtin_prefetch(reinterpret_cast<const char *>(&item.acp) + offsetof(ACPRecognitionMetadata, tokens));
    __builtin_prefetch(&item.translationSource);
    __builtin_prefetch(&item.edit);
}

void prefetchTokens(const TranscriptItem &item)
{
    __builtin_prefetch(item.text.constData());
    if (!item.acp)
        return;
    const char *tokens = reinterpret_cast<const char *>(item.acp->tokens.constData());
    const qsizetype bytes = item.acp->tokens.size() * qsizetype(sizeof(ACPRecognitionToken));
    // Every other line: the processor brings in the line beside each one it is asked for.
    for (qsizetype b = 0; b < bytes; b += 128)
        __builtin_prefetch(tokens + b);
}

void prefetchTokenTexts(const TranscriptItem &item)
{
    if (!item.acp)
        return;
    for (const ACPRecognitionToken &token : item.acp->tokens)
        __builtin_prefetch(token.written.constData());
}

// The text without white-space units at both ends, as QStringView::trimmed() cuts it: kana and the
// common ideographs (most of a cue's ends) are told no blank without asking Qt.
bool isBlankUnit(QChar unit)
{
    const char16_t u = unit.unicode();
    return !(u >= 0x3041 && u <= 0x9FA5) && unit.isSpace();
}

QStringView trimmedUnits(QStringView text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isBlankUnit(text[from]))
        ++from;
    while (to > from && isBlankUnit(text[to - 1]))
        --to;
    return text.mid(from, to - from);
}

// Whether the text is exactly one character.
bool isOneCharacter(const QString &text)
{
    if (text.size() <= 1)
        return text.size() == 1;
    if (isMadeOfStandAloneUnits(text))
        return false; // every unit a character of its own, and more than one
    thread_local std::vector<qsizetype> ends;
    characterEnds(text, ends);
    return ends.size() == 1;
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
    const bool dropsBackchannels = settings.removesBackchannels && !settings.preservesCueBoundaries
                                   && settings.language == SubtitleExportLanguage::japanese;
    // Every utterance is cut on its own, so a long export shares them out among a few threads
    // (the tokenizer serves several at once); the cues are then joined in the utterances' order,
    // the same as cut one after another.
    std::vector<std::vector<SubtitleCue>> itemCues(ordered.size());
    parallelFor(ordered.size(), kUtterancesPerShare, kCuttingThreads, "export-cues", [&](size_t k) {
        if (k + kRecordsAhead < ordered.size())
            prefetchRecord(*ordered[k + kRecordsAhead]);
        if (k + kTokensAhead < ordered.size())
            prefetchTokens(*ordered[k + kTokensAhead]);
        if (k + kTokenTextsAhead < ordered.size())
            prefetchTokenTexts(*ordered[k + kTokenTextsAhead]);
        std::vector<SubtitleCue> &cut = itemCues[k];
        cut = subtitleCues(*ordered[k], settings);
        if (dropsBackchannels)
            std::erase_if(cut, [](const SubtitleCue &cue) { return isBackchannelCue(cue.text); });
    });
    size_t total = 0;
    for (const std::vector<SubtitleCue> &cut : itemCues)
        total += cut.size();
    std::vector<SubtitleCue> cues;
    cues.reserve(total);
    for (std::vector<SubtitleCue> &cut : itemCues)
        std::move(cut.begin(), cut.end(), std::back_inserter(cues));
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
        const QString text = QString(withLineFeeds(item.displayText())).replace(u'\n', u' ').trimmed();
        if (text.isEmpty()) {
            return {};
        }
        return {wholeItemCue(item, text)};
    }
    thread_local TimedCharacters first;
    thread_local TimedCharacters second;
    for (TimedCharacters *kept : {&first, &second}) {
        if (kept->characters.unitCapacity() > kKeptUnits)
            *kept = TimedCharacters();
    }
    const TimedCharacters &glyphs = timedCharacters(item, first, second);
    const CharacterSpan trimmed = CharacterSpan(glyphs.characters).trimmed();
    std::vector<SubtitleCue> cues;
    for (const SentenceRange &range : sentenceRanges(trimmed)) {
        std::vector<SubtitleCue> sentence = layoutSentenceCues(glyphs, trimmed.mid(range.start, range.end),
                                                               item.startMilliseconds, item.endMilliseconds, settings);
        if (cues.empty())
            cues = std::move(sentence); // the first sentence's cues are taken over, not moved one by one
        else
            std::move(sentence.begin(), sentence.end(), std::back_inserter(cues));
    }
    return cues;
}

std::vector<TimedGlyph> tokenGlyphs(const TranscriptItem &item)
{
    return glyphsOf(tokenCharacters(item));
}

std::vector<TimedGlyph> timedGlyphs(const TranscriptItem &item)
{
    return glyphsOf(timedCharacters(item));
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
    if (isMadeOfStandAloneUnits(text)) {
        // Already composed, one unit per character: the key is read off the text as it stands,
        // and a text with more than three letters is no filler.
        char16_t key[3];
        qsizetype length = 0;
        for (QChar unit : text) {
            // Kana and the common ideographs are letters, neither blank nor punctuation.
            const char16_t u = unit.unicode();
            const bool letter = (u >= 0x3041 && u <= 0x3096) || (u >= 0x30A1 && u <= 0x30FA) || (u >= 0x4E00 && u <= 0x9FA5);
            if (!letter && (unit.isSpace() || unit.isPunct()))
                continue;
            if (length == 3)
                return false;
            key[length++] = unit.unicode();
        }
        const QStringView found(key, length);
        const QStringList &fillers = backchannelFillers();
        // (The lengths first: most fillers are told apart by them, without a call to compare.)
        return std::any_of(fillers.begin(), fillers.end(),
                           [&](const QString &filler) { return filler.size() == found.size() && filler == found; });
    }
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
    const EvenSpread spread(a, b, itemStart, itemEnd, n);
    glyphs.reserve(size_t(n));
    for (qint64 k = 0; k < n; ++k) {
        const QString &character = characters[k];
        glyphs.push_back({character == u"\n"_s ? u" "_s : character, spread.at(k), spread.at(k + 1)});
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

QString finishedCueText(const QString &text, bool replacesJapanesePunctuation)
{
    return finishedCueText(QStringView(text), replacesJapanesePunctuation);
}

QString finishedCueText(QStringView text, bool replacesJapanesePunctuation)
{
    QString converted; // the text with its CR LF as LF, when it has any
    if (text.contains(u'\r'))
        converted = text.toString().replace(u"\r\n"_s, u"\n"_s);
    const QStringView all = converted.isNull() ? text : QStringView(converted);
    // The finished text is never longer than the text: written through a pointer into a string of
    // that size, cut to what was written at the end.
    QString finished(all.size(), Qt::Uninitialized);
    QChar *const begin = finished.data();
    QChar *out = begin;
    // A line with its punctuation replaced; on the stack for lines of usual length.
    QVarLengthArray<QChar, 256> replaced;
    qsizetype lineStart = 0;
    while (lineStart <= all.size()) {
        qsizetype lineEnd = all.indexOf(u'\n', lineStart);
        if (lineEnd < 0)
            lineEnd = all.size();
        QStringView line = all.mid(lineStart, lineEnd - lineStart);
        if (replacesJapanesePunctuation
            && std::any_of(line.begin(), line.end(), [](QChar unit) { return unit == u'、' || unit == u'。'; })) {
            replaced.resize(line.size());
            QChar *replacedEnd = replaced.data();
            for (QChar unit : line) {
                if (unit == u'、')
                    *replacedEnd++ = u' ';
                else if (unit != u'。')
                    *replacedEnd++ = unit;
            }
            line = QStringView(replaced.constData(), replacedEnd - replaced.constData());
        }
        // The line cleaned as cleanedCueLine does it.
        line = trimmedUnits(line);
        while (line.startsWith(u'、') || line.startsWith(u'。'))
            line = line.mid(1);
        line = trimmedUnits(line);
        if (!line.isEmpty()) {
            if (out != begin)
                *out++ = u'\n';
            out = std::copy(line.begin(), line.end(), out);
        }
        lineStart = lineEnd + 1;
    }
    finished.resize(out - begin);
    return finished;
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
    for (const SubtitleCue &cue : cues)
        appendMergingSingleCharacters(merged, cue);
    return merged;
}

void appendMergingSingleCharacters(std::vector<SubtitleCue> &merged, SubtitleCue cue)
{
    if (!merged.empty() && isOneCharacter(cue.text) && !isWhiteSpaceCharacter(cue.text)) {
        SubtitleCue &last = merged.back();
        last.endMilliseconds = std::max(last.endMilliseconds, cue.endMilliseconds);
        last.text += cue.text;
    } else {
        merged.push_back(std::move(cue));
    }
}

} // namespace voxlane::TranscriptExport
