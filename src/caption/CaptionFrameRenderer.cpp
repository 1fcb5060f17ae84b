#include "CaptionFrameRenderer.h"

#include "CaptionTranslationReveal.h"

#include "model/GraphemeClusters.h"

#include <QFontMetricsF>
#include <QGlyphRun>
#include <QPainter>
#include <QPainterPath>
#include <QRawFont>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>

namespace voxlane {

namespace {

constexpr double translationPaneGap = 24;
constexpr double utteranceGap = 12;
constexpr double outlineWidthRatio = 0.20; // of the font size; the stroke is centred on the outline
const QColor colouredInterim(240, 241, 0);

// One item's text as it is drawn: its colour and line height, and the readings attached to it.
struct CaptionText {
    struct Run {
        qsizetype start = 0;
        qsizetype length = 0;
        QColor color;
        double lineHeight = 0;
    };
    struct Ruby {
        qsizetype start = 0;
        qsizetype length = 0;
        QString spoken;
        QColor color;
    };
    QString text; // line feeds kept
    QList<Run> runs;
    QList<Ruby> rubies;

    void append(const CaptionText &other)
    {
        const qsizetype offset = text.size();
        text += other.text;
        for (Run run : other.runs) {
            run.start += offset;
            runs.append(run);
        }
        for (Ruby ruby : other.rubies) {
            ruby.start += offset;
            rubies.append(ruby);
        }
    }
};

// What the drawing of one style needs again and again.
struct CaptionFonts {
    QFont font;
    QFont rubyFont;
    double size = 0; // pixels (one per point)
    double descent = 0;
    QColor textColor;
    QColor outlineColor; // invalid: no outline
};

CaptionFonts makeFonts(const CaptionOutputStyle &style)
{
    CaptionFonts fonts;
    fonts.font = style.resolvedFont();
    fonts.size = fonts.font.pixelSize();
    fonts.rubyFont = fonts.font;
    fonts.rubyFont.setPixelSize(std::max(1, int(std::lround(fonts.size * 0.5))));
    fonts.descent = QFontMetricsF(fonts.font).descent();
    fonts.textColor = color(style.textColor);
    fonts.outlineColor = color(style.textOutline);
    return fonts;
}

// Attaches each token's reading above the first occurrence of its written form after the
// previous match (UTF-16 positions); a token that is not found leaves the search where it was.
int applyRubyAnnotations(CaptionText &text, const QList<CaptionRubyToken> &tokens, const QColor &color)
{
    int attached = 0;
    qsizetype position = 0;
    for (const CaptionRubyToken &token : tokens) {
        if (position >= text.text.size())
            continue;
        const qsizetype found = text.text.indexOf(token.written, position, Qt::CaseSensitive);
        if (found < 0 || token.written.isEmpty())
            continue;
        const qsizetype lineFeed = token.written.indexOf(QLatin1Char('\n'));
        const qsizetype length = lineFeed < 0 ? token.written.size() : lineFeed;
        if (length > 0 && found + length <= text.text.size()) {
            text.rubies.append({found, length, token.spoken, color});
            ++attached;
        }
        position = found + token.written.size();
    }
    return attached;
}

std::optional<CaptionText> makeCaptionAttributedText(const CaptionOutputItem &item, const CaptionOutputStyle &style,
                                                     const CaptionFonts &fonts)
{
    QString text = item.text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && text[start] == QLatin1Char('\n'))
        ++start;
    while (end > start && text[end - 1] == QLatin1Char('\n'))
        --end;
    text = text.sliced(start, end - start);
    if (isBlankText(text))
        return std::nullopt;

    QColor color = fonts.textColor;
    if (item.isInterim && style.interimHighlight == CaptionOutputInterimHighlight::colored) {
        color = colouredInterim;
    } else if (item.isInterim && style.interimHighlight == CaptionOutputInterimHighlight::gray) {
        color.setAlphaF(0.72f);
    }
    double lineHeight = std::ceil(fonts.size * lineHeightFactor(style.lineSpacing));

