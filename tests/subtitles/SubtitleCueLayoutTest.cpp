#include "subtitles/JapaneseSubtitleBreaking.h"
#include "subtitles/SubtitleCueBuilder.h"
#include "subtitles/TextCharacters.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::TranscriptExport;
using namespace Qt::StringLiterals;

namespace {

SubtitleExportSettings layout(int perLine, int lines, bool replaces = true)
{
    SubtitleExportSettings settings;
    settings.charactersPerLine = perLine;
    settings.maximumLineCount = lines;
    settings.replacesJapanesePunctuation = replaces;
    return settings;
}

// The cues of one sentence spread evenly over 0...10000 ms.
std::vector<SubtitleCue> sentenceCues(const QString &text, const SubtitleExportSettings &settings)
{
    return layoutCues(trimmedGlyphs(spreadGlyphs(userCharacters(text), 0, 10000, 0, 10000)), 0, 10000, settings);
}

QStringList layoutTexts(const std::vector<SubtitleCue> &cues)
{
    QStringList out;
    for (const SubtitleCue &cue : cues) {
        out << cue.text;
    }
    return out;
}

} // namespace

TEST(SubtitleCueLayout, SpreadGlyphsShareTheTimeEvenlyInsideTheUtterance)
{
    using G = std::vector<TimedGlyph>;
    EXPECT_EQ(spreadGlyphs({u"あ"_s, u"\n"_s, u"い"_s}, 0, 1000, 0, 2000),
              (G{{u"あ"_s, 0, 333}, {u" "_s, 333, 666}, {u"い"_s, 666, 1000}}));
    // Times outside the utterance are pulled into it; a backwards range gives zero-length glyphs.
    EXPECT_EQ(spreadGlyphs({u"a"_s, u"b"_s}, -500, 5000, 100, 1100), (G{{u"a"_s, 100, 600}, {u"b"_s, 600, 1100}}));
    EXPECT_EQ(spreadGlyphs({u"a"_s}, 800, 300, 0, 1000), (G{{u"a"_s, 800, 800}}));
    EXPECT_TRUE(spreadGlyphs({}, 0, 1000, 0, 1000).empty());
    EXPECT_TRUE(trimmedGlyphs(spreadGlyphs({u" "_s, u"\u3000"_s}, 0, 10, 0, 10)).empty());
    EXPECT_EQ(trimmedCharacters({u" "_s, u"a"_s, u" "_s, u"b"_s, u"\n"_s}), (QStringList{u"a"_s, u" "_s, u"b"_s}));
}

TEST(SubtitleCueLayout, FinishedTextReplacesPunctuationAndCleansLines)
{
    EXPECT_EQ(finishedCueText(u"はい、そうです。"_s, true), u"はい そうです"_s);
    EXPECT_EQ(finishedCueText(u"はい、そうです。"_s, false), u"はい、そうです。"_s);
    EXPECT_EQ(finishedCueText(u"、。一行目\r\n\n  。二行目 "_s, false), u"一行目\n二行目"_s);
    EXPECT_EQ(finishedCueText(u"。\n、"_s, false), QString());
    EXPECT_EQ(cleanedCueLine(u" 、 はい "_s), u"はい"_s);
}

TEST(SubtitleCueLayout, SingleCharacterCuesJoinTheCueBefore)
{
    const std::vector<SubtitleCue> cues{
        {0, 100, u"ね"_s}, {100, 900, u"そうです"_s}, {1000, 1200, u"ね"_s}, {1100, 1150, u"🇯🇵"_s}, {2000, 2100, u"ab"_s}};
    EXPECT_EQ(mergingSingleCharacterCues(cues),
              (std::vector<SubtitleCue>{{0, 100, u"ね"_s}, {100, 1200, u"そうですね🇯🇵"_s}, {2000, 2100, u"ab"_s}}));
}

TEST(SubtitleCueLayout, LinesSplitWhereTheyCostLeast)
{
    EXPECT_EQ(cueLines({}, 10, 2), QString());
    EXPECT_EQ(cueLines(userCharacters(u"  今日は晴れです "_s), 20, 2), u"今日は晴れです"_s);
    EXPECT_EQ(cueLines(userCharacters(u"あいうえおかきくけこさしすせそたちつてと"_s), 10, 2),
              u"あいうえおかきくけこ\nさしすせそたちつてと"_s);
    EXPECT_EQ(cueLines(userCharacters(u"来週の会議では新しいプロジェクトの"_s), 10, 2), u"来週の会議では\n新しいプロジェクトの"_s);
    // One line allowed: everything stays on it.
    EXPECT_EQ(cueLines(userCharacters(u"あいうえおかきくけこさしすせそ"_s), 10, 1), u"あいうえおかきくけこさしすせそ"_s);
    // Near the target a break before a word beats one after a blank; a blank at a break is dropped.
    EXPECT_EQ(cueLines(userCharacters(u"それでは よろしくお願いします"_s), 8, 2), u"それでは よろしく\nお願いします"_s);
    EXPECT_EQ(cueLines(userCharacters(u"それでは よろしくお願いします"_s), 5, 3), u"それでは\nよろしく\nお願いします"_s);
    // A cue longer than its lines can hold: every line but the last takes its full width.
    EXPECT_EQ(cueLines(userCharacters(u"ちょっと待ってください いまスケジュールを"_s), 10, 2),
              u"ちょっと待ってくださ\nい いまスケジュールを"_s);
}

