// The item rules behind the view model's edit operations: text edits and confirmation, cue
// drags with their checks, and where cues lie on the session timeline.

#include "viewmodel/TranscriptEditOperations.h"

#include "subtitles/SubtitleTimingMap.h"

#include "RecordBuilders.h"

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::transcript_editing;
using subtitle_editing::Failure;
using subtitle_editing::MillisecondRange;

namespace {

// Every time the tests pass in or expect derives from this one fixed UTC instant, so confirmation
// and edit dates can be compared exactly.
const QDateTime now = QDateTime(QDate(2025, 3, 14), QTime(10, 0), Qt::UTC);

// Equal numbers must give equal UUIDs: an item built with number 1 is found again through id(1).
// Items and runs share the small numbers; recordings take 100 + run to stay distinct from both.
QUuid id(int n)
{
    return test::uuid(quint32(n));
}

// Without a run, recognitionRunID stays as the builder leaves it; only the live-session test
// passes one.
TranscriptItem item(int n, const QString &text, qint64 start, qint64 end, std::optional<int> run = std::nullopt)
{
    TranscriptItem i = test::utterance(quint32(n), text, start, end, now);
    if (run)
        i.recognitionRunID = id(*run);
    return i;
}

// The checks compare these messages in full, so rewording either one in the edit operations must
// be repeated here.
const QString outOfRecording = QStringLiteral("録音の範囲内で、開始より後に終了位置を設定してください。");
const QString crossesNeighbour = QStringLiteral("前の発話の終了、または次の発話の開始を越えて時間を延ばすことはできません。");

// An accepted drag yields an empty string, which lets one table column hold both the refusals and
// the accepted case.
QString failureOf(const subtitle_editing::EditResult<std::optional<TranscriptItem>> &result)
{
    return !result.ok() ? result.error().message : QString();
}

TEST(TranscriptEditOperations, TextEditsKeepTheRecognisedTextAndSkipUnchangedOrUnknownItems)
{
    // Handing an item its own displayText() must count as no change, even with a Windows line
    // break and a translation source present.
    TranscriptItem translated = item(3, QStringLiteral("one\r\ntwo"), 2000, 3000);
    translated.translationSource = TranscriptTranslationSource{};
    const QList<TranscriptItem> items{item(1, "認識", 0, 1000), item(2, "そのまま", 1000, 2000), translated};
    // Four edits go in and one change comes out: id(1) gets a new text, id(2) and id(3) repeat
    // what is already shown, and id(77) matches no item and is skipped without an error.
    const TextEditBatch batch = applyTextEdits(
        items,
        {{id(1), QStringLiteral("訂正")}, {id(2), QStringLiteral("そのまま")}, {id(3), translated.displayText()},
         {id(77), QStringLiteral("無い")}},
        false, now);
    // The before and after lists cover changed items only, while batch.items is the full list in
    // its old order.
    ASSERT_EQ(batch.after.size(), 1);
    EXPECT_EQ(batch.before[0], items[0]);
    EXPECT_EQ(batch.items[0].text, QStringLiteral("認識"));
    ASSERT_TRUE(batch.items[0].edit.has_value());
    EXPECT_EQ(batch.items[0].edit->text, QStringLiteral("訂正"));
    EXPECT_EQ(batch.items[0].edit->updatedAt, now);
    EXPECT_TRUE(batch.items[0].edit->revisions.isEmpty());
    EXPECT_EQ(batch.items[0].displayText(), QStringLiteral("訂正"));
    EXPECT_EQ(batch.items.mid(1), items.mid(1));

    // Back to the recognised text: the edit goes, and that is still a change.
    const TextEditBatch back = applyTextEdits(batch.items, {{id(1), QStringLiteral("認識")}}, false, now);
    ASSERT_EQ(back.after.size(), 1);
    EXPECT_FALSE(back.items[0].edit.has_value());
    EXPECT_EQ(back.items[0], items[0]);
}

TEST(TranscriptEditOperations, SubtitleTextEditKeepsTheAdjustmentAndAPositiveReferenceDuration)
{
    TranscriptItem moved = item(1, QStringLiteral("あいう"), 1200, 2400);
    // The cue now lies at 1200–2400, but its character offsets still refer to 1000–2000. The text
    // edit must rebase the reference to the current start, 1200, and leave the remembered original
    // range at 1000–2000.
    moved.subtitleTiming = subtitle_timing::relative(subtitle_timing::current(moved).characters, {}, 1000, 2000);
    moved.subtitleTiming->isTimeAdjusted = true;
    moved.subtitleTiming->originalStartMilliseconds = 1000;
    moved.subtitleTiming->originalEndMilliseconds = 2000;
    const TranscriptItem edited = withEditedText(moved, QStringLiteral("あいうえ"), true, now);
    ASSERT_TRUE(edited.subtitleTiming.has_value());
    EXPECT_EQ(edited.subtitleTiming->isTimeAdjusted, true);
    EXPECT_EQ(edited.subtitleTiming->originalStartMilliseconds, 1000);
    EXPECT_EQ(edited.subtitleTiming->originalEndMilliseconds, 2000);
    EXPECT_EQ(edited.subtitleTiming->referenceStartMilliseconds, 1200);
    EXPECT_EQ(subtitle_timing::joinedText(edited.subtitleTiming->offsets.characters), QStringLiteral("あいうえ"));

    // A cue of zero length (500–500) gets a reference duration of 1 instead of 0. Never having
    // been dragged, it also keeps isTimeAdjusted unset, which is distinct from false.
    const TranscriptItem zero = withEditedText(item(2, "a", 500, 500), QStringLiteral("b"), true, now);
    EXPECT_EQ(zero.subtitleTiming->referenceDurationMilliseconds, 1);
    EXPECT_FALSE(zero.subtitleTiming->isTimeAdjusted.has_value());
    // Outside subtitle sessions the timing is left alone.
    EXPECT_FALSE(withEditedText(item(2, "a", 0, 500), QStringLiteral("b"), false, now).subtitleTiming.has_value());
}

TEST(TranscriptEditOperations, ConfirmationSetsTheDateOnceAndEditsADifferentText)
{
    const TranscriptItem plain = item(1, "認識", 0, 1000);
    // An empty optional means there is nothing to store: confirming the same text a second time
    // returns one, while the first confirmation returns the changed item.
    const auto confirmed = confirmedItem(plain, QStringLiteral("認識"), false, now);
    ASSERT_TRUE(confirmed.has_value());
    EXPECT_EQ(confirmed->confirmedAt, now);
    EXPECT_FALSE(confirmed->edit.has_value());
    EXPECT_FALSE(confirmedItem(*confirmed, QStringLiteral("認識"), false, now).has_value());

    const auto corrected = confirmedItem(*confirmed, QStringLiteral("訂正"), false, now.addSecs(5));
    ASSERT_TRUE(corrected.has_value());
    EXPECT_EQ(corrected->confirmedAt, now) << "an existing confirmation stays";
    EXPECT_EQ(corrected->displayText(), QStringLiteral("訂正"));
}

TEST(TranscriptEditOperations, DragsRememberTheRangeBeforeTheFirstMove)
{
    // The bounds are the recording's extent; the range is the narrower room left between the
    // neighbouring cues.
    const MillisecondRange bounds{0, 10000};
    const MillisecondRange range{500, 4000};
    const TranscriptItem cue = item(1, QStringLiteral("あい"), 1000, 2000);

    auto first = draggedItem(cue, 800, 2500, bounds, range).value();
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->startMilliseconds, 800);
    EXPECT_EQ(first->endMilliseconds, 2500);
    EXPECT_EQ(first->subtitleTiming->isTimeAdjusted, true);
    EXPECT_EQ(first->subtitleTiming->originalStartMilliseconds, 1000);
    EXPECT_EQ(first->subtitleTiming->originalEndMilliseconds, 2000);
    EXPECT_EQ(first->subtitleTiming->referenceStartMilliseconds, 1000) << "characters stretch with the cue";

