// The export sheets: what they show for each purpose, the stored subtitle choices they read and
// write, and the pending choice each leaves for the main window. Pictures go to test-artifacts.

#include "ViewsTestSupport.h"

#include "model/VoxlaneSession.h"
#include "views/subtitles/ExportSheetHeader.h"
#include "views/subtitles/RecordedAudioExportSheet.h"
#include "views/subtitles/SubtitleExportSheet.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTest>

namespace voxlane::test {
namespace {

// Drives both export sheets with clicks and value changes, then reads back the three places a
// choice can end up: the widgets, QSettings and the value left for the main window. SetUp points
// QSettings at a temporary directory, so stored choices start empty and the user's own stay
// untouched. A subtitle test gives the sheet its purpose before opening it, works the controls
// through find and click, and confirms or cancels. Only then does it take the pending result,
// because confirming is what leaves one.
class ExportSheetsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_config.isValid());
        // A default-constructed QSettings picks its file from the organization and application
        // names, so both are set before the first one is built.
        QCoreApplication::setOrganizationName(QStringLiteral("Voxlane"));
        QCoreApplication::setApplicationName(QStringLiteral("Voxlane"));
        // The path applies only to QSettings objects made after this call, so it has to come
        // before the clear below.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_config.path());
        QSettings().clear();
    }

    // Returns the first match among all descendants, hidden ones included, which is what lets the
    // tests assert that a control exists but is not visible. Null means nothing matched.
    template <typename T>
    static T *find(QWidget &root, const QString &text)
    {
        for (T *widget : root.findChildren<T *>()) {
            // Buttons, check boxes and radio buttons are known by the text they show. A spin box's
            // text changes with its value, as in "一行の文字数：5文字", so other widgets are matched by
            // their accessible name.
            if constexpr (std::is_base_of_v<QAbstractButton, T>) {
                if (widget->text() == text)
                    return widget;
            } else if (widget->accessibleName() == text) {
                return widget;
            }
        }
        return nullptr;
    }

    static void click(QWidget &sheet, const QString &text)
    {
        // The assertion below leaves only this helper: a missing button is recorded as a failure,
        // but the calling test runs on.
        QPushButton *button = find<QPushButton>(sheet, text);
        ASSERT_NE(button, nullptr) << text.toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }

    QTemporaryDir m_config;
};

TEST_F(ExportSheetsTest, RecordedAudioSheetLeavesTheConfirmedModeOnce)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    RecordedAudioExportSheet sheet(&window);
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.width(), 500);
    sheet.open();
    EXPECT_EQ(sheet.mode(), LiveAudioExportMode::separateChannels);
    EXPECT_EQ(sheet.captionText(),
              QStringLiteral("チャンネルごとに1ファイルずつ、同じフォルダへ保存します。無音区間と認識を再開した位置も維持されます。"));
    saveArtifact(sheet, QStringLiteral("recorded-audio-export-sheet"));

    find<QRadioButton>(sheet, QStringLiteral("2チャンネルを一つにまとめる"))->click();
    EXPECT_EQ(sheet.captionText(), QStringLiteral("両チャンネルを同じ時間位置で重ね、一つのファイルへ保存します。"));
    click(sheet, QStringLiteral("保存先を選ぶ"));
    EXPECT_FALSE(sheet.isVisible());
    // Taking the mode also clears it, so the second call finds nothing and one confirmation cannot
    // start two exports.
    EXPECT_EQ(sheet.takePendingMode(), LiveAudioExportMode::mixed);
    EXPECT_EQ(sheet.takePendingMode(), std::nullopt); // consumed once

    // The mode stays for the next opening; cancelling leaves nothing pending.
    sheet.open();
    EXPECT_EQ(sheet.mode(), LiveAudioExportMode::mixed);
    click(sheet, QStringLiteral("キャンセル"));
    EXPECT_EQ(sheet.takePendingMode(), std::nullopt);

    // The extension is appended even to a name that already ends in it, an empty name gets a
    // default one, and both "/" and ":" become "-".
    EXPECT_EQ(mixedAudioFileName(QStringLiteral("talk.m4a")), QStringLiteral("talk.m4a.m4a"));
    EXPECT_EQ(mixedAudioFileName(QString()), QStringLiteral("Voxlane認識結果.m4a"));
    EXPECT_EQ(mixedAudioFileName(QStringLiteral("a/b:c")), QStringLiteral("a-b-c.m4a"));
}

