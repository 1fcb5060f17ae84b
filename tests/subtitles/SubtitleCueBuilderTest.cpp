/*
 * Checks the path from transcript items to subtitle cues. Text is first turned into characters
 * with times, taken from recognised tokens, from the pieces of an edit or from an even spread over
 * the item; cues are then cut from it in a Japanese layout, a layout for other languages or one
 * that keeps each item whole. Some tests look at the timed characters and others at the finished
 * cues, for one item or a list. The last two cover extreme times and a list long enough to be
 * shared among threads.
 */
#include "subtitles/SubtitleCueBuilder.h"

#include "ExportTestItems.h"
#include "model/SortOrders.h"
#include "subtitles/TextCharacters.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace voxlane;
using namespace voxlane::TranscriptExport;
using namespace Qt::StringLiterals;
using voxlane::test::makeItem;
using voxlane::test::makeSpan;
using voxlane::test::setTokens;

namespace {

// The default settings are the Japanese layout; the tests depend on that default.
SubtitleExportSettings japanese()
{
    return SubtitleExportSettings();
}

SubtitleExportSettings other()
{
    SubtitleExportSettings settings;
    settings.language = SubtitleExportLanguage::other;
    return settings;
}

// The language stays at its Japanese default, so these settings also show that keeping boundaries
// wins over the Japanese layout.
SubtitleExportSettings preserving()
{
    SubtitleExportSettings settings;
    settings.preservesCueBoundaries = true;
    return settings;
}

QStringList texts(const std::vector<SubtitleCue> &cues)
{
    QStringList out;
    for (const SubtitleCue &cue : cues) {
        out << cue.text;
    }
    return out;
}

QString spelled(const std::vector<TimedGlyph> &glyphs)
{
    QString text;
    for (const TimedGlyph &glyph : glyphs) {
        text += glyph.character;
    }
    return text;
}

} // namespace

// "一" and "二" start together and the earlier creation time puts "一" first. The two last items tie
// and come out in the order they were passed, "同B" before "同A".
TEST(SubtitleCueBuilder, ItemsAreCutInTimeOrderThenCreationOrder)
{
    TranscriptItem late = makeItem(u"三"_s, 2000, 3000);
    TranscriptItem second = makeItem(u"二"_s, 1000, 2000);
    TranscriptItem first = makeItem(u"一"_s, 1000, 2000);
    first.createdAt = second.createdAt.addSecs(-1);
    TranscriptItem tieA = makeItem(u"同A"_s, 5000, 6000);
    TranscriptItem tieB = makeItem(u"同B"_s, 5000, 6000);
    EXPECT_EQ(texts(subtitleCues({late, second, tieB, first, tieA}, other())),
              (QStringList{u"一"_s, u"二"_s, u"三"_s, u"同B"_s, u"同A"_s}));
}

TEST(SubtitleCueBuilder, PreservedBoundariesKeepTheItemWhole)
{
    const auto cues = subtitleCues(makeItem(u" 一行目\n二行目 "_s, 500, 400), preserving());
    // The item ends before it starts, so the cue is given the shortest length, 500 to 501. Blanks
    // around the text go, but the line break inside it stays.
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0], (SubtitleCue{500, 501, u"一行目\n二行目"_s}));
    // A start below zero is moved up to 0.
    EXPECT_EQ(subtitleCues(makeItem(u"あ"_s, -20, 300), preserving())[0].startMilliseconds, 0);
    EXPECT_TRUE(subtitleCues(makeItem(u" \n "_s, 0, 300), preserving()).empty());
}

TEST(SubtitleCueBuilder, OtherLanguagesMakeOneCuePerItem)
{
    // The text has 12 + 30 × 9 = 282 characters and still must not be split; its line break
    // becomes a blank.
    const QString longText = u"Hello\nworld "_s + QString(u"and more "_s).repeated(30);
    const auto cues = subtitleCues(makeItem(longText, 100, 9000), other());
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_TRUE(cues[0].text.startsWith(u"Hello world and more"_s));
    EXPECT_FALSE(cues[0].text.contains(u'\n'));
    EXPECT_EQ(cues[0].startMilliseconds, 100);
    EXPECT_EQ(cues[0].endMilliseconds, 9000);
}

