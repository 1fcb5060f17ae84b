/*
 * Compares the exporter's exact output for transcript items, translations and subtitle cues, down
 * to line endings, quoting and trailing newlines. Stamps and cleaned-up text are tested on their
 * own first, then inside whole plain-text, CSV, SRT and SBV outputs. Media sessions are stamped
 * with offsets into the recording and live sessions with local wall-clock time, so the one test
 * that converts to local time runs in a fixture that pins the process time zone and restores it
 * afterwards. The large subtitle test builds its expected file from the timestamp functions, so it
 * relies on the separate stamp test for their correctness.
 */
#include "subtitles/TranscriptExportWriter.h"

#include "ExportTestItems.h"
#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <limits>

using namespace voxlane;
using namespace voxlane::TranscriptExport;
using namespace Qt::StringLiterals;
using voxlane::test::makeItem;

namespace {

// Builds a translation tied to the item by its id. secondsAfter counts from the shared recognition
// start, so a larger value means a newer translation; the CSV column test uses this to set which
// one wins.
RealtimeTranscriptTranslation translationOf(const TranscriptItem &item, const QString &text, int secondsAfter,
                                            bool passThrough = false)
{
    RealtimeTranscriptTranslation translation;
    translation.id = QUuid::createUuid();
    translation.sourceTranscriptID = item.id;
    translation.sourceText = item.text;
    translation.targetLanguageCode = u"en"_s;
    translation.text = text;
    translation.provider = u"test"_s;
    translation.isPassThrough = passThrough;
    translation.createdAt = test::recognitionStart().addSecs(secondsAfter);
    return translation;
}

// Live items are stamped in the local time zone; the tests pin it to Tokyo (UTC+9, no DST).
class LocalTimeZone : public ::testing::Test {
protected:
    // Changes the environment of the whole process, so the old value is kept for TearDown;
    // otherwise later tests would run in Tokyo time.
    void SetUp() override
    {
        const char *old = std::getenv("TZ");
        // The text is copied because the pointer from getenv may no longer be valid once setenv
        // replaces the variable.
        saved_ = old ? std::optional<std::string>(old) : std::nullopt;
        setenv("TZ", "Asia/Tokyo", 1);
        // setenv changes only the environment; tzset makes the C library take up the new zone
        // before a test converts a time.
        tzset();
    }
    void TearDown() override
    {
        // A variable that was unset is removed again, since an empty TZ does not mean the same as
        // none.
        if (saved_) {
            setenv("TZ", saved_->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    // Empty when TZ was not set at all, as distinct from set to an empty string.
    std::optional<std::string> saved_;
};

using LiveStamps = LocalTimeZone;

} // namespace

TEST(TranscriptExportWriter, ClockStampsClampNegativesAndNeverWrapHours)
{
    struct Case {
        qint64 milliseconds;
        const char *clock;
        const char *srt;
        const char *sbv;
    };
    // Clock and SRT stamps pad the hours to two digits and differ only in the separator before the
    // milliseconds; SBV leaves the hours unpadded. 86400000 + 61001 is one day plus 61.001 s and
    // gives 24:01:01.001, so hours run on past a day. The largest qint64 checks that the
    // arithmetic does not overflow.
    const Case cases[] = {
        {-250, "00:00:00.000", "00:00:00,000", "0:00:00.000"},
        {0, "00:00:00.000", "00:00:00,000", "0:00:00.000"},
        {3723456, "01:02:03.456", "01:02:03,456", "1:02:03.456"},
        {86400000 + 61001, "24:01:01.001", "24:01:01,001", "24:01:01.001"},
        {360000000 + 999, "100:00:00.999", "100:00:00,999", "100:00:00.999"},
        {std::numeric_limits<qint64>::max(), "2562047788015:12:55.807", "2562047788015:12:55,807",
         "2562047788015:12:55.807"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(clockStamp(c.milliseconds), QString::fromLatin1(c.clock)) << c.milliseconds;
        EXPECT_EQ(srtTimestamp(c.milliseconds), QString::fromLatin1(c.srt)) << c.milliseconds;
        EXPECT_EQ(sbvTimestamp(c.milliseconds), QString::fromLatin1(c.sbv)) << c.milliseconds;
    }
}

TEST(TranscriptExportWriter, ExportTextIsOneTrimmedLineOfTheDisplayedText)
{
    // A CR LF pair becomes one blank, not two.
    EXPECT_EQ(exportText(makeItem(u"a\r\nb\nc"_s, 0, 1)), u"a b c"_s);
    // The ideographic space U+3000 is trimmed like an ordinary one.
    EXPECT_EQ(exportText(makeItem(u" \u3000こんにちは \n"_s, 0, 1)), u"こんにちは"_s);
    TranscriptItem edited = makeItem(u"元の文"_s, 0, 1);
    edited.edit = TranscriptEdit();
    edited.edit->text = u"直した文"_s;
    EXPECT_EQ(exportText(edited), u"直した文"_s);
    // A translated item's lines are normalised first: blank lines vanish, lines are trimmed.
    TranscriptItem translated = makeItem(u" a \n\n b"_s, 0, 1);
    translated.translationSource = TranscriptTranslationSource();
    EXPECT_EQ(exportText(translated), u"a b"_s);
}

TEST(TranscriptExportWriter, PlainTextOfAMediaSession)
{
    const QList<TranscriptItem> items{makeItem(u"こんにちは"_s, -250, 900), makeItem(u"  "_s, 1000, 2000),
                                      makeItem(u"二行\n目"_s, 3723456, 3800000, u"ゲスト"_s)};
    // The start of -250 ms is written as zero, the blank item leaves no line, and the line break
    // inside the third text becomes a blank, so each exported item takes exactly one line.
    EXPECT_EQ(plainText(items, VoxlaneSessionType::media),
              u"[00:00:00.000] マイク 1: こんにちは\n[01:02:03.456] ゲスト: 二行 目\n"_s);
    EXPECT_EQ(plainText({}, VoxlaneSessionType::media), QString());
    EXPECT_EQ(plainText({makeItem(u"\n"_s, 0, 1)}, VoxlaneSessionType::live), QString());
}

TEST_F(LiveStamps, LiveItemsAreStampedWithTheirWallClockTime)
{
    // 09:00:00 UTC is 18:00:00 in Tokyo; the offset is added to the recognition start.
    const QList<TranscriptItem> items{makeItem(u"おはよう"_s, 3500, 4250), makeItem(u"前"_s, -1500, 10)};
    // Live times are not clamped: -1500 ms gives 17:59:58.500, before the recognition start. Plain
    // text drops the fraction rather than rounding, so 3500 ms shows as 18:00:03. The items keep
    // their list order although the second is earlier.
    EXPECT_EQ(plainText(items, VoxlaneSessionType::live), u"[18:00:03] マイク 1: おはよう\n[17:59:58] マイク 1: 前\n"_s);
    EXPECT_EQ(csvText(items, VoxlaneSessionType::live, {}),
              u"開始,終了,話者,内容\r\n"
              u"\"2025-03-14 18:00:03.500\",\"2025-03-14 18:00:04.250\",\"マイク 1\",\"おはよう\"\r\n"
              u"\"2025-03-14 17:59:58.500\",\"2025-03-14 18:00:00.010\",\"マイク 1\",\"前\"\r\n"_s);
    // 15:00 UTC plus nine hours is midnight, so the day, month and year all have to roll over with
    // the conversion.
    EXPECT_EQ(csvTimestamp(QDateTime(QDate(2024, 12, 31), QTime(15, 0, 0, 7), Qt::UTC)),
              u"2025-01-01 00:00:00.007"_s);
}

TEST(TranscriptExportWriter, CsvQuotesEveryDataCellAndDoublesQuotes)
{
    const QList<TranscriptItem> items{makeItem(u"彼は\"はい\"と言った, たぶん"_s, 0, 1500, u"話者 \"A\""_s),
                                      makeItem(u""_s, 2000, 3000)};
    // The header cells stay unquoted and rows end in CR LF. The comma in the text needs no escape
    // because its cell is quoted, and the item with empty text gets no row.
    EXPECT_EQ(csvText(items, VoxlaneSessionType::media, {}),
              u"開始,終了,話者,内容\r\n"
              u"\"00:00:00.000\",\"00:00:01.500\",\"話者 \"\"A\"\"\",\"彼は\"\"はい\"\"と言った, たぶん\"\r\n"_s);
    EXPECT_EQ(csvText({}, VoxlaneSessionType::media, {}), u"開始,終了,話者,内容\r\n"_s);
    EXPECT_EQ(csvText({makeItem(u" "_s, 0, 1)}, VoxlaneSessionType::live, {}), u"開始,終了,話者,内容\r\n"_s);
}

TEST(TranscriptExportWriter, CsvTranslationColumn)
{
    const TranscriptItem first = makeItem(u"一つ目"_s, 0, 1000);
    const TranscriptItem second = makeItem(u"二つ目"_s, 1000, 2000);
    const TranscriptItem third = makeItem(u"三つ目"_s, 2000, 3000);
    const TranscriptItem empty = makeItem(u" "_s, 3000, 4000);
    // The newest translation of the first item stands between two older ones, so picking by list
    // position, first or last, would fail.
    const QList<RealtimeTranscriptTranslation> translations{
        translationOf(first, u"old"_s, 1),
        translationOf(first, u"new\r\nline"_s, 5), // the newest wins
        translationOf(first, u"older"_s, 0),
        translationOf(second, u"first of equals"_s, 3),
        translationOf(second, u"second of equals"_s, 3), // equal dates: the first stays
        translationOf(third, u"三つ目"_s, 9, true),        // pass-through: never written
        translationOf(empty, u"orphan"_s, 1),              // its item is not exported
        translationOf(third, u"  \n "_s, 1),               // empty after normalising
    };
    // One usable translation is enough to add the fifth column for all rows; the third item, which
    // has none, gets an empty quoted cell so that the column count stays equal.
    EXPECT_EQ(csvText({first, second, third, empty}, VoxlaneSessionType::media, translations),
              u"開始,終了,話者,内容,翻訳結果\r\n"
              u"\"00:00:00.000\",\"00:00:01.000\",\"マイク 1\",\"一つ目\",\"new line\"\r\n"
              u"\"00:00:01.000\",\"00:00:02.000\",\"マイク 1\",\"二つ目\",\"first of equals\"\r\n"
              u"\"00:00:02.000\",\"00:00:03.000\",\"マイク 1\",\"三つ目\",\"\"\r\n"_s);
    // Only unusable translations: four columns.
    EXPECT_EQ(csvText({third}, VoxlaneSessionType::media, {translations[5], translations[6], translations[7]}),
              u"開始,終了,話者,内容\r\n\"00:00:02.000\",\"00:00:03.000\",\"マイク 1\",\"三つ目\"\r\n"_s);
}

TEST(TranscriptExportWriter, TwoCuesAsSrtAndSbv)
{
    const QList<TranscriptItem> items{makeItem(u"a"_s, 0, 1000), makeItem(u"b"_s, 3000, 4000)};
    SubtitleExportSettings settings;
    settings.language = SubtitleExportLanguage::other;
    // A blank line stands between cues, but the file ends with a single newline.
    EXPECT_EQ(subtitleText(items, TranscriptExportFormat::srt, settings),
              u"1\n00:00:00,000 --> 00:00:01,000\na\n\n2\n00:00:03,000 --> 00:00:04,000\nb\n"_s);
    EXPECT_EQ(subtitleText(items, TranscriptExportFormat::sbv, settings),
              u"0:00:00.000,0:00:01.000\na\n\n0:00:03.000,0:00:04.000\nb\n"_s);
    // Formats that are not subtitles give an empty string, as do inputs without any text.
    EXPECT_EQ(subtitleText(items, TranscriptExportFormat::plainText, settings), QString());
    EXPECT_EQ(subtitleText(items, TranscriptExportFormat::csv, settings), QString());
    EXPECT_EQ(subtitleText(QList<TranscriptItem>{}, TranscriptExportFormat::srt, settings), QString());
    EXPECT_EQ(subtitleText(QList<TranscriptItem>{makeItem(u"  "_s, 0, 1)}, TranscriptExportFormat::sbv, settings),
              QString());
    // Cue text keeps its own line breaks; negative times are written as zero.
    EXPECT_EQ(subtitleText(std::vector<SubtitleCue>{{-40, 3723456, u"一行目\n二行目"_s}}, TranscriptExportFormat::srt),
              u"1\n00:00:00,000 --> 01:02:03,456\n一行目\n二行目\n"_s);
}

TEST(TranscriptExportWriter, SubtitleFilesOfManyCuesWithWideNumbersAndHours)
{
    // Cue numbers of one to four digits, hours of one to thirteen digits, empty and long texts:
    // the file is the blocks written one by one with the timestamp functions, nothing more.
    const qint64 times[] = {-5, 0, 59999, 3723456, 360000000 + 999, 3600000LL * 12345, std::numeric_limits<qint64>::max()};
    std::vector<SubtitleCue> cues;
    for (int k = 0; k < 1200; ++k) {
        const qint64 start = times[k % std::size(times)];
        // Stepping by 3 through seven values pairs each start with a different end. Some ends lie
        // before their start, as for k = 6 (start index 6, end index 19 % 7 = 5), and must be
        // written as given.
        const qint64 end = times[(k * 3 + 1) % std::size(times)];
        // Every fifth text is empty; the others hold 1 to 39 characters followed by the cue's
        // index.
        cues.push_back({start, end, k % 5 == 0 ? QString() : QString(k % 40, QChar(u'字')) + QString::number(k)});
    }
    QString srt;
    QString sbv;
    for (size_t k = 0; k < cues.size(); ++k) {
        const SubtitleCue &cue = cues[k];
        // The first newline ends the previous cue's text and the second makes the blank line. It
        // goes before each cue but the first, so the last one gets only the single newline added
        // after the loop.
        const QString separator = k > 0 ? u"\n\n"_s : QString();
        srt += separator + QString::number(k + 1) + u'\n' + srtTimestamp(cue.startMilliseconds) + u" --> "_s
               + srtTimestamp(cue.endMilliseconds) + u'\n' + cue.text;
        sbv += separator + sbvTimestamp(cue.startMilliseconds) + u',' + sbvTimestamp(cue.endMilliseconds) + u'\n'
               + cue.text;
    }
    srt += u'\n';
    sbv += u'\n';
    EXPECT_EQ(subtitleText(cues, TranscriptExportFormat::srt), srt);
    EXPECT_EQ(subtitleText(cues, TranscriptExportFormat::sbv), sbv);
    // Cue 6 has the widest start stamp. Written alone it is numbered 1, since numbers come from
    // the position in the given list. The literal also checks the format independently of the
    // timestamp functions used above.
    const std::vector<SubtitleCue> one{cues[6]};
    EXPECT_EQ(subtitleText(one, TranscriptExportFormat::srt),
              u"1\n2562047788015:12:55,807 --> 12345:00:00,000\n字字字字字字6\n"_s);
}
