/*
 * Edits subtitle cues as plain values and hands back new ones or a refusal. Merging and splitting
 * take the same path: read the cue's characters and boundaries through subtitle_timing::current,
 * rearrange the two lists, and build fresh cues with newUtterance. A boundary is an offset into
 * the character list with the time the left side ends and the time the right side starts, so its
 * offset must be shifted whenever characters are put in front or taken away. Both operations
 * refuse a cue whose time was moved until resetTiming has put it back.
 */
#include "SubtitleEditingService.h"

#include "SubtitleTimingMap.h"
#include "model/SaturatingArithmetic.h"

namespace voxlane::subtitle_editing {

// Leaves subtitleTiming unset; a caller that has character times attaches them afterwards.
TranscriptItem cueFromSource(const TranscriptItem &source, qint64 startMilliseconds, qint64 endMilliseconds,
                             const QString &text, const QDateTime &now)
{
    TranscriptItem item;
    item.id = QUuid::createUuid();
    item.inputID = source.inputID;
    item.recordingID = source.recordingID;
    item.recognitionRunID = source.recognitionRunID;
    item.recognitionLanguage = source.recognitionLanguage;
    item.label = source.label;
    item.colorHex = source.colorHex;
    item.recognitionStartedAt = source.recognitionStartedAt;
    item.startMilliseconds = startMilliseconds;
    item.endMilliseconds = endMilliseconds;
    item.text = text;
    item.createdAt = now;
    return item;
}

namespace {

const QString adjustedMessage =
    QStringLiteral("時間を調整した発話は分割・結合できません。開始・終了時間の変更をリセットしてください。");
const QString rangeMessage = QStringLiteral("録音の範囲内で、開始より後に終了位置を設定してください。");

// Covers line feed to carriage return, next line, the line and paragraph separators, and the
// ordinary and ideographic spaces. A tab is not in the set.
bool isLineBreakOrSpace(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x000A && u <= 0x000D) || u == 0x0085 || u == 0x2028 || u == 0x2029 || u == 0x0020 || u == 0x3000;
}

bool isSpace(QChar c)
{
    return c.unicode() == 0x0020 || c.unicode() == 0x3000;
}

// Empty text gives false, so a character without text does not count as blank here and stops the
// trimming in trimPart.
template <typename Predicate>
bool consistsOnly(const QString &text, Predicate predicate)
{
    if (text.isEmpty())
        return false;
    for (QChar c : text)
        if (!predicate(c))
            return false;
    return true;
}

// Unlike consistsOnly, this counts a character with empty text as blank; splitCue passes over such
// characters when it looks for a time.
bool isWhiteSpace(const SubtitleTimedCharacter &character)
{
    return character.text.trimmed().isEmpty();
}

// A new cue made from `source`: its identifying fields, the range and the characters given.
TranscriptItem newUtterance(const TranscriptItem &source, qint64 startMilliseconds, qint64 endMilliseconds,
                            const QList<SubtitleTimedCharacter> &characters,
                            const QList<SubtitleTimingBoundary> &boundaries, const QDateTime &now)
{
    // The text is joined from the same characters the timing is built from, which keeps the two in
    // step.
    TranscriptItem item = cueFromSource(source, startMilliseconds, endMilliseconds,
                                        subtitle_timing::joinedText(characters), now);
    item.subtitleTiming = subtitle_timing::relative(characters, boundaries, startMilliseconds, endMilliseconds);
    return item;
}

// An untimed placeholder at the later cue's start: 1 ms long, its characters all at offset 0.
bool isPlaceholderBefore(const TranscriptItem &a, const TranscriptItem &b)
{
    // Such a cue overlaps the later one by its single millisecond, for example 5000–5001 before
    // 5000–7000, so the plain order test in canMerge would refuse it.
    if (a.startMilliseconds != b.startMilliseconds || saturatingSubtract(a.endMilliseconds, a.startMilliseconds) != 1
        || a.endMilliseconds > b.endMilliseconds)
        return false;
    if (!a.subtitleTiming || isTimeAdjusted(a) || isTimeAdjusted(b))
        return false;
    const SubtitleCueTiming &timing = *a.subtitleTiming;
    if (timing.referenceDurationMilliseconds != 1 || timing.referenceStartMilliseconds != a.startMilliseconds)
        return false;
    const auto &characters = timing.offsets.characters;
    if (characters.isEmpty() || subtitle_timing::joinedText(characters) != a.displayText())
        return false;
    // A single character with a source link, a nonzero offset or a quality other than estimated
    // means the cue carries timing of its own and is no placeholder.
    for (const SubtitleTimedCharacter &c : characters) {
        if (c.startMilliseconds != 0 || c.endMilliseconds != 0 || c.sourceID || c.sourceCharacterIndex
            || c.sourceTokenIndex || c.quality != TranscriptTimingQuality::estimated)
            return false;
    }
    return true;
}

// Drops blank characters at both ends of a part and keeps the boundaries strictly inside it.
void trimPart(QList<SubtitleTimedCharacter> &characters, QList<SubtitleTimingBoundary> &boundaries)
{
    // Line breaks are dropped at the front only; at the back a line break ends the trimming.
    qsizetype front = 0;
    while (front < characters.size() && consistsOnly(characters[front].text, isLineBreakOrSpace))
        ++front;
    qsizetype back = characters.size();
    while (back > front && consistsOnly(characters[back - 1].text, isSpace))
        --back;
    characters = characters.mid(front, back - front);
    QList<SubtitleTimingBoundary> kept;
    for (SubtitleTimingBoundary boundary : std::as_const(boundaries)) {
        // Offsets now count from the first character kept. With two blanks dropped, a boundary at
        // 5 moves to 3, while one at 2 lands on 0, has nothing to its left and is dropped.
        boundary.offset -= front;
        if (boundary.offset > 0 && boundary.offset < characters.size())
            kept.append(boundary);
    }
    boundaries = kept;
}

} // namespace

