#pragma once

#include "MediaWorkspace.h"

#include "audio/MediaImportService.h"
#include "audio/SessionAudioExporter.h"
#include "model/VoxlaneSession.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <optional>

namespace voxlane {

class Clock;
class Playback;
class SessionStore;

// Media files in and out of sessions: importing a media file into a media session (on the
// "media-import" thread, with its progress, a cancel, and a newer import replacing a running
// one), the main window's media file chooser when it relinks the shown session's media file or
// imports it again, and the export of a live session's recordings as M4A (on the "audio-export"
// thread). It reaches the window through MediaWorkspace, writes sessions through the store's
// owner, and opens or tears down the media player through Playback.
//
// Files: MediaImportExport.cpp (the import), +Source (relink, re-import, the chooser),
// +AudioExport (the export).
//
// Main thread only. The store, the workspace and playback must outlive it; its workers are joined
// when it goes.
class MediaImportExport : public QObject
{
    Q_OBJECT
public:
    struct Services {
        SessionStore &store;
        const Clock &clock;
    };
    MediaImportExport(Services services, MediaWorkspace &workspace, Playback &playback, QObject *parent = nullptr);
    ~MediaImportExport() override;

    // ---- importing (MediaImportExport.cpp) -----------------------------------------------------
    // The running import's progress (0 to 0.99); none while no import runs.
    std::optional<double> mediaImportProgress() const { return m_mediaImportProgress; }
    // Imports the file into the session's folder on the "media-import" thread (cancelling an
    // import that runs), then completes the session or marks it failed.
    void startMediaImport(const QUrl &fileURL, const VoxlaneSession &session, const QUuid &inputID);
    void cancelMediaImport();
    // The account changes: the import stops without a report, and its progress goes at once.
    void abandonMediaImport();

    // ---- the shown session's media file (+Source) ----------------------------------------------
    // The relink and re-import buttons: the chooser opens, and its next file relinks the media
    // file or imports it again.
    void presentMediaRelink();
    void retryMediaImportFromFile();
    bool isRelinkingMediaSource() const { return m_isRelinkingMediaSource; }
    bool isRetryingMediaImport() const { return m_isRetryingMediaImport; }
    // The chooser's file: relinked or imported again when the chooser was opened for that (true),
    // else nothing (false: the file is the new session's).
    bool takeChosenMediaFile(const QUrl &fileURL);
    // The chooser closed, or opened for something else: the relink or re-import is forgotten.
    void forgetChooserPurpose();
    // Points the shown media session at the file (same size as the one imported), written through
    // the store's owner; the player opens it once it is on disk.
    void relinkMediaSource(const QUrl &fileURL);

    // ---- exporting recordings (+AudioExport) ---------------------------------------------------
    bool isLiveAudioExporting() const { return m_isLiveAudioExporting; }
    // The running export's progress (0 to 1); none while no export runs.
    std::optional<double> liveAudioExportProgress() const { return m_liveAudioExportProgress; }
    // Exports the shown live session's recordings as M4A on the "audio-export" thread: one file
    // at `destination` (mixed), or one file per input into the folder `destination`.
    void exportSessionAudio(LiveAudioExportMode mode, const QString &destination);

signals:
    void mediaImportProgressChanged();
    void liveAudioExportChanged();

private:
    struct MediaImportRun;
    struct LiveAudioExportRun;
    void reimportMediaSource(const QUrl &fileURL);
    void publishMediaImportProgress(quint64 runID);
    void finishMediaImport(quint64 runID, const Result<MediaImportResult, MediaImportError> &outcome);
    void endMediaImportRun(quint64 runID);
    void publishLiveAudioExportProgress(quint64 runID);
    void finishLiveAudioExport(quint64 runID, const Result<QStringList, LiveAudioExportError> &outcome);

    Services m_services;
    MediaWorkspace &m_workspace;
    Playback &m_playback;
    quint64 m_lastWorkerRunID = 0;
    // What the main window's chooser was opened for.
    bool m_isRelinkingMediaSource = false;
    bool m_isRetryingMediaImport = false;
    bool m_isLiveAudioExporting = false;
    std::optional<double> m_liveAudioExportProgress;
    std::optional<double> m_mediaImportProgress;
    // The runs last: releasing one joins its worker thread, which may still post to this object.
    std::shared_ptr<LiveAudioExportRun> m_liveAudioExportTask;
    // The running import, and imports cancelled by a newer one that are still winding down.
    std::shared_ptr<MediaImportRun> m_mediaImportTask;
    QList<std::shared_ptr<MediaImportRun>> m_cancelledMediaImports;
};

} // namespace voxlane
