#pragma once

#include "Account.h"
#include "CaptionOutput.h"
#include "LiveRecognition.h"
#include "MainViewModelServices.h"
#include "MCPBridge.h"
#include "MediaImportExport.h"
#include "MediaRecognition.h"
#include "NewSessionForm.h"
#include "Playback.h"
#include "RecognitionControl.h"
#include "SessionBanners.h"
#include "SessionInputs.h"
#include "SessionWaveforms.h"
#include "StatusLine.h"
#include "SubtitleCues.h"
#include "Translation.h"
#include "UsageBalance.h"
#include "ViewModelTask.h"
#include "ViewModelTypes.h"
#include "WordDictionaries.h"

#include "model/SessionBanner.h"
#include "model/SessionOperations.h"
#include "model/SessionStoreError.h"
#include "model/SessionSummary.h"
#include "model/TranscriptChangeLog.h"
#include "model/TranscriptEditHistory.h"
#include "model/TranscriptItem.h"
#include "model/TranscriptPersistenceWriter.h"
#include "model/VoxlaneSession.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

namespace voxlane {

class Clock;
class InterruptedRunRecovery;
class LaunchOpening;
struct SettlementJournal;
class LiveSessionSaveCoordinator;
class MCPSnapshotPublisher;
class UsageSettlement;
class MainViewModelWorkspace;

// The central view model: one object on the main thread that owns the services and the rooms,
// holds the shown session and the session list, and coordinates what a window needs (selection,
// status, guards, the bridge's commands). Views read its state and call its operations; each
// observable change emits the signal of its group.
//
// Its operations live in MainViewModel+<concern>.cpp files (+Sessions, +SessionList, +Guards,
// +Launch, +Editing, ...). The rooms are objects of their own, made in MainViewModel.cpp, each
// with its state, operations and signals: StatusLine, SessionBanners, SessionInputs,
// SessionWaveforms, RecognitionControl, LiveRecognition, MediaRecognition, MediaImportExport,
// Playback, Account, LaunchOpening, UsageBalance, UsageSettlement, Translation, WordDictionaries,
// SubtitleCues, CaptionOutput, NewSessionForm and MCPBridge. Those that need the window reach it
// only through their workspace interface, which MainViewModelWorkspace implements over this
// object's state (its MainViewModel+<concern>.cpp files hold the answers that are more than a
// call).
//
// Public: what the windows, the application shell and the bridge use, by concern, then the change
// signals. Private: the steps of the flows and the helpers MainViewModelWorkspace calls, then the
// fields.
// Main thread only: construct, call and destroy it there. Tasks it starts hold it through
// QPointer and do nothing once it is gone.
class MainViewModel : public QObject
{
    Q_OBJECT
public:
    explicit MainViewModel(MainViewModelServices services, QObject *parent = nullptr);
    ~MainViewModel() override;

    // ---- services ---------------------------------------------------------------------------
    SessionStore &store() const { return *m_services.store; }
    const Clock &clock() const { return *m_services.clock; }
    // The background saver of live sessions, created on first use. Its failures become an error
    // banner on the session whose save failed; failures of deleted sessions are dropped.
    LiveSessionSaveCoordinator &liveSessionSaveCoordinator();

    // ---- status line and banners (+Status) --------------------------------------------------
    // The status line (StatusLine.h); every change republishes the snapshot.
    StatusLine &statusLine() const { return *m_statusLine; }
    // The banners of all sessions (SessionBanners.h); the one shown is the selected session's.
    SessionBanners &sessionBanners() const { return *m_sessionBanners; }
    std::optional<SessionBanner> currentSessionBanner() const;
    // An error banner on the session selected now.
    void setErrorBannerOnSelectedSession(const QString &message);

