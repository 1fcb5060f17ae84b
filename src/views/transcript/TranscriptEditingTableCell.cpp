/*
 * Builds, fills, lays out and paints two kinds of row for the editing table: an utterance with its
 * editor, and a date heading. An utterance cell can be refilled for another row: configure copies
 * the content into the children and flags, settles the subtitle controls and the playback icon,
 * and ends in layoutContent, which places the children by hand from those flags. Between two fills
 * the icon still follows playback through a connection to the row's state object. The editor is
 * the one child whose content configure may leave alone, because the user may be typing in it.
 */
#include "TranscriptEditingTableCell.h"

#include "TranscriptBrowsingDelegate.h"
#include "TranscriptTimeFormats.h"
#include "TranscriptEditorScrollView.h"

#include "viewmodel/PlaybackStateObjects.h"
#include "views/toolkit/PhosphorIconStore.h"
#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/TextSize.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>

namespace voxlane {

namespace {

// On the table's base colour a label draws with the text role (not window text): both carry the
// channel's colour (kept on the label), made readable on the base of the current appearance.
void applyChannelColour(QWidget *label)
{
    // Starts from the colour kept on the label, not from its present palette, so that repeated
    // appearance changes do not adjust an already adjusted colour.
    const QColor wanted = colorFromHexText(label->property("channelColorHex").toString());
    QPalette palette = label->palette();
    // Readable on the base, on the window colour around the boxes and on a selected row's tint.
    const QPalette application = QGuiApplication::palette();
    const QColor window = application.color(QPalette::Window);
    const QColor highlight = application.color(QPalette::Highlight);
    // Three parts window colour to one part highlight: a channel of 240 in the window and 0 in the
    // highlight gives (720 + 0) / 4 = 180.
    const QColor tint((window.red() * 3 + highlight.red()) / 4, (window.green() * 3 + highlight.green()) / 4,
                      (window.blue() * 3 + highlight.blue()) / 4);
    QColor colour = wanted;
    // Each pass adjusts the result of the one before, so the row's tint, tested last, has the
    // final say.
    for (const QColor &background : {application.color(QPalette::Base), window, tint})
        colour = appearance::readableTextColor(colour, background);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        palette.setColor(group, QPalette::WindowText, colour);
        palette.setColor(group, QPalette::Text, colour);
    }
    label->setPalette(palette);
}

const QColor kSystemGreen(0x34, 0xC7, 0x59);
const QColor kSystemRed(0xFF, 0x3B, 0x30);
const QColor kSystemBlue(0x00, 0x7A, 0xFF);

QColor withAlpha(QColor colour, double alpha)
{
    // Replaces the alpha the colour had; it does not multiply it.
    colour.setAlphaF(float(alpha));
    return colour;
}

void setSecondary(QLabel *label)
{
    appearance::setSecondaryText(label);
}

} // namespace

void TranscriptEditorContainerView::setActive(bool active)
{
    // configure calls this on every fill, so an unchanged state must not cost a repaint.
    if (isActive == active)
        return;
    isActive = active;
    update();
}

void TranscriptEditorContainerView::paintEvent(QPaintEvent *)
{
    // The 0.75-point border as the fill between two rounded rectangles rather than a stroke: an
    // antialiased thin stroke goes through the raster engine's stroker on every repaint.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF outer = QRectF(rect());
    const QRectF inner = outer.adjusted(0.75, 0.75, -0.75, -0.75);
    QPainterPath base;
    base.addRoundedRect(inner, 5.625, 5.625);
    // Both outlines in one path with the odd-even rule: the ring between them.
    QPainterPath border = base;
    // The outer radius is the inner one plus the border's width, 5.625 + 0.75 = 6.375, so the ring
    // keeps its thickness round the corners.
    border.addRoundedRect(outer, 6.375, 6.375);
    // Only the inside gets the base colour. The translucent ring therefore blends with what lies
    // behind the box, such as the tint of a selected row.
    painter.fillPath(base, palette().color(QPalette::Base));
    painter.fillPath(border,
                     isActive ? withAlpha(palette().color(QPalette::Highlight), 0.3)
                              : withAlpha(palette().color(QPalette::Mid), 0.25));
}

