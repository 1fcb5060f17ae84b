#pragma once

#include "subtitles/ExportFormat.h"
#include "subtitles/SubtitleExportSettings.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

namespace voxlane {

class MainViewModel;
class WorkerThreadTask;

// Exporting the active session's transcript as a text file (TXT, CSV, SRT or SBV), in two steps
// around the save dialog the window shows:
// 1. prepare() checks what the export needs and builds the file's bytes on an "export-text"
//    worker from a copy of the session taken when it is called (a long session takes a moment to
//    cut into subtitles, and the window keeps responding meanwhile). When the bytes are ready,
//    `prepared` is emitted with the proposed file name.
// 2. The window asks for the destination and calls write() with the chosen path, or discard().
// The bytes are exactly those of the transcript-export tool for the same session and choices.
// Refusals and failures appear as the session's banner, success in the status line.
// Main thread only; destroying it waits for a build in progress.
class TranscriptTextExporter : public QObject
{
    Q_OBJECT
public:
    explicit TranscriptTextExporter(MainViewModel &viewModel, QObject *parent = nullptr);
    ~TranscriptTextExporter() override;

    // Starts an export in the format with the user's stored subtitle choices. False when it
    // stopped at once: nobody signed in (the account sheet opens to create an account), an export
    // is already being prepared, the session has no utterances (banner), or SRT/SBV of a session
    // that offers no subtitles (nothing at all).
    bool prepare(TranscriptExportFormat format, const SubtitleExportPreferences &preferences);

    bool isPreparing() const { return m_worker != nullptr; }
    // The export whose bytes are ready and wait for a destination.
    bool hasPreparedExport() const { return m_prepared.has_value(); }
    std::optional<TranscriptExportFormat> preparedFormat() const;
    QByteArray preparedBytes() const { return m_prepared ? m_prepared->bytes : QByteArray(); }

    // Writes the prepared bytes to the path atomically (an existing file there is replaced). True
    // on success; a failure becomes the banner "認識結果を書き出せませんでした: …".
    bool write(const QString &path);
    // Drops the prepared export (the save dialog was cancelled): nothing is shown.
    void discard();

signals:
    // The bytes are ready; the window asks where to save them, proposing the file name.
    void prepared(const QString &suggestedFileName);
    // The preparation ended without a file to save (an empty result; the banner says so).
    void preparationFailed();

private:
    struct Prepared {
        TranscriptExportFormat format;
        QByteArray bytes;
    };
    void finishPreparation(quint64 runID, TranscriptExportFormat format, const QString &suggestedFileName,
                           const QString &errorText, const QByteArray &bytes);

    MainViewModel &m_viewModel;
    std::unique_ptr<WorkerThreadTask> m_worker;
    quint64 m_runID = 0;
    std::optional<Prepared> m_prepared;
};

} // namespace voxlane