bool isTimeAdjusted(const TranscriptItem &item)
{
    return item.subtitleTiming && item.subtitleTiming->isTimeAdjusted.value_or(false);
}

EditResult<Deletion> deleteUtterance(const QUuid &itemID, const QList<TranscriptItem> &items)
{
    const auto found = std::find_if(items.cbegin(), items.cend(), [&](const TranscriptItem &i) { return i.id == itemID; });
    if (found == items.cend())
        return Failure{QStringLiteral("削除する発話がありません。")};
    const qsizetype index = found - items.cbegin();
    Deletion deletion;
    deletion.items = items;
    deletion.items.removeAt(index);
    // Removing the third of three cues gives min(2, 1) = 1, the new last one. Removing the only
    // cue leaves the selection unset.
    if (!deletion.items.isEmpty())
        deletion.nextSelectionID = deletion.items.at(std::min(index, deletion.items.size() - 1)).id;
    return deletion;
}

EditResult<TranscriptItem> resetTiming(const TranscriptItem &item)
{
    // A cue that was not moved comes back unchanged, as a success.
    if (!isTimeAdjusted(item))
        return item;
    const SubtitleCueTiming &timing = *item.subtitleTiming;
    // Without a recorded original the reference range is used: a start of 5000 and a duration of
    // 2000 give 5000–7000.
    const qint64 start = timing.originalStartMilliseconds.value_or(timing.referenceStartMilliseconds);
    const qint64 end = timing.originalEndMilliseconds.value_or(timing.referenceStartMilliseconds
                                                               + timing.referenceDurationMilliseconds);
    if (start < 0 || end <= start)
        return Failure{rangeMessage};
    TranscriptItem reset = item;
    reset.startMilliseconds = start;
    reset.endMilliseconds = end;
    reset.subtitleTiming->isTimeAdjusted.reset();
    reset.subtitleTiming->originalStartMilliseconds.reset();
    reset.subtitleTiming->originalEndMilliseconds.reset();
    return reset;
}

bool canMerge(const TranscriptItem &earlier, const TranscriptItem &later)
{
    if (earlier.recordingID != later.recordingID || earlier.recognitionRunID != later.recognitionRunID
        || earlier.inputID != later.inputID || earlier.label != later.label
        || earlier.recognitionStartedAt != later.recognitionStartedAt)
        return false;
    // Cues that touch may merge, and a gap between them may have any length.
    return later.startMilliseconds >= earlier.endMilliseconds || isPlaceholderBefore(earlier, later);
}

EditResult<TranscriptItem> mergeWithPrevious(const TranscriptItem &earlier, const TranscriptItem &later,
                                         const QDateTime &now)
{
    if (isTimeAdjusted(earlier) || isTimeAdjusted(later))
        return Failure{adjustedMessage};
    if (!canMerge(earlier, later))
        return Failure{QStringLiteral("同じ録音・話者で、時間が重ならない直前の発話とだけ結合できます。")};
    const SubtitleTimingMap a = subtitle_timing::current(earlier);
    const SubtitleTimingMap b = subtitle_timing::current(later);
    QList<SubtitleTimedCharacter> characters = a.characters + b.characters;
    QList<SubtitleTimingBoundary> boundaries = a.boundaries;
    const qint64 seam = a.characters.size();
    // Records when the earlier cue ended and the later one began, so the pause between them is
    // stated apart from the character times. splitCue looks for such a boundary before it falls
    // back on characters.
    boundaries.append({seam, earlier.endMilliseconds, later.startMilliseconds});
    for (SubtitleTimingBoundary boundary : b.boundaries) {
        // The later cue's offsets counted from its own first character; behind five earlier
        // characters, 2 becomes 7.
        boundary.offset += seam;
        boundaries.append(boundary);
    }
    const SubtitleTimingMap merged = subtitle_timing::aligned(characters, boundaries,
                                                              subtitle_timing::joinedText(characters),
                                                              earlier.startMilliseconds, later.endMilliseconds);
    return newUtterance(earlier, earlier.startMilliseconds, later.endMilliseconds, merged.characters,
                        merged.boundaries, now);
}

