// The names proposed for exported files.

#include "subtitles/ExportFileName.h"
#include "subtitles/SessionTranscriptExport.h"

#include <gtest/gtest.h>

#include "QtPrinters.h"

using namespace voxlane;

// White space around the title goes, the ideographic space included, and separators become dashes.
// The format's own extension is then removed in any case and as often as it repeats, so
// "talk.SRT.srt" gives "talk.srt", while a foreign one stays, as in "talk.txt.srt". A title with
// nothing left, such as ".srt", gets the default name.
TEST(ExportFileName, NamesTitlesAsTheSavePanelProposesThem)
{
    struct Case {
        QString title;
        TranscriptExportFormat format;
        QString expected;
    };
    const Case cases[] = {
        {QString(), TranscriptExportFormat::srt, QStringLiteral("Voxlane認識結果.srt")},
        {QStringLiteral(" \t\u3000"), TranscriptExportFormat::srt, QStringLiteral("Voxlane認識結果.srt")},
        {QStringLiteral("/"), TranscriptExportFormat::srt, QStringLiteral("-.srt")},
        {QStringLiteral("a/b:c"), TranscriptExportFormat::srt, QStringLiteral("a-b-c.srt")},
        {QStringLiteral("notes.TXT"), TranscriptExportFormat::plainText, QStringLiteral("notes.txt")},
        {QStringLiteral("録音.TXT"), TranscriptExportFormat::plainText, QStringLiteral("録音.txt")},
        {QStringLiteral("talk.SRT.srt"), TranscriptExportFormat::srt, QStringLiteral("talk.srt")},
        {QStringLiteral("talk.txt"), TranscriptExportFormat::srt, QStringLiteral("talk.txt.srt")},
        {QStringLiteral(".srt"), TranscriptExportFormat::srt, QStringLiteral("Voxlane認識結果.srt")},
        {QStringLiteral("会議"), TranscriptExportFormat::csv, QStringLiteral("会議.csv")},
        {QStringLiteral("会議"), TranscriptExportFormat::sbv, QStringLiteral("会議.sbv")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(exportFileName(c.title, c.format), c.expected) << c.title.toStdString();
}

TEST(ExportFileName, BaseNameTurnsEachSeparatorIntoOneDashAndKeepsExtensions)
{
    EXPECT_EQ(exportBaseFileName(QStringLiteral("会議: 第1回")), QStringLiteral("会議- 第1回"));
    // Dashes are not merged: "\r" and "\n" count as one separator each, so two dashes stand
    // between b and c.
    EXPECT_EQ(exportBaseFileName(QStringLiteral("a/b\r\nc")), QStringLiteral("a-b--c"));
    EXPECT_EQ(exportBaseFileName(QStringLiteral("  talk.m4a ")), QStringLiteral("talk.m4a")); // the audio export appends ".m4a"
    EXPECT_EQ(exportBaseFileName(QString()), QStringLiteral("Voxlane認識結果"));
}

// Spreadsheet programs take the mark as the sign of UTF-8; without it Japanese text may be read in
// a local encoding. In the other formats it would be stray bytes before the first line.
TEST(ExportFileBytes, OnlyCsvStartsWithTheByteOrderMark)
{
    // The line end is there to show that "\r\n" passes through unchanged.
    const QString text = QStringLiteral("開始\r\n");
    EXPECT_EQ(TranscriptExport::exportFileBytes(TranscriptExportFormat::csv, text), QByteArray("\xEF\xBB\xBF") + text.toUtf8());
    for (TranscriptExportFormat format : {TranscriptExportFormat::plainText, TranscriptExportFormat::srt, TranscriptExportFormat::sbv})
        EXPECT_EQ(TranscriptExport::exportFileBytes(format, text), text.toUtf8());
}
