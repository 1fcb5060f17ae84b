#pragma once

#include "audio/SessionAudioExporter.h"
#include "subtitles/ExportFormat.h"
#include "views/toolkit/FileDialog.h"

#include <QFileDialog>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>
#include <optional>

class QWidget;

namespace voxlane {

class MainViewModel;
class RecordedAudioExportSheet;
class SubtitleExportSheet;
class TranscriptTextExporter;

// The main window's exports: it presents the export sheets over the window, and once a sheet has
// closed with a confirmed choice it runs that choice on the next turn of the event loop: the
// transcript text export (TXT, CSV, SRT, SBV) through a save dialog, the recorded-audio export
// through a save or folder dialog, or the creation of a subtitle-edit copy. The dialogs are
// window-modal and answer asynchronously; nothing waits in a nested loop. Main thread.
class ExportFlowController : public QObject
{
    Q_OBJECT
public:
    ExportFlowController(MainViewModel &viewModel, QWidget *window);
    ~ExportFlowController() override;

    // Commits the transcript pane's unfinished edits before an export reads the text (set by
    // the main window; none: nothing to commit).
    std::function<void()> commitEditDrafts;

    // True when signed in; otherwise opens the account sheet to create an account.
    bool requireSignIn();
    // The toolbar's subtitle item: signed in first; for a translated session the stored subtitle
    // language follows its target (Japanese or other); then the sheet with the format chosen.
    void presentSubtitleExport(TranscriptExportFormat format);
    // The toolbar's recorded-audio item: signed in first, then the sheet (the last mode stays).
    void presentLiveAudioExport();

    void showSubtitleExportSheet();
    void showSubtitleCopySheet(const QUuid &sourceSessionID);
    void showRecordedAudioExportSheet();

    // Exports the shown session's transcript in the format with the stored subtitle choices.
    void exportTranscriptText(TranscriptExportFormat format);
    void exportRecordedAudio(LiveAudioExportMode mode);

    // The sheets, each made the first time it is asked for (made with the window, the subtitle
    // sheet took a sixth of the window's longest stall at launch, the recorded-audio sheet a tenth).
    SubtitleExportSheet &subtitleExportSheet();
    bool isSubtitleExportSheetVisible() const;
    RecordedAudioExportSheet &recordedAudioExportSheet();
    TranscriptTextExporter &transcriptExporter() const { return *m_exporter; }
    // The save or folder dialog on screen, if any.
    QFileDialog *fileDialog() const { return m_fileDialog; }

signals:
    // The subtitle sheet closed, in whatever way (after this controller has taken its choice).
    void subtitleSheetFinished();

private:
    void handleSubtitleSheetDismiss();
    void handleAudioSheetDismiss();
    void askWhereToSaveTranscript(const QString &suggestedFileName);
    QFileDialog *openFileDialog(FileDialogPurpose purpose, const QString &title, const QString &message);

    MainViewModel &m_viewModel;
    QWidget *m_window;
    SubtitleExportSheet *m_subtitleSheet = nullptr;
    RecordedAudioExportSheet *m_audioSheet = nullptr;
    TranscriptExportFormat m_exportingFormat = TranscriptExportFormat::plainText;
    TranscriptTextExporter *m_exporter;
    std::optional<QUuid> m_subtitleCreationSourceID;
    QPointer<QFileDialog> m_fileDialog;
};

} // namespace voxlane
