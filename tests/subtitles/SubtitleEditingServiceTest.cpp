// Cue operations of subtitle sessions: delete, reset, merge, split and the drag range, with the
// refusals the editor shows.

#include "subtitles/SubtitleEditingService.h"
#include "subtitles/SubtitleTimingMap.h"

#include "RecordBuilders.h"

#include <gtest/gtest.h>

#include <limits>

using namespace voxlane;
using namespace voxlane::subtitle_editing;

namespace {

// One fixed time serves as the utterances' time and as the edit time, so no result depends on the
// clock.
const QDateTime kEditedAt = QDateTime(QDate(2025, 3, 14), QTime(10, 0), Qt::UTC);

QUuid cueID(int n)
{
    return test::uuid(quint32(n));
}

// Cues made here differ only in ID, text and times, so two of them can be merged unless a test
// changes something else.
TranscriptItem cue(int n, const QString &text, qint64 start, qint64 end)
{
    return test::utterance(quint32(n), text, start, end, kEditedAt);
}

// Marks a cue as moved by hand. The timing is first rebuilt against the item's present range,
// which becomes the reference range; the flag comes after because the assignment replaces the
// whole timing. Tests that then change the start or end leave that reference as it was.
TranscriptItem adjusted(TranscriptItem item)
{
    item.subtitleTiming = subtitle_timing::relative(subtitle_timing::current(item).characters, {},
                                                    item.startMilliseconds, item.endMilliseconds);
    item.subtitleTiming->isTimeAdjusted = true;
    return item;
}

// Gives an empty string on success, so an operation that should have been refused fails the
// comparison with the expected message instead of reading an error that is not there.
template <typename T>
QString failureOf(const EditResult<T> &result)
{
    return !result.ok() ? result.error().message : QString();
}

// Refusals are told apart by their message alone, so these texts must match the service's exactly.
const QString adjustedMessage =
    QStringLiteral("時間を調整した発話は分割・結合できません。開始・終了時間の変更をリセットしてください。");
const QString notAtBoundary = QStringLiteral("字幕の途中の文字境界にカーソルを置いてください。");

TEST(SubtitleEditingService, DeleteSelectsTheCueAtThePositionOrTheNewLast)
{
    const QList<TranscriptItem> three{cue(1, "a", 0, 10), cue(2, "b", 10, 20), cue(3, "c", 20, 30)};
    // The selection keeps its index: with "b" gone from index 1, "c" stands there. Deleting "c"
    // leaves nothing at index 2, so the new last cue "b" is chosen, and deleting a sole cue
    // selects nothing.
    auto middle = deleteUtterance(cueID(2), three).value();
    EXPECT_EQ(middle.items.size(), 2);
    EXPECT_EQ(middle.nextSelectionID, cueID(3));
    EXPECT_EQ(deleteUtterance(cueID(3), three).value().nextSelectionID, cueID(2));
    EXPECT_EQ(deleteUtterance(cueID(1), {three[0]}).value().nextSelectionID, std::nullopt);
    EXPECT_EQ(failureOf(deleteUtterance(cueID(7), three)), QStringLiteral("削除する発話がありません。"));
}

TEST(SubtitleEditingService, ResetReturnsToTheRangeBeforeTheFirstMove)
{
    const TranscriptItem plain = cue(1, "ab", 1000, 2000);
    // A cue that was never moved comes back unchanged and is not an error.
    EXPECT_EQ(resetTiming(plain).value(), plain);

    // The timing is built while the cue still spans 1000 to 2000, and only then is the cue moved
    // to 1200 to 2600. Reset has to bring back the stored originals and clear both them and the
    // flag.
    TranscriptItem moved = adjusted(plain);
    moved.subtitleTiming->originalStartMilliseconds = 1000;
    moved.subtitleTiming->originalEndMilliseconds = 2000;
    moved.startMilliseconds = 1200;
    moved.endMilliseconds = 2600;
    const auto reset = resetTiming(moved).value();
    EXPECT_EQ(reset.startMilliseconds, 1000);
    EXPECT_EQ(reset.endMilliseconds, 2000);
    EXPECT_EQ(reset.subtitleTiming->isTimeAdjusted, std::nullopt);
    EXPECT_EQ(reset.subtitleTiming->originalStartMilliseconds, std::nullopt);
    // Offsets count from the start of the cue, so they hold for the restored range without being
    // recomputed.
    EXPECT_EQ(reset.subtitleTiming->offsets, moved.subtitleTiming->offsets);

    // Without stored originals: the reference range.
    TranscriptItem noOriginals = adjusted(plain);
    noOriginals.startMilliseconds = 1500;
    const auto fallback = resetTiming(noOriginals).value();
    EXPECT_EQ(fallback.startMilliseconds, 1000);
    EXPECT_EQ(fallback.endMilliseconds, 2000);

    // Stored originals are checked before use: a negative start is refused, not restored.
    TranscriptItem broken = moved;
    broken.subtitleTiming->originalStartMilliseconds = -5;
    EXPECT_EQ(failureOf(resetTiming(broken)), QStringLiteral("録音の範囲内で、開始より後に終了位置を設定してください。"));
}

TEST(SubtitleEditingService, MergeKeepsTheSeamAndSplitAtItRestoresBothCues)
{
    const auto merged = mergeWithPrevious(cue(1, "a", 1000, 2000), cue(2, "b", 2500, 3000), kEditedAt).value();
    EXPECT_NE(merged.id, cueID(1));
    EXPECT_EQ(merged.text, QStringLiteral("ab"));
    EXPECT_EQ(merged.startMilliseconds, 1000);
    EXPECT_EQ(merged.endMilliseconds, 3000);
    ASSERT_EQ(merged.subtitleTiming->offsets.boundaries.size(), 1);
    // Both times are relative to the merged start of 1000: the left cue ends at 1000 + 1000 = 2000
    // and the right begins at 1000 + 1500 = 2500. Keeping two times, not one, preserves the 500 ms
    // gap.
    EXPECT_EQ(merged.subtitleTiming->offsets.boundaries[0], (SubtitleTimingBoundary{1, 1000, 1500}));

    // Splitting at the recorded boundary uses its two times, so the parts get 1000 to 2000 and
    // 2500 to 3000 back exactly.
    const auto parts = splitCue(merged, 1, kEditedAt).value();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].text, QStringLiteral("a"));
    EXPECT_EQ(std::pair(parts[0].startMilliseconds, parts[0].endMilliseconds), std::pair(qint64(1000), qint64(2000)));
    EXPECT_EQ(parts[1].text, QStringLiteral("b"));
    EXPECT_EQ(std::pair(parts[1].startMilliseconds, parts[1].endMilliseconds), std::pair(qint64(2500), qint64(3000)));
    EXPECT_FALSE(parts[0].confirmedAt.has_value());
}