// The editor pointer starts out null and is set in the last lines of the body, so nothing before
// them may use it. The split button's lambda reads it only on a click.
TranscriptEditingTableCell::TranscriptEditingTableCell(QWidget *parent)
    : QWidget(parent), m_textView(nullptr), m_timestampLabel(new QLabel(this)), m_channelLabel(new QLabel(this)),
      m_playbackButton(new QToolButton(this)), m_sourceLabel(new QLabel(this)),
      m_editorContainer(new TranscriptEditorContainerView(this)), m_editedImageView(new QLabel(this)),
      m_subtitleButtons(new QWidget(this)), m_mergeButton(new QPushButton(QStringLiteral("前の発話と結合"), m_subtitleButtons)),
      m_splitButton(new QPushButton(QStringLiteral("カーソル位置で分割"), m_subtitleButtons))
{
    setObjectName(QStringLiteral("transcriptEditingCell"));
    m_timestampLabel->setTextFormat(Qt::PlainText);
    setSecondary(m_timestampLabel);
    m_channelLabel->setTextFormat(Qt::PlainText);
    appearance::followAppearance(m_channelLabel, applyChannelColour);
    m_sourceLabel->setTextFormat(Qt::PlainText);
    m_sourceLabel->setWordWrap(true);
    m_sourceLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setSecondary(m_sourceLabel);

    m_playbackButton->setObjectName(QStringLiteral("transcriptPlaybackButton"));
    m_playbackButton->setAutoRaise(true);
    m_playbackButton->setIconSize({16, 16});
    m_playbackButton->setAccessibleName(QStringLiteral("発話を再生"));
    // The callback is looked up at the click, so a refilled cell acts with whatever callback it
    // holds by then; an unset one is ignored.
    connect(m_playbackButton, &QToolButton::clicked, this, [this] {
        if (onTogglePlayback)
            onTogglePlayback();
    });

    for (QPushButton *button : {m_mergeButton, m_splitButton}) {
        button->setFocusPolicy(Qt::NoFocus); // a click never takes the focus from the editor
        button->setAccessibleName(button->text());
        QFont font = button->font();
        // Taken at scale 1, so the buttons do not grow with the transcript's text: layoutContent
        // gives them a fixed height of 22.
        font.setPointSizeF(transcriptSmallFont(1.0).pointSizeF());
        button->setFont(font);
    }
    m_mergeButton->setToolTip(QStringLiteral("前の発話と結合（Ctrl+Shift+H）"));
    m_splitButton->setToolTip(QStringLiteral("カーソル位置で分割（Ctrl+B）"));
    connect(m_mergeButton, &QPushButton::clicked, this, &TranscriptEditingTableCell::mergeSubtitle);
    connect(m_splitButton, &QPushButton::clicked, this, [this] { m_textView->performSubtitleEdit(false); });
    // Hidden explicitly, so that isVisibleTo answers false until updateSubtitleControls turns the
    // buttons on, even before the cell itself is shown.
    m_subtitleButtons->hide();

    m_editedImageView->setPixmap(PhosphorIconStore::shared()
                                     .image(PhosphorIcon::checkCircle, PhosphorIconWeight::fill)
                                     .pixmap(14, kSystemGreen, devicePixelRatioF()));
    m_editedImageView->setAccessibleName(QStringLiteral("確認済み"));

    m_textView = new TranscriptEditingTextView(m_editorContainer);
    new TranscriptEditorScrollView(m_textView);
}

void TranscriptEditingTableCell::setSelected(bool selected)
{
    if (selected == m_isSelected)
        return;
    m_isSelected = selected;
    update();
}

