#include "PlaybackSpeedPicker.h"

#include "viewmodel/MainViewModel.h"

namespace voxlane {

PlaybackSpeedPicker::PlaybackSpeedPicker(MainViewModel &viewModel, QWidget *parent) : QComboBox(parent), m_viewModel(viewModel)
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
        m_viewModel.setPlaybackSpeed(float(itemData(index).toDouble()));
        refresh();
    });
    connect(&viewModel.playback(), &Playback::changed, this, &PlaybackSpeedPicker::refresh);
    connect(&viewModel, &MainViewModel::selectedSessionIDChanged, this, &PlaybackSpeedPicker::refresh);
    connect(&viewModel, &MainViewModel::recognizingChanged, this, &PlaybackSpeedPicker::refresh);
    refresh();
}

QString PlaybackSpeedPicker::label(float speed)
{
    return QString::asprintf("x%.1f", double(speed));
}

void PlaybackSpeedPicker::refresh()
{
    m_refreshing = true;
    const float speed = m_viewModel.playbackSpeed();
    const int index = findData(double(speed));
    setCurrentIndex(index >= 0 ? index : 1);
    setEnabled(!m_viewModel.isRecognizing());
    m_refreshing = false;
}

} // namespace voxlane
