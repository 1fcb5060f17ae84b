/*
 * Checks how subtitle text gets a time range per character and how those ranges survive later
 * changes. Times are first made from a transcript item, from its recognition tokens or by even
 * division, then stored as offsets from a cue's start, scaled back when the cue's range changes,
 * and carried over when its text is edited or split into cues. The helpers build characters,
 * tokens and items that share one source ID, and render results as short strings so that a whole
 * list is compared at once. The last test repeats the main calculations at the limits of 64-bit
 * time.
 */
#include "subtitles/SubtitleTimingMap.h"

#include <gtest/gtest.h>

#include <limits>

using namespace voxlane;
using namespace voxlane::subtitle_timing;

namespace {

using Quality = TranscriptTimingQuality;

// Shared by the helpers below, so characters made with an index look as if they came from the
// items made here. The rendered lines show the index but not this ID, so a wrong ID would not show
// up in them.
const QUuid sourceItemID = QUuid::fromString(QStringLiteral("{5A5A5A5A-0000-4000-8000-000000000001}"));

// Leaving out the index gives a character without any source, even though its quality still
// defaults to sourceToken. Quality and source are independent in these tests, so a line may read
// "sourceToken" with no "#" part.
SubtitleTimedCharacter timed(const QString &text, qint64 start, qint64 end, Quality quality = Quality::sourceToken,
                             std::optional<qint64> index = std::nullopt)
{
    SubtitleTimedCharacter character;
    character.text = text;
    character.startMilliseconds = start;
    character.endMilliseconds = end;
    character.quality = quality;
    // ID and index are set together: the rendering prints the index only when the ID is present,
    // so an index alone would go unnoticed in an expectation.
    if (index) {
        character.sourceID = sourceItemID;
        character.sourceCharacterIndex = index;
    }
    return character;
}

// "text start-end quality [index]" per character, for compact expectations.
QStringList described(const QList<SubtitleTimedCharacter> &characters)
{
    QStringList lines;
    for (const SubtitleTimedCharacter &c : characters) {
        // The text goes in first and later arg calls fill the lowest marker left in the string, so
        // test texts must not contain markers such as %1 themselves.
        QString line = QStringLiteral("%1 %2-%3 %4").arg(c.text).arg(c.startMilliseconds).arg(c.endMilliseconds).arg(rawValue(c.quality));
        // An ID without an index prints as "#-1", which matches no real index, so a half-filled
        // source makes the comparison fail instead of vanishing from the line.
        if (c.sourceID)
            line += QStringLiteral(" #%1").arg(c.sourceCharacterIndex.value_or(-1));
        if (c.sourceTokenIndex)
            line += QStringLiteral(" t%1").arg(*c.sourceTokenIndex);
        lines.append(line);
    }
    return lines;
}

// Times are optional because a token may come without a start, an end or both. The tests use this
// to check how such gaps are filled from neighbouring tokens.
ACPRecognitionToken token(const QString &written, std::optional<qint64> start, std::optional<qint64> end)
{
    ACPRecognitionToken token;
    token.written = written;
    token.startMilliseconds = start;
    token.endMilliseconds = end;
    return token;
}

// Items made here all carry the same ID, cues and source items alike, so the tests tell them apart
// by position in a list and not by ID.
TranscriptItem item(const QString &text, qint64 start, qint64 end)
{
    TranscriptItem item;
    item.id = sourceItemID;
    item.text = text;
    item.startMilliseconds = start;
    item.endMilliseconds = end;
    return item;
}

// a 0-100, b 100-200, c 200-300, each with a source.
QList<SubtitleTimedCharacter> abc()
{
    // The source index equals the position in this list, so after an alignment the "#" number
    // tells which old character a result came from. The ranges touch without a pause, which leaves
    // no time for a character inserted between two of them.
    return {timed(QStringLiteral("a"), 0, 100, Quality::sourceToken, 0),
            timed(QStringLiteral("b"), 100, 200, Quality::sourceToken, 1),
            timed(QStringLiteral("c"), 200, 300, Quality::sourceToken, 2)};
}

} // namespace

