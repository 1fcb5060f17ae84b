#include "WaveformWorkspace.h"

#include "LiveWaveformSection.h"
#include "MediaRecognitionConfirmationSheet.h"
#include "MediaSessionPane.h"
#include "WaveformWorkspaceState.h"

#include "views/mainwindow/DetailColumnView.h"

#include <QDialog>
#include <QTimer>
#include <QVBoxLayout>

namespace voxlane {

WaveformWorkspace::WaveformWorkspace(MainViewModel &viewModel, MainWindowState &window, DetailColumnView &detail,
                                     QWidget *sheetParent)
    : QObject(sheetParent), m_state(new WaveformWorkspaceState(viewModel, window, this)), m_sheetParent(sheetParent),
      m_mediaPane(new MediaSessionPane(*m_state)), m_liveSection(new LiveWaveformSection(*m_state))
{
    detail.setSlotContent(DetailSlot::mediaSessionPane, m_mediaPane);
    detail.setSlotContent(DetailSlot::waveformTimelineSection, m_liveSection);
    connect(m_state, &WaveformWorkspaceState::changed, this, &WaveformWorkspace::syncSheet);
}

WaveformWorkspace::~WaveformWorkspace()
{
    if (m_sheet)
        delete m_sheet.data();
}

void WaveformWorkspace::syncSheet()
{
    const bool presented = m_state->isMediaRecognitionConfirmationPresented();
    if (presented && !m_sheet) {
        auto *sheet = new QDialog(m_sheetParent ? m_sheetParent->window() : nullptr);
        sheet->setObjectName(QStringLiteral("mediaRecognitionConfirmation"));
        sheet->setWindowModality(Qt::WindowModal);
        auto *layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(new MediaRecognitionConfirmationSheet(*m_state));
        sheet->setFixedWidth(480);
        // Closing the sheet by the window system or Esc only closes it.
        connect(sheet, &QDialog::rejected, this, [this] { m_state->setMediaRecognitionConfirmationPresented(false); });
        m_sheet = sheet;
        sheet->open();
    } else if (!presented && m_sheet) {
        QDialog *closing = m_sheet;
        m_sheet = nullptr;
        closing->hide();
        closing->deleteLater();
    }
}

} // namespace voxlane