// Fills the cell for a row, whatever it showed before. The flags and visibilities set along the
// way are read by updateSubtitleControls, updatePlaybackButton and layoutContent, so these have to
// run after them. The playback state may be null; the icon then depends on the content's own
// playing flag alone.
void TranscriptEditingTableCell::configure(const TranscriptEditingCellContent &content,
                                           TranscriptPlaybackButtonState *playbackState)
{
    m_timestampLabel->setText(content.timestamp);
    m_textScale = content.textScale;
    const QFont regular = transcriptRegularFont(content.textScale);
    const QFont small = transcriptSmallFont(content.textScale);
    if (m_textView->font() != regular)
        m_textView->setFont(regular);
    m_sourceLabel->setFont(small);
    // The time and the channel stay at scale 1 because layoutContent puts them in boxes of fixed
    // size (62 and 110 wide, 18 high). The editor and the source text follow the text scale.
    m_timestampLabel->setFont(transcriptSmallFont(1.0));
    QFont channelFont = transcriptSmallFont(1.0);
    channelFont.setWeight(QFont::DemiBold);
    m_channelLabel->setFont(channelFont);

    m_showsChannel = content.showsChannel;
    m_channelLabel->setVisible(content.showsChannel);
    m_channelLabel->setText(content.channelLabel);
    if (m_channelLabel->property("channelColorHex").toString() != content.channelColorHex) {
        // The property has to be stored first, since applyChannelColour reads the colour from it.
        m_channelLabel->setProperty("channelColorHex", content.channelColorHex);
        applyChannelColour(m_channelLabel);
    }
    m_isTimingAdjusted = content.isTimingAdjusted;
    m_editedImageView->setVisible(content.isConfirmedOrEdited);
    m_textView->transcriptID = content.transcriptID;

    m_sourceLabel->setText(content.sourceText.value_or(QString()));
    // A missing source text hides the label and gives its space to the editor. An empty one counts
    // as present: the label stays and layoutContent still reserves its height.
    m_sourceLabel->setVisible(content.sourceText.has_value());

    // A row being typed in keeps the user's text and caret.
    if (m_textView->text() != content.editorText && !m_textView->hasMarkedText() && !m_textView->hasFocus())
        m_textView->setTextSilently(content.editorText);

    m_editorContainer->setActive(content.isActive);
    // Set before the call below, which decides from this flag whether the subtitle controls are
    // on.
    m_isActiveEditor = content.isActive;
    updateSubtitleControls();

    m_playbackButton->setEnabled(content.canPlay);
    m_isSegmentPlaybackActive = content.isPlaying;
    if (m_playbackState != playbackState) {
        // Without this a refilled cell would go on reacting to the playback of the row it showed
        // before.
        QObject::disconnect(m_playbackConnection);
        m_playbackState = playbackState;
        if (playbackState) {
            QPointer<TranscriptEditingTableCell> self(this);
            m_playbackConnection = connect(playbackState, &TranscriptPlaybackButtonState::activeChanged, this, [this] {
                updatePlaybackButton(m_playbackState && m_playbackState->isActive());
            });
        }
    }
    // Needed even when the state object is the same, because the content's playing flag may have
    // changed.
    updatePlaybackButton(playbackState && playbackState->isActive());

    // The row and its editor (where the focus goes) read the same.
    const QString name = QStringLiteral("認識結果: ") + content.editorText;
    const QString selection = content.isActive ? QStringLiteral("選択中") : QStringLiteral("未選択");
    for (QWidget *widget : {static_cast<QWidget *>(this), static_cast<QWidget *>(m_textView)}) {
        widget->setAccessibleName(name);
        widget->setAccessibleDescription(selection);
    }
    // Called directly, since a fill that leaves the cell's size unchanged brings no resize event.
    layoutContent();
}

