/*
 * Carries an export from request to file in steps that hand over through signals and queued calls.
 * A present method checks sign-in and opens a sheet; the sheet's finished signal leads to a
 * dismiss handler, which takes the pending choice once and queues the matching work with a zero
 * timer. Transcript text is prepared first and asks for a path afterwards, while audio asks for a
 * path before its export starts. One subtitle sheet serves both export and copy, and
 * m_subtitleCreationSourceID tells them apart, so it must be set or cleared before the sheet
 * opens.
 */
#include "ExportFlowController.h"

#include "RecordedAudioExportSheet.h"
#include "SubtitleExportSheet.h"

#include "subtitles/ExportFileName.h"
#include "viewmodel/MainViewModel.h"
#include "viewmodel/TranscriptTextExporter.h"

#include <QFileDialog>
#include <QSettings>
#include <QTimer>

namespace voxlane {

// The exporter is a child of this object and this object a child of the window, so Qt deletes both
// along with the window.
ExportFlowController::ExportFlowController(MainViewModel &viewModel, QWidget *window)
    : QObject(window)
    , m_viewModel(viewModel)
    , m_window(window)
    , m_exporter(new TranscriptTextExporter(viewModel, this))
{
    connect(m_exporter, &TranscriptTextExporter::prepared, this, &ExportFlowController::askWhereToSaveTranscript);
}

ExportFlowController::~ExportFlowController() = default;

SubtitleExportSheet &ExportFlowController::subtitleExportSheet()
{
    // The connection belongs inside this branch: made on each call, it would run the dismissal
    // several times for one closing.
    if (!m_subtitleSheet) {
        m_subtitleSheet = new SubtitleExportSheet(m_window);
        connect(m_subtitleSheet, &QDialog::finished, this, [this] {
            handleSubtitleSheetDismiss();
            emit subtitleSheetFinished();
        });
    }
    return *m_subtitleSheet;
}

RecordedAudioExportSheet &ExportFlowController::recordedAudioExportSheet()
{
    if (!m_audioSheet) {
        m_audioSheet = new RecordedAudioExportSheet(m_window);
        connect(m_audioSheet, &QDialog::finished, this, &ExportFlowController::handleAudioSheetDismiss);
    }
    return *m_audioSheet;
}

bool ExportFlowController::isSubtitleExportSheetVisible() const
{
    // Tests the pointer instead of calling subtitleExportSheet(), which would build the sheet just
    // to answer the question.
    return m_subtitleSheet && m_subtitleSheet->isVisible();
}

bool ExportFlowController::requireSignIn()
{
    if (m_viewModel.account().isAuthenticated())
        return true;
    // Returns false at once without waiting for the account sheet, and keeps no note of the
    // refused request, so callers have to stop there.
    m_viewModel.account().presentAccountSheet(AccountMode::registerAccount);
    m_viewModel.account().setAccountSheetPresented(true);
    return false;
}

void ExportFlowController::presentSubtitleExport(TranscriptExportFormat format)
{
    if (!requireSignIn())
        return;
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    if (active && active->translationMetadata) {
        // Lower-casing makes the prefix test ignore case: "JA-JP" becomes "ja-jp" and stores
        // japanese, while "en" stores other. Without translation metadata the stored language
        // stays as it was.
        const bool japanese = active->translationMetadata->targetLanguageCode.toLower().startsWith(QLatin1String("ja"));
        QSettings().setValue(QLatin1String(SubtitleExportPreferences::languageKey),
                             QString(rawValue(japanese ? SubtitleExportLanguage::japanese : SubtitleExportLanguage::other)));
    }
    subtitleExportSheet().setFormat(format);
    showSubtitleExportSheet();
}

void ExportFlowController::presentLiveAudioExport()
{
    if (!requireSignIn())
        return;
    // Called only to empty the pending mode; the result is dropped. The sheet's selected mode is a
    // separate field and is kept.
    recordedAudioExportSheet().takePendingMode();
    showRecordedAudioExportSheet();
}

void ExportFlowController::showSubtitleExportSheet()
{
    // A source ID left from an earlier copy would send this sheet's dismissal down the copy
    // branch, so it is cleared before opening.
    m_subtitleCreationSourceID.reset();
    subtitleExportSheet().setPurpose(SubtitleExportSheet::Purpose::forExport(m_viewModel.activeSession()));
    subtitleExportSheet().open();
}

void ExportFlowController::showSubtitleCopySheet(const QUuid &sourceSessionID)
{
    m_subtitleCreationSourceID = sourceSessionID;
    subtitleExportSheet().setPurpose(SubtitleExportSheet::Purpose::forCopy());
    subtitleExportSheet().open();
}

void ExportFlowController::showRecordedAudioExportSheet()
{
    recordedAudioExportSheet().open();
}

void ExportFlowController::handleSubtitleSheetDismiss()
{
    // The exchange reads and clears the ID in one step, so it counts for a single closing. With an
    // ID present the method returns here even when the sheet was cancelled, and the pending format
    // is not looked at.
    if (const std::optional<QUuid> source = std::exchange(m_subtitleCreationSourceID, std::nullopt)) {
        if (subtitleExportSheet().takePendingCreation()) {
            // Once the window has seen the sheet close.
            QTimer::singleShot(0, this, [this, source = *source] {
                // Preferences are loaded when the timer fires, not when the sheet closes. The ID
                // is captured by value because the member is already empty, and the timer's
                // context object drops the call if this controller is destroyed first.
                const SubtitleExportPreferences preferences = SubtitleExportPreferences::load(QSettings());
                m_viewModel.subtitleCues().createEditCopy(source,
                                                          preferences.exportSettings(std::nullopt, false, false));
            });
        }
        return;
    }
    if (const std::optional<TranscriptExportFormat> format = subtitleExportSheet().takePendingFormat())
        QTimer::singleShot(0, this, [this, format = *format] { exportTranscriptText(format); });
}

void ExportFlowController::handleAudioSheetDismiss()
{
    // An empty mode means the sheet closed without a confirmed choice, and then nothing is queued.
    if (const std::optional<LiveAudioExportMode> mode = recordedAudioExportSheet().takePendingMode())
        QTimer::singleShot(0, this, [this, mode = *mode] { exportRecordedAudio(mode); });
}

void ExportFlowController::exportTranscriptText(TranscriptExportFormat format)
{
    // The callback is tested first because calling an empty std::function throws.
    if (m_viewModel.account().isAuthenticated() && commitEditDrafts)
        commitEditDrafts();
    // The prepared signal passes on only a file name, so askWhereToSaveTranscript reads the format
    // from this field. It is set before prepare so that it is already right if the signal comes
    // during that call.
    m_exportingFormat = format;
    m_exporter->prepare(format, SubtitleExportPreferences::load(QSettings()));
}

QFileDialog *ExportFlowController::openFileDialog(FileDialogPurpose purpose, const QString &title,
                                                  const QString &message)
{
    // At most one dialog is tracked. Each deletes itself on closing, which makes the QPointer
    // null, so this branch meets only a dialog that still exists.
    if (m_fileDialog)
        m_fileDialog->deleteLater();
    QFileDialog *dialog = newFileDialog(m_window, purpose, title, message);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    m_fileDialog = dialog;
    return dialog;
}

void ExportFlowController::askWhereToSaveTranscript(const QString &suggestedFileName)
{
    const QString extension = fileExtension(m_exportingFormat);
    QFileDialog *dialog = openFileDialog(FileDialogPurpose::transcriptExport, QStringLiteral("認識結果を書き出す"),
                                         QStringLiteral("保存する場所とファイル名を選択してください。"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    // For the extension "srt" the filter reads "SRT (*.srt)", and a name typed without a suffix
    // gets ".srt".
    dialog->setNameFilter(extension.toUpper() + QStringLiteral(" (*.") + extension + u')');
    dialog->setDefaultSuffix(extension);
    dialog->selectFile(suggestedFileName);
    // The exporter has already prepared its text here, so both outcomes must reach it: a chosen
    // path writes, an empty path or a rejected dialog discards.
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &path) {
        if (path.isEmpty())
            m_exporter->discard();
        else
            m_exporter->write(path);
    });
    connect(dialog, &QDialog::rejected, m_exporter, &TranscriptTextExporter::discard);
    dialog->open();
}

void ExportFlowController::exportRecordedAudio(LiveAudioExportMode mode)
{
    // Sign-in is checked again because this public method can be called without
    // presentLiveAudioExport, and otherwise runs from a queued call after that first check.
    if (!m_viewModel.account().isAuthenticated()) {
        m_viewModel.account().presentAccountSheet(AccountMode::registerAccount);
        m_viewModel.account().setAccountSheetPresented(true);
        return;
    }
    QFileDialog *dialog = nullptr;
    // The mode decides what the chosen path means: a folder for separate channels, a single file
    // for the mix.
    if (mode == LiveAudioExportMode::separateChannels) {
        dialog = openFileDialog(FileDialogPurpose::channelAudioExport, QStringLiteral("チャンネル別音声の保存先"),
                                QStringLiteral("2つのM4Aファイルを保存するフォルダを選択してください。"));
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly, true);
        dialog->setLabelText(QFileDialog::Accept, QStringLiteral("このフォルダに書き出す"));
    } else {
        dialog = openFileDialog(FileDialogPurpose::mixedAudioExport, QStringLiteral("ミックス音声を書き出す"),
                                QStringLiteral("保存する場所とファイル名を選択してください。"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setNameFilter(QStringLiteral("M4A (*.m4a)"));
        dialog->setDefaultSuffix(QStringLiteral("m4a"));
        const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
        dialog->selectFile(mixedAudioFileName(active ? active->title : QString()));
    }
    // The mode is captured by value since the dialog answers after this method has returned.
    // Rejection needs no handler, as nothing has been prepared yet.
    connect(dialog, &QFileDialog::fileSelected, this, [this, mode](const QString &path) {
        if (!path.isEmpty())
            m_viewModel.mediaImportExport().exportSessionAudio(mode, path);
    });
    dialog->open();
}

} // namespace voxlane