    CaptionText result;
    result.text = text;
    if (style.showsRuby && item.isJapanese && applyRubyAnnotations(result, item.rubyTokens, color) > 0)
        lineHeight = std::ceil(lineHeight + 0.5 * fonts.size);
    result.runs.append({0, text.size(), color, lineHeight});
    return result;
}

// One block laid out at the width of its rectangle, with its lines' boxes.
struct CaptionBlock {
    CaptionText text;
    std::unique_ptr<QTextLayout> layout;
    double height = 1;
};

// Where a reading of the line goes: its baseline, the line's baseline less this.
double rubyRaise(const CaptionFonts &fonts)
{
    return fonts.size * 0.92;
}

// How far above its baseline the ink of a reading reaches as drawn, from the outlines of its
// glyphs (a fallback font's for kana the main family lacks).
double rubyInkHeight(const QString &spoken, const CaptionFonts &fonts)
{
    QTextLayout layout(spoken, fonts.rubyFont);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid())
        return 0;
    double height = 0;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        const QRawFont font = run.rawFont();
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
            const QRectF ink = font.pathForGlyph(indexes[i]).boundingRect();
            if (!ink.isEmpty())
                height = std::max(height, -ink.top());
        }
    }
    return height;
}

// The top of the ink of the highest reading of the layout's line (half its outline and a pixel of
// antialiasing included), in layout coordinates; none when the line has no reading.
std::optional<double> rubyInkTop(const CaptionText &text, const QTextLayout &layout, int index, const CaptionFonts &fonts)
{
    if (index < 0 || index >= layout.lineCount())
        return std::nullopt;
    const QTextLine line = layout.lineAt(index);
    const qsizetype start = line.textStart();
    const qsizetype end = start + line.textLength();
    double height = 0;
    for (const CaptionText::Ruby &ruby : text.rubies) {
        if (ruby.start >= start && ruby.start < end)
            height = std::max(height, rubyInkHeight(ruby.spoken, fonts));
    }
    if (height <= 0)
        return std::nullopt;
    const double outline = fonts.outlineColor.isValid() ? fonts.rubyFont.pixelSize() * outlineWidthRatio / 2 : 0;
    return line.y() + line.ascent() - rubyRaise(fonts) - height - outline - 1;
}

// The top of what the layout's line draws: its glyphs' box or, higher, its readings.
double lineInkTop(const CaptionText &text, const QTextLayout &layout, int index, const CaptionFonts &fonts)
{
    const double glyphs = layout.lineAt(index).y();
    return std::min(glyphs, rubyInkTop(text, layout, index, fonts).value_or(glyphs));
}

