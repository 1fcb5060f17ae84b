// The cue builder's whole output on a varied set of utterances: Japanese with recognition tokens
// cut in uneven pieces (some without times), hand-edited items, English and mixed Latin text,
// titles with full stops, full-width forms, decomposed sound marks, emoji sequences, line breaks,
// blanks at the ends, fillers and stray punctuation; each under several layouts. The expected cues
// are in tests/data/subtitles/cue-builder-fixtures.txt; any change to how cues are cut shows here
// as a difference. To write the file anew after an intended change, run this test with
// VOXLANE_WRITE_CUE_FIXTURES=1 and review the difference.

#include "subtitles/SubtitleCueBuilder.h"

#include "ExportTestItems.h"
#include "TestFiles.h"
#include "TestPaths.h"
#include "subtitles/TextCharacters.h"

#include <gtest/gtest.h>

using namespace voxlane;
using namespace voxlane::TranscriptExport;
using namespace Qt::StringLiterals;
using voxlane::test::makeItem;
using voxlane::test::makeSpan;

namespace {

const QString kExpectedPath = voxlane::test::testDataPath(QStringLiteral("subtitles/cue-builder-fixtures.txt"));

const char16_t *const kFixtureTexts[] = {
    u"今日は晴れです。",
    u"来週の会議では新しいプロジェクトの進め方について話し合う予定です。",
    u"はい。",
    u"私たちは来週の月曜日に東京で開かれる国際会議に参加する予定ですが、まだ資料の準備が終わっていません。",
    u"新しいiPhone-15を買いに行ったらお店がとても混んでいて、結局何も買わずに帰ってきました。",
    u"えーと、それについては後で確認してからご連絡します。よろしくお願いします。",
    u"この機能を使うと、録音した音声を自動的に文字に起こして字幕ファイルとして書き出すことができます。",
    u"Dr. Smith said hello. Mr. Brown agreed! Did Ms. Green come?",
    u"The quick brown fox jumps over the lazy dog while the meeting continues in room 4B.",
    u"新しいMacBook Proと iPhone 15 Pro Max を比較して、どちらが動画編集に向いているか検討しました。",
    u"えーと。はい。うん。あのー、それで、ですね。",
    u"「本当ですか？」と彼は言った。『はい』と答えた。",
    u"１２３４５６７８９０円の請求書が届きましたが、金額が間違っているようです！",
    u"か\u3099き\u3099く\u3099け\u3099こ\u3099の発音について説明します。",
    u"今日は楽しかった😀👍🏽👨‍👩‍👧 また来週！",
    u"一行目です\r\n二行目です\n三行目",
    u"　　全角スペースで始まる文です。  ",
    u"私は昨日友達と一緒に新宿の大きな本屋に行って好きな作家の新しい小説を買ってから近くの喫茶店でコーヒーを飲みながら読みました",
    u"We're testing state-of-the-art speech-to-text, aren't we? Yes.",
    u"ＡＢＣ　ＤＥＦ　ＧＨＩの３社が参加します。",
    u"ーーー…っっ、。。、",
    u"あ。い。う。",
    u"。",
    u"お客様、第3回の会議は午後2時から、約30分の予定でございます。ご確認ください。",
    u"えっと",
};

// A fixed sequence of numbers, the same on every run.
struct Sequence {
    quint32 state = 20250314;
    int next(int bound)
    {
        state = state * 1664525u + 1013904223u;
        return int((state >> 8) % quint32(bound));
    }
};

// Tokens of one to four characters over start..end; every seventh has no times, every eleventh
// no end.
void chopIntoTokens(TranscriptItem &item, Sequence &sequence)
{
    const QStringList characters = userCharacters(item.text);
    ACPRecognitionMetadata metadata;
    const qint64 span = item.endMilliseconds - item.startMilliseconds;
    qsizetype at = 0;
    int count = 0;
    while (at < characters.size()) {
        const qsizetype size = std::min<qsizetype>(1 + sequence.next(4), characters.size() - at);
        ACPRecognitionToken token;
        token.written = characters.mid(at, size).join(QString());
        ++count;
        if (count % 7 != 0) {
            token.startMilliseconds = item.startMilliseconds + span * at / characters.size();
            if (count % 11 != 0)
                token.endMilliseconds = item.startMilliseconds + span * (at + size) / characters.size();
        }
        metadata.tokens.append(token);
        at += size;
    }
    item.acp = metadata;
}

// A correction in the middle: the first third kept, a few characters put in, the rest kept.
void correctTheMiddle(TranscriptItem &item)
{
    const QStringList characters = userCharacters(QString(item.text).replace(u"\r\n"_s, u"\n"_s));
    const qsizetype third = characters.size() / 3;
    const qint64 span = item.endMilliseconds - item.startMilliseconds;
    const qint64 cut = item.startMilliseconds + span / 3;
    const QString head = characters.mid(0, third).join(QString());
    const QString tail = characters.mid(third).join(QString());
    TranscriptEdit edit;
    edit.text = head + u"（訂正）"_s + tail;
    edit.spans = {makeSpan(head, TranscriptEditSpanKind::original, item.startMilliseconds, cut, 0, third),
                  makeSpan(u"（訂正）"_s, TranscriptEditSpanKind::insertion, cut, cut + 200),
                  makeSpan(tail, TranscriptEditSpanKind::original, cut + 200, item.endMilliseconds, third,
                           characters.size())};
    item.edit = edit;
}

QList<TranscriptItem> fixtureItems()
{
    Sequence sequence;
    QList<TranscriptItem> items;
    qint64 start = 0;
    for (const char16_t *text : kFixtureTexts) {
        for (int variant = 0; variant < 3; ++variant) {
            const qint64 length = 1500 + 250 * sequence.next(20);
            TranscriptItem item = makeItem(QString::fromUtf16(text), start, start + length);
            if (variant >= 1)
                chopIntoTokens(item, sequence);
            if (variant == 2)
                correctTheMiddle(item);
            items.append(item);
            // Every fifth item starts with the one before it.
            if (items.size() % 5 != 0)
                start += length + 100;
        }
    }
    return items;
}

struct Layout {
    const char *name;
    SubtitleExportSettings settings;
};

std::vector<Layout> layouts()
{
    std::vector<Layout> all;
    all.push_back({"default", SubtitleExportSettings()});
    SubtitleExportSettings s;
    s.charactersPerLine = 12;
    s.maximumLineCount = 1;
    s.replacesJapanesePunctuation = false;
    s.removesBackchannels = false;
    all.push_back({"12x1 keeping punctuation and fillers", s});
    for (const auto &[perLine, lines] : std::vector<std::pair<int, int>>{{16, 3}, {8, 2}, {42, 1}, {5, 4}, {1, 1}}) {
        SubtitleExportSettings sized;
        sized.charactersPerLine = perLine;
        sized.maximumLineCount = lines;
        all.push_back({"sized", sized});
    }
    SubtitleExportSettings other;
    other.language = SubtitleExportLanguage::other;
    all.push_back({"other language", other});
    SubtitleExportSettings preserving;
    preserving.preservesCueBoundaries = true;
    all.push_back({"cue boundaries kept", preserving});
    return all;
}

QString describe(const std::vector<SubtitleCue> &cues)
{
    QString out;
    for (const SubtitleCue &cue : cues) {
        out += QStringLiteral("%1\t%2\t").arg(cue.startMilliseconds).arg(cue.endMilliseconds)
               + QString(cue.text).replace(u"\\"_s, u"\\\\"_s).replace(u"\n"_s, u"\\n"_s) + u'\n';
    }
    return out;
}

} // namespace

