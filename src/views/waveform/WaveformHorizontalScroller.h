#pragma once

#include <QScrollBar>

#include <functional>

namespace voxlane {

// Which part of a scroller a click or drag acted on.
enum class ScrollerPart { decrementPage, incrementPage, decrementLine, incrementLine, knob };

// The scroller's next position after an action: a page moves 0.9 and a line 0.1 of the knob's
// share of the track, step = knob / (1 − knob); a knob drag keeps the position the scroller moved
// to. Clamped to 0...1; not a number reads 0.
double nextWaveformScrollerValue(ScrollerPart part, double value, double knobProportion);

// The horizontal scroller under the zoomed waveform: an always-visible small track whose knob
// covers `proportion` of it, at `value` (0...1). Every click or drag reports the new position to
// `onScroll`. Enabled only while the view is enabled and part of the recording is hidden.
// Main thread.
class WaveformHorizontalScroller : public QScrollBar
{
    Q_OBJECT
public:
    explicit WaveformHorizontalScroller(QWidget *parent = nullptr);

    std::function<void(double)> onScroll;

    // Brings the control up to date (enabled state, knob size and position) without reporting.
    void update(bool isEnabled, double value, double proportion);
    double value01() const;
    double knobProportion() const { return m_proportion; }

    // The page step that makes Qt's knob cover `proportion` of the track.
    static int pageStepForProportion(double proportion);
    static constexpr int resolution = 100000;

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    void handleAction(int action);

    double m_proportion = 1;
    bool m_updating = false;
};

} // namespace voxlane
