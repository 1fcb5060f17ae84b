/*
 * Draws a two-segment mode switch, and a shade with a card that covers the parent while the
 * transcript is being switched to editing. The switch paints the common frame and divider, and
 * each segment paints its own fill, focus ring and title on top, so both take their sizes from the
 * same base measures. A chosen segment reaches onSelect through the button group's ids, while
 * setSelection moves the check with the group's signals blocked. The shade holds no flag of its
 * own: sync reads the window state each time, on the mode signal and when the parent is resized
 * while the shade is visible.
 */
#include "TranscriptDisplayModePicker.h"

#include "views/toolkit/AppearanceColors.h"
#include "views/toolkit/ChosenButtonStyle.h"
#include "views/toolkit/SegmentChoice.h"
#include "views/toolkit/TextSize.h"

#include <QButtonGroup>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QToolButton>

namespace voxlane {

namespace {

// Width and height are base measures, multiplied by the desktop text scale where they are used: at
// a scale of 1.5 a segment is 96 wide and 36 high. The radius is not scaled.
constexpr int kSegmentWidth = 64;
constexpr int kHeight = 24;
constexpr double kRadius = 6;

// The segments' height, taller where the desktop draws its text larger.
int segmentHeight(const QWidget &widget)
{
    return qRound(kHeight * desktopTextScale(widget));
}

// One segment: its title on nothing (the control draws the frame), or on the accent when chosen.
class DisplayModeSegment : public QToolButton
{
public:
    using QToolButton::QToolButton;
    QSize sizeHint() const override { return {qRound(kSegmentWidth * desktopTextScale(*this)), segmentHeight(*this)}; }

protected:
    // The base class's paintEvent is not called, so the checked, disabled and focused looks all
    // have to be drawn here. The title comes last, or the fill would cover it.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // An enabled segment uses the active colours even in an inactive window.
        const QPalette::ColorGroup group = isEnabled() ? QPalette::Active : QPalette::Disabled;
        QColor text = palette().color(group, QPalette::ButtonText);
        if (isChecked()) {
            painter.setPen(Qt::NoPen);
            if (isEnabled()) {
                const QColor fill = chosenFill(palette());
                painter.setBrush(fill);
                text = appearance::textOn(fill);
            } else {
                // Disabled, the chosen segment keeps a darker fill with the plain disabled text, so
                // that it reads as chosen but not as something to press.
                painter.setBrush(palette().color(QPalette::Disabled, QPalette::Button).darker(115));
            }
            // The inset of 2 keeps the fill clear of the picker's frame, and the radius shrinks by
            // the same 2 (6 to 4) so that the corners stay parallel to it.
            painter.drawRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), kRadius - 2, kRadius - 2);
        }
        if (hasFocus()) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
            // A pen of width 2 on a rectangle inset by 1 covers the outermost 2 points: it is not
            // cut off at the widget's edge and ends where the fill begins.
            painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), kRadius - 1, kRadius - 1);
        }
        painter.setPen(text);
        painter.drawText(rect(), Qt::AlignCenter, this->text());
    }
};

} // namespace

TranscriptDisplayModePicker::TranscriptDisplayModePicker(QWidget *parent)
    : QWidget(parent), m_group(new QButtonGroup(this)), m_browsing(new DisplayModeSegment),
      m_editing(new DisplayModeSegment)
{
    setObjectName(QStringLiteral("transcriptDisplayModePicker"));
    setAccessibleName(QStringLiteral("認識結果の操作"));
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_browsing->setText(QStringLiteral("閲覧"));
    m_editing->setText(QStringLiteral("編集"));
    for (QToolButton *button : {m_browsing, m_editing}) {
        button->setCheckable(true);
        button->setAccessibleName(button->text());
        button->setToolButtonStyle(Qt::ToolButtonTextOnly);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setFixedHeight(segmentHeight(*button));
        // The segments are created without a parent; adding them to this widget's layout makes the
        // picker their owner.
        layout->addWidget(button);
    }
    setFixedHeight(segmentHeight(*this));
    m_group->setExclusive(true);
    // The callback below tells the modes apart by these ids: 1 is editing, anything else browsing.
    m_group->addButton(m_browsing, 0);
    m_group->addButton(m_editing, 1);
    // Checked before the callback is attached, so the initial choice is not reported as a
    // selection.
    m_browsing->setChecked(true);
    onSegmentChosen(*m_group, this, [this](int id) {
        if (onSelect)
            onSelect(id == 1 ? TranscriptDisplayMode::editing : TranscriptDisplayMode::browsing);
    });
}