// With no recognition data the item's span is divided evenly: 300 ms over three characters gives
// 100 ms each. The quality is estimated, yet each character still records its index in the source
// text.
TEST(SubtitleTimingMap, SourceWithoutTokensSpreadsTheText)
{
    const SubtitleTimingMap map = source(item(QStringLiteral("abc"), 1000, 1300));
    EXPECT_EQ(described(map.characters), (QStringList{QStringLiteral("a 1000-1100 estimated #0"),
                                                      QStringLiteral("b 1100-1200 estimated #1"),
                                                      QStringLiteral("c 1200-1300 estimated #2")}));
    EXPECT_TRUE(map.boundaries.isEmpty());
    // An empty text gives no characters even though the item itself lasts 100 ms.
    EXPECT_TRUE(source(item(QString(), 0, 100)).characters.isEmpty());
}

TEST(SubtitleTimingMap, SourceFromTokensWithinTheItem)
{
    // The written forms of the tokens below, joined in order, give exactly this text, which is
    // what lets each character be traced to its token.
    TranscriptItem recognised = item(QStringLiteral("今日は晴れ"), 1000, 3000);
    ACPRecognitionMetadata acp;
    acp.tokens = {token(QStringLiteral("今日"), 1000, 1400),
                  token(QStringLiteral("は"), 1400, std::nullopt),     // ends where the next start is
                  token(QString(), std::nullopt, std::nullopt),         // no characters
                  token(QStringLiteral("晴"), std::nullopt, std::nullopt), // starts at the previous end
                  token(QStringLiteral("れ"), 2000, 3500)};           // clipped to the item's end
    recognised.acp = acp;
    // 今日 is one token of 400 ms, so the split at 1200 is a guess and both halves are estimated. は
    // takes its end from the next known start, 2000, found past two tokens without times; 晴 then
    // begins and ends there. Only れ is a single character with both times given, and it stays
    // sourceToken although its end is cut from 3500 to 3000. The empty token still counts, so 晴 is
    // t3 and not t2.
    EXPECT_EQ(described(source(recognised).characters),
              (QStringList{QStringLiteral("今 1000-1200 estimated #0 t0"), QStringLiteral("日 1200-1400 estimated #1 t0"),
                           QStringLiteral("は 1400-2000 estimated #2 t1"), QStringLiteral("晴 2000-2000 estimated #3 t3"),
                           QStringLiteral("れ 2000-3000 sourceToken #4 t4")}));

    // The map belongs to the displayed text: an edited character keeps no source.
    TranscriptEdit edit;
    // Only 晴 is replaced, by 曇, so the characters around it can still be matched to the recognised
    // ones.
    edit.text = QStringLiteral("今日は曇れ");
    recognised.edit = edit;
    const SubtitleTimingMap edited = source(recognised);
    // The characters joined together must reproduce the displayed text exactly, or times would be
    // assigned to the wrong places.
    EXPECT_EQ(joinedText(edited.characters), edit.text);
    // 曇 takes over the range that 晴 had, here an empty one at 2000, but neither its source index
    // nor its token.
    EXPECT_EQ(described(edited.characters).at(3), QStringLiteral("曇 2000-2000 estimated"));
    EXPECT_EQ(described(edited.characters).at(4), QStringLiteral("れ 2000-3000 sourceToken #4 t4"));
}

