/*
 * Lets the user narrow a time range with two handles laid over the parent widget. MediaTrimHandle
 * turns mouse and key input into calls on MediaTrimControl, which converts pixels to milliseconds
 * through the visible span. During a drag the proposed range lives in m_dragRange while m_start
 * and m_end stay as they were. endDrag drops the proposal and reports it through onChange, so the
 * owner has to answer with setRange for the new range to stay on screen. Painting and handle
 * layout share geometry, which keeps shades, bars and handles aligned.
 */
#include "MediaTrimControl.h"

#include "MediaTrimHandleAccessible.h"
#include "views/toolkit/TextSize.h"

#include <QAccessible>
#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace voxlane {

QColor MediaTrimControl::amber()
{
    return QColor::fromRgbF(1.0, 212.0 / 255.0, 0.0, 1.0);
}

MediaTrimControl::MediaTrimControl(QWidget *parent)
    : QWidget(parent), m_startHandle(new MediaTrimHandle(*this, true)), m_endHandle(new MediaTrimHandle(*this, false))
{
    setObjectName(QStringLiteral("mediaTrimControl"));
    // No layout places this overlay: it takes the parent's whole area now and follows later
    // resizes through the event filter.
    if (parent) {
        parent->installEventFilter(this);
        setGeometry(parent->rect());
    }
    layoutHandles();
}

void MediaTrimControl::setRange(qint64 durationMilliseconds, qint64 startMilliseconds, qint64 endMilliseconds)
{
    m_duration = durationMilliseconds;
    m_start = startMilliseconds;
    m_end = endMilliseconds;
    layoutHandles();
    update();
}

void MediaTrimControl::setViewport(qint64 viewportStartMilliseconds, std::optional<qint64> viewportSpanMilliseconds)
{
    m_viewportStart = viewportStartMilliseconds;
    m_viewportSpan = viewportSpanMilliseconds;
    layoutHandles();
    update();
}

void MediaTrimControl::setShowsHandles(bool shows)
{
    if (m_showsHandles == shows)
        return;
    m_showsHandles = shows;
    // Hiding the handles abandons a running drag without reporting it; the endDrag that follows
    // finds no range and returns.
    if (!shows)
        m_dragRange.reset();
    layoutHandles();
    update();
}

qint64 MediaTrimControl::span() const
{
    return m_viewportSpan.value_or(m_duration);
}

// The fraction is the whole distance since the press, applied to the unchanged m_start or m_end,
// so successive moves do not add up. With a span of 60000 and a range of 10000 to 50000, moving
// the start by 0.25 adds 15000 and gives 25000; moving it by 0.75 would give 55000 and is held at
// 49999, 1 ms before the end.
std::array<qint64, 2> MediaTrimControl::proposedTrimRange(bool isStart, double fraction) const
{
    const double raw = double(span()) * (std::isfinite(fraction) ? fraction : 0.0);
    // Limited before the conversion, because casting a double outside the range of qint64 is
    // undefined. Truncation goes toward zero, so equal distances left and right change the time
    // equally.
    const qint64 delta = qint64(std::trunc(std::clamp(raw, -9.0e15, 9.0e15)));
    if (isStart) {
        const qint64 candidate = m_start + delta;
        return {std::min(std::max<qint64>(candidate, 0), m_end - 1), m_end};
    }
    const qint64 candidate = m_end + delta;
    return {m_start, std::min(std::max<qint64>(candidate, m_start + 1), m_duration)};
}

MediaTrimGeometry MediaTrimControl::geometry(double width) const
{
    MediaTrimGeometry result;
    const double w = std::max(width, 1.0);
    const qint64 s = span();
    // A span of 0 would divide by zero, so spans below 2 use 1.
    const double divisor = s < 2 ? 1.0 : double(s);
    const qint64 shownStart = m_dragRange ? (*m_dragRange)[0] : m_start;
    const qint64 shownEnd = m_dragRange ? (*m_dragRange)[1] : m_end;
    result.width = w;
    // With a width of 400, a span of 60000 and a viewport starting at 30000, a start of 45000 lies
    // at x = 100. A start of 15000 lies at -100: its clamped value is 0, and outside a drag its
    // handle is hidden.
    result.startX = double(shownStart - m_viewportStart) * w / divisor;
    result.endX = double(shownEnd - m_viewportStart) * w / divisor;
    result.clampedStartX = std::min(std::max(result.startX, 0.0), w);
    result.clampedEndX = std::min(std::max(result.endX, 0.0), w);
    const bool dragging = m_dragRange.has_value();
    // A drag keeps both handles shown, even where an edge lies beyond the visible part;
    // layoutHandles then holds them at the axis's border.
    result.showsStartHandle = m_showsHandles && ((result.startX >= 0 && result.startX <= w) || dragging);
    result.showsEndHandle = m_showsHandles && ((result.endX >= 0 && result.endX <= w) || dragging);
    return result;
}

