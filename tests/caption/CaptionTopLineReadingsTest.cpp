// The readings above the top line of a caption, measured on the rendered frame as the window and
// the camera get it: at every line spacing, weight, outline, font and size, with and without a
// top margin, for one utterance and for a caption that has run past what the frame holds, they
// lie whole inside the display area (nothing is cut by its top edge).

#include "caption/CaptionFrameRenderer.h"
#include "caption/CaptionOutputStyle.h"

#include "TestPaths.h"

#include <QDir>
#include <QImage>

#include <gtest/gtest.h>

namespace voxlane::test {
namespace {

// Whether any pixel of the row, between the columns, differs from the background.
bool rowHasInk(const QImage &image, int y, int left, int right, QRgb background)
{
    const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(y));
    for (int x = std::max(0, left); x <= std::min(image.width() - 1, right); ++x) {
        if (row[x] != background)
            return true;
    }
    return false;
}

// The bands of rows (first, last) that hold ink between the rows and columns given.
QList<std::pair<int, int>> inkBands(const QImage &image, const QRect &area, QRgb background)
{
    QList<std::pair<int, int>> bands;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        if (!rowHasInk(image, y, area.left(), area.right(), background))
            continue;
        if (!bands.isEmpty() && bands.last().second == y - 1)
            bands.last().second = y;
        else
            bands.append({y, y});
    }
    return bands;
}

// The height of the rows that hold ink, from the first to the last.
int inkHeight(const QImage &image, const QRect &area, QRgb background)
{
    const QList<std::pair<int, int>> bands = inkBands(image, area, background);
    return bands.isEmpty() ? 0 : bands.last().second - bands.first().first + 1;
}

TEST(CaptionTopLineReadingsTest, ReadingsOfTheTopLineLieInsideTheAreaAtEveryStyleAndSize)
{
    CaptionOutputItem item;
    item.id = QStringLiteral("U1");
    item.text = QStringLiteral("前年同期比");
    item.isJapanese = true;
    // Readings with dakuten and tall strokes: the marks are the first thing a cut takes away.
    item.rubyTokens = {{QStringLiteral("前年"), QStringLiteral("ぜんねん")}, {QStringLiteral("同期"), QStringLiteral("どうき")}};
    CaptionOutputSnapshot snapshot;
    snapshot.sessionID = QUuid::createUuid();
    snapshot.items = {item};
    // A caption that has run for a while: more utterances than the frame holds, so the oldest
    // shown one is at the top edge.
    CaptionOutputSnapshot running = snapshot;
    for (int i = 2; i <= 40; ++i) {
        CaptionOutputItem more = item;
        more.id = QStringLiteral("U%1").arg(i);
        running.items.append(more);
    }
    const QDateTime now(QDate(2026, 5, 1), QTime(10, 0), Qt::UTC);
    const QString artifacts = buildPath(QStringLiteral("test-artifacts"));
    QDir().mkpath(artifacts);

    int checked = 0;
    for (const QString &family : {QString(), QStringLiteral("Noto Sans CJK JP")}) {
        for (CaptionOutputLineSpacing spacing : allCases<CaptionOutputLineSpacing>()) {
            for (CaptionOutputFontWeight weight : allCases<CaptionOutputFontWeight>()) {
                for (CaptionOutputTextOutline outline : {CaptionOutputTextOutline::none, CaptionOutputTextOutline::black}) {
                    for (double size : {24.0, 36.0, 48.0, 72.0, 96.0}) {
                        for (double marginTop : {0.0, 5.0}) {
                            CaptionOutputStyle style;
                            style.fontFamily = family;
                            style.lineSpacing = spacing;
                            style.fontWeight = weight;
                            style.textOutline = outline;
                            style.textColor = CaptionOutputTextColor::yellow;
                            style.background = CaptionOutputBackgroundPreset::chromaBlue;
                            style.fontSize = size;
                            style.marginTop = marginTop;
                            const QSize frame(1280, 720);
                            const QImage image =
                                renderCaptionImage(snapshot, style, now, frame).convertToFormat(QImage::Format_ARGB32);
                            const QRgb background = image.pixel(frame.width() - 1, frame.height() - 1);
                            const QRect area = captionDisplayArea(style, frame).toAlignedRect().intersected(image.rect());
                            const QString name = QStringLiteral("%1, %2, weight %3, outline %4, %5 px, top margin %6%")
                                                     .arg(family.isEmpty() ? QStringLiteral("system font") : family)
                                                     .arg(rawValue(spacing))
                                                     .arg(rawValue(weight))
                                                     .arg(rawValue(outline))
                                                     .arg(size)
                                                     .arg(marginTop);
                            SCOPED_TRACE(name.toStdString());
                            // The area's top row is what a cut leaves ink on.
                            const bool cut = rowHasInk(image, area.top(), area.left(), area.right(), background);
                            EXPECT_FALSE(cut) << "the readings of the top line are cut by the top of the area";
                            // The readings are drawn: the ink reaches well above that of the text alone.
                            CaptionOutputStyle plain = style;
                            plain.showsRuby = false;
                            const QImage plainImage =
                                renderCaptionImage(snapshot, plain, now, frame).convertToFormat(QImage::Format_ARGB32);
                            EXPECT_GE(inkHeight(image, area, background), inkHeight(plainImage, area, background) + 0.35 * size);
                            if (cut)
                                image.save(artifacts + QStringLiteral("/caption-top-readings-cut.png"));
                            // Running on: the line at the top is shown whole with its readings, or not at all.
                            const QImage full =
                                renderCaptionImage(running, style, now, frame).convertToFormat(QImage::Format_ARGB32);
                            const bool fullCut = rowHasInk(full, area.top(), area.left(), area.right(), background);
                            EXPECT_FALSE(fullCut) << "a running caption cuts the line at the top of the area";
                            if (fullCut)
                                full.save(artifacts + QStringLiteral("/caption-top-readings-cut-running.png"));
                            ++checked;
                        }
                    }
                }
            }
        }
    }
    EXPECT_EQ(checked, 2 * 2 * 3 * 2 * 5 * 2);
}

} // namespace
} // namespace voxlane::test
