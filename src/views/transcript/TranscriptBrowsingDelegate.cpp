/*
 * Draws the rows of the transcript table and measures how high they must be. Painting looks up the
 * row's entry in the model and branches on its kind; measuring goes through the same helpers for
 * fonts, text column and wrapping, so a change to a margin, font or wrap flag has to reach both
 * sides or texts no longer fit their rows. Sizes start from the application's font; the model's
 * text scale enlarges the utterance texts, while the time and channel columns keep their size.
 * Font metrics and the time column's width are kept in static variables shared by all callers.
 */
#include "TranscriptBrowsingDelegate.h"

#include "TranscriptTimeFormats.h"

#include "model/TranscriptLines.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/TextSize.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace voxlane {

namespace {

constexpr int kEdge = 28;           // leading and trailing margin
constexpr int kMinimumTimeWidth = 62;
constexpr int kGap = 12;
constexpr int kChannelWidth = 110;
constexpr int kTopMargin = 5;
constexpr int kBottomMargin = 7;
constexpr int kTextGap = 4;         // between the source line and the main text
constexpr int kMinimumTextWidth = 80;

// The result is in the design's pixels, the unit withDesignTextSize takes: a font of 9.75 points
// gives 13. pixelSize() is -1 for a font set in points, hence the test.
double regularPointSize()
{
    const QFont font = QApplication::font();
    return font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF() * 4.0 / 3.0;
}

// A channel's colour as the colour of text on the list: made readable on its background.
QColor channelTextColor(const QString &colorHex, const QPalette &palette, bool selected)
{
    QColor background = palette.color(QPalette::Base);
    // Starts from the list's base colour; the loop then adapts the result to the window colour
    // and, for a selected row, to the tinted one.
    QColor color = appearance::readableTextColor(colorFromHexText(colorHex), background);
    for (QColor behind : {palette.color(QPalette::Window), palette.color(QPalette::Highlight)}) {
        if (behind == palette.color(QPalette::Highlight) && !selected)
            continue;
        if (behind == palette.color(QPalette::Highlight)) {
            // The selected row's tint over the window.
            const QColor window = palette.color(QPalette::Window);
            // Mixes by hand what painting the highlight at an opacity of 0.13 over the window
            // gives, since the contrast needs an opaque colour. The shares must follow the alpha
            // of the selection's fill in paintTranscript.
            behind = QColor::fromRgbF(window.redF() * 0.87f + behind.redF() * 0.13f,
                                      window.greenF() * 0.87f + behind.greenF() * 0.13f,
                                      window.blueF() * 0.87f + behind.blueF() * 0.13f);
        }
        // Takes the colour the pass before gave, not the original, so the adjustments add up and
        // the last background has the final word.
        color = appearance::readableTextColor(color, behind);
    }
    return color;
}

QColor secondaryColor(const QPalette &palette)
{
    return palette.color(QPalette::PlaceholderText);
}

} // namespace

// With "#3af" the sign is trimmed, the number is 0x3AF and the components become 51, 170 and 255;
// "#1E90FF" gives 30, 144 and 255.
QColor colorFromHexText(const QString &text)
{
    qsizetype start = 0;
    qsizetype end = text.size();
    while (start < end && !text[start].isLetterOrNumber())
        ++start;
    while (end > start && !text[end - 1].isLetterOrNumber())
        --end;
    const QString trimmed = text.mid(start, end - start);
    quint64 number = 0;
    for (const QChar c : trimmed) {
        const int digit = c.isDigit() ? c.digitValue()
                          : (c.toLower() >= QLatin1Char('a') && c.toLower() <= QLatin1Char('f'))
                              ? c.toLower().unicode() - 'a' + 10
                              : -1;
        // Reading stops here, but the trimmed length still picks the branch below: "1g0" yields
        // the number 1 and, being three characters long, the colour 0, 0, 17.
        if (digit < 0)
            break;
        // Overflow does no harm: the number is unsigned and only its low 24 bits are used, so of a
        // longer run of digits the last six count.
        number = number * 16 + quint64(digit);
    }
    int red, green, blue;
    if (trimmed.size() == 3) {
        red = int((number >> 8) & 0xF) * 17;
        green = int((number >> 4) & 0xF) * 17;
        blue = int(number & 0xF) * 17;
    } else {
        red = int((number >> 16) & 0xFF);
        green = int((number >> 8) & 0xFF);
        blue = int(number & 0xFF);
    }
    return QColor(red, green, blue);
}

QFont transcriptRegularFont(double scale)
{
    QFont font = QApplication::font();
    // Rounded to a whole design pixel before it becomes points: 13 at a scale of 1.15 is 14.95, so
    // 15 pixels or 11.25 points.
    return withDesignTextSize(font, double(std::lround(regularPointSize() * scale)));
}