    // ---- session list (+Summaries) ----------------------------------------------------------
    const QList<SessionSummary> &sessionSummaries() const { return m_sessionSummaries; }
    const QList<SessionSummary> &archivedSessions() const { return m_archivedSessions; }
    // Updates (or adds) the entry of a session just saved, without reading the store's folders.
    void upsertSessionSummary(const VoxlaneSession &session);
    // The sidebar's list read again on the store's owner (after a change on disk outside the
    // window): only the latest request's list is shown (and only when it lists the account shown),
    // and whoever waited for any request is called once it is. Whether a read is under way.
    void reloadSessionSummaries(std::function<void()> listed);
    bool isReloadingSessionSummaries() const;

    // ---- active session (+Sessions) ---------------------------------------------------------
    const std::optional<VoxlaneSession> &activeSession() const { return m_activeSession; }
    std::optional<QUuid> selectedSessionID() const { return m_selectedSessionID; }
    const QList<TranscriptItem> &transcripts() const { return m_transcripts; }
    // The transcript in display order for the active session's type (cached until it changes).
    QList<TranscriptItem> sortedTranscripts() const;
    // The fingerprint of its ids in that order (a session opened in order brings it from the read).
    TranscriptIDFingerprint sortedTranscriptIDs() const;
    // Counts the changes of the transcript; what changed after a revision (appended, replaced and
    // removed utterances, or a whole change), for views that follow it without comparing.
    quint64 transcriptRevision() const { return m_transcriptChanges.revision(); }
    TranscriptChange transcriptChangeSince(quint64 revision) const { return m_transcriptChanges.since(revision); }
    const QHash<QUuid, QString> &interimText() const { return m_interimText; }
    QString recognitionStatusText() const { return m_recognitionStatusText; }
    // The sidebar's choice: loads, closes interrupted work, activates and reports the session.
    // The file is read and decoded off this thread and the session shown by queued call; when the
    // edit writer still has a save of that session, it is written first. A later selection (or
    // another session shown meanwhile) wins. `opened` is called (queued) once this selection has
    // ended, whether the session was shown or not.
    void selectSession(const std::optional<QUuid> &sessionID, std::function<void()> opened = {});
    // The selection being read, while the shown session is still the previous one.
    std::optional<QUuid> openingSessionID() const { return m_openingSessionID; }
    bool isOpeningSession() const { return m_openingSessionID.has_value(); }
    // Makes a session value the active one (refused silently without an account, for another
    // account's or a deleted session, and for one the sidebar lists as archived); its row is
    // shown at once, the store's list read again and the choice remembered for the account off
    // this thread.
    void activateSession(const VoxlaneSession &session);
    // The same with the listing the sidebar shows now, just read elsewhere with the choice
    // remembered there (the store is not read or written again, the list not refreshed).
    void activateSession(const VoxlaneSession &session, const SessionListing &shown);
    // Where closing the session's interrupted work journals its live runs' settlements; none while
    // the session is being translated (its work is left as it is then).
    std::optional<SettlementJournal> settlementJournalFor(const QUuid &sessionID) const;

    // ---- creating, renaming, deleting (+SessionList, +Guards) ---------------------------------
    // The new-session sheet's fields and the main window's file choosers (NewSessionForm).
    NewSessionForm &newSessionForm() const { return *m_newSessionForm; }
    // Opens the sheet afresh while sessions may be changed (playback stops).
    void presentNewSessionSheet();
    // Creates the session the sheet describes; a live one once the source lists were read again
    // (the session arrives queued).
    void createNewSession();
    void renameSession(const QUuid &sessionID, const QString &title);
    // Refused at once (false, a banner saying why when there is a reason to give), or handed to
    // the edit writer (true): `done` learns whether the session went. The shown session leaves the
    // screen at once; the status line and the next session follow once it is gone from disk.
    bool deleteSession(const QUuid &sessionID, std::function<void(bool deleted)> done = {});
    bool canModifySessionFamily(const QUuid &sessionID) const;
    // Signed in, no sign-in restore, no account request and no media import running.
    bool canModifySessions() const;

    // ---- caption output (CaptionOutput) ------------------------------------------------------
    // What caption output shows of a session, made from the copies the window holds.
    CaptionOutput &captionOutput() const { return *m_captionOutput; }

