/*
 * Adapts an integer QScrollBar to positions of 0...1 and reports the user's moves to onScroll.
 * Page and line steps go through handleAction, which computes and reports the position itself,
 * while knob drags are reported from valueChanged. State from outside comes in through update(),
 * which holds m_updating meanwhile so that it is not reported back.
 */
#include "WaveformHorizontalScroller.h"

#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace voxlane {

double nextWaveformScrollerValue(ScrollerPart part, double value, double knobProportion)
{
    // The value is a fraction of the knob's free travel, not of the track: a knob share of 0.2
    // gives a step of 0.25, so a page moves 0.225. The lower bound avoids dividing by zero when
    // the knob fills the track.
    const double step = knobProportion / std::max(1 - knobProportion, 0.000001);
    double v = value;
    switch (part) {
    case ScrollerPart::decrementPage:
        v -= 0.9 * step;
        break;
    case ScrollerPart::incrementPage:
        v += 0.9 * step;
        break;
    case ScrollerPart::decrementLine:
        v -= 0.1 * step;
        break;
    case ScrollerPart::incrementLine:
        v += 0.1 * step;
        break;
    case ScrollerPart::knob:
        break;
    }
    return std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
}

WaveformHorizontalScroller::WaveformHorizontalScroller(QWidget *parent) : QScrollBar(Qt::Horizontal, parent)
{
    setRange(0, resolution);
    setFixedHeight(14);
    setAccessibleName(QStringLiteral("波形の横スクロール"));
    setToolTip(QStringLiteral("波形の表示範囲を横に移動（再生位置は変わりません）"));
    setSingleStep(1);
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::NoContextMenu); // its "scroll here" would move the window unreported
    connect(this, &QAbstractSlider::actionTriggered, this, &WaveformHorizontalScroller::handleAction);
    // A knob drag moves the value itself; report where it went.
    connect(this, &QAbstractSlider::valueChanged, this, [this] {
        // Page and line steps change the value as well; without the isSliderDown test they would
        // be reported twice.
        if (!m_updating && isSliderDown() && onScroll)
            onScroll(value01());
    });
}

int WaveformHorizontalScroller::pageStepForProportion(double proportion)
{
    const double p = std::clamp(std::isnan(proportion) ? 1.0 : proportion, 0.0, 1.0);
    // The formula below would divide by zero here; update() disables the bar for this proportion.
    if (p >= 1)
        return resolution;
    // Qt's knob takes page / (range + page) of the track. Solved for the page, p = 0.25 gives
    // 33333; the cap keeps proportions close to 1 within int.
    return int(std::lround(std::min(double(resolution) * p / (1 - p), 1.0e9)));
}

void WaveformHorizontalScroller::update(bool isEnabled, double value, double proportion)
{
    m_updating = true;
    m_proportion = std::clamp(std::isnan(proportion) ? 1.0 : proportion, 0.0, 1.0);
    setEnabled(isEnabled && m_proportion < 1);
    setPageStep(pageStepForProportion(m_proportion));
    setValue(int(std::lround(std::clamp(std::isnan(value) ? 0.0 : value, 0.0, 1.0) * resolution)));
    m_updating = false;
}

void WaveformHorizontalScroller::wheelEvent(QWheelEvent *event)
{
    event->ignore(); // the wheel belongs to the waveform above
}

double WaveformHorizontalScroller::value01() const
{
    return double(sliderPosition()) / resolution;
}

void WaveformHorizontalScroller::handleAction(int action)
{
    if (!isEnabled())
        return;
    ScrollerPart part = ScrollerPart::knob;
    switch (action) {
    case SliderPageStepSub:
        part = ScrollerPart::decrementPage;
        break;
    case SliderPageStepAdd:
        part = ScrollerPart::incrementPage;
        break;
    case SliderSingleStepSub:
        part = ScrollerPart::decrementLine;
        break;
    case SliderSingleStepAdd:
        part = ScrollerPart::incrementLine;
        break;
    case SliderMove:
        return; // reported through valueChanged once the knob has moved
    default:
        break;
    }
    // The action runs before Qt applies its own step; the position set here is what it keeps.
    const double before = double(value()) / resolution;
    const double v = nextWaveformScrollerValue(part, before, m_proportion);
    // With value() still at the old position, 0.5 and a knob share of 0.2, a page forward sets
    // 72500 and reports 0.725.
    setSliderPosition(int(std::lround(v * resolution)));
    if (onScroll)
        onScroll(v);
}

} // namespace voxlane