TEST(SubtitleEditingService, MergeRefusals)
{
    TranscriptItem otherSpeaker = cue(2, "b", 2500, 3000);
    otherSpeaker.label = QStringLiteral("別");
    // The recording and speaker match here; a different recognition run is enough to refuse, with
    // the same message.
    TranscriptItem otherRun = cue(2, "b", 2500, 3000);
    otherRun.recognitionRunID = cueID(50);
    const QString mismatch = QStringLiteral("同じ録音・話者で、時間が重ならない直前の発話とだけ結合できます。");
    EXPECT_EQ(failureOf(mergeWithPrevious(cue(1, "a", 1000, 2000), otherSpeaker, kEditedAt)), mismatch);
    EXPECT_EQ(failureOf(mergeWithPrevious(cue(1, "a", 1000, 2000), otherRun, kEditedAt)), mismatch);
    // The first cue ends at 2600, after the second begins at 2500. The rule is that the previous
    // end may equal the next start but not pass it.
    EXPECT_EQ(failureOf(mergeWithPrevious(cue(1, "a", 1000, 2600), cue(2, "b", 2500, 3000), kEditedAt)), mismatch);
    EXPECT_EQ(failureOf(mergeWithPrevious(adjusted(cue(1, "a", 1000, 2000)), cue(2, "b", 2500, 3000), kEditedAt)),
              adjustedMessage);
    EXPECT_TRUE(canMerge(cue(1, "a", 1000, 2000), cue(2, "b", 2000, 3000))) << "touching cues merge";
    // A stored document can hold times at the ends of the range: the check refuses, without overflow.
    constexpr qint64 least = std::numeric_limits<qint64>::min();
    constexpr qint64 most = std::numeric_limits<qint64>::max();
    // Subtracting these times would overflow a signed 64-bit integer, so the check must compare
    // them directly. The first cue ends after the second starts, hence the refusal.
    EXPECT_FALSE(canMerge(cue(1, "a", least, most), cue(2, "b", least, most)));
}