    // ---- launch restore (+Launch) -----------------------------------------------------------
    // Reads the account's list and opens the remembered (else the newest) session that can be
    // read, else a new default one: the reads on the store's owner (the edit writer's thread), where
    // an earlier run's work is closed too. Returns at once; `opened` is called here once that is
    // done (or overtaken). Recovered recordings wait until then (isOpeningStoreAtLaunch).
    void loadSessions(std::function<void()> opened = {});
    // The same with a listing read on a worker: shown at once, and not read again.
    void loadSessions(const SessionListing &listing, std::function<void()> opened = {});
    // The launch's opening of the store's account and of the first session (LaunchOpening.h).
    LaunchOpening &launchOpening() const { return *m_launchOpening; }

    // ---- the MCP bridge (MCPBridge) ------------------------------------------------------------
    // Its settings, the snapshot with the revision of the shown session's content, the command
    // pass; the settings view connects to its signals.
    MCPBridge &mcpBridge() const { return *m_mcpBridge; }

    // ---- the shown session's levels, live strips and media waveform (SessionWaveforms) -----------
    // Views connect to its signals.
    SessionWaveforms &sessionWaveforms() const { return *m_sessionWaveforms; }

    // ---- the shown session's inputs, the audio sources, the strip's edits (SessionInputs) --------
    // Views connect to its signals.
    SessionInputs &sessionInputs() const { return *m_sessionInputs; }

    // ---- application shell (+Application) ---------------------------------------------------
    // The settings window's tab; it opens at this tab (the account tab at first).
    VoxlaneSettingsSection selectedSettingsSection() const { return m_selectedSettingsSection; }
    void setSelectedSettingsSection(VoxlaneSettingsSection section);
    // The application came to the front: the audio sources are refreshed unless recognition runs,
    // and the balance after a checkout page was opened.
    void handleApplicationDidBecomeActive();
    // Sessions whose recognition runs or is being started, each counted once.
    int recognizingSessionCount() const;
    // Brings every recognition to an orderly end before the program ends: starts under way are
    // cancelled and awaited, every running live session is stopped (captures, recorders, then
    // senders and clients of all sessions together) and saved, stops under way are awaited, then
    // the settlements still being sent and the waiting edit saves. `done` runs on the main thread
    // once all of that is over.
    void stopAllRecognitionForTermination(std::function<void()> done);
    // When the event loop ends without that stop: the running and the unsaved stopped sessions are
    // written as they stand in memory, synchronously, with the waiting edit saves.
    void saveRunningSessionsAtAbruptEnd();

    // ---- recognition state (+LiveRecognitionGating) ----------------------------------------------
    bool isRecognizing() const { return m_isRecognizing; }
    // Starting or running: a live context, a pending live start or a file recognition.
    bool isSessionRecognizing(const QUuid &sessionID) const;
    bool hasActiveRecognition() const;
    // The subtitle and translation children of a session (active list, then archive), by title.
    QList<SessionSummary> childSessionSummaries(const QUuid &sessionID) const;
    // The start/stop control: may a start go, why not, its title and flags (RecognitionControl).
    RecognitionControl &recognitionControl() const { return *m_recognitionControl; }

    // ---- live recognition (LiveRecognition) -----------------------------------------------------
    // The runs and starts, what their captures deliver and their capture-health watchdogs.
    LiveRecognition &liveRecognition() const { return *m_liveRecognition; }

    // ---- the account (Account) ------------------------------------------------------------------
    // Sign-in, registration, the launch restore, access tokens, sign-out and deletion; views
    // connect to its signals.
    Account &account() const { return *m_account; }
    // At launch, until the keychain has answered and the account it holds (if any) is active or
    // has failed to activate: the sessions of the store cannot be told apart by account yet.
    bool isOpeningStoreAtLaunch() const;

