/*
 * Paints a channel's level history as vertical bars inside a rounded, faintly lined track. The
 * setters store their value and schedule a repaint; paintEvent then clips to the track's shape and
 * passes the stored values to the static drawWaveform, which draws the frame and then the bars
 * laid out by bars(). The static helpers get size, colours and samples as arguments, so they can
 * paint without a widget of this class. The live variant fills the same samples from a channel
 * state, when the state is set and again on each change signal.
 */
#include "WaveformTrackView.h"

#include "viewmodel/LiveWaveformDisplayState.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace voxlane {

WaveformTrackView::WaveformTrackView(QWidget *parent) : QWidget(parent), m_color(palette().color(QPalette::Highlight))
{
    setAccessibleName(QStringLiteral("入力波形"));
    // The rounded corners and translucent fills leave the background showing, so Qt has to paint
    // what lies beneath first.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void WaveformTrackView::setSamples(const QList<double> &samples)
{
    m_samples = samples;
    update();
}

void WaveformTrackView::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void WaveformTrackView::setVisibleSampleCount(int count)
{
    // A negative count is stored as 0, for which bars() returns nothing and the track shows its
    // frame alone.
    m_visibleSampleCount = std::max(count, 0);
    update();
}

bool WaveformTrackView::isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor WaveformTrackView::secondaryColor(const QPalette &palette)
{
    return palette.color(QPalette::PlaceholderText);
}

QPainterPath WaveformTrackView::trackShape(const QSizeF &size)
{
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPointF(0, 0), size), cornerRadius, cornerRadius);
    return shape;
}

void WaveformTrackView::drawTrackBackground(QPainter &painter, bool dark, const QSizeF &size, const QColor &secondary)
{
    const double w = size.width();
    const double h = size.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QPainterPath shape = trackShape(size);
    painter.fillPath(shape, dark ? QColor::fromRgbF(1, 1, 1, 0.08) : QColor::fromRgbF(0, 0, 0, 0.08));
    painter.strokePath(shape, QPen(dark ? QColor::fromRgbF(1, 1, 1, 0.14) : QColor::fromRgbF(0, 0, 0, 0.13), 1));

    QPainterPath guides;
    // Only the inner divisions get a line: a width of 160 gives x = 20, 40 and so on up to 140.
    for (int k = 1; k <= 7; ++k) {
        const double x = w * k / 8;
        guides.moveTo(x, 0);
        guides.lineTo(x, h);
    }
    QColor guide = secondary;
    // Scales the colour's own alpha instead of replacing it, so a translucent secondary colour
    // gives a proportionally fainter guide.
    guide.setAlphaF(secondary.alphaF() * 0.1);
    painter.strokePath(guides, QPen(guide, 1));

    QPainterPath centre;
    centre.moveTo(0, h / 2);
    centre.lineTo(w, h / 2);
    QColor centreColor = secondary;
    centreColor.setAlphaF(secondary.alphaF() * 0.22);
    painter.strokePath(centre, QPen(centreColor, 1));
    painter.restore();
}

QList<WaveformTrackBar> WaveformTrackView::bars(const QList<double> &samples, int visibleSampleCount, const QSizeF &size)
{
    QList<WaveformTrackBar> result;
    if (samples.isEmpty() || visibleSampleCount <= 0)
        return result;
    const double w = size.width();
    const double h = size.height();
    const qsizetype n = std::min<qsizetype>(samples.size(), visibleSampleCount);
    // Skips the oldest samples: with 200 samples and 160 visible, n is 160 and drawing starts at
    // index 40.
    const qsizetype first = samples.size() - n;
    // The spacing follows the visible count, not the samples present, so bars keep their distance
    // while the history fills. For width 318 and 160 visible the step is 2; with 100 samples x0 is
    // 318 - 99 * 2 = 120 and the space to its left stays empty. The inner max avoids a division by
    // zero when one sample is visible.
    const double step = w / std::max(visibleSampleCount - 1, 1);
    const double x0 = w - double(std::max<qsizetype>(n - 1, 0)) * step;
    result.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const double v = samples[first + i];
        const double a = v > 0 ? std::min(v, 1.0) : 0.0; // NaN reads as silence
        // At height 40 a full level reaches 17.2 from the middle, short of the edge at 20, and
        // silence still leaves a mark 1.5 high.
        result.append({x0 + double(i) * step, std::max(a * h * 0.43, 0.75)});
    }
    return result;
}

void WaveformTrackView::drawWaveform(QPainter &painter, bool dark, const QSizeF &size, const QColor &secondary,
                                     const QList<double> &samples, const QColor &color, int visibleSampleCount)
{
    drawTrackBackground(painter, dark, size, secondary);
    const QList<WaveformTrackBar> trackBars = bars(samples, visibleSampleCount, size);
    if (trackBars.isEmpty())
        return;
    const double middle = size.height() / 2;
    QPainterPath path;
    for (const WaveformTrackBar &bar : trackBars) {
        path.moveTo(bar.x, middle - bar.halfHeight);
        path.lineTo(bar.x, middle + bar.halfHeight);
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QColor halo = color;
    halo.setAlphaF(0.18);
    // The halo goes first so that the thin line lies on top of it. Flat caps end each bar exactly
    // at its half-height, where other caps would lengthen it.
    painter.strokePath(path, QPen(halo, 3, Qt::SolidLine, Qt::FlatCap));
    QColor line = color;
    line.setAlphaF(0.95);
    painter.strokePath(path, QPen(line, 1.2, Qt::SolidLine, Qt::FlatCap));
    painter.restore();
}

void WaveformTrackView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    const QSizeF area = size();
    painter.setClipPath(trackShape(area));
    drawWaveform(painter, isDark(palette()), area, secondaryColor(palette()), m_samples, m_color, m_visibleSampleCount);
}

LiveWaveformTrackContent::LiveWaveformTrackContent(LiveWaveformChannelState *state, const QColor &color, QWidget *parent)
    : WaveformTrackView(parent)
{
    setVisibleSampleCount(visibleSamples);
    setColor(color);
    setState(state);
}

void LiveWaveformTrackContent::setState(LiveWaveformChannelState *state)
{
    if (m_state == state)
        return;
    // Without this the former state's signals would go on triggering refreshes here. On the first
    // call the connection is empty and disconnecting does nothing.
    disconnect(m_connection);
    m_state = state;
    if (state)
        m_connection = connect(state, &LiveWaveformChannelState::samplesChanged, this, &LiveWaveformTrackContent::refresh);
    refresh();
}

void LiveWaveformTrackContent::refresh()
{
    // The state is held by a QPointer, so one that has been destroyed reads as null and yields an
    // empty list.
    setSamples(m_state ? m_state->samples() : QList<double>());
}

} // namespace voxlane