CaptionBlock layOutBlock(CaptionText text, const CaptionFonts &fonts, double width)
{
    CaptionBlock block;
    QString layoutText = text.text;
    layoutText.replace(QLatin1Char('\n'), QChar::LineSeparator); // same length: positions stay
    block.layout = std::make_unique<QTextLayout>(layoutText, fonts.font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setAlignment(Qt::AlignLeft);
    block.layout->setTextOption(option);
    block.layout->setCacheEnabled(true);
    block.layout->beginLayout();
    double y = 0;
    for (QTextLine line = block.layout->createLine(); line.isValid(); line = block.layout->createLine()) {
        line.setLineWidth(width);
        // The line is as high as the tallest line height of the text it holds; its glyphs sit at
        // the bottom of that box, readings in the room above them.
        double lineHeight = 0;
        const qsizetype lineStart = line.textStart();
        const qsizetype lineEnd = lineStart + std::max(1, line.textLength());
        for (const CaptionText::Run &run : text.runs) {
            if (run.start < lineEnd && run.start + run.length > lineStart)
                lineHeight = std::max(lineHeight, run.lineHeight);
        }
        if (lineHeight <= 0)
            lineHeight = text.runs.isEmpty() ? fonts.size : text.runs.last().lineHeight;
        line.setPosition(QPointF(0, y + lineHeight - fonts.descent - line.ascent()));
        y += lineHeight;
    }
    block.layout->endLayout();
    // The readings of the first line sit above its glyphs, partly in the room of the line above,
    // which the first line has not: the block grows at its top by what they (with their outline)
    // would reach above it, so that they lie within the rectangle the block is drawn in.
    const double overhang = std::ceil(-rubyInkTop(text, *block.layout, 0, fonts).value_or(0));
    if (overhang > 0) {
        for (int i = 0; i < block.layout->lineCount(); ++i) {
            QTextLine line = block.layout->lineAt(i);
            line.setPosition(line.position() + QPointF(0, overhang));
        }
        y += overhang;
    }
    block.height = std::max(1.0, std::ceil(y));
    block.text = std::move(text);
    return block;
}

QPainterPath glyphOutlines(const QList<QGlyphRun> &runs)
{
    QPainterPath path;
    for (const QGlyphRun &run : runs) {
        const QRawFont font = run.rawFont();
        const QList<quint32> indexes = run.glyphIndexes();
        const QList<QPointF> positions = run.positions();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i)
            path.addPath(font.pathForGlyph(indexes[i]).translated(positions[i]));
    }
    return path;
}

// Where each reading of a block goes: its left edge and baseline in block coordinates.
struct PlacedRuby {
    QPointF baseline;
    QString spoken;
    QColor color;
};

QList<PlacedRuby> placeRubies(const CaptionBlock &block, const CaptionFonts &fonts, int firstLine)
{
    QList<PlacedRuby> placed;
    const QFontMetricsF metrics(fonts.rubyFont);
    for (const CaptionText::Ruby &ruby : block.text.rubies) {
        for (int i = firstLine; i < block.layout->lineCount(); ++i) {
            const QTextLine line = block.layout->lineAt(i);
            const qsizetype lineStart = line.textStart();
            const qsizetype lineEnd = lineStart + line.textLength();
            if (ruby.start < lineStart || ruby.start >= lineEnd)
                continue;
            const double x0 = line.cursorToX(int(ruby.start));
            const double x1 = line.cursorToX(int(std::min(ruby.start + ruby.length, lineEnd)));
            const double width = metrics.horizontalAdvance(ruby.spoken);
            const double baseline = line.y() + line.ascent();
            placed.append({QPointF(line.x() + (x0 + x1) / 2 - width / 2, baseline - rubyRaise(fonts)), ruby.spoken,
                           ruby.color});
            break;
        }
    }
    return placed;
}