// Stored offsets are multiplied by the item's present duration, divided by the reference duration
// and added to the item's start. For 2000-4000 the offset 500 becomes 2000 + 500 * 2000 / 1000 =
// 3000.
TEST(SubtitleTimingMap, CurrentScalesTheStoredTimingToTheItem)
{
    TranscriptItem subtitle = item(QStringLiteral("あいう"), 1000, 2000);
    SubtitleCueTiming timing;
    timing.referenceStartMilliseconds = 1000;
    timing.referenceDurationMilliseconds = 1000;
    // The last offset, 1200, deliberately runs past the reference duration of 1000. The result is
    // cut at the item's end, so う ends at 2000 in the first row and at 4000, not 4400, in the
    // second.
    timing.offsets.characters = {timed(QStringLiteral("あ"), 0, 500, Quality::sourceToken, 0),
                                 timed(QStringLiteral("い"), 500, 600, Quality::sourceToken, 1),
                                 timed(QStringLiteral("う"), 600, 1200, Quality::sourceToken, 2)};
    timing.offsets.boundaries = {{1, 500, 520}};
    subtitle.subtitleTiming = timing;

    // The first row repeats the reference range and keeps sourceToken; the rows with another
    // duration turn to estimated but keep their source indices. In the 333 ms row 600 * 333 / 1000
    // = 199.8 gives 199, and the boundary end 520 gives 173. An item of no length puts everything
    // on its start.
    const struct {
        qint64 start;
        qint64 end;
        QStringList characters;
        SubtitleTimingBoundary boundary;
    } cases[] = {
        {1000, 2000,
         {QStringLiteral("あ 1000-1500 sourceToken #0"), QStringLiteral("い 1500-1600 sourceToken #1"),
          QStringLiteral("う 1600-2000 sourceToken #2")},
         {1, 1500, 1520}},
        {2000, 4000,
         {QStringLiteral("あ 2000-3000 estimated #0"), QStringLiteral("い 3000-3200 estimated #1"),
          QStringLiteral("う 3200-4000 estimated #2")},
         {1, 3000, 3040}},
        {1000, 1333, // times are rounded down
         {QStringLiteral("あ 1000-1166 estimated #0"), QStringLiteral("い 1166-1199 estimated #1"),
          QStringLiteral("う 1199-1333 estimated #2")},
         {1, 1166, 1173}},
        {1500, 1500,
         {QStringLiteral("あ 1500-1500 estimated #0"), QStringLiteral("い 1500-1500 estimated #1"),
          QStringLiteral("う 1500-1500 estimated #2")},
         {1, 1500, 1500}},
    };
    // Only the item's own times change between rows. The stored timing stays as it is, so the rows
    // do not build on each other's rounding.
    for (const auto &c : cases) {
        subtitle.startMilliseconds = c.start;
        subtitle.endMilliseconds = c.end;
        const SubtitleTimingMap map = current(subtitle);
        EXPECT_EQ(described(map.characters), c.characters) << c.start << "-" << c.end;
        EXPECT_EQ(map.boundaries, QList<SubtitleTimingBoundary>{c.boundary}) << c.start << "-" << c.end;
    }

    // Without a stored timing (or with a reference duration of 0) the text is spread evenly.
    subtitle.startMilliseconds = 0;
    subtitle.endMilliseconds = 300;
    // A duration of 0 cannot serve as the divisor for scaling. The stored characters are then not
    // used at all, which is why the expected lines have lost their source indices and simply share
    // 300 ms.
    subtitle.subtitleTiming->referenceDurationMilliseconds = 0;
    EXPECT_EQ(described(current(subtitle).characters),
              (QStringList{QStringLiteral("あ 0-100 estimated"), QStringLiteral("い 100-200 estimated"),
                           QStringLiteral("う 200-300 estimated")}));
}