QSize TranscriptDisplayModePicker::sizeHint() const
{
    // Doubles the rounded segment width instead of rounding the doubled one, so that two segments
    // fit exactly: at a scale of 1.1 a segment is 70 wide and the picker 140, not 141.
    return {2 * qRound(kSegmentWidth * desktopTextScale(*this)), segmentHeight(*this)};
}

void TranscriptDisplayModePicker::paintEvent(QPaintEvent *)
{
    // The frame around both segments and the line between them.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(palette().color(QPalette::Button));
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
    // Taken from the laid-out segment, not computed from the constants, since the segments expand
    // with the picker.
    const double between = m_editing->geometry().left();
    painter.drawLine(QPointF(between, 5), QPointF(between, height() - 5));
}

void TranscriptDisplayModePicker::setSelection(TranscriptDisplayMode mode)
{
    // Blocked until the end of the scope. Exclusivity does not depend on the group's signals, so
    // the other segment is still unchecked.
    const QSignalBlocker blocker(m_group);
    (mode == TranscriptDisplayMode::editing ? m_editing : m_browsing)->setChecked(true);
}

TranscriptDisplayMode TranscriptDisplayModePicker::selection() const
{
    // One look is enough: the constructor checks a segment and the exclusive group then keeps
    // exactly one checked.
    return m_editing->isChecked() ? TranscriptDisplayMode::editing : TranscriptDisplayMode::browsing;
}

void TranscriptDisplayModePicker::setEditingEnabled(bool enabled)
{
    // Does not move the selection: the editing segment can be disabled while chosen, which its
    // paintEvent shows with the darker fill.
    m_editing->setEnabled(enabled);
}

QToolButton *TranscriptDisplayModePicker::segment(TranscriptDisplayMode mode) const
{
    return mode == TranscriptDisplayMode::editing ? m_editing : m_browsing;
}

// The parent must not be null: it is watched for resizes here, and sync takes its geometry from
// it. The state is held by reference and has to outlive the overlay.
TranscriptEditTransitionOverlay::TranscriptEditTransitionOverlay(MainWindowState &state, QWidget *parent)
    : QWidget(parent), m_state(state), m_card(new QWidget(this))
{
    setObjectName(QStringLiteral("transcriptEditTransitionOverlay"));
    m_card->setObjectName(QStringLiteral("transcriptEditTransitionCard"));
    m_card->setAccessibleName(QStringLiteral("編集画面に切り替えています"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    // Selecting by object name keeps the background and the rounded corners off the card's
    // children.
    m_card->setStyleSheet(QStringLiteral("#transcriptEditTransitionCard { background: palette(window); border-radius: 12px; }"));
    auto *row = new QHBoxLayout(m_card);
    row->setContentsMargins(20, 14, 20, 14);
    row->setSpacing(12);
    auto *spinner = new QProgressBar;
    spinner->setRange(0, 0); // indeterminate
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 16);
    row->addWidget(spinner);
    auto *label = new QLabel(QStringLiteral("編集画面に切り替えています…"));
    QFont font = label->font();
    font.setWeight(QFont::Medium);
    label->setFont(font);
    row->addWidget(label);
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setColor(QColor(0, 0, 0, int(0.14 * 255)));
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 4);
    m_card->setGraphicsEffect(shadow);
    parent->installEventFilter(this);
    connect(&state, &MainWindowState::transcriptDisplayModeChanged, this, &TranscriptEditTransitionOverlay::sync);
    // Run once by hand, as the transition may already be presented; otherwise this hides the
    // overlay, which would appear together with its parent.
    sync();
}

void TranscriptEditTransitionOverlay::sync()
{
    const bool presented = m_state.isTranscriptEditTransitionPresented();
    setVisible(presented);
    if (presented) {
        setGeometry(parentWidget()->rect());
        // The card has to take its final size first, because the centring below is computed from
        // it.
        m_card->adjustSize();
        m_card->move((width() - m_card->width()) / 2, (height() - m_card->height()) / 2);
        // Puts the shade above siblings that were added or raised since it was last shown.
        raise();
    }
}

bool TranscriptEditTransitionOverlay::eventFilter(QObject *watched, QEvent *event)
{
    // A hidden overlay can skip resizes, since sync takes the parent's current size when it is
    // next presented. The event is passed on, so the parent still handles it.
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        sync();
    return QWidget::eventFilter(watched, event);
}

void TranscriptEditTransitionOverlay::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, int(0.08 * 255)));
}

} // namespace voxlane