EditResult<QList<TranscriptItem>> splitCue(const TranscriptItem &item, qint64 position, const QDateTime &now)
{
    if (isTimeAdjusted(item))
        return Failure{adjustedMessage};
    const Failure notAtBoundary{QStringLiteral("字幕の途中の文字境界にカーソルを置いてください。")};
    const SubtitleTimingMap map = subtitle_timing::current(item);
    if (map.characters.isEmpty())
        return notAtBoundary;
    // Finds the character that starts at the caret by adding up UTF-16 lengths. For lengths 1, 2,
    // 1 the sums are 0, 1, 3, 4: position 3 splits before the third character, position 2 falls
    // inside the second and is refused, and 0 and 4 are refused because one side would have no
    // characters.
    qint64 sum = 0;
    qsizetype split = -1;
    for (qsizetype n = 0; n <= map.characters.size(); ++n) {
        if (sum == position) {
            split = n;
            break;
        }
        // The loop runs one step past the last character to test the end position, so it must stop
        // here before indexing.
        if (sum > position || n == map.characters.size())
            break;
        sum += map.characters[n].text.size();
    }
    if (split <= 0 || split >= map.characters.size())
        return notAtBoundary;

    QList<SubtitleTimedCharacter> left = map.characters.mid(0, split);
    QList<SubtitleTimedCharacter> right = map.characters.mid(split);
    if (subtitle_timing::joinedText(left).trimmed().isEmpty() || subtitle_timing::joinedText(right).trimmed().isEmpty())
        return Failure{QStringLiteral("分割後の字幕が空にならない位置を選んでください。")};

    // Both halves hold visible text at this point, so the searches below find a character and
    // these zeros are replaced.
    qint64 leftEnd = 0;
    qint64 rightStart = 0;
    const auto seam = std::find_if(map.boundaries.cbegin(), map.boundaries.cend(),
                                   [&](const SubtitleTimingBoundary &b) { return b.offset == split; });
    if (seam != map.boundaries.cend()) {
        leftEnd = seam->leftEnd;
        rightStart = seam->rightStart;
    } else {
        // Blanks beside the cut are skipped: the left cue ends with its last visible character and
        // the right one starts with its first.
        for (auto it = left.crbegin(); it != left.crend(); ++it)
            if (!isWhiteSpace(*it)) {
                leftEnd = it->endMilliseconds;
                break;
            }
        for (const SubtitleTimedCharacter &c : std::as_const(right))
            if (!isWhiteSpace(c)) {
                rightStart = c.startMilliseconds;
                break;
            }
    }
    // Both new cues must last longer than zero and must not overlap. For an item at 1000–3000, a
    // left end of 1800 and a right start of 1900 give 1000–1800 and 1900–3000; a left end of 1950
    // is refused.
    if (!(item.startMilliseconds < leftEnd && rightStart < item.endMilliseconds && leftEnd <= rightStart))
        return Failure{QStringLiteral("この位置の時刻を安全に推定できません。別の文字境界を選んでください。")};

    QList<SubtitleTimingBoundary> leftBoundaries;
    QList<SubtitleTimingBoundary> rightBoundaries;
    // A boundary exactly at the cut goes to neither side, as it has become the gap between the two
    // cues. Those to the right are counted from the cut: with a split at 4, offset 6 becomes 2.
    for (SubtitleTimingBoundary boundary : map.boundaries) {
        if (boundary.offset < split) {
            leftBoundaries.append(boundary);
        } else if (boundary.offset > split) {
            boundary.offset -= split;
            rightBoundaries.append(boundary);
        }
    }
    // Trimming expects offsets relative to each part, so it comes after the shift above. It
    // removes characters only; the time ranges are already settled.
    trimPart(left, leftBoundaries);
    trimPart(right, rightBoundaries);
    return QList<TranscriptItem>{
        newUtterance(item, item.startMilliseconds, leftEnd, left, leftBoundaries, now),
        newUtterance(item, rightStart, item.endMilliseconds, right, rightBoundaries, now),
    };
}

// Neighbours are taken by position in the list, so `cues` must be in time order.
std::optional<MillisecondRange> movableCueRange(const QUuid &itemID, const QList<CueRange> &cues, qint64 lowerBound,
                                                qint64 upperBound)
{
    const auto found = std::find_if(cues.cbegin(), cues.cend(), [&](const CueRange &c) { return c.id == itemID; });
    if (found == cues.cend())
        return std::nullopt;
    if (found->startMilliseconds < lowerBound || found->endMilliseconds > upperBound
        || found->startMilliseconds >= found->endMilliseconds)
        return std::nullopt;
    const qint64 previousEnd = found == cues.cbegin() ? lowerBound : std::prev(found)->endMilliseconds;
    const qint64 nextStart = std::next(found) == cues.cend() ? upperBound : std::next(found)->startMilliseconds;
    // With bounds 0–10000, a cue at 2500–4000 between a previous end of 2000 and a next start of
    // 5000 may use 2000–5000. If the previous cue ends at 3000 instead, the lower limit is the
    // cue's own 2500, so the result contains the present range even when neighbours overlap it.
    return MillisecondRange{std::max(lowerBound, std::min(previousEnd, found->startMilliseconds)),
                            std::min(upperBound, std::max(nextStart, found->endMilliseconds))};
}

} // namespace voxlane::subtitle_editing