    // ---- usage-time balance and checkout (UsageBalance) ----------------------------------------
    // The balance, its texts and the purchase of more time; views connect to its signals.
    UsageBalance &usageBalance() const { return *m_usageBalance; }

    // ---- usage time of the runs (UsageSettlement) --------------------------------------------
    // Reservations, heartbeats, settlements and their resend loop.
    UsageSettlement &usageSettlement() const { return *m_usageSettlement; }

    // ---- word dictionaries (WordDictionaries) ------------------------------------------------
    // The user's words, their synchronisation and application to recognition, the Lingle
    // dictionaries; views connect to its signals.
    WordDictionaries &wordDictionaries() const { return *m_wordDictionaries; }

    // ---- translation (Translation) ------------------------------------------------------------
    // The target languages, real-time translation of live items and formal translated versions;
    // views connect to its signals.
    Translation &translation() const { return *m_translation; }

    // ---- playback (Playback) --------------------------------------------------------------------
    // The players, their transport, speed, gain and trim, the utterances played and the positions
    // remembered; views drive it and connect to its signals.
    Playback &playback() { return *m_playback; }
    const Playback &playback() const { return *m_playback; }

    // ---- media import, relink and audio export (MediaImportExport) -----------------------------
    // Importing media files into sessions, relinking and re-importing the shown one's, exporting
    // a live session's recordings; views connect to its signals.
    MediaImportExport &mediaImportExport() const { return *m_mediaImportExport; }

    // ---- file recognition of media sessions (MediaRecognition) -----------------------------------
    // The sessions whose file recognition starts or runs, the start, run, results, end and stop,
    // the completion notice; views connect to its signals.
    MediaRecognition &mediaRecognition() const { return *m_mediaRecognition; }

    // ---- subtitle cues and subtitle-edit copies (SubtitleCues) ---------------------------------
    // Cue timing, split, merge, delete, an item's text confirmed, and the subtitle-edit copy of a
    // source session.
    SubtitleCues &subtitleCues() const { return *m_subtitleCues; }

    // ---- the items as views ask for them (+Editing) ---------------------------------------------
    std::optional<TranscriptItem> transcriptItem(const QUuid &itemID) const;
    bool canEditActiveSession() const;
    // The transcript in display order placed on the live timeline (media sessions: as sorted).
    QList<TranscriptItem> timelineTranscripts() const;

    // ---- transcript editing and archive (+Editing, +Archive) -----------------------------------
    // Text edits of items by id (each changed text one undo step together), then the save.
    void editTranscriptText(const QHash<QUuid, QString> &texts);
    // Undo (false) or redo (true) one step of the active session; the item to focus.
    std::optional<QUuid> applyTranscriptEdit(bool redo);
    // The one writer of edited sessions (created on first use). Every save of a session that may
    // have an edit save pending goes through it (saveNow for saves outside the edit flow).
    TranscriptPersistenceWriter &transcriptPersistenceWriter();
    // Archives (true) or restores a source session with its children once pending edit saves have
    // finished; `done` gets true when the state changed and the window is consistent again.
    void setSessionArchived(const QUuid &sessionID, bool archived, std::function<void(bool)> done = {});
    // The same, handing `done` the outcome: a failure carries the text of the banner it raised
    // (none when it was refused or overtaken without one).
    void changeArchive(const QUuid &sessionID, bool archived, std::function<void(const SessionChangeResult &)> done);

    // ---- the archive tab (+MainWindowSupport) ---------------------------------------------------
    // The archive tab's restore and delete of a source session with its children. Each hands its
    // own outcome back to the caller, who shows a failure's text (empty when it was refused or
    // overtaken without one); a banner raised by anything else meanwhile is never taken as its.
    void restoreArchivedSessionFamily(const QUuid &sourceSessionID, std::function<void(const SessionChangeResult &)> done);
    void deleteArchivedSessionFamily(const QUuid &sourceSessionID, std::function<void(const SessionChangeResult &)> done);

