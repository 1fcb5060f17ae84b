/*
 * Checks the stored spellings of export formats and languages, how export settings compare, and
 * how preferences travel through QSettings into the settings of one export. Each preferences test
 * uses an INI file in its own temporary folder, so the user's real settings are not touched.
 * Loading replaces unreadable values with defaults but keeps any readable number; only
 * exportSettings() raises it to at least one.
 */
#include "subtitles/ExportFormat.h"
#include "subtitles/SubtitleExportSettings.h"

#include "QtPrinters.h"

#include <gtest/gtest.h>

#include <QSettings>
#include <QTemporaryDir>

using namespace voxlane;

TEST(ExportFormat, RawValuesAndExtensions)
{
    // Both lists follow the order of allCases(), since the loop pairs them by index; a new format
    // has to be added at the same place in each.
    const QStringList raw{"plainText", "csv", "srt", "sbv"};
    const QStringList extensions{"txt", "csv", "srt", "sbv"};
    const auto formats = allCases<TranscriptExportFormat>();
    ASSERT_EQ(formats.size(), 4u);
    for (size_t k = 0; k < formats.size(); ++k) {
        EXPECT_EQ(QString(rawValue(formats[k])), raw[qsizetype(k)]);
        EXPECT_EQ(fileExtension(formats[k]), extensions[qsizetype(k)]);
        EXPECT_EQ(enumFromRawValue<TranscriptExportFormat>(raw[qsizetype(k)]), formats[k]);
    }
    // The match is exact. "txt" is an extension and not a raw value, and a difference in case
    // alone is refused.
    for (const char *unknown : {"txt", "SRT", "", "plaintext", "m4a"}) {
        EXPECT_FALSE(enumFromRawValue<TranscriptExportFormat>(QString::fromLatin1(unknown)).has_value()) << unknown;
    }
    EXPECT_EQ(enumFromRawValue<SubtitleExportLanguage>(u"japanese"), SubtitleExportLanguage::japanese);
    EXPECT_EQ(enumFromRawValue<SubtitleExportLanguage>(u"other"), SubtitleExportLanguage::other);
    EXPECT_FALSE(enumFromRawValue<SubtitleExportLanguage>(u"Japanese").has_value());
    EXPECT_FALSE(enumFromRawValue<SubtitleExportLanguage>(u"ja").has_value());
}

TEST(SubtitleExportSettings, ComparedFieldByField)
{
    SubtitleExportSettings a;
    SubtitleExportSettings b;
    EXPECT_EQ(a, b);
    b.targetLanguageCode = QString();
    EXPECT_NE(a, b); // none differs from a present empty code
    // Makes the two equal again, so the next difference comes from removesBackchannels alone,
    // which is true by default.
    b.targetLanguageCode.reset();
    b.removesBackchannels = false;
    EXPECT_NE(a, b);
}

TEST(SubtitleExportPreferences, StoredUnderTheirKeysWithDefaults)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("prefs.ini"), QSettings::IniFormat);
    EXPECT_EQ(SubtitleExportPreferences::load(settings), SubtitleExportPreferences());

    SubtitleExportPreferences chosen;
    // 14 characters, both switches off and the other language differ from the defaults 20, true,
    // true and japanese, so a field missed by save() or load() would show.
    chosen.charactersPerLine = 14;
    chosen.maximumLineCount = 3;
    chosen.replacesJapanesePunctuation = false;
    chosen.removesBackchannels = false;
    chosen.language = SubtitleExportLanguage::other;
    chosen.save(settings);
    settings.sync();
    // The keys are spelled out because values already stored depend on them: a renamed key would
    // fall back to its default.
    EXPECT_EQ(settings.value("subtitleExportCharactersPerLine").toInt(), 14);
    EXPECT_EQ(settings.value("subtitleExportMaximumLineCount").toInt(), 3);
    EXPECT_EQ(settings.value("subtitleExportReplacesJapanesePunctuation").toBool(), false);
    EXPECT_EQ(settings.value("subtitleExportRemovesBackchannels").toBool(), false);
    EXPECT_EQ(settings.value("subtitleExportLanguage").toString(), "other");

    QSettings reread(dir.filePath("prefs.ini"), QSettings::IniFormat);
    EXPECT_EQ(SubtitleExportPreferences::load(reread), chosen);
}

TEST(SubtitleExportPreferences, UnreadableValuesFallBackAndNumbersReachTheSettingsAtLeastOne)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath("prefs.ini"), QSettings::IniFormat);
    settings.setValue("subtitleExportCharactersPerLine", "many");
    settings.setValue("subtitleExportMaximumLineCount", -3);
    settings.setValue("subtitleExportReplacesJapanesePunctuation", "perhaps");
    settings.setValue("subtitleExportLanguage", "klingon");
    const SubtitleExportPreferences prefs = SubtitleExportPreferences::load(settings);
    EXPECT_EQ(prefs.charactersPerLine, 20);
    // -3 is a readable number, so load() keeps it, whereas "many" gave the default of 20.
    EXPECT_EQ(prefs.maximumLineCount, -3);
    EXPECT_TRUE(prefs.replacesJapanesePunctuation);
    EXPECT_EQ(prefs.language, SubtitleExportLanguage::japanese);

    // The flags are splitsTranslationBlocks and preservesCueBoundaries, in that order. The line
    // count of -3 becomes 1 here, and removesBackchannels, which was not stored, arrives as its
    // default.
    const SubtitleExportSettings built = prefs.exportSettings(QStringLiteral("en"), true, false);
    EXPECT_EQ(built.charactersPerLine, 20);
    EXPECT_EQ(built.maximumLineCount, 1);
    EXPECT_EQ(built.targetLanguageCode, QStringLiteral("en"));
    EXPECT_TRUE(built.splitsTranslationBlocks);
    EXPECT_FALSE(built.preservesCueBoundaries);
    EXPECT_TRUE(built.removesBackchannels);
}