TEST(SubtitleCueBuilder, BackchannelsAreDroppedOnlyInTheJapaneseLayout)
{
    const QList<TranscriptItem> items{makeItem(u"はい。"_s, 0, 500), makeItem(u"えー、"_s, 600, 900),
                                      makeItem(u"本題に入ります。"_s, 1000, 3000)};
    EXPECT_EQ(texts(subtitleCues(items, japanese())), QStringList{u"本題に入ります"_s});

    SubtitleExportSettings keeping = japanese();
    keeping.removesBackchannels = false;
    // With removal turned off the fillers become cues, but their punctuation is still taken away.
    EXPECT_EQ(texts(subtitleCues(items, keeping)), (QStringList{u"はい"_s, u"えー"_s, u"本題に入ります"_s}));
    EXPECT_EQ(subtitleCues(items, preserving()).size(), 3u);
    EXPECT_EQ(subtitleCues(items, other()).size(), 3u);

    // Translated blocks are filtered as well when they are laid out as Japanese.
    SubtitleExportSettings translated = japanese();
    translated.splitsTranslationBlocks = true;
    translated.targetLanguageCode = u"ja"_s;
    // Splitting translation blocks leaves the "。" in place, unlike the Japanese layout above,
    // while the fillers are still dropped.
    EXPECT_EQ(texts(subtitleCues(items, translated)), QStringList{u"本題に入ります。"_s});
}

TEST(SubtitleCueBuilder, JapaneseItemsAreCutIntoSentences)
{
    EXPECT_EQ(texts(subtitleCues(makeItem(u"今日は晴れです。明日は雨です。"_s, 0, 4000), japanese())),
              (QStringList{u"今日は晴れです"_s, u"明日は雨です"_s}));
    // A "、" inside a cue becomes a blank, and the "。" at its end is dropped.
    EXPECT_EQ(texts(subtitleCues(makeItem(u"はい、そうです。"_s, 0, 2000), japanese())), QStringList{u"はい そうです"_s});
    SubtitleExportSettings keepPunctuation = japanese();
    keepPunctuation.replacesJapanesePunctuation = false;
    EXPECT_EQ(texts(subtitleCues(makeItem(u"はい、そうです。"_s, 0, 2000), keepPunctuation)),
              QStringList{u"はい、そうです。"_s});
    // A cue of one character left over inside a sentence joins the cue before it; a sentence of
    // its own stays a cue.
    SubtitleExportSettings narrow = japanese();
    // Three characters on one line make "今日は" a full cue and leave "ね" over. The joined cue has
    // four characters, one more than the limit, takes the whole 0 to 5000 and shows no blank where
    // the "、" was.
    narrow.charactersPerLine = 3;
    narrow.maximumLineCount = 1;
    const auto joined = subtitleCues(makeItem(u"今日は、ね"_s, 0, 5000), narrow);
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_EQ(joined[0], (SubtitleCue{0, 5000, u"今日はね"_s}));
    // Here the "ね" follows a "。", so it is a sentence of its own and is not joined.
    EXPECT_EQ(texts(subtitleCues(makeItem(u"そうです。ね"_s, 0, 2000), japanese())), (QStringList{u"そうです"_s, u"ね"_s}));
    EXPECT_TRUE(subtitleCues(makeItem(u"  "_s, 0, 2000), japanese()).empty());
}