    // ---- start request and start task (+RecognitionStart) ------------------------------------
    // The one entry through which the session workspace and the MCP bridge start a recognition of
    // the active session; refusals become banners. A live start marks the session pending and
    // launches its start task on the next turn of the event loop: the reservation and the key are
    // obtained beside the run's set-up, then the supervision starts the clients. Every end of the
    // task leaves the recognition state, the texts and the banners consistent.
    void startRecognition(bool rerecognitionConfirmed, bool fileUsageConfirmed);
    // Stops the active session's recognition; a file recognition only when confirmed.
    void stopRecognition(bool confirmed);

signals:
    // The account's sessions whose view settings were forgotten (its deletion): the windows drop
    // what they remember of them, so that no later save writes them back.
    void sessionViewSettingsForgotten(const QSet<QUuid> &sessionIDs);
    void sessionSummariesChanged();
    void activeSessionChanged();
    void selectedSessionIDChanged();
    void sessionOpeningChanged();
    void transcriptsChanged();
    void interimTextChanged();
    void recognitionStatusTextChanged();
    void recognizingChanged();
    void selectedSettingsSectionChanged();
    // Any change of the sessions that recognise or are being started (updateRecognitionActivity).
    void recognitionActivityChanged();

private:
    // The steps of the flows above, called only from the view model's own files.
    // Answers the rooms over this object's state (MainViewModelWorkspace.h).
    friend class MainViewModelWorkspace;

    // ---- status line and banners (+Status) --------------------------------------------------
    void setStatus(const QString &text, ApplicationStatusKind kind) { m_statusLine->set(text, kind); }
    // An error banner on the given session (none: the banner shown while nothing is selected).
    void setErrorBanner(const QString &message, const std::optional<QUuid> &sessionID);
    // With a message: an error banner on the selected session. Without: removes the selected
    // session's error banner (an information banner stays).
    void setCurrentSessionBanner(const std::optional<QString> &message);
    // Tells the notification service and the sleep prevention whether recognition runs.
    void updateRecognitionActivity();
    // Recomputes isRecognizing() and the live remaining time for the active session (+LiveRecognitionGating).
    void refreshRecognizingState();

    // ---- session list (+Summaries) ----------------------------------------------------------
    // Replaces both lists from a listing whose archived sessions are known (read on the owner).
    void applySessionListing(const SessionListing &listing);

    // ---- active session (+Sessions) ---------------------------------------------------------
    // What an activation shows once the session may be shown.
    void showActivatedSession(const VoxlaneSession &session);

    // ---- creating, renaming, deleting (+SessionList, +Guards) ---------------------------------
    QList<InputConfiguration> newLiveSessionInputs();
    // Deletes an archived source session with all its children, children first; `done` learns
    // whether the whole family went, or the failure with the text of the banner it raised.
    void deleteSessions(const QUuid &sourceSessionID, std::function<void(const SessionChangeResult &)> done);
    // deleteSession with its outcome: a refusal at once is the error returned (`done` is not
    // called), any later outcome goes to `done`, a failure with the text of the banner raised.
    SessionChangeResult startSessionDeletion(const QUuid &sessionID,
                                             std::function<void(const SessionChangeResult &)> done);
    // The deletion's store part on the edit writer's thread, then what the window shows of it.
    void removeSessionFiles(const QUuid &sessionID, const std::optional<QString> &accountID, bool wasShown,
                            std::function<void(const SessionChangeResult &)> done);
    void showSessionDeletion(const QUuid &sessionID, const std::optional<QString> &accountID, bool wasShown,
                             const std::optional<QString> &failure);
    void deleteFamilyMembers(QList<QUuid> members, std::function<void(const SessionChangeResult &)> done);
    QSet<QUuid> m_deletingSessionIDs; // handed to the edit writer for deletion, not yet gone

