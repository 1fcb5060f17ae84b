/*
 * Builds a row with zoom-out, the current width, zoom-in and a centre-lock switch, and keeps it in
 * step with the shared waveform state. Clicks go to the state, which emits `changed`, and refresh
 * then reads the new values back into the widgets. Apart from the widgets, the row keeps just the
 * recording's duration, which the state needs to work out the zoom choices; the owner must supply
 * it through setDurationMilliseconds.
 */
#include "WaveformZoomControls.h"

#include "WaveformWorkspaceState.h"

#include "views/toolkit/PhosphorIconStore.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>

namespace voxlane {

namespace {

QToolButton *smallButton(QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(false);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(14, 14));
    button->setFixedHeight(22);
    return button;
}

} // namespace

WaveformZoomControls::WaveformZoomControls(WaveformWorkspaceState &state, QWidget *parent)
    : QWidget(parent), m_state(state), m_zoomOut(smallButton(this)), m_width(new QLabel(this)), m_zoomIn(smallButton(this)),
      m_centreLock(smallButton(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);

    m_zoomOut->setObjectName(QStringLiteral("waveformZoomOut"));
    m_zoomOut->setIcon(QIcon::fromTheme(QStringLiteral("zoom-out")));
    // A desktop theme may lack this icon; the sign keeps the button from being blank.
    if (m_zoomOut->icon().isNull())
        m_zoomOut->setText(QStringLiteral("−"));
    m_zoomOut->setToolTip(QStringLiteral("波形を縮小（全体表示まで）"));
    m_zoomOut->setAccessibleName(QStringLiteral("波形を縮小"));
    // Reads m_duration at the click, so the latest duration applies.
    connect(m_zoomOut, &QToolButton::clicked, this, [this] { m_state.zoomWaveformOut(m_duration); });

    m_width->setObjectName(QStringLiteral("waveformZoomWidth"));
    // Equal-width digits and the minimum width keep the neighbouring buttons from shifting as the
    // number changes. A 10 pt widget font gives 8.5 pt here.
    QFont caption = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    caption.setPointSizeF(font().pointSizeF() * 0.85);
    m_width->setFont(caption);
    m_width->setMinimumWidth(42);
    m_width->setAlignment(Qt::AlignCenter);

    m_zoomIn->setObjectName(QStringLiteral("waveformZoomIn"));
    m_zoomIn->setIcon(QIcon::fromTheme(QStringLiteral("zoom-in")));
    if (m_zoomIn->icon().isNull())
        m_zoomIn->setText(QStringLiteral("+"));
    m_zoomIn->setToolTip(QStringLiteral("波形を拡大"));
    m_zoomIn->setAccessibleName(QStringLiteral("波形を拡大"));
    connect(m_zoomIn, &QToolButton::clicked, this, [this] { m_state.zoomWaveformIn(m_duration); });

    m_centreLock->setObjectName(QStringLiteral("waveformCentreLock"));
    m_centreLock->setCheckable(true);
    m_centreLock->setIcon(PhosphorIconStore::shared().icon(PhosphorIcon::arrowsInLineHorizontal, PhosphorIconWeight::regular,
                                                           palette().color(QPalette::ButtonText)));
    // Replaces the 14 px icon size and the free width set by smallButton.
    m_centreLock->setIconSize(QSize(18, 18));
    m_centreLock->setFixedSize(QSize(20 + 10, 22));
    m_centreLock->setAccessibleName(QStringLiteral("波形の中央固定"));
    // Toggled, not clicked: an assistive technology's toggle action checks it without a click.
    connect(m_centreLock, &QToolButton::toggled, this, [this](bool checked) { m_state.setCentreLock(checked); });

    row->addWidget(m_zoomOut);
    row->addWidget(m_width);
    row->addWidget(m_zoomIn);
    row->addWidget(m_centreLock);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    connect(&state, &WaveformWorkspaceState::changed, this, &WaveformZoomControls::refresh);
    refresh();
}

void WaveformZoomControls::setDurationMilliseconds(qint64 durationMilliseconds)
{
    // A new duration can change the available zoom choices, so the buttons are evaluated again,
    // but not for a repeated value.
    if (m_duration == durationMilliseconds)
        return;
    m_duration = durationMilliseconds;
    refresh();
}

void WaveformZoomControls::refresh()
{
    // Without a span the state ignores both zooming out and the centre lock, so both buttons are
    // disabled.
    const bool zoomed = m_state.waveformZoomSpan().has_value();
    m_zoomOut->setEnabled(zoomed);
    m_width->setText(m_state.zoomWidthText());
    m_zoomIn->setEnabled(m_state.canZoomWaveformIn(m_duration));
    m_centreLock->setEnabled(zoomed);
    {
        // setChecked would otherwise emit toggled and run setCentreLock, which saves the
        // preference and emits `changed`, calling refresh again from within itself. The switch is
        // the inverse of page mode.
        const QSignalBlocker blocker(m_centreLock);
        m_centreLock->setChecked(!m_state.waveformPages());
    }
    m_centreLock->setToolTip(m_state.centreLockHelpText());
}

} // namespace voxlane