void MediaTrimControl::layoutHandles()
{
    const MediaTrimGeometry g = geometry(width());
    const int h = height();
    // A handle's tab lies just outside the range, in the outer half of its grab area. At an edge of
    // the axis there is no room outside: the handle comes inside (the control is clipped to its
    // axis), its tab still hugging the range's edge.
    const auto place = [&](MediaTrimHandle *handle, double edgeX, bool isStart) {
        const double grab = handleGrabWidth;
        const double tab = handleTabWidth;
        // Where the control is narrower than the handle, the upper bound stays at 0, since
        // std::clamp needs bounds in order.
        const double maxGrabX = std::max(0.0, g.width - grab);
        const double maxTabX = std::max(0.0, g.width - tab);
        // If the grab area were 20 wide and the tab 10, a start edge at 100 would put them at 80
        // and 90. A start edge at 5 would put both at 0.
        const double grabX = std::clamp(isStart ? edgeX - grab : edgeX, 0.0, maxGrabX);
        const double tabX = std::clamp(isStart ? edgeX - tab : edgeX, 0.0, maxTabX);
        const int left = int(std::lround(grabX));
        handle->setGeometry(left, 0, int(grab), h);
        // The tab's place is passed relative to the handle's rounded left side, because the handle
        // paints in its own coordinates.
        handle->setTabX(int(std::lround(tabX)) - left);
    };
    place(m_startHandle, g.startX, true);
    place(m_endHandle, g.endX, false);
    m_startHandle->setVisible(g.showsStartHandle);
    m_endHandle->setVisible(g.showsEndHandle);
    m_startHandle->refreshDescription();
    m_endHandle->refreshDescription();
}

void MediaTrimControl::beginDrag(bool isStart)
{
    if (!m_showsHandles)
        return;
    // A fraction of 0 proposes the current range, which marks the drag as running before the
    // pointer moves.
    m_dragRange = proposedTrimRange(isStart, 0);
    layoutHandles();
    update();
}

void MediaTrimControl::updateDrag(bool isStart, double translation)
{
    if (!m_showsHandles)
        return;
    m_dragRange = proposedTrimRange(isStart, translation / std::max(double(width()), 1.0));
    layoutHandles();
    update();
}

void MediaTrimControl::endDrag(bool isStart, double translation)
{
    if (!m_dragRange)
        return;
    const std::array<qint64, 2> range = proposedTrimRange(isStart, translation / std::max(double(width()), 1.0));
    m_dragRange.reset();
    layoutHandles();
    update();
    // Called last, once the drag is cleared and the handles are laid out, so a setRange from
    // inside the callback is not undone by later steps here. A press and release without movement
    // also reports.
    if (onChange)
        onChange(range[0], range[1]);
}

void MediaTrimControl::cancelDrag()
{
    if (!m_dragRange)
        return;
    m_dragRange.reset();
    layoutHandles();
    update();
}

// Moves an edge by a time step, whatever the viewport's span, within the same limits as a drag: a
// start of 500 stepped by -1000 becomes 0. The new value is only reported; m_start and m_end wait
// for setRange.
void MediaTrimControl::adjust(bool isStart, qint64 stepMilliseconds)
{
    if (!m_showsHandles || !onChange)
        return;
    if (isStart)
        onChange(std::min(std::max<qint64>(m_start + stepMilliseconds, 0), m_end - 1), m_end);
    else
        onChange(m_start, std::min(std::max<qint64>(m_end + stepMilliseconds, m_start + 1), m_duration));
}

void MediaTrimControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const MediaTrimGeometry g = geometry(width());
    const double h = height();
    const QColor shade = QColor::fromRgbF(0.5, 0.5, 0.5, 0.55);
    // The clamped edges keep both shades inside the control: a range shown from 100 to 300 of 400
    // leaves 0 to 100 and 300 to 400 shaded.
    painter.fillRect(QRectF(0, 0, g.clampedStartX, h), shade);
    painter.fillRect(QRectF(g.clampedEndX, 0, g.width - g.clampedEndX, h), shade);
    if (!m_showsHandles)
        return;
    const double barWidth = g.clampedEndX - g.clampedStartX;
    painter.fillRect(QRectF(g.clampedStartX, 0, barWidth, 3), amber());
    painter.fillRect(QRectF(g.clampedStartX, std::max(h - 3, 0.0), barWidth, 3), amber());
}