TEST_F(ExportSheetsTest, SubtitleSheetClampsAndStoresTheChoicesAndLeavesTheFormat)
{
    {
        // One value lies below its range and one above it. The inner block destroys this object
        // before the sheet is built, so the sheet meets the numbers already stored.
        QSettings settings;
        settings.setValue(SubtitleExportPreferences::charactersPerLineKey, 0);
        settings.setValue(SubtitleExportPreferences::maximumLineCountKey, 9);
    }
    QWidget window;
    window.resize(800, 600);
    window.show();
    SubtitleExportSheet sheet(&window);
    sheet.setPurpose(SubtitleExportSheet::Purpose::forExport(std::nullopt));
    sheet.open();
    EXPECT_EQ(sheet.windowModality(), Qt::WindowModal);
    EXPECT_EQ(sheet.width(), 480);
    // Shown once, the stored numbers are brought into range and written back.
    EXPECT_EQ(QSettings().value(SubtitleExportPreferences::charactersPerLineKey).toInt(), 5);
    EXPECT_EQ(QSettings().value(SubtitleExportPreferences::maximumLineCountKey).toInt(), 4);
    // The guide length is characters per line times lines: 5 × 4 = 20 here, and 12 × 4 = 48 after
    // the change below.
    EXPECT_EQ(sheet.splitCaption(), QStringLiteral("一つの字幕は 20文字が目安です。日本語の自然な文節を優先して分割します。設定は次回の書き出しにも使用されます。"));
    EXPECT_EQ(sheet.findChild<ExportSheetHeader *>()->title(), QStringLiteral("字幕用に書き出す"));

    QSpinBox *characters = find<QSpinBox>(sheet, QStringLiteral("一行の文字数"));
    ASSERT_NE(characters, nullptr);
    EXPECT_EQ(characters->text(), QStringLiteral("一行の文字数：5文字"));
    // No button confirms this: the new number is in QSettings right after the change, so a later
    // cancel would not take it back.
    characters->setValue(12);
    // The settings started empty and one click stores false, so this option is on by default.
    QTest::mouseClick(find<QCheckBox>(sheet, QStringLiteral("「はい」や「うん」などの相槌は削除する")), Qt::LeftButton);
    EXPECT_EQ(QSettings().value(SubtitleExportPreferences::charactersPerLineKey).toInt(), 12);
    EXPECT_FALSE(QSettings().value(SubtitleExportPreferences::removesBackchannelsKey).toBool());
    EXPECT_EQ(sheet.splitCaption(), QStringLiteral("一つの字幕は 48文字が目安です。日本語の自然な文節を優先して分割します。設定は次回の書き出しにも使用されます。"));
    saveArtifact(sheet, QStringLiteral("subtitle-export-sheet"));

    // "その他" hides the split options and is stored; "日本語" brings them back.
    click(sheet, QStringLiteral("その他"));
    EXPECT_FALSE(sheet.findChild<QGroupBox *>()->isVisible());
    EXPECT_EQ(QSettings().value(SubtitleExportPreferences::languageKey).toString(), QStringLiteral("other"));
    click(sheet, QStringLiteral("日本語"));
    EXPECT_TRUE(sheet.findChild<QGroupBox *>()->isVisible());
    // Hiding the split options does not reset them; the number set before the language change is
    // still there.
    EXPECT_EQ(characters->value(), 12);

    click(sheet, QStringLiteral("SBV"));
    click(sheet, QStringLiteral("書き出す"));
    EXPECT_FALSE(sheet.isVisible());
    // Exporting leaves a format and no creation request. The copy purpose in the next test leaves
    // the reverse.
    EXPECT_EQ(sheet.takePendingFormat(), TranscriptExportFormat::sbv);
    EXPECT_FALSE(sheet.takePendingCreation());

    sheet.open();
    click(sheet, QStringLiteral("キャンセル"));
    EXPECT_EQ(sheet.takePendingFormat(), std::nullopt);
}