// Characters found in both texts keep their time, quality and source. New ones are estimated and
// divide the time between their surviving neighbours, or up to the given start or end where there
// is no neighbour.
TEST(SubtitleTimingMap, AlignmentKeepsSurvivingCharacters)
{
    // Deleting b leaves its 100 ms unused; neighbours are not stretched over it. Replacing b by
    // XYZ divides 100-200 in three, rounded down to 133 and 166, with the last one reaching 200
    // exactly. Appended characters share 300-400, since the range passed in below ends at 400.
    const struct {
        const char *name;
        QList<SubtitleTimedCharacter> old;
        QString text;
        // In the canonical case the old character is か plus a combining mark and the new one is
        // the single code point U+304C. They count as the same character, so time and source
        // survive, but the result is spelled as in the new text.
        QStringList expected;
    } cases[] = {
        {"one deleted", abc(), QStringLiteral("ac"),
         {QStringLiteral("a 0-100 sourceToken #0"), QStringLiteral("c 200-300 sourceToken #2")}},
        {"inserted where characters touch", abc(), QStringLiteral("axbc"),
         {QStringLiteral("a 0-100 sourceToken #0"), QStringLiteral("x 100-100 estimated"),
          QStringLiteral("b 100-200 sourceToken #1"), QStringLiteral("c 200-300 sourceToken #2")}},
        {"inserted in a pause",
         {timed(QStringLiteral("a"), 0, 100, Quality::sourceToken, 0), timed(QStringLiteral("b"), 160, 200, Quality::sourceToken, 1)},
         QStringLiteral("axyb"),
         {QStringLiteral("a 0-100 sourceToken #0"), QStringLiteral("x 100-130 estimated"),
          QStringLiteral("y 130-160 estimated"), QStringLiteral("b 160-200 sourceToken #1")}},
        {"replaced characters share the old ones' range", abc(), QStringLiteral("aXYZc"),
         {QStringLiteral("a 0-100 sourceToken #0"), QStringLiteral("X 100-133 estimated"),
          QStringLiteral("Y 133-166 estimated"), QStringLiteral("Z 166-200 estimated"),
          QStringLiteral("c 200-300 sourceToken #2")}},
        {"appended after the last runs to the end", abc(), QStringLiteral("abcde"),
         {QStringLiteral("a 0-100 sourceToken #0"), QStringLiteral("b 100-200 sourceToken #1"),
          QStringLiteral("c 200-300 sourceToken #2"), QStringLiteral("d 300-350 estimated"),
          QStringLiteral("e 350-400 estimated")}},
        {"canonically equal characters survive",
         {timed(QStringLiteral("\u304B\u3099"), 0, 100, Quality::estimated, 0), timed(QStringLiteral("x"), 100, 200)},
         QStringLiteral("\u304Cy"),
         {QStringLiteral("\u304C 0-100 estimated #0"), QStringLiteral("y 100-200 estimated")}},
        {"empty text", abc(), QString(), {}},
        {"no old characters", {}, QStringLiteral("ab"),
         {QStringLiteral("a 0-200 estimated"), QStringLiteral("b 200-400 estimated")}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(described(aligned(c.old, {}, c.text, 0, 400).characters), c.expected) << c.name;

    // The same text gives back the same map, boundaries and all.
    const SubtitleTimingMap same = aligned(abc(), {{1, 90, 110}}, QStringLiteral("abc"), 0, 400);
    // The characters themselves are compared here, not their rendered lines. The boundary also
    // comes back as given, although 90-110 reaches into the ranges of both a and b.
    EXPECT_EQ(same.characters, abc());
    EXPECT_EQ(same.boundaries, (QList<SubtitleTimingBoundary>{{1, 90, 110}}));
}

// P and S match at the two ends in either round, and what lies between is compared in full only up
// to a limit. With 1000 characters on each side there are 1,000,000 pairs, just allowed; with 1001
// there are 1,002,001.
TEST(SubtitleTimingMap, AlignmentOfLargeMiddlesKeepsOnlyPrefixAndSuffix)
{
    // The middle holds one common character "m"; it survives while the middles have at most
    // 1,000,000 character pairs.
    for (const int count : {1000, 1001}) {
        // In the old text m follows P directly, while in the new text it stands just before S.
        // Neither the common prefix nor the common suffix can therefore reach it, and only the
        // full comparison of the middles finds it.
        QList<SubtitleTimedCharacter> old = {timed(QStringLiteral("P"), 0, 1, Quality::sourceToken, 0),
                                             timed(QStringLiteral("m"), 1, 2, Quality::sourceToken, 1)};
        // One less than count, because m is part of the middle as well. The fillers differ between
        // the texts, x here and y below, so they never match.
        for (int i = 0; i < count - 1; ++i)
            old.append(timed(QStringLiteral("x"), 2, 3, Quality::sourceToken, 2 + i));
        old.append(timed(QStringLiteral("S"), 9, 10, Quality::sourceToken, count + 1));
        const QString text = u'P' + QString(count - 1, u'y') + u'm' + u'S';
        const QList<SubtitleTimedCharacter> characters = aligned(old, {}, text, 0, 10).characters;
        // Stops the test on a wrong size, since the lookup at position count below would otherwise
        // go out of range. The size is P, count - 1 fillers, m and S.
        ASSERT_EQ(characters.size(), count + 2);
        EXPECT_TRUE(characters.first().sourceID);
        EXPECT_TRUE(characters.last().sourceID);
        EXPECT_EQ(characters.at(count).text, QStringLiteral("m"));
        // Past the limit m is still present in the result, as the text demands, but it counts as
        // new and has no source.
        EXPECT_EQ(characters.at(count).sourceID.has_value(), count == 1000) << count;
    }
}

// A boundary is tied to the characters on both sides of it. It stays only if both survive and
// still stand next to each other, and its position is then renumbered for the new text.
TEST(SubtitleTimingMap, BoundarySurvivesOnlyBetweenSurvivingNeighbours)
{
    QList<SubtitleTimedCharacter> old = abc();
    old.append(timed(QStringLiteral("d"), 300, 400, Quality::sourceToken, 3));
    // Position 2 means the seam before the third character, between b and c. Dropping a moves it
    // to 1, and putting xx in front moves it to 4. With four old characters the positions 1 to 3
    // are seams; 0 and 4 lie at the outer ends.
    const QList<SubtitleTimingBoundary> seam = {{2, 150, 250}};
    const struct {
        QString text;
        QList<SubtitleTimingBoundary> expected;
    } cases[] = {
        {QStringLiteral("abcD"), {{2, 150, 250}}},
        {QStringLiteral("bcd"), {{1, 150, 250}}},
        {QStringLiteral("xxabcd"), {{4, 150, 250}}},
        {QStringLiteral("abXcd"), {}},
        {QStringLiteral("aBcd"), {}},
        {QStringLiteral("abd"), {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(aligned(old, seam, c.text, 0, 400).boundaries, c.expected) << c.text.toStdString();
    // Offsets that name no seam between two characters are dropped.
    EXPECT_TRUE(aligned(old, {{0, 1, 1}, {4, 1, 1}}, QStringLiteral("abcD"), 0, 400).boundaries.isEmpty());
}

TEST(SubtitleTimingMap, RelativeTimingAndTextUpdates)
{
    // The start is subtracted and the result is limited to 0 ... 500. For a, 900-1100 becomes
    // -100-100 and then 0-100; for b, 400-700 becomes 400-500. Cutting a range this way does not
    // change its quality.
    const SubtitleCueTiming timing =
        relative({timed(QStringLiteral("a"), 900, 1100), timed(QStringLiteral("b"), 1400, 1700)}, {{1, 1200, 1300}}, 1000, 1500);
    EXPECT_EQ(timing.referenceStartMilliseconds, 1000);
    EXPECT_EQ(timing.referenceDurationMilliseconds, 500);
    EXPECT_EQ(described(timing.offsets.characters),
              (QStringList{QStringLiteral("a 0-100 sourceToken"), QStringLiteral("b 400-500 sourceToken")}));
    EXPECT_EQ(timing.offsets.boundaries, (QList<SubtitleTimingBoundary>{{1, 200, 300}}));
    EXPECT_FALSE(timing.isTimeAdjusted);

    // A zero-length utterance: reference duration 1, all offsets 0.
    const SubtitleCueTiming instant = relative({timed(QStringLiteral("a"), 1990, 2010)}, {}, 2000, 2000);
    // The duration is raised to 1 because current would ignore stored characters under a reference
    // duration of 0. The offsets are still limited by the real length, so a ends at 0 and not at
    // 1.
    EXPECT_EQ(instant.referenceDurationMilliseconds, 1);
    EXPECT_EQ(described(instant.offsets.characters), QStringList{QStringLiteral("a 0-0 sourceToken")});

    // A new text keeps the adjusted range's bookkeeping and the surviving characters' times.
    TranscriptItem adjusted = item(QStringLiteral("abc"), 2000, 2300);
    // The offsets are made from a range starting at 0 and the reference start is then moved to
    // 2000. The offsets stay valid, since they count from the reference start, wherever that lies.
    SubtitleCueTiming stored = relative(abc(), {}, 0, 300);
    stored.referenceStartMilliseconds = 2000;
    stored.isTimeAdjusted = true;
    stored.originalStartMilliseconds = 1800;
    stored.originalEndMilliseconds = 2400;
    adjusted.subtitleTiming = stored;
    // b is dropped and "!" is new. c already ends at 300, the whole reference duration, so nothing
    // is left for "!" and it gets an empty range at the end.
    const SubtitleCueTiming next = updated(adjusted, QStringLiteral("ac!"));
    EXPECT_EQ(next.referenceStartMilliseconds, 2000);
    EXPECT_EQ(next.referenceDurationMilliseconds, 300);
    EXPECT_EQ(next.isTimeAdjusted, true);
    EXPECT_EQ(next.originalStartMilliseconds, 1800);
    EXPECT_EQ(next.originalEndMilliseconds, 2400);
    EXPECT_EQ(described(next.offsets.characters),
              (QStringList{QStringLiteral("a 0-100 sourceToken #0"), QStringLiteral("c 200-300 sourceToken #2"),
                           QStringLiteral("! 300-300 estimated")}));
}

// Walks through both texts once from the front and gives no result as soon as a character cannot
// be matched. Old blanks and Japanese punctuation may be passed over; a blank in the new text with
// no partner is inserted with no length.
TEST(SubtitleTimingMap, SequentialMatchSkipsOnlyBlanksAndJapanesePunctuation)
{
    const QList<SubtitleTimedCharacter> old = {
        timed(QStringLiteral("今"), 0, 100, Quality::sourceToken, 0), timed(QStringLiteral("日"), 100, 200, Quality::sourceToken, 1),
        timed(QStringLiteral("、"), 200, 250, Quality::sourceToken, 2), timed(QStringLiteral("晴"), 250, 300, Quality::sourceToken, 3),
        timed(QStringLiteral(" "), 300, 310, Quality::sourceToken, 4), timed(QStringLiteral("。"), 310, 320, Quality::sourceToken, 5)};

    // The wide space meets "、", which is no blank, so it is placed at 200, the end of 日. "、" is
    // then skipped to reach 晴, and the old characters left over at the end do no harm.
    const std::optional<SubtitleTimingMap> matched = matchedSequentially(old, QStringLiteral("今日\u3000晴"));
    ASSERT_TRUE(matched);
    EXPECT_EQ(described(matched->characters),
              (QStringList{QStringLiteral("今 0-100 sourceToken #0"), QStringLiteral("日 100-200 sourceToken #1"),
                           QStringLiteral("\u3000 200-200 estimated"), QStringLiteral("晴 250-300 sourceToken #3")}));

    // Any blank may stand for another: the tab takes the time and source of the old space but
    // keeps its own text.
    const std::optional<SubtitleTimingMap> blankTaken = matchedSequentially(old, QStringLiteral("今日、晴\t"));
    ASSERT_TRUE(blankTaken);
    EXPECT_EQ(described(blankTaken->characters).last(), QStringLiteral("\t 300-310 sourceToken #4"));

    // With no old characters there is no previous end to use, so the blank is placed at 0.
    EXPECT_EQ(described(matchedSequentially({}, QStringLiteral(" ")).value().characters),
              QStringList{QStringLiteral("  0-0 estimated")});
    EXPECT_FALSE(matchedSequentially(old, QStringLiteral("今日晴れ")));  // runs out of characters
    EXPECT_FALSE(matchedSequentially(old, QStringLiteral("今晴")));      // would skip 日
}

TEST(SubtitleTimingMap, AttachTimingsHandsCharactersToTheCues)
{
    // Seven characters over 700 ms give 100 ms each, so a character's source index times 100 is
    // its start.
    TranscriptItem sourceItem = item(QStringLiteral("今日は、晴れ。"), 0, 700);
    const QList<SubtitleTimedCharacter> characters = source(sourceItem).characters;

    QList<TranscriptItem> cues = {item(QStringLiteral("今日は"), 0, 300), item(QStringLiteral("晴れ"), 450, 550)};
    // The last argument allows "、" and "。" to be missing from the cues, as they are here. From
    // this line on the name timed means this list and hides the helper function.
    const QList<TranscriptItem> timed = attachTimings(cues, sourceItem, characters, {}, true);
    ASSERT_EQ(timed.size(), 2);
    EXPECT_EQ(timed[0].subtitleTiming->referenceStartMilliseconds, 0);
    EXPECT_EQ(timed[0].subtitleTiming->referenceDurationMilliseconds, 300);
    // The offsets count from each cue's own start, while the source indices still count in the
    // whole item.
    EXPECT_EQ(described(timed[0].subtitleTiming->offsets.characters),
              (QStringList{QStringLiteral("今 0-100 estimated #0"), QStringLiteral("日 100-200 estimated #1"),
                           QStringLiteral("は 200-300 estimated #2")}));
    // 晴 (400-500) and れ (500-600) are clamped into 450 ... 550.
    EXPECT_EQ(timed[1].subtitleTiming->referenceStartMilliseconds, 450);
    EXPECT_EQ(described(timed[1].subtitleTiming->offsets.characters),
              (QStringList{QStringLiteral("晴 0-50 estimated #4"), QStringLiteral("れ 50-100 estimated #5")}));

    // Without replacement the punctuation stays and "、" must be matched as it is.
    cues = {item(QStringLiteral("今日は、"), 0, 400), item(QStringLiteral("晴れ。"), 400, 700)};
    const QList<TranscriptItem> kept = attachTimings(cues, sourceItem, characters, {}, false);
    // Together the two cues use up the item's characters in order, punctuation included, with none
    // lost or repeated at the join.
    EXPECT_EQ(joinedText(kept[0].subtitleTiming->offsets.characters), QStringLiteral("今日は、"));
    EXPECT_EQ(joinedText(kept[1].subtitleTiming->offsets.characters), QStringLiteral("晴れ。"));

    // A text the characters cannot match sequentially is aligned instead; cues whose characters
    // merge across the join get only what remains.
    cues = {item(QStringLiteral("e"), 0, 100), item(QStringLiteral("\u0301x"), 100, 200)};
    // Joined, the texts read as two characters, an accented e and x, while the second text alone
    // begins with a combining mark and x. The first cue takes the accented e, which leaves only x
    // for the second.
    const QList<TranscriptItem> merged = attachTimings(cues, sourceItem, characters, {}, false);
    EXPECT_EQ(merged[0].subtitleTiming->offsets.characters.size(), 1);
    EXPECT_EQ(merged[1].subtitleTiming->offsets.characters.size(), 1);
}

// Item times at the ends of the 64-bit range (a damaged or hand-edited document): estimated,
// scaled and relative times are computed without wrapping round and stay inside the item's span.
TEST(SubtitleTimingMap, TimesAtTheEndsOfTheRangeStayInsideTheItem)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    // Starts may not go backwards, no range may end before it starts, and none may pass the item's
    // end. Since previous begins as the item's start, the first comparison also checks the lower
    // limit. Overlaps are not checked, because only starts are compared with each other.
    const auto expectInside = [](const QList<SubtitleTimedCharacter> &characters, qint64 start, qint64 end) {
        qint64 previous = start;
        for (const SubtitleTimedCharacter &character : characters) {
            EXPECT_GE(character.startMilliseconds, previous) << start << ".." << end;
            EXPECT_LE(character.startMilliseconds, character.endMilliseconds) << start << ".." << end;
            EXPECT_LE(character.endMilliseconds, end) << start << ".." << end;
            previous = character.startMilliseconds;
        }
    };
    // The first span is 2^64 - 1 ms long, more than a qint64 can hold. The second fits, but not
    // once multiplied by a character count. In the last two, three characters have to share one
    // millisecond right at an end of the range.
    const std::pair<qint64, qint64> spans[] = {{min, max}, {0, max}, {max - 1, max}, {min, min + 1}};
    for (const auto &[start, end] : spans) {
        const QList<SubtitleTimedCharacter> estimated = estimatedCharacters(QStringLiteral("あいう"), start, end);
        ASSERT_EQ(estimated.size(), 3);
        expectInside(estimated, start, end);
        // Rounding may move the inner limits only; the outer ones must equal the item's times
        // exactly.
        EXPECT_EQ(estimated.first().startMilliseconds, start);
        EXPECT_EQ(estimated.last().endMilliseconds, end);

        TranscriptItem subtitle = item(QStringLiteral("あいう"), start, end);
        SubtitleCueTiming timing;
        timing.referenceStartMilliseconds = 0;
        // The largest possible duration together with offsets up to max makes the product of
        // offset and item length far too large for 64 bits, even though each final time fits.
        timing.referenceDurationMilliseconds = max;
        timing.offsets.characters = {timed(QStringLiteral("あ"), 0, max / 2, Quality::sourceToken, 0),
                                     timed(QStringLiteral("い"), max / 2, max, Quality::sourceToken, 1),
                                     timed(QStringLiteral("う"), max, max, Quality::sourceToken, 2)};
        subtitle.subtitleTiming = timing;
        expectInside(current(subtitle).characters, start, end);

        const SubtitleCueTiming stored = relative(estimated, {}, start, end);
        // The limit is the stored duration and not end - start, because that subtraction would
        // itself overflow for the first span, which is undefined for signed integers.
        for (const SubtitleTimedCharacter &character : stored.offsets.characters) {
            EXPECT_GE(character.startMilliseconds, 0);
            EXPECT_LE(character.endMilliseconds, stored.referenceDurationMilliseconds);
        }
    }
}
