// The caption style: lenient reading of the stored JSON, the legacy background, margin rules, and
// the settings model's publishing.

#include "CaptionTestSupport.h"

#include "caption/CaptionOutputSettingsModel.h"
#include "caption/CaptionOutputStyle.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace voxlane::test {
namespace {

// Checks how a caption style gets from QSettings into memory and back, and how edits to it are
// reported. The fixture supplies one session id and two writers that put raw bytes or text under
// that session's keys, so a test can set up stored data that save would not produce. Tests then
// load and compare whole styles, or change a style in memory through its fields, setMargin or the
// settings model.
class CaptionOutputStyleTest : public CaptionTest
{
protected:
    const QUuid session = QUuid::fromString(QStringLiteral("6F1C2A3B-1111-4222-8333-944455556666"));

    void storeStyle(const QByteArray &json)
    {
        // The key is spelled out instead of taken from settingsKey, so a change in its prefix or
        // version makes the loading tests fail. QUuid prints lower case, so the upper-case id has
        // to be produced on purpose.
        QSettings().setValue(QStringLiteral("captionOutput.style.v2.6F1C2A3B-1111-4222-8333-944455556666"), json);
    }
    void storeLegacyBackground(const QString &text)
    {
        QSettings().setValue(QStringLiteral("captionOutput.background.v1.6F1C2A3B-1111-4222-8333-944455556666"), text);
    }
};

TEST_F(CaptionOutputStyleTest, StoredStylesAreReadLenientlyAndUnusableOnesGiveTheDefaultWithTheLegacyBackground)
{
    // Nothing stored: the default style.
    EXPECT_EQ(CaptionOutputStyle::load(session), CaptionOutputStyle());

    // Only the font size: the defaults around it.
    storeStyle(R"({"fontSize":60})");
    CaptionOutputStyle expected;
    expected.fontSize = 60;
    EXPECT_EQ(CaptionOutputStyle::load(session), expected);

    // An unknown size mode alone falls back; the other keys stay. Null keys give their defaults.
    storeStyle(R"({"outputSizeMode":"square","textColor":"yellow","showsRuby":false,"fontFamily":null})");
    // `square` costs only the size mode: the yellow text and the switched-off ruby survive. An
    // unknown background, below, costs the whole style.
    expected = CaptionOutputStyle();
    expected.textColor = CaptionOutputTextColor::yellow;
    expected.showsRuby = false;
    EXPECT_EQ(CaptionOutputStyle::load(session), expected);

    // Unusable styles: the default, with the legacy background when one is stored.
    storeLegacyBackground(QStringLiteral("chromaGreen"));
    // Each entry spoils the style as a whole: an unknown background name, text where a number
    // belongs, a number where a boolean belongs, an array instead of an object, and text that is
    // no JSON.
    const QByteArray unusable[] = {R"({"background":"green"})", R"({"fontSize":"60"})", R"({"showsRuby":1})",
                                   R"([1,2])", "not json"};
    for (const QByteArray &json : unusable) {
        SCOPED_TRACE(json.toStdString());
        storeStyle(json);
        const CaptionOutputStyle loaded = CaptionOutputStyle::load(session);
        CaptionOutputStyle greenDefault;
        greenDefault.background = CaptionOutputBackgroundPreset::chromaGreen;
        EXPECT_EQ(loaded, greenDefault);
    }
    // The stored bytes stay until a save replaces them.
    EXPECT_EQ(QSettings().value(CaptionOutputStyle::settingsKey(session)).toByteArray(), QByteArray("not json"));

    // A legacy text that is no raw value, even by letter case only: black.
    storeLegacyBackground(QStringLiteral("ChromaGreen"));
    EXPECT_EQ(CaptionOutputStyle::load(session).background, CaptionOutputBackgroundPreset::black);
}

// Each margin is held to 0 to 80, and two opposite margins may add up to 80 at most. On reading,
// left is kept and right gives way: 70 + 30 is 20 too much, so right drops to 10. In the vertical
// pair, -5 becomes 0 and 90 becomes 80, which just fits.
TEST_F(CaptionOutputStyleTest, MarginsOutOfRangeAreCorrectedOnReading)
{
    storeStyle(R"({"marginLeft":70,"marginRight":30,"marginTop":-5,"marginBottom":90})");
    const CaptionOutputStyle style = CaptionOutputStyle::load(session);
    EXPECT_EQ(style.marginLeft, 70);
    EXPECT_EQ(style.marginRight, 10);
    EXPECT_EQ(style.marginTop, 0);
    EXPECT_EQ(style.marginBottom, 80);
}

TEST_F(CaptionOutputStyleTest, ASavedStyleWritesAllKeysAndLoadsEqual)
{
    CaptionOutputStyle style;
    style.outputSizeMode = CaptionOutputSizeMode::windowSize;
    style.fontFamily = QStringLiteral("Noto Sans CJK JP");
    style.fontSize = 37.5;
    style.fontWeight = CaptionOutputFontWeight::bold;
    style.lineSpacing = CaptionOutputLineSpacing::wide;
    style.interimHighlight = CaptionOutputInterimHighlight::colored;
    style.background = CaptionOutputBackgroundPreset::transparent;
    style.textOutline = CaptionOutputTextOutline::black;
    style.marginTop = 12.25;
    style.translationLayout = CaptionOutputTranslationLayout::rows;
    style.translationMirrored = true;
    CaptionOutputStyle::save(style, session);
    EXPECT_EQ(CaptionOutputStyle::load(session), style);

    const QJsonObject stored =
        QJsonDocument::fromJson(QSettings().value(CaptionOutputStyle::settingsKey(session)).toByteArray()).object();
    // The count includes fields left at their defaults, so save writes those out too instead of
    // leaving them for load to fill in. A new stored field means a new number here.
    EXPECT_EQ(stored.size(), 19);
    EXPECT_EQ(stored[QStringLiteral("outputSizeMode")].toString(), QStringLiteral("windowSize"));
    EXPECT_EQ(stored[QStringLiteral("background")].toString(), QStringLiteral("transparent"));
    EXPECT_EQ(stored[QStringLiteral("fontSize")].toDouble(), 37.5);

    // A size that cannot be coded stores nothing: the previous style stays.
    CaptionOutputStyle broken = style;
    // JSON has no way to write infinity. save has to give up before it touches the settings, or
    // the good style stored above would be lost.
    broken.fontSize = std::numeric_limits<double>::infinity();
    CaptionOutputStyle::save(broken, session);
    EXPECT_EQ(CaptionOutputStyle::load(session), style);
}

// setMargin favours the edge just edited, and the opposite edge is cut to what remains of 80. Left
// set to 90 becomes 80 and pushes right from 10 to 0; right set to 30 then pushes left back to 50.
TEST_F(CaptionOutputStyleTest, AnEditedMarginWinsOverItsOppositeAndLinkedMarginsMoveTogether)
{
    CaptionOutputStyle style;
    style.setMargin(CaptionOutputMarginEdge::right, 10);
    style.setMargin(CaptionOutputMarginEdge::left, 90);
    EXPECT_EQ(style.marginLeft, 80);
    EXPECT_EQ(style.marginRight, 0);
    style.setMargin(CaptionOutputMarginEdge::right, 30);
    EXPECT_EQ(style.marginRight, 30);
    EXPECT_EQ(style.marginLeft, 50);
    style.setMargin(CaptionOutputMarginEdge::bottom, 85);
    EXPECT_EQ(style.marginBottom, 80);
    EXPECT_EQ(style.marginTop, 0);

    style.marginsLinked = true;
    // With linked margins one value goes to all four edges, so opposite edges share the limit of
    // 80 equally and 50 is cut to 40.
    style.setMargin(CaptionOutputMarginEdge::top, 50);
    EXPECT_EQ(style.marginTop, 40);
    EXPECT_EQ(style.marginRight, 40);
    EXPECT_EQ(style.marginBottom, 40);
    EXPECT_EQ(style.marginLeft, 40);
    style.setMargin(CaptionOutputMarginEdge::left, -3);
    EXPECT_EQ(style.marginTop + style.marginRight + style.marginBottom + style.marginLeft, 0);
}

// The model reports through the styleChanged signal and through the callback given to its
// constructor. replaceStyle uses the signal alone, so a style handed in from outside does not come
// back as an edit; setMargin, setStyle and resetMargins each run the callback once.
TEST_F(CaptionOutputStyleTest, TheSettingsModelCallsOnChangeForEditsButNotForReplacements)
{
    QList<CaptionOutputStyle> changes;
    CaptionOutputSettingsModel model(CaptionOutputStyle(), QSizeF(1280, 720),
                                     [&](const CaptionOutputStyle &style) { changes.append(style); });
    QSignalSpy published(&model, &CaptionOutputSettingsModel::styleChanged);

    CaptionOutputStyle replaced;
    replaced.textColor = CaptionOutputTextColor::black;
    model.replaceStyle(replaced);
    EXPECT_EQ(published.count(), 1);
    EXPECT_TRUE(changes.isEmpty());
    EXPECT_FALSE(model.isReplacing());
    model.replaceStyle(replaced); // equal: nothing
    EXPECT_EQ(published.count(), 1);

    model.setMargin(CaptionOutputMarginEdge::top, 20);
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes.last().marginTop, 20);
    EXPECT_EQ(changes.last().textColor, CaptionOutputTextColor::black);