TEST(SubtitleCueLayout, ASentenceThatFitsIsOneCue)
{
    const auto cues = sentenceCues(u"今日は晴れです。"_s, layout(20, 2));
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(cues[0], (SubtitleCue{0, 10000, u"今日は晴れです"_s}));
    EXPECT_EQ(layoutTexts(sentenceCues(u"えーと、それはですね。"_s, layout(20, 2, false))), QStringList{u"えーと、それはですね。"_s});
}

TEST(SubtitleCueLayout, LongSentencesBreakAtClausesAndWordBoundaries)
{
    EXPECT_EQ(layoutTexts(sentenceCues(u"来週の会議では新しいプロジェクトの進め方について話し合う予定です"_s, layout(10, 2))),
              (QStringList{u"来週の会議では\n新しいプロジェクトの"_s, u"進め方について\n話し合う予定です"_s}));
    EXPECT_EQ(layoutTexts(sentenceCues(u"それでは、よろしくお願いします"_s, layout(10, 1))),
              (QStringList{u"それでは よろしく"_s, u"お願いします"_s}));
    // Cue times follow the glyphs they hold.
    const auto cues = sentenceCues(u"あいうえおかきくけこさしすせそたちつてと"_s, layout(5, 2));
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].startMilliseconds, 0);
    EXPECT_EQ(cues[1].endMilliseconds, 10000);
    EXPECT_EQ(cues[0].endMilliseconds, cues[1].startMilliseconds);
}

// Over a table of ordinary sentences and layouts: no text is lost or doubled, every cue begins
// with a character that may start a line and between two words, and so does every line of a cue
// whose lines keep to the width (when the text left over cannot fit, the lines before the last
// take their full width, see above).
TEST(SubtitleCueLayout, BreaksFallBetweenWordsAndNeverBeforeForbiddenCharacters)
{
    const QString sentences[] = {
        u"来週の会議では新しいプロジェクトの進め方について話し合う予定です。"_s,
        u"私たちは来週の月曜日に東京で開かれる国際会議に参加する予定ですが、まだ資料の準備が終わっていません。"_s,
        u"昨日の夜は友達と一緒に駅前の新しいレストランで美味しいイタリア料理を食べました。"_s,
        u"この機能を使うと、録音した音声を自動的に文字に起こして字幕ファイルとして書き出すことができます。"_s,
        u"ちょっと待ってください、いまスケジュールを確認しているところなので少々お待ちください。"_s,
        u"お客様からいただいたご意見をもとに、サービスの品質をさらに向上させていきたいと考えております。"_s,
        u"彼は「わかった」と言って、すぐに部屋を出ていってしまったので、誰も止められませんでした。"_s,
    };
    const SubtitleExportSettings layouts[] = {layout(20, 2, false), layout(10, 2, false), layout(12, 1, false),
                                              layout(8, 3, false), layout(16, 2, false)};
    int checkedBreaks = 0;
    for (const QString &sentence : sentences) {
        const QStringList characters = userCharacters(sentence);
        const JapaneseWordBoundaries words = japaneseWordRanges(characters);
        for (const SubtitleExportSettings &settings : layouts) {
            const auto cues = sentenceCues(sentence, settings);
            SCOPED_TRACE(sentence.toStdString() + " at " + std::to_string(settings.charactersPerLine) + "x"
                         + std::to_string(settings.maximumLineCount));
            // Find every line in the sentence, in order.
            qsizetype position = 0;
            QString rebuilt;
            for (const SubtitleCue &cue : cues) {
                const QStringList lines = cue.text.split(u'\n');
                const bool fits = std::all_of(lines.begin(), lines.end(), [&](const QString &line) {
                    return userCharacters(line).size() <= settings.charactersPerLine;
                });
                for (qsizetype k = 0; k < lines.size(); ++k) {
                    if (k > 0 && !fits) {
                        position += userCharacters(lines[k]).size();
                        rebuilt += lines[k];
                        continue;
                    }
                    const QStringList line = userCharacters(lines[k]);
                    ASSERT_FALSE(line.isEmpty());
                    EXPECT_FALSE(isNoLineStartCharacter(line.front())) << cue.text.toStdString();
                    while (position < characters.size() && characters.mid(position, line.size()) != line) {
                        ++position; // a dropped blank or leading punctuation
                    }
                    ASSERT_LT(position, characters.size()) << "line not found: " << lines[k].toStdString();
                    if (position > 0) {
                        ++checkedBreaks;
                        EXPECT_FALSE(words.isInnerOffset(position))
                            << "break inside a word before " << lines[k].toStdString();
                    }
                    position += line.size();
                    rebuilt += lines[k];
                }
            }
            QString expected = sentence;
            expected.remove(u'。');
            rebuilt.remove(u'。');
            EXPECT_EQ(rebuilt, expected);
        }
    }
    EXPECT_GT(checkedBreaks, 60);
}