    // This drag starts from the already moved 800–2500, yet the original range must stay
    // 1000–2000: it is recorded on the first move and not overwritten later.
    auto second = draggedItem(*first, 900, 3000, bounds, range).value();
    EXPECT_EQ(second->subtitleTiming->originalStartMilliseconds, 1000);
    EXPECT_EQ(second->subtitleTiming->originalEndMilliseconds, 2000);

    // Dropping a cue where it was is a success without a change, so value() is valid and the
    // optional inside it is empty.
    EXPECT_FALSE(draggedItem(cue, 1000, 2000, bounds, range).value().has_value());
}

TEST(TranscriptEditOperations, DragChecks)
{
    const TranscriptItem cue = item(1, QStringLiteral("あい"), 1000, 2000);
    const MillisecondRange bounds{0, 10000};
    const MillisecondRange range{500, 4000};
    // The order of the checks shows in the messages: 10001 and -1 break both limits but report the
    // recording, so the bounds are tested before the neighbours. Empty (2000–2000) and reversed
    // ranges get that message too. The neighbour limits are inclusive: 500–4000 passes, while 400
    // and 4001 fail.
    struct Case {
        qint64 start, end;
        QString message;
    } cases[] = {
        {1000, 10001, outOfRecording}, {2000, 2000, outOfRecording}, {2500, 2000, outOfRecording},
        {-1, 2000, outOfRecording},    {400, 2000, crossesNeighbour}, {1000, 4001, crossesNeighbour},
        {500, 4000, QString()},
    };
    for (const Case &c : cases)
        EXPECT_EQ(failureOf(draggedItem(cue, c.start, c.end, bounds, range)), c.message) << c.start << "-" << c.end;
}