QFont transcriptSmallFont(double scale)
{
    QFont font = QApplication::font();
    // Keeps the proportion of 11 to 13 at other desktop sizes. The rounding comes after the
    // scaling: 11 at a scale of 1.5 is 16.5 and becomes 17.
    return withDesignTextSize(font, double(std::lround(regularPointSize() * 11.0 / 13.0 * scale)));
}

namespace {

// The time column's font: monospaced, as small as the channel's name.
QFont transcriptTimeFont()
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSizeF(transcriptSmallFont(1.0).pointSizeF());
    return font;
}

// Wide enough for the longest time the column shows ("00:00:00") in its font.
// Kept per font size (GUI thread only): the width is asked for every row.
int timeColumnWidth()
{
    static double measuredSize = 0;
    static int width = kMinimumTimeWidth;
    const QFont font = transcriptTimeFont();
    if (font.pointSizeF() != measuredSize) {
        measuredSize = font.pointSizeF();
        // The 4 pixels are spare room. Eight characters of 7 pixels need 60 and leave the column
        // at its minimum of 62; at 8 pixels each it grows to 68.
        width = std::max(kMinimumTimeWidth, QFontMetrics(font).horizontalAdvance(QStringLiteral("00:00:00")) + 4);
    }
    return width;
}

} // namespace

namespace {

// The metrics of the few fonts in use are kept: making them anew for every row is slow.
const QFontMetricsF &transcriptFontMetrics(const QFont &font)
{
    // Entries are never removed, so a reference stays valid when the table grows.
    static QHash<QString, std::shared_ptr<QFontMetricsF>> metricsByFont;
    // A new key gets a null pointer, filled just below. The metrics sit behind a pointer because
    // the table may move its entries as it grows, while the object returned by reference stays
    // where it is.
    std::shared_ptr<QFontMetricsF> &cached = metricsByFont[font.key()];
    if (!cached)
        cached = std::make_shared<QFontMetricsF>(font);
    return *cached;
}

} // namespace

// An empty text still counts as one line high, so a row without text keeps its place.
int measureWrappedTextHeight(const QString &text, const QFont &font, int width)
{
    const QFontMetricsF &metrics = transcriptFontMetrics(font);
    if (text.isEmpty())
        return int(std::ceil(metrics.height()));
    // A text of one line that fits needs no wrapping layout.
    if (!text.contains(QLatin1Char('\n')) && metrics.horizontalAdvance(text) <= width)
        return int(std::ceil(metrics.boundingRect(QRectF(0, 0, width, 1e7), Qt::AlignLeft, text).height()));
    // The height of 1e7 is just a bound no text reaches, so the width alone decides the wrapping.
    // The wrap flag must be the one paintTranscript draws with, or the lines break elsewhere than
    // measured.
    const QRectF bounds = metrics.boundingRect(QRectF(0, 0, width, 1e7), Qt::TextWrapAnywhere | Qt::AlignLeft, text);
    return int(std::ceil(bounds.height()));
}

TranscriptRowTexts transcriptRowTexts(const TranscriptBrowsingModel &model, const TranscriptItem &item)
{
    TranscriptRowTexts texts;
    std::optional<RealtimeTranscriptTranslation> translation;
    const auto found = model.translationByTranscriptID().constFind(item.id);
    if (found != model.translationByTranscriptID().cend())
        translation = *found;
    // A source carried by the item itself goes before a real-time translation found in the model;
    // with neither, the row has a single text and no source line.
    if (item.translationSource) {
        texts.source = normalizeTranscriptLines(item.translationSource->sourceText);
        texts.primary = item.displayText();
    } else if (translation) {
        texts.source = item.displayText();
        texts.primary = translation->text;
    } else {
        texts.primary = item.displayText();
    }
    texts.sourceStyle = model.usesSourceStyle(item, translation);
    return texts;
}

// With a time column of 62 the text starts at 28 + 62 + 12 + 110 + 12 = 224 in a live session and
// at 102 in others.
int transcriptTextLeft(VoxlaneSessionType type)
{
    const int time = timeColumnWidth();
    return type == VoxlaneSessionType::live ? kEdge + time + kGap + kChannelWidth + kGap : kEdge + time + kGap;
}

int transcriptTextWidth(int rowWidth, VoxlaneSessionType type)
{
    // A live row 600 wide leaves 600 - 224 - 28 = 348 for the text. At 300 only 48 would be left,
    // so the floor of 80 applies and the text runs past the trailing margin.
    return std::max(kMinimumTextWidth, rowWidth - transcriptTextLeft(type) - kEdge);
}