    // ---- usage time of the runs (UsageSettlement) --------------------------------------------
    // What the usage settlement reports becomes the window's: a run refused for good is stopped
    // with its reason, a file recognition's settlement shows on its session, and a journal file
    // that could not be read and was set aside becomes an error banner naming where it was kept
    // (on the first session shown when none is shown yet) (+Status).
    void watchUsageSettlement();
    std::optional<QString> m_waitingJournalNotice;

    // ---- what the launch's opening leaves waiting (+Launch) ----
    // Once the launch's account is settled (isOpeningStoreAtLaunch false): what waited for it.
    void settleLaunchStoreOpening();

    // ---- transcript editing and archive (+Editing, +Archive) -----------------------------------
    // Writes the items back into the active session and hands it to the edit writer; `message`
    // is the status once the save has finished.
    void persistActiveSessionEdits(const QString &message);
    // A session changed outside the edit flow (playback gain, trim) saved through the edit writer;
    // only the newest such save reports `message`.
    void scheduleTranscriptPersistence(const VoxlaneSession &session, const QString &message);
    // Account change: the saves waiting on the edit writer are written (before any change of the
    // store's account handed over afterwards) or, when the account's sessions are about to go,
    // dropped; either way unreported, and the undo history emptied.
    enum class WaitingEditSaves { written, dropped };
    void resetTranscriptEditing(WaitingEditSaves waiting);

    // createNewSession() once what it waits for is there.
    void createNewSessionNow();

    // Construction steps (MainViewModel.cpp).
    void startLaunchTasks();

    // Helpers shared by the session operations.
    void setActiveSession(std::optional<VoxlaneSession> session); // counts the bridge's content revision
    // Sets the transcript; `change` says how it differs from the one before (whole by default).
    void setTranscripts(QList<TranscriptItem> transcripts, TranscriptChange change = TranscriptChange::whole());
    void setSelectedSessionID(const std::optional<QUuid> &sessionID);
    void setRecognitionStatusText(const QString &text);
    void reloadSessionSummaries();
    bool isSessionBusy(const QUuid &sessionID) const;
    QString liveRecognitionStateText() const;
    QUuid audioOwnerSessionID(const VoxlaneSession &session) const;
    void handleLiveSessionSaveFailure(const QUuid &sessionID, const QString &message);

    MainViewModelServices m_services;
    // Made first in construction, goes after every room.
    std::unique_ptr<MainViewModelWorkspace> m_workspace;
    std::unique_ptr<LiveSessionSaveCoordinator> m_liveSessionSaveCoordinator;

    // ---- active session ----
    std::optional<VoxlaneSession> m_activeSession;
    std::optional<QUuid> m_selectedSessionID;
    QList<TranscriptItem> m_transcripts;
    mutable TranscriptSortCache m_transcriptSortCache; // follows every change of the items
    TranscriptChangeLog m_transcriptChanges;
    QHash<QUuid, QString> m_interimText;

    // ---- session list ----
    QList<SessionSummary> m_sessionSummaries;
    QList<SessionSummary> m_archivedSessions;

    // ---- new-session sheet and file choosers ----
    std::unique_ptr<NewSessionForm> m_newSessionForm;

    // ---- waveforms ----
    // Made first in construction; goes after the store's owner, whose reads refer to it.
    std::unique_ptr<SessionWaveforms> m_sessionWaveforms;

    // ---- status line and banners ----
    StatusLine *m_statusLine = nullptr; // child
    QString m_recognitionStatusText = QStringLiteral("入力元を選び「文字起こしを開始」を押してください");
    SessionBanners *m_sessionBanners = nullptr; // child

    // ---- application shell ----
    VoxlaneSettingsSection m_selectedSettingsSection = VoxlaneSettingsSection::account;

