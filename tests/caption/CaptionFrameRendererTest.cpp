// Caption frames: their sizes, where text lands inside the margins, utterance blocks and what
// happens when they overflow, interim colours, readings, the camera fitting and transparency
// (checked on the decoded PNG). Pictures go to build/test-artifacts/ for a person to look at.

#include "CaptionTestSupport.h"
#include "TestPaths.h"

#include "caption/CaptionFrameRenderer.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QImageWriter>

#include <cmath>

namespace voxlane::test {
namespace {

const QDateTime now = QDateTime(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC);

CaptionOutputItem finalItem(const QString &text, bool japanese = true)
{
    CaptionOutputItem item;
    item.id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    item.text = text;
    item.isJapanese = japanese;
    return item;
}

CaptionOutputSnapshot snapshotOf(const QList<CaptionOutputItem> &items)
{
    CaptionOutputSnapshot snapshot;
    snapshot.sessionID = QUuid::createUuid();
    snapshot.title = QStringLiteral("会議");
    snapshot.items = items;
    return snapshot;
}

// A style with a fixed, installed font, so that the tests know the glyphs' size.
CaptionOutputStyle testStyle()
{
    CaptionOutputStyle style;
    style.fontFamily = QStringLiteral("Noto Sans CJK JP");
    return style;
}

void saveArtifact(const QImage &image, const QString &name)
{
    const QString folder = buildPath(QStringLiteral("test-artifacts"));
    QDir().mkpath(folder);
    image.save(folder + QLatin1Char('/') + name + QStringLiteral(".png"));
}

QByteArray encodePNG(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

QImage decodePNG(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    return reader.read().convertToFormat(QImage::Format_ARGB32);
}

// The bounding box of the pixels that differ from the background colour.
QRect inkBox(const QImage &image, QRgb background, const QRect &within = QRect())
{
    const QRect area = within.isNull() ? image.rect() : within.intersected(image.rect());
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        for (int x = area.left(); x <= area.right(); ++x) {
            if (row[x] != background) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// The rows that hold ink, as bands [first, last].
QList<std::pair<int, int>> inkBands(const QImage &image, QRgb background)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QList<std::pair<int, int>> bands;
    for (int y = 0; y < argb.height(); ++y) {
        const QRgb *row = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        bool ink = false;
        for (int x = 0; x < argb.width() && !ink; ++x)
            ink = row[x] != background;
        if (!ink)
            continue;
        if (!bands.isEmpty() && bands.last().second == y - 1)
            bands.last().second = y;
        else
            bands.append({y, y});
    }
    return bands;
}

const QRgb black = qRgb(0, 0, 0);
const QRgb white = qRgb(255, 255, 255);

TEST(CaptionFrameRendererTest, FrameSizesForEachModeAndWindow)
{
    struct Case {
        CaptionOutputSizeMode mode;
        QSizeF window;
        QSize expected;
    };
    const Case cases[] = {
        {CaptionOutputSizeMode::windowSize, {1000, 500}, {1440, 720}},
        {CaptionOutputSizeMode::windowSize, {10, 2000}, {4, 720}},       // 3.6 rounded
        {CaptionOutputSizeMode::windowSize, {100000, 10}, {8192, 720}},
        {CaptionOutputSizeMode::windowSize, {1000, 0}, {1280, 720}},
        {CaptionOutputSizeMode::windowSize, {NAN, 500}, {1280, 720}},
        {CaptionOutputSizeMode::windowSize, {1, 1440}, {1, 720}},        // 0.5 rounds away from zero
        {CaptionOutputSizeMode::fixed16x9, {1000, 500}, {1280, 720}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(c.window.width()).arg(c.window.height()).toStdString());
        EXPECT_EQ(captionRenderSize(c.mode, c.window), c.expected);
    }
}

TEST(CaptionFrameRendererTest, WindowModeFrameAndItsCameraFrameWithBarsAboveAndBelow)
{
    CaptionOutputStyle style = testStyle();
    style.outputSizeMode = CaptionOutputSizeMode::windowSize;
    style.background = CaptionOutputBackgroundPreset::white;
    style.textColor = CaptionOutputTextColor::black;
    const QSize size = captionRenderSize(style.outputSizeMode, QSizeF(1000, 500));
    ASSERT_EQ(size, QSize(1440, 720));
    const QImage image = renderCaptionImage(snapshotOf({finalItem(QStringLiteral("ようこそ"))}), style, now, size);
    ASSERT_EQ(image.size(), QSize(1440, 720));

    // Fitted into 1280 × 640 at (0, 40) on a black camera background.
    const QImage camera = captionCameraFrame(image, CaptionOutputBackgroundPreset::black);
    saveArtifact(camera, QStringLiteral("caption-camera-window-mode"));
    ASSERT_EQ(camera.size(), QSize(1280, 720));
    EXPECT_EQ(camera.pixel(1000, 39), black);
    EXPECT_EQ(camera.pixel(1000, 41), white);
    EXPECT_EQ(camera.pixel(1000, 678), white);
    EXPECT_EQ(camera.pixel(1000, 681), black);
    EXPECT_EQ(camera.pixel(0, 360), white);
    EXPECT_EQ(camera.pixel(1279, 360), white);
    // The caption comes along into the fitted area.
    EXPECT_FALSE(inkBox(camera, white, QRect(0, 40, 1280, 640)).isEmpty());

    // A 1280 × 720 image is the camera frame itself, not a copy.
    const QImage fixed = renderCaptionImage(snapshotOf({}), testStyle(), now, QSize(1280, 720));
    EXPECT_EQ(captionCameraFrame(fixed, CaptionOutputBackgroundPreset::black).cacheKey(), fixed.cacheKey());
}

TEST(CaptionFrameRendererTest, TextStaysInsideTheMarginsStartingAtTheTop)
{
    CaptionOutputStyle style = testStyle();
    style.marginTop = style.marginRight = style.marginBottom = style.marginLeft = 0;
    const auto snapshot = snapshotOf({finalItem(QStringLiteral("字幕の表示領域を確かめる長い文章です。") .repeated(4))});
    QImage image = renderCaptionImage(snapshot, style, now, QSize(1280, 720));
    QRect ink = inkBox(image, black);
    EXPECT_LE(ink.left(), 8);
    EXPECT_LE(ink.top(), 30);
    EXPECT_GE(ink.right(), 1200);

    // Left 40 and right 40: the middle fifth only.
    style.marginLeft = 40;
    style.marginRight = 40;
    style.marginTop = 10;
    image = renderCaptionImage(snapshot, style, now, QSize(1280, 720));
    saveArtifact(image, QStringLiteral("caption-margins-40-40"));
    ink = inkBox(image, black);
    EXPECT_GE(ink.left(), 512);
    EXPECT_LE(ink.right(), 768);
    EXPECT_GE(ink.top(), 72);
}

TEST(CaptionFrameRendererTest, UtterancesAreBlocksTwelvePointsApartOrRunTogether)
{
    CaptionOutputStyle style = testStyle();
    const auto snapshot = snapshotOf({finalItem(QStringLiteral("あ")), finalItem(QStringLiteral("あ"))});
    QList<std::pair<int, int>> bands = inkBands(renderCaptionImage(snapshot, style, now, QSize(1280, 720)), black);
    ASSERT_EQ(bands.size(), 2);
    // One line is ceil(48 × 1.24) = 60 high; the next block starts 12 below it.
    const int pitch = bands[1].first - bands[0].first;
    EXPECT_NEAR(pitch, 72, 1);

    style.breaksAtUtterance = false;
    bands = inkBands(renderCaptionImage(snapshot, style, now, QSize(1280, 720)), black);
    ASSERT_EQ(bands.size(), 1); // "ああ" on one line

    // Wide lines: 67 high.
    style.breaksAtUtterance = true;
    style.lineSpacing = CaptionOutputLineSpacing::wide;
    bands = inkBands(renderCaptionImage(snapshot, style, now, QSize(1280, 720)), black);
    ASSERT_EQ(bands.size(), 2);
    EXPECT_NEAR(bands[1].first - bands[0].first, 79, 1);
}

TEST(CaptionFrameRendererTest, OverflowingTextEndsAtTheBottomOfTheAreaAndLosesItsOldestLines)
{
    CaptionOutputStyle style = testStyle();
    QList<CaptionOutputItem> items;
    for (int i = 0; i < 10; ++i)
        items.append(finalItem(QStringLiteral("%1番目の発話はとても長いので何行にも折り返されて表示されることになります。").arg(i)));
    const QImage image = renderCaptionImage(snapshotOf(items), style, now, QSize(1280, 720));
    saveArtifact(image, QStringLiteral("caption-overflow"));
    const QRectF area = captionDisplayArea(style, QSize(1280, 720));
    const QRect ink = inkBox(image, black);
    // The oldest lines that do not fit whole are left out (the first line shown starts within a
    // line height, 67 points, of the area's top edge, not cut by it), and the last line's glyphs
    // end within a line of its bottom.
    EXPECT_LE(ink.top(), int(area.top()) + 67);
    EXPECT_GE(ink.top(), int(area.top()));
    EXPECT_LE(ink.bottom(), int(std::ceil(area.bottom())));
    EXPECT_GE(ink.bottom(), int(area.bottom()) - 30);
    // The newest utterance's number is drawn; nothing is drawn outside the area.
    EXPECT_TRUE(QRectF(area).adjusted(-1, -1, 1, 1).contains(QRectF(ink)));
}

TEST(CaptionFrameRendererTest, InterimLinesInGreyOrYellowAndFinalLinesInTheTextColour)
{
    CaptionOutputStyle style = testStyle();
    style.textColor = CaptionOutputTextColor::black;
    style.background = CaptionOutputBackgroundPreset::white;
    style.fontSize = 96;
    CaptionOutputItem interim = finalItem(QStringLiteral("■"));
    interim.isInterim = true;
    auto centreOfInk = [&](const CaptionOutputItem &item) {
        const QImage image = renderCaptionImage(snapshotOf({item}), style, now, QSize(1280, 720));
        const QRect ink = inkBox(image, white);
        EXPECT_FALSE(ink.isNull());
        return QColor(image.pixel(ink.center()));
    };
    EXPECT_NEAR(centreOfInk(interim).red(), 71, 3); // black at 0.72 over white
    EXPECT_EQ(centreOfInk(finalItem(QStringLiteral("■"))).red(), 0);
    style.interimHighlight = CaptionOutputInterimHighlight::colored;
    EXPECT_EQ(centreOfInk(interim), QColor(240, 241, 0));
    style.interimHighlight = CaptionOutputInterimHighlight::none;
    EXPECT_EQ(centreOfInk(interim).red(), 0);
}

TEST(CaptionFrameRendererTest, ReadingsGoAboveTheFirstMatchesOnlyAndRaiseTheLine)
{
    CaptionOutputStyle style = testStyle();
    style.marginLeft = 0;
    style.marginTop = 0;
    CaptionOutputItem item = finalItem(QStringLiteral("日本と日本"));
    item.rubyTokens = {{QStringLiteral("日"), QStringLiteral("に")},
                       {QStringLiteral("山"), QStringLiteral("やま")}, // not in the text: the search stays
                       {QStringLiteral("本"), QStringLiteral("ほん")}};
    const QImage withRuby = renderCaptionImage(snapshotOf({item}), style, now, QSize(1280, 720));
    saveArtifact(withRuby, QStringLiteral("caption-ruby"));

    // The readings lie in a band above the text, over the first 日本 (x < 96 + a little) only.
    const QList<std::pair<int, int>> bands = inkBands(withRuby, black);
    ASSERT_EQ(bands.size(), 2);
    const QRect rubyInk = inkBox(withRuby, black, QRect(0, bands[0].first, 1280, bands[0].second - bands[0].first + 1));
    EXPECT_GE(rubyInk.left(), 4);
    EXPECT_LE(rubyInk.right(), 100);
    const QRect baseInk = inkBox(withRuby, black, QRect(0, bands[1].first, 1280, bands[1].second - bands[1].first + 1));
    EXPECT_GE(baseInk.right(), 230); // all five characters

    // Without ruby (or for a text that is not Japanese) the line is 24 points lower and has no band above it.
    style.showsRuby = false;
    const QList<std::pair<int, int>> plain = inkBands(renderCaptionImage(snapshotOf({item}), style, now, QSize(1280, 720)), black);
    ASSERT_EQ(plain.size(), 1);
    EXPECT_NEAR(bands[1].first - plain[0].first, 24, 1);
    style.showsRuby = true;
    item.isJapanese = false;
    EXPECT_EQ(inkBands(renderCaptionImage(snapshotOf({item}), style, now, QSize(1280, 720)), black).size(), 1);
}

TEST(CaptionFrameRendererTest, BlankItemsAreLeftOutAndLineBreaksAtTheEndsRemoved)
{
    CaptionOutputStyle style = testStyle();
    EXPECT_TRUE(inkBox(renderCaptionImage(snapshotOf({finalItem(QStringLiteral("\r\n  \r\n"))}), style, now,
                                          QSize(1280, 720)),
                       black)
                    .isNull());
    const QImage trimmed = renderCaptionImage(snapshotOf({finalItem(QStringLiteral("\r\nabc\r"))}), style, now, QSize(1280, 720));
    const QImage plain = renderCaptionImage(snapshotOf({finalItem(QStringLiteral("abc"))}), style, now, QSize(1280, 720));
    EXPECT_EQ(trimmed, plain);
}

TEST(CaptionFrameRendererTest, ATransparentBackgroundStaysTransparentInTheDecodedPNG)
{
    CaptionOutputStyle style = testStyle();
    style.background = CaptionOutputBackgroundPreset::transparent;
    style.textOutline = CaptionOutputTextOutline::black;
    style.outputSizeMode = CaptionOutputSizeMode::windowSize;
    const QImage image = renderCaptionImage(snapshotOf({finalItem(QStringLiteral("透明な背景"))}), style, now,
                                            captionRenderSize(style.outputSizeMode, QSizeF(1000, 500)));
    const QImage decoded = decodePNG(encodePNG(captionCameraFrame(image, style.background)));
    saveArtifact(decoded, QStringLiteral("caption-transparent-camera"));
    ASSERT_EQ(decoded.size(), QSize(1280, 720));
    EXPECT_EQ(qAlpha(decoded.pixel(5, 5)), 0);       // the bar above the fitted image
    EXPECT_EQ(qAlpha(decoded.pixel(640, 700)), 0);   // below the text, inside the image
    EXPECT_EQ(qAlpha(decoded.pixel(1279, 719)), 0);
    // The text itself is opaque.
    const QRect ink = inkBox(decoded, qRgba(0, 0, 0, 0));
    ASSERT_FALSE(ink.isNull());
    int opaque = 0;
    for (int y = ink.top(); y <= ink.bottom(); ++y)
        for (int x = ink.left(); x <= ink.right(); ++x)
            opaque += qAlpha(decoded.pixel(x, y)) == 255;
    EXPECT_GT(opaque, 100);
}

TEST(CaptionFrameRendererTest, TranslationPanesDividerAndMirroring)
{
    const QRectF area(48, 36, 1184, 648);
    const auto [left, right] = splitTranslationPanes(area, CaptionOutputTranslationLayout::columns);
    EXPECT_EQ(left, QRectF(48, 36, 580, 648));
    EXPECT_EQ(right, QRectF(652, 36, 580, 648));
    const auto [top, bottom] = splitTranslationPanes(area, CaptionOutputTranslationLayout::rows);
    EXPECT_EQ(top, QRectF(48, 36, 1184, 312));
    EXPECT_EQ(bottom, QRectF(48, 372, 1184, 312));
    EXPECT_EQ(splitTranslationPanes(QRectF(0, 0, 10, 10), CaptionOutputTranslationLayout::columns).first.width(), 1);

    CaptionOutputStyle style = testStyle();
    style.showsTranslationDivider = true;
    CaptionOutputItem item = finalItem(QStringLiteral("こんにちは"));
    item.translation = QStringLiteral("Hello");
    CaptionOutputSnapshot snapshot = snapshotOf({item});
    snapshot.showsTranslation = true;
    QImage image = renderCaptionImage(snapshot, style, now, QSize(1280, 720));
    saveArtifact(image, QStringLiteral("caption-translation-columns"));
    // The divider in the middle of the gap, over the area's full height.
    EXPECT_NE(image.pixel(640, 40), black);
    EXPECT_NE(image.pixel(640, 680), black);
    // The translation in the right pane, starting at its left edge; mirrored, it ends at its right edge.
    QRect ink = inkBox(image, black, QRect(652, 0, 628, 720));
    EXPECT_LE(ink.left(), 660);
    style.translationMirrored = true;
    style.translationLayout = CaptionOutputTranslationLayout::rows;
    image = renderCaptionImage(snapshot, style, now, QSize(1280, 720));
    saveArtifact(image, QStringLiteral("caption-translation-rows-mirrored"));
    ink = inkBox(image, black, QRect(0, 372, 1280, 312));
    EXPECT_GE(ink.right(), 1220);
    EXPECT_GT(ink.left(), 1000);
}

} // namespace
} // namespace voxlane::test