// Turns merging and splitting on only for the active row and only when the cell has a subtitle
// callback. After a change of that callback this has to run again, or the buttons and the editor
// keep their earlier state.
void TranscriptEditingTableCell::updateSubtitleControls()
{
    m_textView->subtitleTimingAdjusted = m_isTimingAdjusted;
    const bool on = m_isActiveEditor && onSubtitleAction;
    if (on) {
        QPointer<TranscriptEditingTableCell> self(this);
        // The editor gets a forwarder, not a copy of the cell's callback: the callback is looked
        // up at each action, and nothing happens once the cell is gone or the callback is cleared.
        m_textView->setOnSubtitleAction([self](const SubtitleEditAction &action) {
            if (self && self->onSubtitleAction)
                self->onSubtitleAction(action);
        });
    } else if (m_textView->onSubtitleAction()) {
        m_textView->setOnSubtitleAction(nullptr);
    }
    // Compares with the buttons' own setting, not with isVisible, which is false for as long as
    // the cell is off screen. Showing or hiding them changes the editor's width, hence the new
    // layout.
    if (m_subtitleButtons->isVisibleTo(this) != on) {
        m_subtitleButtons->setVisible(on);
        layoutContent();
    }
}

void TranscriptEditingTableCell::updatePlaybackButton(bool active)
{
    // Either source is enough for the stop icon: the row's state object or the playing flag of the
    // last fill.
    const bool stop = active || m_isSegmentPlaybackActive;
    if (m_shownStopIcon == stop)
        return;
    m_shownStopIcon = stop;
    const QString text = stop ? QStringLiteral("この再生を停止") : QStringLiteral("この発話を再生");
    m_playbackButton->setIcon(PhosphorIconStore::shared().icon(stop ? PhosphorIcon::stop : PhosphorIcon::play,
                                                              PhosphorIconWeight::fill, stop ? kSystemRed : kSystemBlue));
    m_playbackButton->setToolTip(text);
    m_playbackButton->setAccessibleName(text);
}

void TranscriptEditingTableCell::mergeSubtitle()
{
    // Uses the editor's callback, not the cell's, so a merge is possible only where
    // updateSubtitleControls has installed one. A read-only editor or one with marked text ignores
    // the click.
    const std::function<void(const SubtitleEditAction &)> &handler = m_textView->onSubtitleAction();
    if (!m_textView->isReadOnly() && handler && !m_textView->hasMarkedText())
        handler(SubtitleEditAction::merge());
}

int TranscriptEditingTableCell::sourceLabelWidth() const
{
    // The sums of the fixed widths in layoutContent without the subtitle buttons: 266 on the left
    // with a channel, or 144 without, plus 52 on the right. A width changed there has to be
    // changed here too. A cell 800 wide with a channel gives 482; very narrow cells are held at
    // 80.
    return std::max(width() - (m_showsChannel ? 318 : 196), 80);
}

void TranscriptEditingTableCell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutContent();
}

