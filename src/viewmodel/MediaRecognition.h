#pragma once

#include "MediaRecognitionWorkspace.h"
#include "ViewModelTask.h"
#include "ViewModelTypes.h"

#include "model/VoxlaneSession.h"
#include "recognition/ACPAsyncAPIKeyLease.h"
#include "recognition/ACPRecognition.h"
#include "recognition/FileRecognitionValues.h"

#include <QHash>
#include <QList>
#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class QNetworkAccessManager;

namespace voxlane {

class Clock;
class CreditService;
class LingleDictionaryCache;
class LocalNotificationService;
class SessionStore;
class UsageAccount;
class UsageSettlement;
class UserDictionaryStore;

// The file recognition of media sessions: the start (refusals, the reservation of the trimmed
// media length, the stored run), the run (the vocabulary, the recognition audio exported on the
// "media-export" thread, the asynchronous jobs through their stages), its results merged into the
// stored session, its end (final state, settlement, status texts, the completion notice) and its
// stop. It keeps the sessions whose file recognition starts or runs and signals every change of
// them. It reaches the window through MediaRecognitionWorkspace, writes sessions through the
// store's owner, asks the account for tokens, and reserves and settles through UsageSettlement.
//
// Files: MediaRecognition.cpp (the start and the recognising sessions), +Run (the run and its
// stages), +Results (the writes, the results and the end).
//
// Main thread only. The services and the workspace must outlive it; each run's export
// worker is joined when the run is released.
class MediaRecognition : public QObject
{
    Q_OBJECT
public:
    struct Services {
        SessionStore &store;
        const Clock &clock;
        QNetworkAccessManager &network;
        CreditService &credit;
        UsageAccount &account;
        UsageSettlement &usage;
        UserDictionaryStore &userDictionary;
        LingleDictionaryCache &lingleDictionaries;
        LocalNotificationService &notifications;
        QString workFolder;                       // empty: AsyncRecognitionWorkFolder's default
        std::optional<QString> ffmpegExecutable; // none: searched for each part
    };
    MediaRecognition(Services services, MediaRecognitionWorkspace &workspace, QObject *parent = nullptr);
    ~MediaRecognition() override;

    // ---- the recognising sessions (MediaRecognition.cpp) ----------------------------------------
    // Sessions whose file recognition starts or runs.
    const QSet<QUuid> &recognizingSessionIDs() const { return m_recognizingSessionIDs; }
    bool isRecognizing(const QUuid &sessionID) const { return m_recognizingSessionIDs.contains(sessionID); }
    bool hasRecognitions() const { return !m_recognizingSessionIDs.isEmpty(); }
    // A session's file recognition begins or ends (each change signals runsChanged).
    void markRecognizing(const QUuid &sessionID);
    void endRecognizing(const QUuid &sessionID);

    // ---- the start (MediaRecognition.cpp) ------------------------------------------------------
    // What the window knows when a file recognition of the shown media session is asked for.
    struct StartRequest {
        VoxlaneSession session;
        bool rerecognitionConfirmed = false;
        bool fileUsageConfirmed = false;
        bool hasChildSessions = false;
        QStringList dictionaryAccountIDs;        // the selected Lingle dictionaries, sorted
        QMap<QString, QString> dictionaryHashes; // their content hashes
    };
    // Refusals as banners; then the session recognises, playback stops, and the start task (kept
    // by the window) reserves the trimmed length, clears a confirmed re-recognition's items and
    // starts the run. A start that fails or is cancelled leaves the session as before.
    void start(const StartRequest &request);
    // Before a media session is recognised again: its stored items, translations and runs are
    // removed (recordings, media source and real-time translations stay) and the session saved
    // ready. Nothing for a session that cannot be read or is not media. The session is read and
    // written on the store's owner; the window follows queued.
    void clearTranscriptsForRerecognition(const QUuid &sessionID);

    // ---- stopping (+Run) -----------------------------------------------------------------------
    // Cancels the session's file recognition (a start still reserving too); the run ends as a
    // cancelled run. Nothing for a session that does not recognise.
    void stop(const QUuid &sessionID);
    // Cancels every file recognition; their tasks end once each run has finished (and started its
    // settlement).
    QList<TaskHandle> cancelAll();

