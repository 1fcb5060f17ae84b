/*
 * Maps a playback gain to whole slider steps and a percentage. Slider moves and double clicks go
 * to the playback model first, and refresh then shows the gain the model really holds, so a
 * refused change springs back.
 */
#include "PlaybackVolumeControl.h"

#include "viewmodel/Playback.h"
#include "views/toolkit/ShownValueSlider.h"
#include "views/toolkit/TextSize.h"

#include <QEvent>
#include <QFontDatabase>
#include <QLabel>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace voxlane {

namespace {
constexpr int kStepsPerUnit = 20; // 0.05 a step
}

PlaybackVolumeControl::PlaybackVolumeControl(Playback &playback, QWidget *parent)
    : QWidget(parent), m_playback(playback), m_slider(new ShownValueSlider(Qt::Vertical, this)), m_percent(new QLabel(this))
{
    setObjectName(QStringLiteral("playbackVolumeControl"));
    setFixedSize(42, 112);
    setToolTip(QStringLiteral("再生音量（ファイル認識にも適用）。増幅で音が歪む場合があります。ダブルクリックで100%"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    // 0 to 80 steps: 20 is a gain of 1.0, and a page step of 5 is 0.25.
    m_slider->setRange(0, 4 * kStepsPerUnit);
    m_slider->setSingleStep(1);
    m_slider->setPageStep(kStepsPerUnit / 4);
    m_slider->setFixedSize(34, 82);
    m_slider->setAccessibleName(QStringLiteral("再生・ファイル認識の音量"));
    // Read out as the percentage shown under it, not as steps.
    m_slider->setShownUnits(100.0 / kStepsPerUnit, QStringLiteral("%1%"));
    m_slider->installEventFilter(this);
    m_percent->setObjectName(QStringLiteral("playbackVolumePercent"));
    QFont digits = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    digits = withDesignTextSize(digits, 10);
    m_percent->setFont(digits);
    m_percent->setAlignment(Qt::AlignCenter);
    column->addWidget(m_slider, 0, Qt::AlignHCenter);
    column->addWidget(m_percent, 0, Qt::AlignHCenter);
    column->addStretch();

    connect(m_slider, &QSlider::valueChanged, this, [this](int value) {
        if (!m_refreshing)
            m_playback.setPlaybackGain(double(value) / kStepsPerUnit);
        // Runs for refresh's own setValue too. That nested call sets the value the slider already
        // has, which emits nothing, so the recursion ends there.
        refresh(); // the view model may have refused
    });
    connect(&playback, &Playback::gainChanged, this, &PlaybackVolumeControl::refresh);
    refresh();
}

double PlaybackVolumeControl::shownGain(std::optional<double> gain)
{
    if (!gain || !std::isfinite(*gain))
        return 1.0;
    // -0.5 is shown as 0 and 6 as 4. NaN has to be caught before this, as clamping can't order it.
    return std::clamp(*gain, 0.0, 4.0);
}

QString PlaybackVolumeControl::percentText(std::optional<double> gain)
{
    const long long percent = std::llround(shownGain(gain) * 100);
    return QString::asprintf("%lld", percent) + QStringLiteral("%");
}

void PlaybackVolumeControl::refresh()
{
    const std::optional<double> gain = m_playback.playbackGain();
    m_refreshing = true;
    // Rounded to the nearest step, while the label uses the gain itself: 1.125 puts the slider on
    // step 23 (1.15) but reads 113%.
    m_slider->setValue(int(std::lround(shownGain(gain) * kStepsPerUnit)));
    m_refreshing = false;
    m_percent->setText(percentText(gain));
}

// Takes double clicks on the label and the bare area. Those on the slider go through eventFilter.
void PlaybackVolumeControl::mouseDoubleClickEvent(QMouseEvent *)
{
    m_playback.setPlaybackGain(1.0);
    refresh();
}

bool PlaybackVolumeControl::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_slider && event->type() == QEvent::MouseButtonDblClick) {
        m_playback.setPlaybackGain(1.0);
        refresh();
        // Consumed, because QSlider would treat the double click as another press and could move
        // the handle off 100%.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace voxlane