// Works inwards from both edges and leaves the rest to the editor. For a cell 800 wide with a
// channel and no subtitle buttons, the play button starts at 224, the content at 266 and the check
// mark at 758; the content ends at 748 and is 482 wide.
void TranscriptEditingTableCell::layoutContent()
{
    const int h = height();
    const int w = width();
    const int centre = h / 2;
    m_timestampLabel->setGeometry(28, centre - 9, 62, 18);
    // Without a channel its gap goes as well as its width, so the play button moves from 224 to
    // 102.
    const int channelLeading = m_showsChannel ? 12 : 0;
    const int channelWidth = m_showsChannel ? 110 : 0;
    const int channelX = 28 + 62 + channelLeading;
    m_channelLabel->setGeometry(channelX, centre - 9, channelWidth, 18);
    const int playX = channelX + channelWidth + 12;
    m_playbackButton->setGeometry(playX, centre - 11, 30, 22);
    const int contentX = playX + 30 + 12;
    const bool showsButtons = m_subtitleButtons->isVisibleTo(this);
    const int checkX = w - 28 - 14;
    const int stackRight = checkX - 10;
    // The buttons take 146 plus a gap of 4 from the content: 482 becomes 332.
    const int stackWidth = showsButtons ? 146 : 0;
    const int stackX = stackRight - stackWidth;
    const int contentRight = stackX - (showsButtons ? 4 : 0);
    // A cell narrower than its fixed parts would give a negative width.
    const int contentWidth = std::max(contentRight - contentX, 0);

    int containerTop = 6;
    if (m_sourceLabel->isVisibleTo(this)) {
        m_sourceHeight = measureWrappedTextHeight(m_sourceLabel->text(), m_sourceLabel->font(), sourceLabelWidth());
        m_sourceLabel->setGeometry(contentX, 6, contentWidth, m_sourceHeight);
        // The editor begins below the source text: a text 16 high puts it at 26, and in a row 60
        // high leaves it 28, after the bottom margin of 6.
        containerTop = 6 + m_sourceHeight + 4;
    } else {
        m_sourceHeight = 0;
    }
    const int containerHeight = std::max(h - 6 - containerTop, 0);
    m_editorContainer->setGeometry(contentX, containerTop, contentWidth, containerHeight);
    m_textView->setGeometry(0, 0, contentWidth, containerHeight);
    // The buttons are centred on the editor's box, while the time, the play button and the check
    // mark are centred on the whole row. Their height of 48 is two buttons of 22 with 4 between
    // them.
    const int stackCentre = containerTop + containerHeight / 2;
    m_subtitleButtons->setGeometry(stackX, stackCentre - 24, stackWidth, 48);
    m_mergeButton->setGeometry(0, 0, stackWidth, 22);
    m_splitButton->setGeometry(0, 26, stackWidth, 22);
    m_editedImageView->setGeometry(checkX, centre - 7, 14, 14);
}

void TranscriptEditingTableCell::paintEvent(QPaintEvent *)
{
    if (!m_isSelected)
        return;
    // The 1-point border filled as a ring, like the editor's box (no stroke to compute).
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = palette().color(QPalette::Highlight);
    QPainterPath inside;
    inside.addRoundedRect(QRectF(rect()).adjusted(13, 2, -13, -2), 7.5, 7.5);
    QPainterPath ring = inside;
    // One point further out than the inside on each side, with a radius larger by one, so the ring
    // is evenly thick. It does not overlap the inside, and the two translucent fills do not add
    // up.
    ring.addRoundedRect(QRectF(rect()).adjusted(12, 1, -12, -1), 8.5, 8.5);
    painter.fillPath(inside, withAlpha(accent, 0.13));
    painter.fillPath(ring, withAlpha(accent, 0.35));
}

TranscriptEditingDateCell::TranscriptEditingDateCell(QWidget *parent) : QWidget(parent), m_label(new QLabel(this))
{
    setObjectName(QStringLiteral("transcriptEditingDateCell"));
    QFont font = transcriptSmallFont(1.0);
    font.setWeight(QFont::DemiBold);
    m_label->setFont(font);
    setSecondary(m_label);
}

void TranscriptEditingDateCell::configure(QDate day)
{
    m_label->setText(formatTranscriptDay(day));
    m_label->adjustSize();
    setAccessibleName(QStringLiteral("日付 ") + formatTranscriptDayShort(day));
    // The rule on the right starts at the label's end, so a new text moves it even when the cell
    // keeps its size.
    update();
}

void TranscriptEditingDateCell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_label->adjustSize();
    // Left margin 28, the short rule of 24 and a gap of 10 put the label at 62. It is sized first
    // because its height decides the vertical centring.
    m_label->move(28 + 24 + 10, (height() - m_label->height()) / 2);
}

void TranscriptEditingDateCell::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(withAlpha(palette().color(QPalette::Mid), 0.6));
    const int y = height() / 2;
    painter.drawLine(28, y, 28 + 24, y);
    // Follows the label's actual width: a label 100 wide at 62 has its last point at 161, so this
    // rule starts at 171 and runs to 28 before the right edge.
    painter.drawLine(m_label->geometry().right() + 10, y, width() - 28, y);
}

} // namespace voxlane