TEST(TranscriptEditOperations, LiveCuesAreBoundedByTheirRunAndStoredRelativeToIt)
{
    VoxlaneSession session;
    session.sessionType = VoxlaneSessionType::live;
    session.sessionRole = VoxlaneSessionRole::subtitle;
    // The runs start a minute apart but their recordings last 5000 and 3000 ms. On the timeline
    // the recordings join without the gap, so run 2 covers 5000–8000.
    for (int run : {1, 2}) {
        RecognitionRun record;
        record.id = id(run);
        record.startedAt = now.addSecs(run * 60);
        session.recognitionRuns.append(record);
        AudioRecording recording;
        recording.id = id(100 + run);
        recording.recognitionRunID = id(run);
        recording.durationMilliseconds = run == 1 ? 5000 : 3000;
        session.recordings.append(recording);
    }
    // Item times count from the start of their own run, so the second cue's 500 lies at 5500 on
    // the timeline.
    TranscriptItem first = item(1, "a", 1000, 2000, 1);
    first.recordingID = id(101);
    TranscriptItem second = item(2, "b", 500, 1500, 2);
    second.recordingID = id(102);
    TranscriptItem third = item(3, "c", 2000, 2500, 2);
    third.recordingID = id(102);
    const QList<TranscriptItem> items{first, second, third};

    EXPECT_EQ(recordingBounds(session, second), (MillisecondRange{5000, 8000}));
    const QList<TranscriptItem> placed = timelineTranscripts(session, items);
    EXPECT_EQ(placed[1].startMilliseconds, 5500);
    EXPECT_EQ(placed[0].startMilliseconds, 1000);
    // The previous cue ends at 2000, in the other run, so the lower limit is the recording's
    // start, 5000. The upper limit is the third cue's start, 5000 + 2000 = 7000.
    EXPECT_EQ(timingEditRange(session, items, id(2)), (MillisecondRange{5000, 7000}));

    // Drag positions are timeline times, and the start of the bounds is subtracted before storing:
    // 5200 - 5000 = 200 and 6800 - 5000 = 1800. With bounds starting at 0, as in the drag tests
    // above, the times are stored unchanged.
    const auto moved = (
        draggedItem(second, 5200, 6800, *recordingBounds(session, second), *timingEditRange(session, items, id(2)))).value();
    EXPECT_EQ(moved->startMilliseconds, 200);
    EXPECT_EQ(moved->endMilliseconds, 1800);

    // Both IDs are replaced so that neither the run nor the recording can place the cue; the
    // result is then no bounds at all, not a default range.
    TranscriptItem lost = second;
    lost.recognitionRunID = id(9);
    lost.recordingID = id(9);
    EXPECT_FALSE(recordingBounds(session, lost).has_value());

    // A media session takes its bounds from its own duration, even for an item whose run and
    // recording it does not contain.
    VoxlaneSession media;
    media.sessionType = VoxlaneSessionType::media;
    media.durationMilliseconds = 60000;
    EXPECT_EQ(recordingBounds(media, first), (MillisecondRange{0, 60000}));
}

} // namespace
