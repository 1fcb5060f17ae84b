/*
 * Shows the frame size mode and the four margins of the caption area, as percent fields next to a
 * preview with draggable handles. A control or a drag calls the settings model, and the model's
 * styleChanged brings the resulting style back through showStyle(), which fills the controls and
 * repaints the preview. The preview keeps no copy of the margins and works out its geometry from
 * the model at each call. The model is held weakly, so the handlers check for it before use.
 */
#include "CaptionOutputDisplayAreaView.h"

#include "CaptionSegmentedPicker.h"

#include "caption/CaptionFrameRenderer.h"
#include "caption/CaptionOutputSettingsModel.h"
#include "views/toolkit/TextSize.h"

#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

namespace voxlane {

namespace {

// This order fills the grid of fields and drives the search for a pressed handle, where the
// earlier edge wins when two are equally near.
const QList<CaptionOutputMarginEdge> edges{CaptionOutputMarginEdge::top, CaptionOutputMarginEdge::right,
                                           CaptionOutputMarginEdge::bottom, CaptionOutputMarginEdge::left};

QLabel *headline(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

QLabel *note(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setWordWrap(true);
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A percentage field that writes its number in the locale with as few fraction digits as it needs,
// at most two: "5", "3.75", "12.5".
class MarginField : public QDoubleSpinBox
{
public:
    using QDoubleSpinBox::QDoubleSpinBox;

    // With two decimals, 12.5 is first written as "12.50" and loses one zero; 5 becomes "5.00",
    // then "5.", and the last step takes off the bare decimal point.
    QString textFromValue(double value) const override
    {
        QString text = locale().toString(value, 'f', decimals());
        const QString point = locale().decimalPoint();
        // Without a decimal point the zeros belong to the number itself: in a field with no
        // decimals, "80" must not shrink to "8".
        if (text.contains(point)) {
            while (text.endsWith(QLatin1Char('0')))
                text.chop(1);
            if (text.endsWith(point))
                text.chop(point.size());
        }
        return text;
    }
};

QString edgeLabel(CaptionOutputMarginEdge edge)
{
    switch (edge) {
    case CaptionOutputMarginEdge::top: return QStringLiteral("上");
    case CaptionOutputMarginEdge::right: return QStringLiteral("右");
    case CaptionOutputMarginEdge::bottom: return QStringLiteral("下");
    case CaptionOutputMarginEdge::left: return QStringLiteral("左");
    }
    return {};
}

} // namespace

CaptionOutputDisplayAreaView::CaptionOutputDisplayAreaView(CaptionOutputSettingsModel *model, QWidget *parent)
    : VerticalScrollArea(parent), m_model(model)
{
    auto *column = new QWidget(this);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(14);

    layout->addWidget(headline(QStringLiteral("表示領域のサイズ"), column));
    QStringList modes;
    // Labels are appended in the order of allCases, which lets the handler below turn the picked
    // index back into a mode.
    for (const CaptionOutputSizeMode mode : allCases<CaptionOutputSizeMode>())
        modes.append(label(mode));
    m_sizeMode = new CaptionSegmentedPicker(QStringLiteral("表示領域のサイズ"), modes, column);
    connect(m_sizeMode, &CaptionSegmentedPicker::picked, this, [this](int index) {
        if (!m_model)
            return;
        CaptionOutputStyle style = m_model->style();
        style.outputSizeMode = allCases<CaptionOutputSizeMode>()[index];
        m_model->setStyle(style);
    });
    layout->addWidget(m_sizeMode);
    layout->addWidget(note(QStringLiteral("Voxlane カメラを使う時は「16:9固定」を推奨します。"), column));
    layout->addWidget(headline(QStringLiteral("字幕の表示領域"), column));
    layout->addWidget(note(QStringLiteral("四辺のハンドルをドラッグまたは割合入力（0% = 画面端、表示領域は幅・高さ20%以上）"),
                           column));
    m_preview = new CaptionDisplayAreaPreview(model, column);
    layout->addWidget(m_preview);

    auto *grid = new QGridLayout;
    grid->setHorizontalSpacing(24);
    grid->setVerticalSpacing(12);
    for (int i = 0; i < edges.size(); ++i) {
        const CaptionOutputMarginEdge edge = edges[i];
        auto *cell = new QHBoxLayout;
        auto *name = new QLabel(edgeLabel(edge), column);
        name->setFixedWidth(22);
        name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        auto *field = new MarginField(column);
        field->setAccessibleName(edgeLabel(edge));
        field->setFixedWidth(72 + 24); // the number and its stepper
        field->setDecimals(2);
        field->setSingleStep(0.5);
        // With tracking on, typing "12" would report 1 first, and the model's answer through
        // showStyle() could rewrite the field in mid-entry.
        field->setKeyboardTracking(false);
        connect(field, &QDoubleSpinBox::valueChanged, this, [this, edge](double value) {
            if (m_model)
                m_model->setMargin(edge, value);
        });
        m_fields.insert(int(edge), field);
        cell->addWidget(name);
        cell->addWidget(field);
        cell->addWidget(new QLabel(QStringLiteral("%"), column));
        // Two cells to a row: indexes 0 and 1 put top and right in row 0, indexes 2 and 3 put
        // bottom and left in row 1.
        grid->addLayout(cell, i / 2, i % 2);
    }
    auto *centred = new QHBoxLayout;
    centred->addStretch();
    centred->addLayout(grid);
    centred->addStretch();
    layout->addLayout(centred);

    auto *linkRow = new QHBoxLayout;
    m_link = new QCheckBox(QStringLiteral("四辺を連動"), column);
    connect(m_link, &QCheckBox::toggled, this, [this](bool on) {
        if (!m_model)
            return;
        CaptionOutputStyle style = m_model->style();
        style.marginsLinked = on;
        m_model->setStyle(style);
    });
    m_reset = new QPushButton(QStringLiteral("リセット"), column);
    connect(m_reset, &QPushButton::clicked, this, [this] {
        if (m_model)
            m_model->resetMargins();
    });
    linkRow->addWidget(m_link);
    linkRow->addStretch();
    linkRow->addWidget(m_reset);
    layout->addLayout(linkRow);
    layout->addStretch();
    setWidget(column);

    connect(model, &CaptionOutputSettingsModel::styleChanged, this, &CaptionOutputDisplayAreaView::showStyle);
    // The frame's proportions can depend on the window size, so the layout has to ask for the
    // preview's height again before the repaint is right.
    connect(model, &CaptionOutputSettingsModel::windowSizeChanged, m_preview, [this] { m_preview->updateGeometry(); m_preview->update(); });
    showStyle();
}

// Adds the scroll area's own frame on both sides and, in width, room for the vertical scroll bar.
// Before a column is set the base class answers.
QSize CaptionOutputDisplayAreaView::sizeHint() const
{
    const QWidget *column = widget();
    if (!column)
        return VerticalScrollArea::sizeHint();
    const int frame = 2 * frameWidth();
    return column->sizeHint() + QSize(frame + verticalScrollBar()->sizeHint().width(), frame);
}

void CaptionOutputDisplayAreaView::showStyle()
{
    if (!m_model)
        return;
    const CaptionOutputStyle &style = m_model->style();
    m_sizeMode->setCurrentIndex(int(allCases<CaptionOutputSizeMode>().indexOf(style.outputSizeMode)));
    for (const CaptionOutputMarginEdge edge : edges) {
        QDoubleSpinBox *field = m_fields.value(int(edge));
        // Both calls below can emit valueChanged, setRange() when it clamps the old value;
        // unblocked, that would go back to the model as an edit.
        const QSignalBlocker blocker(field);
        // Linked margins stop at 40 because two opposite sides of 40 leave 100 - 80 = 20 %;
        // unlinked, one side may take 80 if the other is 0. The range comes before the value: with
        // an old limit of 40 still set, 60 would be cut to 40.
        field->setRange(0, style.marginsLinked ? 40 : 80);
        field->setValue(style.margin(edge));
    }
    const QSignalBlocker blocker(m_link);
    m_link->setChecked(style.marginsLinked);
    m_preview->updateGeometry();
    m_preview->update();
}

CaptionDisplayAreaPreview::CaptionDisplayAreaPreview(CaptionOutputSettingsModel *model, QWidget *parent)
    : QWidget(parent), m_model(model)
{
    setAccessibleName(QStringLiteral("字幕の表示領域"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// Divides the frame's width by a height of 720: a frame 1280 wide gives 1.78. With the model gone,
// 16:9 stands in.
double CaptionDisplayAreaPreview::aspectRatio() const
{
    if (!m_model)
        return 16.0 / 9.0;
    const QSize frame = captionRenderSize(m_model->style().outputSizeMode, m_model->windowSize());
    return double(frame.width()) / 720.0;
}

QSize CaptionDisplayAreaPreview::sizeHint() const
{
    return QSize(int(230 * aspectRatio()), 230);
}

int CaptionDisplayAreaPreview::heightForWidth(int width) const
{
    return int(std::min(230.0, width / aspectRatio()));
}

// Takes the largest height that respects the cap of 230, the widget's height and its width, then
// derives the width from it. A widget of 600 × 230 at 16:9 gets a frame about 409 wide that starts
// 95.6 from the left; vertically the frame sits at the top.
QRectF CaptionDisplayAreaPreview::frameRect() const
{
    const double ratio = aspectRatio();
    double w = width();
    double h = std::min({230.0, double(height()), w / ratio});
    w = h * ratio;
    return QRectF((width() - w) / 2, 0, w, h);
}

// The edges are measured from the frame's corner until the centre adds its position. Margins of 10
// % left and 20 % right in a frame 400 wide give 40 and 320, so an area 280 wide centred on 180.
// The floor of 1 keeps a drawable rectangle when opposite margins meet.
QRectF CaptionDisplayAreaPreview::captionArea() const
{
    const QRectF frame = frameRect();
    const CaptionOutputStyle style = m_model ? m_model->style() : CaptionOutputStyle();
    const double left = style.marginLeft / 100 * frame.width();
    const double right = (1 - style.marginRight / 100) * frame.width();
    const double top = style.marginTop / 100 * frame.height();
    const double bottom = (1 - style.marginBottom / 100) * frame.height();
    const QPointF centre(frame.left() + (left + right) / 2, frame.top() + (top + bottom) / 2);
    const QSizeF size(std::max(right - left, 1.0), std::max(bottom - top, 1.0));
    return QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size);
}

// Gives the middle of a side in widget coordinates. Painting and hit testing both use it, so a
// handle is caught where it is drawn.
QPointF CaptionDisplayAreaPreview::handleCentre(CaptionOutputMarginEdge edge) const
{
    const QRectF frame = frameRect();
    const CaptionOutputStyle style = m_model ? m_model->style() : CaptionOutputStyle();
    const double left = frame.left() + style.marginLeft / 100 * frame.width();
    const double right = frame.left() + (1 - style.marginRight / 100) * frame.width();
    const double top = frame.top() + style.marginTop / 100 * frame.height();
    const double bottom = frame.top() + (1 - style.marginBottom / 100) * frame.height();
    switch (edge) {
    case CaptionOutputMarginEdge::top: return QPointF((left + right) / 2, top);
    case CaptionOutputMarginEdge::right: return QPointF(right, (top + bottom) / 2);
    case CaptionOutputMarginEdge::bottom: return QPointF((left + right) / 2, bottom);
    case CaptionOutputMarginEdge::left: break;
    }
    return QPointF(left, (top + bottom) / 2);
}

// Measures the pointer's distance from the edge's own side as a share of the frame. In a frame 300
// wide, a pointer 100 from the left gives 33.33 for the left edge, doubled 66.67, rounded 67,
// halved 33.5; for the right edge it gives 66.67 and so 66.5. The result is not limited here: a
// pointer outside the frame yields a negative number or one above 100.
double CaptionDisplayAreaPreview::marginFor(CaptionOutputMarginEdge edge, const QPointF &point, const QRectF &frame)
{
    const double x = point.x() - frame.left();
    const double y = point.y() - frame.top();
    double fraction = 0;
    switch (edge) {
    case CaptionOutputMarginEdge::top: fraction = y / frame.height(); break;
    case CaptionOutputMarginEdge::right: fraction = 1 - x / frame.width(); break;
    case CaptionOutputMarginEdge::bottom: fraction = 1 - y / frame.height(); break;
    case CaptionOutputMarginEdge::left: fraction = x / frame.width(); break;
    }
    return std::round(fraction * 100 * 2) / 2; // the nearest 0.5, halves away from zero
}

void CaptionDisplayAreaPreview::paintEvent(QPaintEvent *)
{
    if (!m_model)
        return;
    const CaptionOutputStyle &style = m_model->style();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = frameRect();
    QPainterPath clip;
    clip.addRoundedRect(frame, 8, 8);
    painter.save();
    // Keeps the fill, the label and the handles inside the rounded corners; a handle at a margin
    // of 0 shows just its inner half.
    painter.setClipPath(clip);
    painter.fillRect(frame, color(style.background));
    const QRectF area = captionArea();
    const QColor accent = palette().color(QPalette::Highlight);
    painter.setPen(QPen(accent, 2));
    painter.setBrush(QColor(255, 255, 255, qRound(255 * 0.08)));
    painter.drawRect(area);
    QFont font = withDesignTextSize(this->font(), 18);
    font.setWeight(QFont::DemiBold);
    painter.setFont(font);
    painter.setPen(color(style.textColor));
    // The text box is a fixed 400 × 40 around the centre, so a small area does not squeeze the
    // label.
    painter.drawText(QRectF(area.center() - QPointF(200, 20), QSizeF(400, 40)), Qt::AlignCenter,
                     QStringLiteral("字幕の表示領域"));
    painter.setPen(Qt::NoPen);
    painter.setBrush(accent);
    for (const CaptionOutputMarginEdge edge : edges) {
        const bool horizontal = edge == CaptionOutputMarginEdge::top || edge == CaptionOutputMarginEdge::bottom;
        const QSizeF size = horizontal ? QSizeF(34, 8) : QSizeF(8, 34);
        const QPointF centre = handleCentre(edge);
        painter.drawRoundedRect(QRectF(centre - QPointF(size.width() / 2, size.height() / 2), size), 3, 3);
    }
    // The clip has to go before the outline is drawn, or the outer half of its line would be cut
    // off.
    painter.restore();
    QColor outline = palette().color(QPalette::PlaceholderText);
    outline.setAlphaF(0.5f);
    painter.setPen(QPen(outline, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(clip);
}

void CaptionDisplayAreaPreview::mousePressEvent(QMouseEvent *event)
{
    m_dragged.reset();
    // The limit shrinks to the distance of the best handle so far, so the nearest one is left at
    // the end. A press at 20 or more from all four drags nothing.
    double nearest = 20; // how close to a handle a press must be
    for (const CaptionOutputMarginEdge edge : edges) {
        const double distance = QLineF(handleCentre(edge), event->position()).length();
        if (distance < nearest) {
            nearest = distance;
            m_dragged = edge;
        }
    }
    // Treats the press itself as a first move: the margin is set from the pointer without waiting
    // for a drag.
    if (m_dragged)
        mouseMoveEvent(event);
}

void CaptionDisplayAreaPreview::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_dragged || !m_model)
        return;
    m_model->setMargin(*m_dragged, marginFor(*m_dragged, event->position(), frameRect()));
}

void CaptionDisplayAreaPreview::mouseReleaseEvent(QMouseEvent *)
{
    m_dragged.reset();
}

} // namespace voxlane