TEST(SubtitleCueBuilder, CueTimesComeFromTheRecognisedTokens)
{
    TranscriptItem item = makeItem(u"今日は晴れです。明日は雨です。"_s, 0, 10000);
    // The tokens leave 0 to 1000, 3000 to 6000 and 8000 to 10000 uncovered. The cues must keep
    // these gaps and not stretch to the item's own times.
    setTokens(item, {{u"今日は"_s, 1000, 1600}, {u"晴れです。"_s, 1600, 3000}, {u"明日は"_s, 6000, 6900},
                     {u"雨です。"_s, 6900, 8000}});
    const auto cues = subtitleCues(item, japanese());
    ASSERT_EQ(cues.size(), 2u);
    // Each cue runs from its first glyph to the end of its "。", which the text then drops.
    EXPECT_EQ(cues[0], (SubtitleCue{1000, 3000, u"今日は晴れです"_s}));
    EXPECT_EQ(cues[1], (SubtitleCue{6000, 8000, u"明日は雨です"_s}));
}

TEST(SubtitleCueBuilder, TokenGlyphsFillMissingTimesFromTheCursorAndTheNextTimedToken)
{
    TranscriptItem item = makeItem(u"あいうえ"_s, 100, 2000);
    // The empty token gives no glyph and must not move the cursor either: its times of 9000 and
    // 9999 would otherwise push "い" far behind.
    setTokens(item, {{u"あ"_s, 100, 500}, {u""_s, 9000, 9999}, {u"い"_s, std::nullopt, std::nullopt},
                     {u"う"_s, 1200, std::nullopt}, {u"え"_s, std::nullopt, 1900}});
    using G = std::vector<TimedGlyph>;
    // "い" starts at the cursor (500) and ends where "う" starts; "う" ends at its own start
    // (no later token has a start); "え" starts at the cursor.
    EXPECT_EQ(tokenGlyphs(item),
              (G{{u"あ"_s, 100, 500}, {u"い"_s, 500, 1200}, {u"う"_s, 1200, 1200}, {u"え"_s, 1200, 1900}}));
    // These tokens spell the item's text, so timedGlyphs() takes their glyphs as they are.
    EXPECT_EQ(timedGlyphs(item), tokenGlyphs(item));
    EXPECT_TRUE(tokenGlyphs(makeItem(u"x"_s, 0, 1)).empty());
}

TEST(SubtitleCueBuilder, ATokensCharactersShareItsTimeAsTheEvenSpreadDoes)
{
    // Spans that the characters do not divide evenly, shorter than the characters, empty, below
    // zero, and too long for the product of span and count to fit 64 bits.
    struct Case {
        QString written;
        qint64 start;
        qint64 end;
    };
    const Case cases[] = {{u"あいう"_s, 0, 1000},
                          {u"今日は晴れです"_s, 5, 12},
                          {u"あいうえ"_s, 100, 103},
                          {u"あいうえお"_s, 40, 40},
                          {u"あい"_s, -7, 10},
                          {u"あいうえおか"_s, 1000, 1000 + (qint64(1) << 33) + 5}};
    for (const Case &c : cases) {
        // The item's span is far wider than that of any token here, so limiting times to the item
        // changes nothing, not even the start at -7.
        TranscriptItem item = makeItem(c.written, -(qint64(1) << 40), qint64(1) << 40);
        setTokens(item, {{c.written, c.start, c.end}});
        // Both ways must round alike. Three characters over 0 to 1000 do not divide evenly, and
        // four over 100 to 103 leave at least one with no length at all.
        EXPECT_EQ(tokenGlyphs(item), spreadGlyphs(userCharacters(c.written), c.start, c.end, item.startMilliseconds,
                                                  item.endMilliseconds))
            << c.written.toStdString() << " " << c.start << ".." << c.end;
    }
}

TEST(SubtitleCueBuilder, ItemsWithoutTokensSpreadTheirTextEvenly)
{
    using G = std::vector<TimedGlyph>;
    EXPECT_EQ(timedGlyphs(makeItem(u"あい\nう"_s, 1000, 1400)),
              (G{{u"あ"_s, 1000, 1100}, {u"い"_s, 1100, 1200}, {u" "_s, 1200, 1300}, {u"う"_s, 1300, 1400}}));
    // Tokens that no longer spell the text are not used.
    TranscriptItem changed = makeItem(u"いいえ"_s, 0, 300);
    setTokens(changed, {{u"はい"_s, 0, 100}});
    // The token "はい" does not spell "いいえ", so its time is ignored and the item's 300 ms are
    // shared, 100 for each character.
    EXPECT_EQ(timedGlyphs(changed), (G{{u"い"_s, 0, 100}, {u"い"_s, 100, 200}, {u"え"_s, 200, 300}}));
}