    CaptionOutputStyle linked = model.style();
    linked.marginsLinked = true;
    model.setStyle(linked);
    // Resetting gives 5 at top and bottom and 3.75 at the sides even while the margins are linked.
    // It bypasses the linked rule, which would make the four equal, and leaves the link switched
    // on.
    model.resetMargins();
    ASSERT_EQ(changes.size(), 3);
    EXPECT_TRUE(changes.last().marginsLinked);
    EXPECT_EQ(changes.last().marginTop, 5);
    EXPECT_EQ(changes.last().marginRight, 3.75);
    EXPECT_EQ(changes.last().marginBottom, 5);
    EXPECT_EQ(changes.last().marginLeft, 3.75);
}

TEST_F(CaptionOutputStyleTest, TheCameraSessionIsStoredAsUpperCaseTextAndRemovedWithNone)
{
    saveCameraSessionID(session);
    EXPECT_EQ(QSettings().value(cameraSessionIDSettingsKey).toString(),
              QStringLiteral("6F1C2A3B-1111-4222-8333-944455556666"));
    EXPECT_EQ(savedCameraSessionID(), std::optional<QUuid>(session));
    saveCameraSessionID(std::nullopt);
    EXPECT_FALSE(QSettings().contains(cameraSessionIDSettingsKey));
    EXPECT_FALSE(savedCameraSessionID().has_value());
    // Text that does not parse as a UUID gives the same answer as a missing key: no session.
    QSettings().setValue(cameraSessionIDSettingsKey, QStringLiteral("no uuid"));
    EXPECT_FALSE(savedCameraSessionID().has_value());
}

TEST_F(CaptionOutputStyleTest, TheFontIsClampedAndAnUnknownFamilyGivesTheSystemFont)
{
    CaptionOutputStyle style;
    style.fontSize = 10;
    EXPECT_EQ(style.resolvedFont().pixelSize(), 24);
    style.fontSize = 200;
    EXPECT_EQ(style.resolvedFont().pixelSize(), 96);
    style.fontFamily = QStringLiteral("No Such Family 12345");
    // The system font differs between machines, so the expected families come from a style with
    // the default family rather than from a fixed name.
    CaptionOutputStyle system;
    system.fontSize = 200;
    EXPECT_EQ(style.resolvedFont().families(), system.resolvedFont().families());
    style.fontFamily = QStringLiteral("Noto Sans CJK JP");
    style.fontWeight = CaptionOutputFontWeight::bold;
    EXPECT_EQ(style.resolvedFont().families().first(), QStringLiteral("Noto Sans CJK JP"));
    EXPECT_EQ(style.resolvedFont().weight(), QFont::Bold);
}

} // namespace
} // namespace voxlane::test