    // ---- live recognition (filled by the live recognition flows) ----
    // What caption output shows; made once the account is there. It goes after live recognition,
    // whose runs announce their changes to it.
    std::unique_ptr<CaptionOutput> m_captionOutput;
    // The shown session's inputs and the audio sources; made once the account and the
    // dictionaries are there. It owns the source service and goes after live recognition, whose
    // runs read its lists.
    std::unique_ptr<SessionInputs> m_sessionInputs;
    // Live recognition; made once the usage settlement, the balance, the account, the dictionaries
    // and translation are there. It goes after them (the settlement's heartbeats belong to its
    // runs); its destructor reaches none of them.
    std::unique_ptr<LiveRecognition> m_liveRecognition;
    bool m_isRecognizing = false;
    // Reads the window only when asked; made in construction.
    std::unique_ptr<RecognitionControl> m_recognitionControl;
    // The start tasks of live and file recognitions alike (the program's end cancels and awaits
    // them all before anything else stops).
    QHash<QUuid, TaskHandle> m_recognitionStartTasks;

    // ---- the account and the launch's opening ----
    // The launch's recovery of what an abnormal end left (a child); it updates sessions only once
    // the launch's account is settled.
    QPointer<InterruptedRunRecovery> m_interruptedRunRecovery;
    // Made once the services are there; goes after the balance and the settlement, which ask it
    // for tokens.
    std::unique_ptr<Account> m_account;
    // Made once the credit service is there; goes before it (the settlement, which reports to the
    // balance, before both).
    std::unique_ptr<UsageBalance> m_usageBalance;
    std::unique_ptr<UsageSettlement> m_usageSettlement;
    // Made once the account and the dictionaries are there; goes before the account and after the
    // store's owner, whose jobs answer to it.
    std::unique_ptr<LaunchOpening> m_launchOpening;
    quint64 m_selectSessionRequest = 0; // the latest selectSession(); an earlier one waiting is dropped
    // The selection being read on the store's owner and who waits for it to end.
    std::optional<QUuid> m_openingSessionID;
    QList<std::function<void()>> m_sessionOpeningWaiters;
    void readSelectedSession(const QUuid &sessionID, quint64 request);
    void showReadSession(quint64 request, const QUuid &sessionID, const SessionStoreResult<VoxlaneSession> &loaded,
                         const SessionListing &listing);
    void endSessionOpening();
    quint64 m_newSessionRequest = 0; // the latest createNewSession(); an earlier one waiting is dropped
    void showCreatedSession(const VoxlaneSession &session, const InputConfiguration &fileInput,
                            const std::optional<QUrl> &mediaFileURL, const SessionStoreStatus &saved,
                            const SessionStoreStatus &remembered);

    // ---- the MCP bridge ----
    // Publishes the bridge's snapshot once per event-loop turn after a change of what it shows
    // (status lines, recognition, account, sessions, active session, transcript, usage time,
    // settings): the operations only emit their change signals. A child.
    MCPSnapshotPublisher *m_mcpSnapshotPublisher = nullptr;
    // Made once the account and the balance are there; goes before them (after the store's owner,
    // whose reads of a session for the bridge answer to the bridge service).
    std::unique_ptr<MCPBridge> m_mcpBridge;

    // ---- word dictionaries ----
    // Made once the dictionary services are complete; goes before them.
    std::unique_ptr<WordDictionaries> m_wordDictionaries;

    // ---- translation ----
    // Made once the store and the translation service are there; goes before them.
    std::unique_ptr<Translation> m_translation;

    // ---- playback ----
    // Made first in construction; goes before the store it reads paths from.
    std::unique_ptr<Playback> m_playback;

    // ---- media import, relink and audio export ----
    // Made after playback; goes before it. Its workers are joined when it goes (before the store).
    std::unique_ptr<MediaImportExport> m_mediaImportExport;

    // ---- file recognition of media sessions ----
    // Made once the usage settlement, the account and the notification service are there; goes
    // before them and before the store (its runs' export workers are joined when it goes).
    std::unique_ptr<MediaRecognition> m_mediaRecognition;