TEST(SubtitleCueBuilder, EditedItemsKeepRecognisedTimesWhereTheTextWasKept)
{
    TranscriptItem item = makeItem(u"今日は雨"_s, 0, 4000);
    setTokens(item, {{u"今日"_s, 0, 1000}, {u"は"_s, 1000, 1500}, {u"雨"_s, 3000, 4000}});
    TranscriptEdit edit;
    edit.text = u"今日は大雨"_s;
    // The last two numbers are a range of recognised characters with the end left out: 0 to 3 is
    // "今日は" and 3 to 4 is "雨". The inserted "大" has no such range and takes its time from its own
    // piece, 1500 to 3000.
    edit.spans = {makeSpan(u"今日は"_s, TranscriptEditSpanKind::original, 0, 1500, 0, 3),
                  makeSpan(u"大"_s, TranscriptEditSpanKind::insertion, 1500, 3000),
                  makeSpan(u"雨"_s, TranscriptEditSpanKind::original, 3000, 4000, 3, 4)};
    item.edit = edit;
    using G = std::vector<TimedGlyph>;
    EXPECT_EQ(timedGlyphs(item), (G{{u"今"_s, 0, 500}, {u"日"_s, 500, 1000}, {u"は"_s, 1000, 1500},
                                    {u"大"_s, 1500, 3000}, {u"雨"_s, 3000, 4000}}));

    // An "original" piece whose characters no longer match the tokens is spread over its own times.
    item.edit->spans[0] = makeSpan(u"今日は"_s, TranscriptEditSpanKind::original, 0, 1500, 1, 4);
    EXPECT_EQ(timedGlyphs(item)[0], (TimedGlyph{u"今"_s, 0, 500}));
    EXPECT_EQ(spelled(timedGlyphs(item)), u"今日は大雨"_s);

    // Pieces that do not spell the edited text: the whole text is spread over the item.
    item.edit->spans = {makeSpan(u"今日"_s, TranscriptEditSpanKind::original, 0, 1000, 0, 2)};
    // The one piece left spells only "今日", so no piece is used: 4000 ms over five characters is
    // 800 each.
    EXPECT_EQ(timedGlyphs(item).front(), (TimedGlyph{u"今"_s, 0, 800}));
    EXPECT_EQ(spelled(timedGlyphs(item)), u"今日は大雨"_s);
}

// Times from a damaged or hand-edited document may lie at the ends of the 64-bit range: glyph and
// cue times are computed without wrapping round, stay inside the item's span and in order.
TEST(SubtitleCueBuilder, TimesAtTheEndsOfTheRangeStayInOrder)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    constexpr qint64 min = std::numeric_limits<qint64>::min();
    using G = std::vector<TimedGlyph>;
    // The span from min to max is 2^64 - 1, too large for a signed 64-bit number. Half of it,
    // rounded down, added to min gives -1.
    EXPECT_EQ(timedGlyphs(makeItem(u"あい"_s, min, max)), (G{{u"あ"_s, min, -1}, {u"い"_s, -1, max}}));
    // The third character starts two thirds of the way along, which comes to max / 3, and the last
    // one ends exactly at max.
    EXPECT_EQ(spreadGlyphs({u"あ"_s, u"い"_s, u"う"_s}, min, max, min, max).back(), (TimedGlyph{u"う"_s, max / 3, max}));

    const std::pair<qint64, qint64> spans[] = {{max, max}, {max - 1, max}, {min, max}, {0, max}, {min, min}};
    for (const auto &[start, end] : spans) {
        for (const SubtitleExportSettings &settings : {japanese(), preserving(), other()}) {
            TranscriptItem item = makeItem(u"今日は晴れです。明日は雨です。"_s, start, end);
            // The same item is cut first without tokens and then with them. The token times reach
            // beyond most of these items and the second has no end, so both limiting and filling
            // in are exercised.
            for (bool withTokens : {false, true}) {
                if (withTokens)
                    setTokens(item, {{u"今日は晴れです。"_s, min, max}, {u"明日は雨です。"_s, max, std::nullopt}});
                const std::vector<SubtitleCue> cues = subtitleCues(item, settings);
                ASSERT_FALSE(cues.empty()) << start << ".." << end;
                for (const SubtitleCue &cue : cues) {
                    EXPECT_LE(cue.startMilliseconds, cue.endMilliseconds) << start << ".." << end;
                    // A cue may start below zero only if the item does, and never before the
                    // item's start in that case.
                    EXPECT_GE(cue.startMilliseconds, std::min<qint64>(start, 0)) << start << ".." << end;
                }
            }
        }
    }
}

