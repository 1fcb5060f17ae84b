/*
 * Writes a picked speed to the playback model, then reads it back, so the menu shows what the
 * model holds.
 */
#include "PlaybackSpeedPicker.h"

#include "viewmodel/Playback.h"

namespace voxlane {

PlaybackSpeedPicker::PlaybackSpeedPicker(Playback &playback, QWidget *parent) : QComboBox(parent), m_playback(playback)
{
    setObjectName(QStringLiteral("playbackSpeedPicker"));
    setFixedWidth(80);
    setToolTip(QStringLiteral("再生速度"));
    setAccessibleName(QStringLiteral("再生速度"));
    for (float speed : speeds)
        addItem(label(speed), double(speed));
    connect(this, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_refreshing || index < 0)
            return;
        m_playback.setPlaybackSpeed(float(itemData(index).toDouble()));
        refresh();
    });
    connect(&playback, &Playback::changed, this, &PlaybackSpeedPicker::refresh);
    connect(&playback, &Playback::speedChanged, this, &PlaybackSpeedPicker::refresh);
    refresh();
}

QString PlaybackSpeedPicker::label(float speed)
{
    return QString::asprintf("x%.1f", double(speed));
}

void PlaybackSpeedPicker::refresh()
{
    // Keeps the setCurrentIndex below from being taken for a user's choice and written back to the
    // model.
    m_refreshing = true;
    const float speed = m_playback.playbackSpeed();
    const int index = findData(double(speed));
    // A speed outside the list, such as 1.25, is shown as row 1, x1.0, while the model keeps its
    // own value.
    setCurrentIndex(index >= 0 ? index : 1);
    setEnabled(m_playback.canChangeSpeed());
    m_refreshing = false;
}

} // namespace voxlane
