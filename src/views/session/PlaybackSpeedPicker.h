#pragma once

#include <QComboBox>

namespace voxlane {

class Playback;

// The playback speed of the selected session as a menu of 0.5, 1.0, 1.5 and 2.0 ("x1.5"),
// 80 points wide, disabled while a recognition runs. Main thread.
class PlaybackSpeedPicker : public QComboBox
{
    Q_OBJECT
public:
    static constexpr float speeds[] = {0.5f, 1.0f, 1.5f, 2.0f};

    explicit PlaybackSpeedPicker(Playback &playback, QWidget *parent = nullptr);

    static QString label(float speed);
    void refresh();

private:
    Playback &m_playback;
    bool m_refreshing = false;
};

} // namespace voxlane
