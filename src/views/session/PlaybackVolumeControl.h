#pragma once

#include "views/toolkit/ShownValueSlider.h"

#include <QWidget>

#include <optional>

class QLabel;
class QSlider;

namespace voxlane {

class Playback;

// The playback volume of the active session (also applied to file recognition): a vertical slider
// from 0 to 4 in steps of 0.05 (up is louder) with the percentage below, 42 × 112 points. A double
// click anywhere on it sets 100 %. Shows the view model's gain; moving it asks the view model to
// set it (which refuses while a recognition runs). Main thread.
class PlaybackVolumeControl : public QWidget
{
    Q_OBJECT
public:
    explicit PlaybackVolumeControl(Playback &playback, QWidget *parent = nullptr);

    // The gain shown for a stored one: 1.0 for none or a value that is not finite, else clamped to
    // 0...4; and its percentage text ("125%", halves away from zero).
    static double shownGain(std::optional<double> gain);
    static QString percentText(std::optional<double> gain);

    QSlider *slider() const { return m_slider; }
    QLabel *percentLabel() const { return m_percent; }
    void refresh();

protected:
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Playback &m_playback;
    ShownValueSlider *m_slider;
    QLabel *m_percent;
    bool m_refreshing = false;
};

} // namespace voxlane