int measureTranscriptRowHeight(const TranscriptBrowsingModel &model, const TranscriptItem &item, int rowWidth)
{
    const double scale = model.textScale();
    const int width = transcriptTextWidth(rowWidth, model.inputs().sessionType);
    const TranscriptRowTexts texts = transcriptRowTexts(model, item);
    const QFont primaryFont = texts.sourceStyle ? transcriptSmallFont(scale) : transcriptRegularFont(scale);
    int height = measureWrappedTextHeight(texts.primary, primaryFont, width);
    if (texts.source)
        height += measureWrappedTextHeight(*texts.source, transcriptSmallFont(scale), width) + kTextGap;
    return std::max(height + kTopMargin + kBottomMargin, 30);
}

// Needs neither text nor width, so it is cheap, but it leaves out a source line and any wrapping.
int singleLineTranscriptRowHeight(double scale)
{
    const int line = int(std::ceil(transcriptFontMetrics(transcriptRegularFont(scale)).height()));
    return std::max(line + kTopMargin + kBottomMargin, 30);
}

int interimRowHeight(double scale)
{
    // The size is not rounded here as it is for the fonts: 13 at a scale of 1.5 is 19.5, times 1.4
    // plus 10 is 37.3, so 38. The text is elided to one line, so its length doesn't matter.
    return std::max(30, int(std::ceil(regularPointSize() * scale * 1.4 + 10)));
}

// Does not look at the row's contents: heights that follow the text come from the measuring
// functions above.
QSize TranscriptBrowsingDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return {option.rect.width(), 30};
}

void TranscriptBrowsingDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    // The index must come straight from the browsing model: with a proxy model between, the cast
    // gives null and nothing is drawn.
    const auto *model = qobject_cast<const TranscriptBrowsingModel *>(index.model());
    if (!model)
        return;
    const std::optional<TranscriptBrowsingEntry> entry = model->entry(index.row());
    if (!entry)
        return;
    // The returns above come before this save; from here on the cases break instead of returning,
    // even when the utterance or interim text is not found, so the restore below runs and no pen
    // or font leaks into the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    switch (entry->kind) {
    case TranscriptBrowsingEntry::Kind::transcript: {
        if (const TranscriptItem *item = model->item(*entry))
            paintTranscript(painter, option, *model, *item);
        break;
    }
    case TranscriptBrowsingEntry::Kind::date:
        paintDate(painter, option, entry->day);
        break;
    case TranscriptBrowsingEntry::Kind::interim: {
        const auto interim = model->interimByID().constFind(entry->id);
        if (interim != model->interimByID().cend())
            paintInterim(painter, option, *interim, model->textScale());
        break;
    }
    case TranscriptBrowsingEntry::Kind::bottom:
        break;
    }
    painter->restore();
}