TEST(SubtitleEditingService, SplitRefusals)
{
    // Positions count UTF-16 units: "か" is at 0, its sound mark at 1, "き" at 2, the emoji at 3 and
    // 4, "く" at 5. So 1 and 4 fall inside a character, while 2 is a proper boundary and is refused
    // below only because the cue is adjusted.
    const TranscriptItem item = cue(1, QStringLiteral("か\u3099き😀く"), 0, 4000);
    EXPECT_EQ(failureOf(splitCue(item, 0, kEditedAt)), notAtBoundary);
    EXPECT_EQ(failureOf(splitCue(item, item.text.size(), kEditedAt)), notAtBoundary);
    EXPECT_EQ(failureOf(splitCue(item, 1, kEditedAt)), notAtBoundary) << "inside a combining sequence";
    EXPECT_EQ(failureOf(splitCue(item, 4, kEditedAt)), notAtBoundary) << "inside a surrogate pair";
    EXPECT_EQ(failureOf(splitCue(adjusted(item), 2, kEditedAt)), adjustedMessage);
    // Position 1 is a proper boundary, but the right part would hold only an ideographic space and
    // be empty once trimmed, so the message is a different one.
    EXPECT_EQ(failureOf(splitCue(cue(1, QStringLiteral("あ\u3000"), 0, 1000), 1, kEditedAt)),
              QStringLiteral("分割後の字幕が空にならない位置を選んでください。"));
}

TEST(SubtitleEditingService, SplitAfterAnIdeographicSpaceDropsItFromTheLeftPart)
{
    // Three characters share 3000 ms evenly, 1000 each. The space keeps 1000 to 2000, which
    // belongs to neither part after the split.
    const auto parts = splitCue(cue(1, QStringLiteral("あ\u3000い"), 0, 3000), 2, kEditedAt).value();
    ASSERT_EQ(parts.size(), 2);
    EXPECT_EQ(parts[0].text, QStringLiteral("あ"));
    EXPECT_EQ(parts[0].endMilliseconds, 1000) << "the letter's end, not the space's";
    EXPECT_EQ(parts[1].text, QStringLiteral("い"));
    EXPECT_EQ(parts[1].startMilliseconds, 2000);
}

// The range runs from the previous cue's end to the next cue's start, with the given bounds
// standing in where there is no neighbour. For cue 2 that is 1000 to 3000.
TEST(SubtitleEditingService, MovableRangeStopsAtNeighboursAndBounds)
{
    const QList<CueRange> cues{{cueID(1), 0, 1000}, {cueID(2), 1500, 2500}, {cueID(3), 3000, 4000}};
    EXPECT_EQ(movableCueRange(cueID(2), cues, 0, 10000), (MillisecondRange{1000, 3000}));
    EXPECT_EQ(movableCueRange(cueID(1), cues, 0, 10000), (MillisecondRange{0, 1500}));
    EXPECT_EQ(movableCueRange(cueID(3), cues, 0, 10000), (MillisecondRange{2500, 10000}));
    // An overlap keeps the cue's own extent.
    const QList<CueRange> overlapping{{cueID(1), 0, 2000}, {cueID(2), 1500, 2500}};
    // The previous cue ends at 2000, past this cue's start of 1500. Taking 2000 as the limit would
    // shut out the cue's present position, so its own start is used.
    EXPECT_EQ(movableCueRange(cueID(2), overlapping, 0, 10000), (MillisecondRange{1500, 10000}));
    // The cue starts at 1500, before the lower bound of 2000, so there is no range to offer; an
    // unknown ID gives the same answer.
    EXPECT_EQ(movableCueRange(cueID(2), cues, 2000, 10000), std::nullopt);
    EXPECT_EQ(movableCueRange(cueID(9), cues, 0, 10000), std::nullopt);
}

} // namespace