void MediaTrimControl::resizeEvent(QResizeEvent *)
{
    layoutHandles();
}

bool MediaTrimControl::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    // The resize is only observed, not consumed, so the parent still handles it itself.
    return QWidget::eventFilter(watched, event);
}

MediaTrimHandle::MediaTrimHandle(MediaTrimControl &control, bool isStart)
    : QWidget(&control), m_control(control), m_isStart(isStart),
      m_tabX(isStart ? int(MediaTrimControl::handleGrabWidth - MediaTrimControl::handleTabWidth) : 0)
{
    setObjectName(isStart ? QStringLiteral("mediaTrimStartHandle") : QStringLiteral("mediaTrimEndHandle"));
    setAccessibleName(isStart ? QStringLiteral("有効範囲の開始") : QStringLiteral("有効範囲の終了"));
    setToolTip(isStart ? QStringLiteral("ドラッグして有効範囲の開始を調整") : QStringLiteral("ドラッグして有効範囲の終了を調整"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::SizeHorCursor);
    MediaTrimHandleAccessible::install();
}

void MediaTrimHandle::setTabX(int x)
{
    if (m_tabX == x)
        return;
    m_tabX = x;
    update();
}

// During a drag this is the proposed edge, so the description follows the pointer before anything
// is reported.
qint64 MediaTrimHandle::shownMilliseconds() const
{
    const auto &drag = m_control.dragRange();
    return m_isStart ? (drag ? (*drag)[0] : m_control.startMilliseconds()) : (drag ? (*drag)[1] : m_control.endMilliseconds());
}

QString MediaTrimHandle::valueText() const
{
    // Whole seconds, with the rest dropped: 12999 ms reads as 12秒.
    return QString::asprintf("%lld", static_cast<long long>(shownMilliseconds() / 1000)) + QStringLiteral("秒");
}

void MediaTrimHandle::refreshDescription()
{
    const QString value = valueText();
    // Every layout pass comes through here, so assistive tools are told only when the displayed
    // second changes: a move from 12100 to 12900 ms stays silent.
    if (accessibleDescription() == value)
        return;
    setAccessibleDescription(value);
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent changed(this, shownMilliseconds() / 1000);
        QAccessible::updateAccessibility(&changed);
    }
}

void MediaTrimHandle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double h = height();
    const QRectF tab(m_tabX, 0, MediaTrimControl::handleTabWidth, h);
    QPainterPath shape;
    shape.addRoundedRect(tab, 4, 4);
    painter.fillPath(shape, MediaTrimControl::amber());
    QFont chevronFont = withDesignTextSize(font(), 13);
    chevronFont.setWeight(QFont::Black);
    painter.setFont(chevronFont);
    painter.setPen(Qt::black);
    painter.drawText(tab, Qt::AlignCenter, m_isStart ? QStringLiteral("‹") : QStringLiteral("›"));
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
        painter.drawPath(shape);
    }
}

// Measured in the control's coordinates, because the handle moves along with the drag and its own
// coordinates shift under the pointer. Without a press the result is 0.
double MediaTrimHandle::translation(const QMouseEvent *event) const
{
    const double x = mapTo(&m_control, event->position().toPoint()).x() + (event->position().x() - std::floor(event->position().x()));
    return x - m_pressX.value_or(x);
}

void MediaTrimHandle::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        // Other buttons are left to the parent widget and start no drag.
        event->ignore();
        return;
    }
    m_pressX = mapTo(&m_control, event->position().toPoint()).x() + (event->position().x() - std::floor(event->position().x()));
    m_control.beginDrag(m_isStart);
    event->accept();
}

void MediaTrimHandle::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_pressX)
        return;
    m_control.updateDrag(m_isStart, translation(event));
}

void MediaTrimHandle::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_pressX || event->button() != Qt::LeftButton)
        return;
    // Taken before m_pressX is cleared; afterwards translation would return 0 and the drag would
    // end where it began.
    const double moved = translation(event);
    m_pressX.reset();
    m_control.endDrag(m_isStart, moved);
}

void MediaTrimHandle::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_PageUp:
        // One second later for either edge; the opposite keys move it one second earlier.
        m_control.adjust(m_isStart, 1000);
        break;
    case Qt::Key_Left:
    case Qt::Key_Down:
    case Qt::Key_PageDown:
        m_control.adjust(m_isStart, -1000);
        break;
    default:
        // The base class leaves unhandled keys ignored, so they can travel on to the parent.
        QWidget::keyPressEvent(event);
    }
}

} // namespace voxlane