void TranscriptBrowsingDelegate::paintTranscript(QPainter *painter, const QStyleOptionViewItem &option,
                                                 const TranscriptBrowsingModel &model, const TranscriptItem &item) const
{
    const QRect row = option.rect;
    const QPalette &palette = option.palette;
    // The half pixel on top of each inset is half the outline's width: it keeps the stroke inside
    // the box and on whole pixels.
    if (option.state & QStyle::State_Selected) {
        // A rounded rectangle inset 16 from both sides and 1 from top and bottom.
        const QRectF box = QRectF(row).adjusted(16.5, 1.5, -16.5, -1.5);
        QColor fill = palette.color(QPalette::Highlight);
        fill.setAlphaF(0.13);
        QColor stroke = palette.color(QPalette::Highlight);
        stroke.setAlphaF(0.35);
        QPainterPath path;
        path.addRoundedRect(box, 8, 8);
        painter->fillPath(path, fill);
        painter->setPen(QPen(stroke, 1));
        painter->drawPath(path);
    }
    const double scale = model.textScale();
    const VoxlaneSessionType type = model.inputs().sessionType;
    const QColor secondary = secondaryColor(palette);

    const int timeWidth = timeColumnWidth();
    painter->setFont(transcriptTimeFont());
    painter->setPen(secondary);
    // Centred on the full row height, as is the channel, so both stand in the middle of a tall row
    // while the texts start at its top.
    painter->drawText(QRect(row.left() + kEdge, row.top(), timeWidth, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      formatTranscriptRowTime(item, type == VoxlaneSessionType::media));

    if (type == VoxlaneSessionType::live) {
        QFont channelFont = transcriptSmallFont(1.0);
        channelFont.setWeight(QFont::DemiBold);
        painter->setFont(channelFont);
        painter->setPen(channelTextColor(item.colorHex, palette, option.state & QStyle::State_Selected));
        const QRect channel(row.left() + kEdge + timeWidth + kGap, row.top(), kChannelWidth, row.height());
        painter->drawText(channel, Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(channelFont).elidedText(item.label, Qt::ElideRight, kChannelWidth));
    }

    const TranscriptRowTexts texts = transcriptRowTexts(model, item);
    const int left = row.left() + transcriptTextLeft(type);
    const int width = transcriptTextWidth(row.width(), type);
    int top = row.top() + kTopMargin;
    if (texts.source) {
        const QFont font = transcriptSmallFont(scale);
        // Measured again as for the row's height, because the main text starts right below the
        // source line, however many lines that wraps to.
        const int height = measureWrappedTextHeight(*texts.source, font, width);
        painter->setFont(font);
        painter->setPen(secondary);
        painter->drawText(QRect(left, top, width, height), Qt::TextWrapAnywhere | Qt::AlignLeft | Qt::AlignTop,
                          *texts.source);
        top += height + kTextGap;
    }
    const QFont font = texts.sourceStyle ? transcriptSmallFont(scale) : transcriptRegularFont(scale);
    painter->setFont(font);
    painter->setPen(texts.sourceStyle ? secondary : palette.color(QPalette::Text));
    // QRect::bottom() is the last row of pixels, one less than the edge: a row at 100 that is 30
    // high ends at 130, so the text may reach 123.
    const int bottom = row.bottom() + 1 - kBottomMargin;
    // A row too low for its source line would give a negative height, hence the floor of zero.
    painter->drawText(QRect(left, top, width, std::max(0, bottom - top)),
                      Qt::TextWrapAnywhere | Qt::AlignLeft | Qt::AlignTop, texts.primary);
}

void TranscriptBrowsingDelegate::paintDate(QPainter *painter, const QStyleOptionViewItem &option, QDate day) const
{
    const QRect row = option.rect;
    QFont font = transcriptSmallFont(1.0);
    font.setWeight(QFont::DemiBold);
    const QString text = formatTranscriptDay(day);
    const int textWidth = QFontMetrics(font).horizontalAdvance(text);
    const int centreY = row.center().y();
    // The 20 is a gap of 10 on either side of the text. In a row 600 wide with a text of 84 the
    // lines are 220 long, from 28 to 248 and from 352 to 572, with the text from 258 to 342. A
    // text too wide for the row leaves lines of no length.
    const int lineWidth = std::max(0, (row.width() - 2 * kEdge - textWidth - 20) / 2);
    QColor line = option.palette.color(QPalette::Text);
    line.setAlphaF(0.15);
    painter->setPen(QPen(line, 1));
    painter->drawLine(row.left() + kEdge, centreY, row.left() + kEdge + lineWidth, centreY);
    painter->drawLine(row.right() + 1 - kEdge - lineWidth, centreY, row.right() + 1 - kEdge, centreY);
    painter->setFont(font);
    painter->setPen(secondaryColor(option.palette));
    painter->drawText(QRect(row.left() + kEdge + lineWidth + 10, row.top(), textWidth, row.height()),
                      Qt::AlignCenter, text);
}

void TranscriptBrowsingDelegate::paintInterim(QPainter *painter, const QStyleOptionViewItem &option,
                                              const TranscriptBrowsingInterimItem &interim, double scale) const
{
    const QRect row = option.rect;
    const QColor secondary = secondaryColor(option.palette);
    // The spinner in the time column.
    const int channelLeft = kEdge + timeColumnWidth() + kGap;
    const QRectF spinner(row.left() + kEdge + 23, row.center().y() - 7, 14, 14);
    painter->setPen(QPen(secondary, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, anticlockwise, so the minus sign turns the spinner
    // clockwise as its angle grows. The sweep of 270 degrees leaves a quarter open, and the inset
    // of 1 keeps the pen of 2 within the square.
    painter->drawArc(spinner.adjusted(1, 1, -1, -1), -m_spinnerAngle * 16, 270 * 16);

    QFont channelFont = transcriptSmallFont(1.0);
    channelFont.setWeight(QFont::DemiBold);
    painter->setFont(channelFont);
    // Passed as not selected because this row draws no selection tint.
    painter->setPen(channelTextColor(interim.colorHex, option.palette, false));
    painter->drawText(QRect(row.left() + channelLeft, row.top(), kChannelWidth, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(channelFont).elidedText(interim.label, Qt::ElideRight, kChannelWidth));

    QFont font = interim.usesRealtimeTranslationSourceStyle ? transcriptSmallFont(scale) : transcriptRegularFont(scale);
    // Set before the metrics below are made, so that the text is elided at its italic width.
    font.setItalic(true);
    painter->setFont(font);
    painter->setPen(secondary);
    // Leaves room for the channel whatever the session type, unlike transcriptTextLeft.
    const int left = row.left() + channelLeft + kChannelWidth + kGap;
    const int width = std::max(0, row.right() + 1 - kEdge - left);
    painter->drawText(QRect(left, row.top(), width, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(font).elidedText(interim.text, Qt::ElideRight, width));
}

} // namespace voxlane
