// Subtitle-edit sessions made from a source: the fields of the copy, cues as utterances with their
// share of the character timing, and which filler utterances are dropped.

#include "subtitles/SubtitleEditSession.h"
#include "subtitles/SubtitleTimingMap.h"

#include "RecordBuilders.h"

#include <gtest/gtest.h>

using namespace voxlane;

namespace {

// A fixed instant, used both to build the utterances and as the time of the copy, so that
// createdAt can be compared exactly.
const QDateTime now = QDateTime(QDate(2025, 3, 14), QTime(10, 0), Qt::UTC);

QUuid id(int n)
{
    return test::uuid(quint32(n));
}

// Adds to the shared builder's utterance a run ID, a colour and a confirmation time. The
// confirmation is there so that the copy can be seen to drop it.
TranscriptItem utterance(int n, const QString &text, qint64 start, qint64 end)
{
    TranscriptItem item = test::utterance(quint32(n), text, start, end, now);
    item.recognitionRunID = id(902);
    item.colorHex = QStringLiteral("10B981");
    item.confirmedAt = now;
    return item;
}

// Two utterances, one of speech and one that is only a filler. They end at 3000 ms while the
// session lasts 9000 ms, so a duration taken from the last cue instead of the session would show.
VoxlaneSession source()
{
    VoxlaneSession session;
    session.id = id(1);
    session.ownerAccountID = QStringLiteral("A");
    session.title = QStringLiteral("会議");
    session.durationMilliseconds = 9000;
    session.sessionType = VoxlaneSessionType::media;
    session.transcripts = {utterance(10, QStringLiteral("今日は晴れです。"), 0, 2000),
                           utterance(11, QStringLiteral("えーと、"), 2000, 3000)};
    return session;
}

SubtitleExportSettings japanese(bool removesBackchannels)
{
    SubtitleExportSettings settings;
    settings.language = SubtitleExportLanguage::japanese;
    settings.removesBackchannels = removesBackchannels;
    return settings;
}

TEST(SubtitleEditSession, CopyIsAChildOfItsSourceWithCuesAsUtterances)
{
    const VoxlaneSession from = source();
    const VoxlaneSession copy = TranscriptExport::makeSubtitleSession(from, japanese(false), now);
    EXPECT_NE(copy.id, from.id);
    EXPECT_EQ(copy.title, QStringLiteral("会議（字幕用）"));
    EXPECT_EQ(copy.sessionRole, VoxlaneSessionRole::subtitle);
    ASSERT_TRUE(copy.subtitleMetadata.has_value());
    EXPECT_EQ(copy.subtitleMetadata->sourceSessionID, from.id);
    EXPECT_EQ(copy.subtitleMetadata->artifactOwnerSessionID, from.id);
    EXPECT_EQ(copy.subtitleSources, from.transcripts);
    EXPECT_EQ(copy.state, VoxlaneSessionState::completed);
    EXPECT_EQ(copy.ownerAccountID, from.ownerAccountID);
    EXPECT_EQ(copy.durationMilliseconds, 9000);
    EXPECT_EQ(copy.createdAt, now);

    ASSERT_EQ(copy.transcripts.size(), 2);
    const TranscriptItem &first = copy.transcripts[0];
    EXPECT_NE(first.id, id(10));
    EXPECT_EQ(first.recordingID, id(901));
    EXPECT_EQ(first.label, QStringLiteral("マイク"));
    // The source text ends in "。" and the cue does not: utterances pass through the cue layout and
    // are not copied as they stand.
    EXPECT_EQ(first.text, QStringLiteral("今日は晴れです"));
    EXPECT_FALSE(first.confirmedAt.has_value());
    ASSERT_TRUE(first.subtitleTiming.has_value());
    // The timing must describe the cue's finished text, not the source's. Characters that still
    // held the removed "。" would no longer join to the same string.
    EXPECT_EQ(subtitle_timing::joinedText(first.subtitleTiming->offsets.characters), first.text);

    // A copy of the copy keeps the first source as the owner of the audio.
    VoxlaneSession asSource = copy;
    EXPECT_EQ(TranscriptExport::makeSubtitleSession(asSource, japanese(false), now).subtitleMetadata->artifactOwnerSessionID,
              from.id);
}

// Dropping takes removesBackchannels with cue boundaries not preserved. Of the two source
// utterances only "えーと、" goes, leaving one; with preservesCueBoundaries set both stay, though the
// filler flag is still on.
TEST(SubtitleEditSession, FillersAreDroppedOnlyWhenAskedInTheJapaneseLayout)
{
    EXPECT_EQ(TranscriptExport::makeSubtitleSession(source(), japanese(true), now).transcripts.size(), 1);
    SubtitleExportSettings preserved = japanese(true);
    preserved.preservesCueBoundaries = true;
    EXPECT_EQ(TranscriptExport::makeSubtitleSession(source(), preserved, now).transcripts.size(), 2);
    const VoxlaneSession dropped = TranscriptExport::makeSubtitleSession(source(), japanese(true), now);
    EXPECT_EQ(dropped.subtitleSources->size(), 2) << "the sources stay whole";

    // A source without utterances still gives a session, with an empty transcript list.
    VoxlaneSession empty = source();
    empty.transcripts.clear();
    EXPECT_TRUE(TranscriptExport::makeSubtitleSession(empty, japanese(false), now).transcripts.isEmpty());
}

} // namespace