TEST(SubtitleCueFixtures, EveryLayoutCutsTheFixturesAsRecorded)
{
    const QList<TranscriptItem> items = fixtureItems();
    QString written;
    for (const Layout &layout : layouts()) {
        const SubtitleExportSettings &settings = layout.settings;
        written += QStringLiteral("== %1 (%2 per line, %3 lines)\n")
                       .arg(QString::fromUtf8(layout.name))
                       .arg(settings.charactersPerLine)
                       .arg(settings.maximumLineCount);
        written += describe(subtitleCues(items, settings));
    }
    if (qEnvironmentVariableIsSet("VOXLANE_WRITE_CUE_FIXTURES")) {
        ASSERT_TRUE(voxlane::test::writeFileBytes(kExpectedPath, written.toUtf8()));
        GTEST_SKIP() << "wrote " << kExpectedPath.toStdString();
    }
    const QString expected = QString::fromUtf8(voxlane::test::readFileBytes(kExpectedPath));
    ASSERT_FALSE(expected.isEmpty());
    // Compared line by line, so that a failure names the first differing cue.
    const QStringList want = expected.split(u'\n');
    const QStringList got = written.split(u'\n');
    for (qsizetype k = 0; k < std::min(want.size(), got.size()); ++k)
        ASSERT_EQ(got[k].toStdString(), want[k].toStdString()) << "line " << k + 1;
    EXPECT_EQ(got.size(), want.size());
}