// Draws the block's lines from `firstLine` on (the ones before it are left out whole).
void drawBlock(QPainter &painter, const CaptionBlock &block, const CaptionFonts &fonts, const QPointF &origin,
               int firstLine = 0)
{
    const QList<PlacedRuby> rubies = placeRubies(block, fonts, firstLine);
    const auto runsFrom = [&](qsizetype start, qsizetype length) {
        QList<QGlyphRun> runs;
        for (int i = firstLine; i < block.layout->lineCount(); ++i)
            runs += block.layout->lineAt(i).glyphRuns(int(start), int(length));
        return runs;
    };
    if (fonts.outlineColor.isValid()) {
        // The outline first, stroked only, under the text.
        QPainterPath outline = glyphOutlines(runsFrom(-1, -1));
        outline.translate(origin);
        painter.strokePath(outline, QPen(fonts.outlineColor, fonts.size * outlineWidthRatio, Qt::SolidLine,
                                         Qt::RoundCap, Qt::RoundJoin));
        QPainterPath rubyOutline;
        for (const PlacedRuby &ruby : rubies)
            rubyOutline.addText(origin + ruby.baseline, fonts.rubyFont, ruby.spoken);
        painter.strokePath(rubyOutline, QPen(fonts.outlineColor, fonts.rubyFont.pixelSize() * outlineWidthRatio,
                                             Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    }
    for (const CaptionText::Run &run : block.text.runs) {
        painter.setPen(run.color);
        for (const QGlyphRun &glyphs : runsFrom(run.start, run.length))
            painter.drawGlyphRun(origin, glyphs);
    }
    painter.setFont(fonts.rubyFont);
    for (const PlacedRuby &ruby : rubies) {
        painter.setPen(ruby.color);
        painter.drawText(origin + ruby.baseline, ruby.spoken);
    }
}

// Draws the items' texts from the top of the rectangle, one block per utterance (or all run
// together); text taller than the rectangle keeps its end at the bottom edge and loses its
// oldest lines at the top.
void drawCaptionItems(QPainter &painter, const QList<CaptionOutputItem> &items, const CaptionOutputStyle &style,
                      const CaptionFonts &fonts, const QRectF &rect)
{
    if (rect.width() <= 1 || rect.height() <= 1)
        return;
    QList<CaptionText> texts;
    for (const CaptionOutputItem &item : items) {
        if (auto text = makeCaptionAttributedText(item, style, fonts))
            texts.append(std::move(*text));
    }
    if (texts.isEmpty())
        return;
    if (!style.breaksAtUtterance) {
        CaptionText joined;
        for (const CaptionText &text : texts)
            joined.append(text);
        texts = {joined};
    }
    const double gap = style.breaksAtUtterance ? utteranceGap : 0;

    // Newest first, until the blocks fill the rectangle: older ones would lie above its top.
    std::vector<CaptionBlock> blocks;
    double total = 0;
    bool overflows = false;
    for (qsizetype i = texts.size() - 1; i >= 0; --i) {
        if (!blocks.empty() && total + gap >= rect.height()) {
            overflows = true;
            break;
        }
        if (!blocks.empty())
            total += gap;
        blocks.push_back(layOutBlock(std::move(texts[i]), fonts, rect.width()));
        total += blocks.back().height;
    }
    std::reverse(blocks.begin(), blocks.end());

    painter.save();
    painter.setClipRect(rect);
    double top = rect.top();
    // The first block and line drawn: the oldest lines that do not fit go whole, readings and all,
    // so that the first line shown is the first whose ink lies within the rectangle.
    size_t firstBlock = 0;
    int firstLine = 0;
    if (overflows || total > rect.height()) {
        top = rect.bottom() - total;
        double blockTop = top;
        bool found = false;
        for (size_t b = 0; b < blocks.size() && !found; ++b) {
            const CaptionBlock &block = blocks[b];
            for (int i = 0; i < block.layout->lineCount() && !found; ++i) {
                if (blockTop + lineInkTop(block.text, *block.layout, i, fonts) >= rect.top()) {
                    firstBlock = b;
                    firstLine = i;
                    found = true;
                }
            }
            if (!found)
                blockTop += block.height + gap;
        }
        if (!found)
            firstBlock = blocks.size();
    }
    for (size_t b = 0; b < blocks.size(); ++b) {
        const CaptionBlock &block = blocks[b];
        if (b >= firstBlock)
            drawBlock(painter, block, fonts, QPointF(rect.left(), top), b == firstBlock ? firstLine : 0);
        top += block.height + gap;
    }
    painter.restore();
}

} // namespace

QSize captionRenderSize(CaptionOutputSizeMode mode, QSizeF windowSize)
{
    const double width = windowSize.width();
    const double height = windowSize.height();
    if (mode == CaptionOutputSizeMode::fixed16x9 || !std::isfinite(width) || !std::isfinite(height) || width <= 0
        || height <= 0)
        return captionCameraFrameSize;
    const double scaled = std::round(720.0 * width / height); // halves away from zero
    const double clamped = std::clamp(std::isfinite(scaled) ? scaled : 8192.0, 1.0, 8192.0);
    return QSize(int(clamped), 720);
}

QRectF captionDisplayArea(const CaptionOutputStyle &style, QSize frame)
{
    const double w = frame.width();
    const double h = frame.height();
    return QRectF(w * style.marginLeft / 100.0, h * style.marginTop / 100.0,
                  w * (100.0 - style.marginLeft - style.marginRight) / 100.0,
                  h * (100.0 - style.marginTop - style.marginBottom) / 100.0);
}

std::pair<QRectF, QRectF> splitTranslationPanes(const QRectF &area, CaptionOutputTranslationLayout layout)
{
    if (layout == CaptionOutputTranslationLayout::columns) {
        const double width = std::max(1.0, (area.width() - translationPaneGap) / 2);
        return {QRectF(area.left(), area.top(), width, area.height()),
                QRectF(area.right() - width, area.top(), width, area.height())};
    }
    const double height = std::max(1.0, (area.height() - translationPaneGap) / 2);
    return {QRectF(area.left(), area.top(), area.width(), height),
            QRectF(area.left(), area.bottom() - height, area.width(), height)};
}

QImage renderCaptionImage(const CaptionOutputSnapshot &snapshot, const CaptionOutputStyle &style,
                          const QDateTime &renderTime, QSize size)
{
    if (size.width() <= 0 || size.height() <= 0)
        return QImage();
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return QImage();
    image.fill(Qt::transparent);
    QPainter painter(&image);
    if (!painter.isActive())
        return QImage();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.fillRect(image.rect(), color(style.background)); // source-over: transparent stays clear
    // Nothing to write: the fonts are not looked up (the first look-up of the caption fonts in the
    // program takes tens of milliseconds).
    if (snapshot.items.isEmpty() && !snapshot.showsTranslation)
        return image;

    const CaptionFonts fonts = makeFonts(style);
    const QRectF area = captionDisplayArea(style, size);
    if (!snapshot.showsTranslation) {
        drawCaptionItems(painter, snapshot.items, style, fonts, area);
        return image;
    }

    const auto [sourcePane, translationPane] = splitTranslationPanes(area, style.translationLayout);
    drawCaptionItems(painter, snapshot.items, style, fonts, sourcePane);

    const QList<CaptionOutputItem> translations = visibleTranslationItems(snapshot, renderTime);
    painter.save();
    if (style.translationMirrored) {
        painter.translate(translationPane.center().x() * 2, 0);
        painter.scale(-1, 1);
    }
    drawCaptionItems(painter, translations, style, fonts, translationPane);
    painter.restore();

    if (style.showsTranslationDivider) {
        QColor divider = fonts.textColor;
        divider.setAlphaF(0.55f);
        painter.setPen(QPen(divider, 2));
        if (style.translationLayout == CaptionOutputTranslationLayout::rows)
            painter.drawLine(QPointF(area.left(), area.center().y()), QPointF(area.right(), area.center().y()));
        else
            painter.drawLine(QPointF(area.center().x(), area.top()), QPointF(area.center().x(), area.bottom()));
    }
    return image;
}

QImage captionCameraFrame(const QImage &image, CaptionOutputBackgroundPreset background)
{
    if (image.size() == captionCameraFrameSize)
        return image;
    QImage frame(captionCameraFrameSize, QImage::Format_ARGB32_Premultiplied);
    if (frame.isNull())
        return QImage();
    frame.fill(Qt::transparent);
    QPainter painter(&frame);
    painter.fillRect(frame.rect(), color(background));
    if (!image.isNull() && image.width() > 0 && image.height() > 0) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        const double scale = std::min(720.0 / image.height(), 1280.0 / image.width());
        const double width = image.width() * scale;
        const double height = image.height() * scale;
        painter.drawImage(QRectF((1280 - width) / 2, (720 - height) / 2, width, height), image);
    }
    return frame;
}

} // namespace voxlane
