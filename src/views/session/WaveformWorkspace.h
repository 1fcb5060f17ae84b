#pragma once

#include <QObject>
#include <QPointer>

class QDialog;

namespace voxlane {

class LiveWaveformSection;
class MainViewModel;
class MainWindowState;
class MediaSessionPane;
class WaveformWorkspaceState;

// The waveform side of the session workspace in a main window: its state, the media session pane
// and the live waveform section (which the window's content puts in their places of the detail
// column), and the media recognition confirmation sheet, presented window-modal while the state
// asks for it (closing it in any way only closes it). Main thread; owned by the window's content.
class WaveformWorkspace : public QObject
{
    Q_OBJECT
public:
    WaveformWorkspace(MainViewModel &viewModel, MainWindowState &window, QWidget *sheetParent);
    ~WaveformWorkspace() override;

    WaveformWorkspaceState &state() const { return *m_state; }
    MediaSessionPane *mediaPane() const { return m_mediaPane; }
    LiveWaveformSection *liveSection() const { return m_liveSection; }
    QDialog *presentedConfirmationSheet() const { return m_sheet; }
    // Whether the focused text editor holds an input-method composition not yet committed.
    static bool isComposingInFocusedEditor();

private:
    void syncSheet();

    WaveformWorkspaceState *m_state;
    QWidget *m_sheetParent;
    MediaSessionPane *m_mediaPane;
    LiveWaveformSection *m_liveSection;
    QPointer<QDialog> m_sheet;
};

} // namespace voxlane