TEST(SubtitleCueLayout, ForbiddenLineStartsMoveBackOrHang)
{
    // The window ends right before "っ", "ー", "」" and "、": the next cue never begins with them.
    for (const QString &text : {u"あいうえおっかきくけこさしす"_s, u"あいうえおーかきくけこさしす"_s,
                                u"「あいうえ」かきくけこさしす"_s, u"あいうえお、かきくけこさしす"_s,
                                u"っっっっっっっっっ"_s}) {
        const auto cues = sentenceCues(text, layout(5, 1, false));
        ASSERT_FALSE(cues.empty());
        QString rebuilt;
        for (size_t k = 0; k < cues.size(); ++k) {
            if (k > 0) {
                EXPECT_FALSE(isNoLineStartCharacter(userCharacters(cues[k].text).front()))
                    << text.toStdString() << " cue " << cues[k].text.toStdString();
            }
            rebuilt += cues[k].text;
        }
        EXPECT_EQ(rebuilt, text);
    }
}

TEST(SubtitleCueLayout, LatinWordsStayWhole)
{
    // "iPhone-15" is never cut between two cues, at any capacity.
    for (int perLine : {3, 5, 8, 10, 20}) {
        for (int lines : {1, 2}) {
            const auto cues = sentenceCues(u"新しいiPhone-15を買いに行ったらお店がとても混んでいました"_s, layout(perLine, lines));
            int holding = 0;
            for (const SubtitleCue &cue : cues) {
                holding += cue.text.contains(u"iPhone-15"_s) ? 1 : 0;
                EXPECT_FALSE(cue.text.contains(u"iPh"_s) && !cue.text.contains(u"iPhone-15"_s)) << cue.text.toStdString();
            }
            EXPECT_EQ(holding, 1) << perLine << "x" << lines;
        }
    }
    // A phrase of several words that fits in the capacity stays in one cue.
    const auto cues = sentenceCues(u"昨日ニューヨークでNew York Timesを読みました"_s, layout(10, 2));
    EXPECT_EQ(std::count_if(cues.begin(), cues.end(),
                            [](const SubtitleCue &c) { return QString(c.text).replace(u'\n', u' ').contains(u"New York Times"_s); }),
              1);
    // latinSafeCueEnd moves off a forbidden break: back first, then forward.
    const QStringList ch = userCharacters(u"あいiPhone"_s);
    EXPECT_EQ(latinSafeCueEnd(ch, 0, 4, 20), 2);
    EXPECT_EQ(latinSafeCueEnd(ch, 2, 4, 20), 8);
    EXPECT_EQ(latinSafeCueEnd(ch, 0, 1, 20), 1);
}

TEST(SubtitleCueLayout, CuesOfOnlyPunctuationAreNotWritten)
{
    EXPECT_TRUE(sentenceCues(u"。"_s, layout(20, 2, false)).empty());
    EXPECT_TRUE(sentenceCues(u"、"_s, layout(20, 2, false)).empty());
    EXPECT_TRUE(sentenceCues(u"  "_s, layout(20, 2, false)).empty());
}

TEST(SubtitleCueLayout, BackchannelKeys)
{
    EXPECT_EQ(backchannelFillers().size(), 10);
    for (const QString &text : {u"はい"_s, u"はい。"_s, u"えー、"_s, u" うん！ "_s, u"あのー"_s, u"え\u30FCと"_s}) {
        EXPECT_TRUE(isBackchannelCue(text)) << text.toStdString();
    }
    // Composed forms count: "え" + combining mark is not "え"; "ええと" written with NFD "ー"-free parts matches.
    for (const QString &text : {u"はいはい"_s, u"そう"_s, u"えーっと"_s, QString()}) {
        EXPECT_FALSE(isBackchannelCue(text)) << text.toStdString();
    }
}
