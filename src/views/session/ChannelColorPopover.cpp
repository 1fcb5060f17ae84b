/*
 * Draws a channel's colour swatch and the popover that offers the palette for it. The popover
 * builds one checkable entry per palette colour and reports a click through onChoose without
 * marking the entry itself as the channel's colour. The owner passes the current colour to
 * setColorHex(), which updates the mark on each entry. presentBeside() sizes, places and shows the
 * popover, and hiding it leads to onClose.
 */
#include "ChannelColorPopover.h"

#include "SessionHeaderBar.h"

#include "views/toolkit/PhosphorIconStore.h"
#include "views/toolkit/ScreenPlacement.h"

#include <algorithm>

#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QVBoxLayout>

namespace voxlane {

// ---- swatch -------------------------------------------------------------------------------------

ChannelColorSwatch::ChannelColorSwatch(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("channelColorSwatch"));
    setFixedSize(10, 112);
    setCursor(Qt::PointingHandCursor);
}

void ChannelColorSwatch::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void ChannelColorSwatch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is centred on the edge, so half a pixel of inset keeps the 1-wide outline inside the
    // widget: 10 x 112 gives a 9 x 111 bar.
    const QRectF bar = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(m_color);
    QColor outline(Qt::white);
    outline.setAlphaF(0.35);
    painter.setPen(QPen(outline, 1));
    painter.drawRoundedRect(bar, 4, 4);
}

// ---- one palette entry --------------------------------------------------------------------------

ChannelColorChoice::ChannelColorChoice(const ChannelColorOption &option, QWidget *parent)
    : QAbstractButton(parent), m_option(option)
{
    setObjectName(QStringLiteral("channelColorChoice"));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Needed for setSelected(): QAbstractButton ignores setChecked() on a button that is not
    // checkable.
    setCheckable(true);
    setText(option.name);
    setAccessibleName(option.name + QStringLiteral("を選択"));
}

namespace {

// The height of a line of colour names: the Japanese glyphs may come from a taller font than the
// caption font's own.
int nameHeight(const QFont &font)
{
    const QFontMetrics metrics(font);
    // Measured over the whole palette, so that entries with the same font get the same line height
    // and their circles and names line up.
    int height = metrics.height();
    for (const ChannelColorOption &option : channelColorPalette())
        height = std::max(height, metrics.boundingRect(option.name).height());
    return height;
}

} // namespace

QSize ChannelColorChoice::sizeHint() const
{
    const QFontMetrics metrics(captionFont(font()));
    int nameWidth = 0;
    for (const ChannelColorOption &option : channelColorPalette())
        nameWidth = std::max(nameWidth, metrics.horizontalAdvance(option.name));
    // Circle, gap, name line and 8 of margin: a name line of 14 gives 28 + 4 + 14 + 8 = 54, and
    // the longest name at 52 gives a width of 60. Smaller sums are raised to 48.
    return QSize(std::max(48, nameWidth + 8), std::max(48, 28 + 4 + nameHeight(captionFont(font())) + 8));
}

void ChannelColorChoice::setSelected(bool selected)
{
    // Marking the colour from code emits no toggled(), so listeners don't take it for a user's
    // choice.
    const QSignalBlocker blocker(this);
    setChecked(selected);
    update();
}

void ChannelColorChoice::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isChecked()) {
        QColor tint = palette().color(QPalette::Highlight);
        tint.setAlphaF(0.12);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tint);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    const QFont nameFont = captionFont(font());
    const int nameLineHeight = nameHeight(nameFont);
    // Centres circle, gap and name as one block, with the same 28 and 4 as sizeHint(); at height
    // 54 and a name line of 14 it starts at 4. Change these numbers in both places.
    const double top = (height() - (28 + 4 + nameLineHeight)) / 2.0;
    const QRectF circle((width() - 28) / 2.0, top, 28, 28);
    painter.setPen(Qt::NoPen);
    painter.setBrush(channelColor(m_option.hex));
    painter.drawEllipse(circle);
    if (isChecked()) {
        const QRectF mark(circle.center().x() - 6, circle.center().y() - 6, 12, 12);
        PhosphorIconStore::shared().image(PhosphorIcon::check, PhosphorIconWeight::bold).paint(painter, mark, Qt::white);
    }
    painter.setFont(nameFont);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRectF(0, circle.bottom() + 4, width(), nameLineHeight), Qt::AlignHCenter | Qt::AlignTop, m_option.name);
}

// ---- the popover --------------------------------------------------------------------------------

ChannelColorPopover::ChannelColorPopover(QWidget *parent) : Popover(parent)
{
    setObjectName(QStringLiteral("channelColorPopover"));
    setAccessibleName(QStringLiteral("チャンネルの色"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(12);
    auto *title = new QLabel(QStringLiteral("チャンネルの色"));
    QFont headline = title->font();
    headline.setWeight(QFont::DemiBold);
    title->setFont(headline);
    column->addWidget(title);
    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(8);
    grid->setVerticalSpacing(10);
    const QList<ChannelColorOption> &options = channelColorPalette();
    for (qsizetype i = 0; i < options.size(); ++i) {
        auto *choice = new ChannelColorChoice(options[i]);
        // The click handler outlives the loop, so it captures its own copy of the text. onChoose
        // is looked up at the click and may be set after construction.
        const QString hex = options[i].hex;
        connect(choice, &QAbstractButton::clicked, this, [this, hex] {
            if (onChoose)
                onChoose(hex);
        });
        // Fills rows of four from the left: entry 5 goes to row 1, column 1, counted from 0.
        grid->addWidget(choice, int(i / 4), int(i % 4), Qt::AlignCenter);
        m_choices.append(choice);
    }
    // The entries were created without a parent; joining the popover's layout makes them its
    // children, which also settles who deletes them.
    column->addLayout(grid);
}

void ChannelColorPopover::setColorHex(const QString &colorHex)
{
    for (ChannelColorChoice *choice : m_choices)
        choice->setSelected(isChannelColorSelected(choice->option(), colorHex));
}

void ChannelColorPopover::presentBeside(QWidget &anchor)
{
    // Must come first, as the placement below uses the popover's width and height.
    adjustSize();
    const QRect anchorRect(anchor.mapToGlobal(QPoint(0, 0)), anchor.size());
    const QRect available = availableScreenArea(anchor);
    QPoint position(anchorRect.left() - width() - 4, anchorRect.center().y() - height() / 2);
    // With a screen starting at 0, a swatch at 100 and a popover 240 wide, x would be 100 - 240 -
    // 4 = -144. QRect's right() is the last pixel inside, 109 for a 10-wide swatch, so adding 5
    // gives 114 and the same gap of 4.
    if (!available.isEmpty() && position.x() < available.left())
        position.setX(anchorRect.right() + 5); // no room before the swatch: after it
    // Only the left edge was checked so far; the other edges are left to keptWithin().
    move(keptWithin(QRect(position, size()), available).topLeft());
    show();
}

void ChannelColorPopover::hideEvent(QHideEvent *event)
{
    Popover::hideEvent(event);
    if (onClose)
        onClose();
}

} // namespace voxlane
