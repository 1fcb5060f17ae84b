#pragma once

#include "AccountGuidanceView.h"
#include "model/TranscriptIDFingerprint.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>

class QSplitter;

namespace voxlane {

class AppUpdateService;
class DetailColumnView;
class ExportFlowController;
class MainViewModel;
class MainWindowState;
class SessionSidebarView;
class WaveformWorkspace;
class TranscriptPaneToolbar;
class TranscriptSearchWindowController;

// The main window's content: the session sidebar beside the detail column, and everything the
// window presents over them: the five confirmations (timing reset, recognition time, archive,
// delete, stopping a file recognition), the account guidance, the subtitle sheet that creates a
// subtitle-edit copy of a row's session, the new-session sheet, the media
// file chooser, and the window's reactions to the view model (appearing,
// disappearing, the selected session, the utterances, recognition starting, a file recognition
// completing, signing in), which run only for changes after the window has appeared.
class MainContentView : public QWidget
{
    Q_OBJECT

public:
    MainContentView(MainViewModel &viewModel, AppUpdateService &appUpdateService, QWidget *parent = nullptr);
    ~MainContentView() override;

    MainWindowState &state() const { return *m_state; }
    SessionSidebarView *sidebar() const { return m_sidebar; }
    DetailColumnView *detailColumn() const { return m_detail; }
    // The waveform panes of the workspace and the media recognition confirmation sheet.
    WaveformWorkspace *waveformWorkspace() const { return m_waveformWorkspace; }
    QSplitter *splitter() const { return m_splitter; }
    // The window's exports (sheets, dialogs and their runs) and the transcript toolbar that
    // offers them.
    ExportFlowController &exports() const { return *m_exports; }
    TranscriptPaneToolbar *transcriptToolbar() const { return m_transcriptToolbar; }
    TranscriptSearchWindowController *transcriptSearch() const { return m_transcriptSearch; }

    // The new-session sheet's content, which the session workspace provides; until it is given,
    // the sheet shows nothing. (The account sheet is shown over the window by the account views'
    // AccountSheetPresenter, driven by the same view-model flag.)
    using SheetFactory = std::function<QWidget *(MainViewModel &)>;
    void setNewSessionSheetFactory(SheetFactory factory) { m_newSessionSheetFactory = std::move(factory); }

    // What is presented now (for the window's own checks and tests).
    QMessageBox *presentedAlert() const { return m_alert; }
    AccountGuidanceView *presentedAccountGuidance() const { return m_guidance; }
    QDialog *presentedNewSessionSheet() const { return m_newSessionSheet; }
    QFileDialog *presentedFileChooser() const { return m_fileChooser; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    enum class AlertKind { timingReset, insufficientCredit, archive, deletion, stopMediaRecognition };
    void presentFromState();
    void presentAlert(AlertKind kind);
    void finishAlert(AlertKind kind, bool confirmed);
    void presentAccountGuidance();
    void presentSubtitleCopySheet();
    void syncSheets();
    QDialog *presentSheet(const SheetFactory &factory, const QString &name, int width, std::function<void()> dismiss);
    void syncFileChooser();
    void handleTranscriptsChanged();
    void handleAuthenticationChanged();
    void handleRecognizingChanged();

    MainViewModel &m_viewModel;
    MainWindowState *m_state;
    QSplitter *m_splitter;
    SessionSidebarView *m_sidebar;
    DetailColumnView *m_detail;
    ExportFlowController *m_exports;
    TranscriptPaneToolbar *m_transcriptToolbar;
    WaveformWorkspace *m_waveformWorkspace;
    TranscriptSearchWindowController *m_transcriptSearch;
    bool m_hasAppeared = false;
    // The shown utterances' ids in display order as of the view model's transcript revision.
    TranscriptIDFingerprint m_lastTranscriptIDs;
    quint64 m_lastTranscriptRevision = 0;
    bool m_lastIsAuthenticated = false;
    bool m_lastIsRecognizing = false;

    QPointer<QMessageBox> m_alert;
    std::optional<AlertKind> m_alertKind;
    QPointer<AccountGuidanceView> m_guidance;
    QPointer<QDialog> m_newSessionSheet;
    QPointer<QFileDialog> m_fileChooser;
    SheetFactory m_newSessionSheetFactory;
};

} // namespace voxlane