    // ---- transcript editing (+Editing) ----
    // After the services, so that the writer (which saves through the store) goes before the store.
    struct PendingTranscriptPersistence {
        quint64 ticket = 0;
        qint64 generation = 0;
        QString message;
    };
    void handleTranscriptPersistenceResult(const TranscriptPersistenceResult &result);
    std::unique_ptr<TranscriptPersistenceWriter> m_transcriptPersistenceWriter;
    std::optional<PendingTranscriptPersistence> m_pendingTranscriptPersistence; // the newest save
    qint64 m_transcriptPersistenceGeneration = 0; // grows with every save and every invalidation
    TranscriptSessionHistory m_transcriptHistory;
    // Made once the store is there; goes before the edit writer its copies are written through.
    std::unique_ptr<SubtitleCues> m_subtitleCues;

    // ---- session files read and written off the main thread ----
    void showReloadedListing(quint64 request, const std::optional<QString> &accountID, const SessionListing &listing);
    quint64 m_sessionListingRequest = 0;
    QList<std::function<void()>> m_sessionListingWaiters;
    int m_sessionListingsUnderWay = 0; // asked of the owner, answer not yet taken
    void showRenamedSession(const QUuid &sessionID, const QString &title, const QDateTime &renamedAt,
                            const std::optional<QString> &accountID, bool changed, const SessionStoreStatus &saved);
    // Once an archive marker is on disk and the list read again: another session is shown when
    // the shown one went into the archive (the archive is undone when none can be).
    void showArchivedFamily(const QUuid &sessionID, const std::optional<QString> &accountID,
                            const std::function<void(const SessionChangeResult &)> &finish);
    void undoArchiveOfShownSession(const QUuid &sessionID, const QUuid &previousID,
                                   const std::function<void(const SessionChangeResult &)> &finish);
    // What showing a session takes, however it was read: it is the signed-in account's and not in
    // the archive of `listing`.
    bool isShowableSession(const VoxlaneSession &session, const SessionListing &listing) const;
    // The shown session remembered for the account on the edit writer's thread (a banner when it
    // cannot be).
    void rememberShownSessionLater(const QUuid &sessionID);
    // An account, the store's access rule and the sidebar (not archived) allow showing it.
    bool mayActivateSession(const VoxlaneSession &session) const;
    // What an activation shows: the row, the list read again, the session.
    void showActivatedSessionListed(const VoxlaneSession &session);
    // The last step of opening a session read off this thread (a selection, the first session
    // after the launch), on the edit writer's thread: a document of the session handed over since
    // the read is written (it is the newer one, and what is shown); with `closes`, the work of an
    // earlier run still marked as running is closed (a live run's usage journalled first, a banner
    // when the write fails); with `remembers`, the choice is remembered for the account. The
    // writer runs these in the order this thread hands them over, after the choices remembered
    // before, so the account remembers the session this thread decided to show last. `done` gets
    // the session to show and the outcome of the choice.
    void openReadSessionLater(const VoxlaneSession &session, bool closes, bool remembers,
                              std::function<void(const VoxlaneSession &shown, const SessionStoreStatus &remembered)> done);
    // Whether opening the read session closes work marked as running: not a run of this program
    // (a live run, a file recognition or a translation going on in it), only an earlier run's.
    bool closesInterruptedStateOnOpening(const VoxlaneSession &read) const;
    int m_openingChoicesBeingRemembered = 0; // openReadSessionLater calls that remember, not done yet
    SettlementJournal settlementJournal() const;
    void showOpenedSession(const QUuid &sessionID, const VoxlaneSession &shown, const SessionListing &listing);
    // activateSession for a session written together with its choice for the account (the store's
    // outcome of that in `remembered`): refused with a banner when the choice could not be
    // remembered.
    void activateRememberedSession(const VoxlaneSession &session, const SessionStoreStatus &remembered);
    // Writes the session and remembers it as the account's shown one, on the edit writer's thread
    // in turn with the session's other writes; `done` gets, on this thread, the outcome of the write
    // and that of the choice.
    void saveAndRememberLater(const VoxlaneSession &session,
                              std::function<void(const SessionStoreStatus &saved, const SessionStoreStatus &remembered)> done);
};

} // namespace voxlane