    // ---- the completion notice (+Results) ------------------------------------------------------
    // A new notice each time a file recognition of a session completes.
    const std::optional<MediaRecognitionCompletionNotice> &completionNotice() const { return m_completionNotice; }
    void announceCompletion(const QUuid &sessionID);

signals:
    // A session began or ended recognising.
    void runsChanged();
    void completionNoticeChanged();

private:
    struct Run;
    enum class WriteOutcome { saved, unchanged, notLoaded, notSaved };
    struct Write {
        WriteOutcome outcome = WriteOutcome::notLoaded;
        std::optional<VoxlaneSession> session; // as saved (or as loaded when unchanged)
        QString errorDescription;
    };
    // Loads the session (the document waiting in the edit writer, else the stored file), applies
    // `change` (false: nothing changed) and saves, on the store's owner in turn with its writes:
    // `change` runs there and holds only values. `done` gets the outcome here (queued), in the
    // order the writes were asked for; never once this object is gone.
    void writeSession(const QUuid &sessionID, std::function<bool(VoxlaneSession &)> change,
                      std::function<void(const Write &)> done);

    // The start (MediaRecognition.cpp).
    // Turns a reserved start into a running file recognition of the session (returns at once);
    // `started` is called once the run is registered (or the start refused), after the stored run
    // is on disk.
    void startRun(const QUuid &sessionID, const QUuid &runID, const std::optional<QString> &reservationID,
                  const std::optional<QStringList> &dictionaryAccountIDs,
                  const std::optional<QMap<QString, QString>> &dictionaryCacheHashes, std::function<void()> started);
    // Registers and begins the run once the session is stored with it: reservation, banners, the
    // shown session and texts, the heartbeat.
    void beginStoredRun(const VoxlaneSession &session, const QUuid &runID, const QString &reservationID,
                        const std::optional<QStringList> &dictionaryAccountIDs);
    void refuseRun(const QUuid &sessionID, const std::optional<QString> &reservationID);

    // The run (+Run).
    void beginRun(const VoxlaneSession &session, const QUuid &runID, const std::optional<QString> &reservationID,
                  const std::optional<QStringList> &dictionaryAccountIDs);
    void runRecognition(std::shared_ptr<Run> run);
    void cancelRun(const QUuid &sessionID);
    bool isCancelled(const QUuid &sessionID) const;
    void exportAudio(std::shared_ptr<Run> run, const QString &profileWords);
    void submitParts(std::shared_ptr<Run> run, const QList<PreparedRecognitionAudio> &parts, const QString &profileWords);
    void endRun(std::shared_ptr<Run> run, const std::optional<FileRecognitionFailure> &failure);
    void requestAppKey(const QString &reservationID, std::function<void(FileRecognitionResult<ACPAsyncAPIKey>)> done);
    void showStage(const MediaFileRecognitionStage &stage, const QUuid &sessionID, const QUuid &runID);
    void writeRunStatus(const QString &providerStatus, RecognitionRunState state, const QUuid &sessionID,
                        const QUuid &runID);
    void addJob(const QString &jobID, const QUuid &sessionID, const QUuid &runID);

    // The results and the end (+Results).
    // Merges one finished part into the stored session (on the store's owner); `handed` gets the
    // failure that ends the run, or nothing, once it is on disk.
    void applyResult(const QList<ACPRecognition> &recognitions, const QUuid &sessionID, const QUuid &runID,
                     const InputConfiguration &input, const AudioRecording &recording,
                     std::function<void(Result<void, FileRecognitionFailure>)> handed);
    // Gives the run and the session their final state (on the store's owner), then settles the
    // usage, sets the texts and calls `ended`.
    void finish(const QUuid &sessionID, const QUuid &runID, bool cancelled, bool failed, std::function<void()> ended);
    // The status line and recognition text once a file recognition of the session has ended.
    void showEndStatus(const QUuid &sessionID, bool cancelled, bool problem);
    bool isShown(const QUuid &sessionID) const;

    Services m_services;
    MediaRecognitionWorkspace &m_workspace;
    QSet<QUuid> m_recognizingSessionIDs;
    std::optional<MediaRecognitionCompletionNotice> m_completionNotice;
    // The runs last: releasing one joins its export worker, which may still post to this object.
    QHash<QUuid, std::shared_ptr<Run>> m_runs;
};

} // namespace voxlane