TEST(SubtitleCueBuilder, ALongExportCutsEveryUtteranceAsOnItsOwnInTimeOrder)
{
    // Enough utterances to be shared among threads, given out of time order, with fillers that
    // are dropped, edited text and items starting together.
    const QStringList texts{u"今日は晴れです。"_s,
                            u"はい。"_s,
                            u"私たちは来週の月曜日に東京で開かれる国際会議に参加する予定ですが、まだ資料の準備が終わっていません。"_s,
                            u"新しいiPhone-15を買いに行ったらお店がとても混んでいて、結局何も買わずに帰ってきました。"_s,
                            u"えーと、"_s,
                            u"Dr. Smith said hello. Mr. Brown agreed!"_s};
    QList<TranscriptItem> items;
    for (int k = 0; k < 600; ++k) {
        // 7919 and 600 share no factor, so the 600 values of k give every start from 0 to 599 ×
        // 4000 once, in mixed order: k = 1 gives 119 × 4000 = 476000.
        const qint64 start = qint64((k * 7919) % 600) * 4000;
        TranscriptItem item = makeItem(texts[k % texts.size()], start, start + 3500);
        // Every third item gets tokens of up to three characters, 150 ms each and without gaps;
        // the others have their text spread evenly. Both ways are thus mixed in one export.
        if (k % 3 == 0) {
            std::vector<voxlane::test::TokenFields> tokens;
            for (qsizetype c = 0; c < item.text.size(); c += 3)
                tokens.push_back({item.text.mid(c, 3), start + c * 50, start + c * 50 + 150});
            setTokens(item, tokens);
        }
        items.append(item);
    }
    // This starts together with the generated item whose remainder is 2, so the order of a tie is
    // tested in the long list too.
    items.append(makeItem(u"同時に始まる発言です。"_s, 8000, 9000));

    for (const SubtitleExportSettings &settings : {japanese(), other(), preserving()}) {
        QList<TranscriptItem> ordered = items;
        // The sort must be stable, so that items the order treats as equal stay as they were
        // given, which the export also does.
        std::stable_sort(ordered.begin(), ordered.end(), transcriptOffsetOrder);
        std::vector<SubtitleCue> oneByOne;
        for (const TranscriptItem &item : ordered) {
            for (const SubtitleCue &cue : subtitleCues(item, settings)) {
                // Cutting a single item does not drop fillers; only the export of a list does, and
                // only in the Japanese layout. The loop has to leave them out itself to get the
                // same cues.
                if (settings.language == SubtitleExportLanguage::japanese && !settings.preservesCueBoundaries
                    && isBackchannelCue(cue.text))
                    continue;
                oneByOne.push_back(cue);
            }
        }
        const std::vector<SubtitleCue> together = subtitleCues(items, settings);
        // The counts must agree before the cues are compared one by one with a shared index.
        ASSERT_EQ(together.size(), oneByOne.size());
        for (size_t k = 0; k < together.size(); ++k)
            ASSERT_EQ(together[k], oneByOne[k]) << "cue " << k;
    }
}
