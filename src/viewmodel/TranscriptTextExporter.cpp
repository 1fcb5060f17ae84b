/*
 * Builds the bytes of a transcript export on a worker thread and hands them back to the exporter's
 * own thread, where they wait for a destination. prepare() starts the worker, finishPreparation()
 * takes its queued result and either stores it or reports the error, and write() or discard() uses
 * it up. The existence of m_worker marks a build in progress, and m_runID ties a queued result to
 * the build it came from.
 */
#include "TranscriptTextExporter.h"

#include "MainViewModel.h"
#include "WorkerThreadTask.h"

#include "model/AtomicFile.h"
#include "subtitles/ExportFileName.h"
#include "subtitles/SessionTranscriptExport.h"

#include <QFileInfo>

namespace voxlane {

TranscriptTextExporter::TranscriptTextExporter(MainViewModel &viewModel, QObject *parent)
    : QObject(parent)
    , m_viewModel(viewModel)
{
}

TranscriptTextExporter::~TranscriptTextExporter() = default; // the worker's handle joins it

std::optional<TranscriptExportFormat> TranscriptTextExporter::preparedFormat() const
{
    if (!m_prepared)
        return std::nullopt;
    return m_prepared->format;
}

bool TranscriptTextExporter::prepare(TranscriptExportFormat format, const SubtitleExportPreferences &preferences)
{
    // This refusal and the next come before the reset below, so an export that is already prepared
    // survives a signed-out call.
    if (!m_viewModel.account().isAuthenticated()) {
        m_viewModel.account().presentAccountSheet(AccountMode::registerAccount);
        m_viewModel.account().setAccountSheetPresented(true);
        return false;
    }
    if (isPreparing())
        return false;
    // From here on the earlier export is gone, even if one of the checks below refuses the new
    // one.
    m_prepared.reset();
    if (m_viewModel.transcripts().isEmpty()) {
        m_viewModel.setErrorBannerOnSelectedSession(QStringLiteral("書き出す認識結果がありません。"));
        return false;
    }
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    const bool subtitles = format == TranscriptExportFormat::srt || format == TranscriptExportFormat::sbv;
    if (subtitles && (!active || !TranscriptExport::offersSubtitleFormats(*active)))
        return false; // the window offers no subtitles for it; nothing to say

    // The export reads a copy: edits, recognition or another session shown meanwhile change
    // nothing of it. The transcript is the one the window shows.
    VoxlaneSession session = active ? *active : VoxlaneSession{};
    if (!active)
        session.sessionType = VoxlaneSessionType::live;
    session.transcripts = m_viewModel.transcripts();
    const QString suggestedFileName = exportFileName(active ? active->title : QString(), format);

    // The worker carries this number back with its result, so that finishPreparation can tell its
    // own build from a later one.
    const quint64 runID = ++m_runID;
    TranscriptTextExporter *exporter = this; // outlives the worker: its destructor joins it
    m_worker = std::make_unique<WorkerThreadTask>(
        QStringLiteral("export-text"),
        [exporter, runID, format, preferences, suggestedFileName, session = std::move(session)](std::stop_token) {
            const TranscriptExport::SessionExportResult result =
                TranscriptExport::exportSession(session, format, preferences);
            const QByteArray bytes = result.ok() ? TranscriptExport::exportFileBytes(format, result.value()) : QByteArray();
            const QString errorText = result.ok() ? QString() : TranscriptExport::failureText(result.error());
            // Queued to the exporter's thread, so the worker does not touch the members itself. Qt
            // drops the call if the exporter is destroyed before it is delivered.
            QMetaObject::invokeMethod(
                exporter,
                [exporter, runID, format, suggestedFileName, errorText, bytes] {
                    exporter->finishPreparation(runID, format, suggestedFileName, errorText, bytes);
                },
                Qt::QueuedConnection);
        });
    return true;
}

void TranscriptTextExporter::finishPreparation(quint64 runID, TranscriptExportFormat format,
                                               const QString &suggestedFileName, const QString &errorText,
                                               const QByteArray &bytes)
{
    if (runID != m_runID || !m_worker)
        return;
    // Cleared before either signal is emitted, so isPreparing() is already false in the slots and
    // they may start another export.
    m_worker.reset(); // joins the worker, which is ending
    // An empty error text is the sign of success here.
    if (!errorText.isEmpty()) {
        m_viewModel.setErrorBannerOnSelectedSession(errorText);
        emit preparationFailed();
        return;
    }
    // Stored before the signal, because a directly connected slot may call write() at once.
    m_prepared = Prepared{format, bytes};
    emit prepared(suggestedFileName);
}

bool TranscriptTextExporter::write(const QString &path)
{
    if (!m_prepared)
        return false;
    // The prepared export is used up before the write is tried, so after a failed write the user
    // has to prepare it again.
    const QByteArray bytes = m_prepared->bytes;
    m_prepared.reset();
    // The user's own export: what the umask allows.
    if (const auto written = writeFileAtomically(path, bytes, FileAccess::asUmaskAllows); !written) {
        m_viewModel.setErrorBannerOnSelectedSession(QStringLiteral("認識結果を書き出せませんでした: ") + written.error());
        return false;
    }
    m_viewModel.statusLine().set(QFileInfo(path).fileName() + QStringLiteral("を書き出しました"), ApplicationStatusKind::result);
    return true;
}

void TranscriptTextExporter::discard()
{
    // Affects finished bytes; a build still running goes on and will deliver its result.
    m_prepared.reset();
}

} // namespace voxlane