TEST_F(ExportSheetsTest, SubtitleSheetForCopiesAndDerivedSessions)
{
    QWidget window;
    window.resize(800, 600);
    window.show();
    SubtitleExportSheet sheet(&window);

    // Creating a subtitle-edit copy: no format picker, "作成".
    sheet.setPurpose(SubtitleExportSheet::Purpose::forCopy());
    sheet.open();
    EXPECT_EQ(sheet.findChild<ExportSheetHeader *>()->title(), QStringLiteral("字幕編集版の作成"));
    EXPECT_EQ(find<QPushButton>(sheet, QStringLiteral("SRT"))->isVisible(), false);
    saveArtifact(sheet, QStringLiteral("subtitle-copy-sheet"));
    click(sheet, QStringLiteral("作成"));
    EXPECT_TRUE(sheet.takePendingCreation());
    EXPECT_EQ(sheet.takePendingFormat(), std::nullopt);

    // A subtitle version: the cues are written as they stand; no language, no split options.
    VoxlaneSession subtitle;
    // The role alone is set; the rest of the session keeps its defaults, so the role is what
    // selects this form of the sheet.
    subtitle.sessionRole = VoxlaneSessionRole::subtitle;
    sheet.setPurpose(SubtitleExportSheet::Purpose::forExport(subtitle));
    sheet.open();
    EXPECT_EQ(sheet.findChild<ExportSheetHeader *>()->line(),
              QStringLiteral("現在の本文・改行・開始終了時刻を保持して、SRT／SBVファイルにそのまま書き出します。再分割は行いません。"));
    EXPECT_FALSE(find<QPushButton>(sheet, QStringLiteral("日本語"))->isVisible());
    EXPECT_FALSE(sheet.findChild<QGroupBox *>()->isVisible());
    EXPECT_TRUE(find<QPushButton>(sheet, QStringLiteral("SRT"))->isVisible());
    saveArtifact(sheet, QStringLiteral("subtitle-export-sheet-subtitle-session"));
    click(sheet, QStringLiteral("キャンセル"));

    // A translated version: language and numbers fixed, fillers may still go, its own caption.
    VoxlaneSession translation;
    translation.sessionRole = VoxlaneSessionRole::translation;
    sheet.setPurpose(SubtitleExportSheet::Purpose::forExport(translation));
    sheet.open();
    // Here the fixed controls are disabled, not hidden as for a subtitle version, so the checks
    // ask isEnabled.
    EXPECT_FALSE(find<QPushButton>(sheet, QStringLiteral("日本語"))->isEnabled());
    EXPECT_FALSE(find<QSpinBox>(sheet, QStringLiteral("一行の文字数"))->isEnabled());
    EXPECT_FALSE(find<QCheckBox>(sheet, QStringLiteral("句読点を半角スペースに置換する"))->isEnabled());
    EXPECT_TRUE(find<QCheckBox>(sheet, QStringLiteral("「はい」や「うん」などの相槌は削除する"))->isEnabled());
    EXPECT_EQ(sheet.splitCaption(),
              QStringLiteral("翻訳先言語に応じた文字・単語境界で分割し、意味ブロックの時間内へ比例配分します。短すぎる字幕は隣接字幕へまとめます。"));
    saveArtifact(sheet, QStringLiteral("subtitle-export-sheet-translation"));
    click(sheet, QStringLiteral("キャンセル"));
}

} // namespace
} // namespace voxlane::test
