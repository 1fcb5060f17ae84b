/*
 * Answers a set of narrow interfaces from one view model, so that a room can reach the window, or
 * another room, through its own interface. It keeps nothing but a reference to the view model. A
 * question reads a field there or asks the room that holds the value, at the moment of the call,
 * and a command is passed on the same way. Several answers are references to live fields, so a
 * caller that needs a value beyond the next change copies it first, as the media steps do with the
 * played session. Callbacks are handed on to the step that does the work.
 */
#pragma once

#include "AccountWorkspace.h"
#include "CaptionOutputWorkspace.h"
#include "LaunchOpening.h"
#include "LiveWorkspace.h"
#include "MCPBridgeWorkspace.h"
#include "MainViewModel.h"
#include "MediaRecognitionWorkspace.h"
#include "MediaWorkspace.h"
#include "NewSessionFormWorkspace.h"
#include "PlaybackSession.h"
#include "RecognitionControlWorkspace.h"
#include "SessionInputsWorkspace.h"
#include "SessionWaveformsWorkspace.h"
#include "ShownArchiveListing.h"
#include "SubtitleCuesWorkspace.h"
#include "TranslationWorkspace.h"
#include "UsageBalanceWorkspace.h"
#include "UsageSettlement.h"
#include "WordDictionariesWorkspace.h"

namespace voxlane {

// What the rooms ask of the window, answered over the view model's state: one object implements
// every room's workspace interface, so that the view model itself inherits none of them. An answer
// defined here reads the view model's fields or calls one of its steps; the longer answers are
// defined in the MainViewModel+<concern>.cpp file named beside their group. The view model owns
// this object and makes it before any room. Main thread only, like the view model.
class MainViewModelWorkspace final : public AccountWorkspace, public LiveWorkspace, public PlaybackSession,
                                     public MediaWorkspace, public MediaRecognitionWorkspace,
                                     public CaptionOutputWorkspace, public SubtitleCuesWorkspace,
                                     public MCPBridgeWorkspace, public NewSessionFormWorkspace,
                                     public SessionInputsWorkspace, public SessionWaveformsWorkspace,
                                     public RecognitionControlWorkspace, public LaunchOpeningWorkspace,
                                     public TranslationWorkspace, public UsageBalanceWorkspace,
                                     public WordDictionariesWorkspace
{
public:
    // Stores the reference and asks the model for nothing, which lets the object exist before the
    // rooms do. An answer that goes through m_account, m_liveRecognition or another room needs
    // that room to be there by the time it is called.
    explicit MainViewModelWorkspace(MainViewModel &model) : m_model(model) {}

    // Public state of the view model that rooms read too. A function several interfaces declare
    // alike is answered once, in the first group that needs it.
    QString recognitionStatusText() const override { return m_model.recognitionStatusText(); }
    bool isOpeningSession() const override { return m_model.isOpeningSession(); }

    bool hasActiveRecognition() const override { return m_model.hasActiveRecognition(); }
    QList<SessionSummary> childSessionSummaries(const QUuid &sessionID) const override
    {
        return m_model.childSessionSummaries(sessionID);
    }

    // What caption output asks of the window (CaptionOutputWorkspace; +CaptionOutput)
    std::optional<HeldCopy> heldCopy(const QUuid &sessionID) const override;
    std::optional<QString> listedTitle(const QUuid &sessionID) const override;

    // What the MCP bridge asks of the window (MCPBridgeWorkspace; +MCPBridge)
    MCPAppSnapshot windowSnapshot(bool withSessions) const override;
    // A reference to the log the view model goes on writing to, not a snapshot: changes recorded
    // later show through it.
    const TranscriptChangeLog &transcriptChanges() const override { return m_model.m_transcriptChanges; }
    bool isRestoringAccount() const override { return m_model.m_account->isRestoringAuthentication(); }
    bool isListedSession(const QUuid &sessionID) const override;
    bool maySessionsChange() const override { return m_model.canModifySessions(); }
    // Does not look the ID up first; isListedSession() is the separate question for that. The
    // callback is moved into selectSession(), which decides when it runs.
    void chooseSession(const QUuid &sessionID, std::function<void()> opened) override
    {
        m_model.selectSession(sessionID, std::move(opened));
    }
    void showRememberedSession(const VoxlaneSession &session, const SessionStoreStatus &remembered) override;
    bool presentNewMediaSessionSheet(const std::optional<QString> &title) override;
    // The answer comes from the start/stop control, which puts its own questions to this same
    // object (usableInputs(), isAccountBusy(), creditBalance() and the others of its group). A
    // change to one of those can therefore change what the bridge is told.
    bool mayRecognitionStart() const override { return m_model.m_recognitionControl->canStart(); }
    // Goes to startRecognition() without asking mayRecognitionStart() here, so a caller that wants
    // the control's answer asks for it beforehand.
    void startShownRecognition() override { m_model.startRecognition(false, false); }
    void stopShownRecognition() override { m_model.stopRecognition(false); }
    const QList<InputConfiguration> &shownInputs() const override { return m_model.m_sessionInputs->inputs(); }
    void readAudioSources(std::function<void()> then) override
    {
        // A refresh can be told to update the shown session as well; none asks for no such update,
        // so reading the sources for the bridge does not request an edit of the session on screen.
        m_model.m_sessionInputs->refreshSources(SessionInputs::ShownSessionUpdate::none, std::move(then));
    }

    // What the waveforms ask of the window (SessionWaveformsWorkspace)
    bool hasLiveRun(const QUuid &sessionID) const override
    {
        return m_model.m_liveRecognition->runs().contains(sessionID);
    }

    // What the input strip asks of the window (SessionInputsWorkspace; +SessionInputs)
    std::shared_ptr<LiveRecognitionContext> liveRun(const QUuid &sessionID) const override
    {
        // The shared pointer keeps the context alive for as long as the caller holds it, even if
        // the run leaves live recognition meanwhile. Holding it is thus no proof that the run is
        // still going; hasLiveRun() answers that.
        return m_model.m_liveRecognition->run(sessionID);
    }
    void showRecolouredSession(const VoxlaneSession &session) override;
    void showStoredList(const QList<SessionSummary> &summaries) override
    {
        // The caller has plain summaries, while applySessionListing() takes a whole listing. The
        // archived sessions the view model already holds fill in the other part; without them the
        // listing would be applied with no archive.
        m_model.applySessionListing(listingWithShownArchive(summaries, m_model.m_archivedSessions));
    }
    // This and the next two lists are references into the inputs room, which readAudioSources()
    // refreshes. Copy them if they must stay the same across a refresh.
    const QList<AudioDevice> &inputDevices() const override { return m_model.m_sessionInputs->inputDevices(); }
    const QList<AudioDevice> &outputDevices() const override { return m_model.m_sessionInputs->outputDevices(); }
    const QList<AudioApplication> &applications() const override { return m_model.m_sessionInputs->applications(); }

    // What the start/stop control asks beyond the rest (RecognitionControlWorkspace; +LiveRecognitionGating)
    QList<InputConfiguration> usableInputs() const override { return m_model.m_sessionInputs->usableInputs(); }
    bool isAccountBusy() const override
    {
        // Either condition is enough: an account still being restored counts as busy although no
        // request is running, and so does a request after the restore has ended.
        return m_model.m_account->isRestoringAuthentication() || m_model.m_account->isAccountRequestRunning();
    }
    // An empty optional means that no balance is held, which is different from a balance of zero.
    // isCreditBalanceLoading() tells whether one is on its way.
    const std::optional<CreditBalance> &creditBalance() const override
    {
        return m_model.m_usageBalance->creditBalance();
    }
    bool isCreditBalanceLoading() const override { return m_model.m_usageBalance->isCreditBalanceLoading(); }
    // The presence of a progress decides, not its amount: an import that has got nowhere yet still
    // counts as running.
    bool isImportingMedia() const override { return m_model.m_mediaImportExport->mediaImportProgress().has_value(); }
    const QSet<QUuid> &translatingSessionIDs() const override { return m_model.m_translation->translatingSessionIDs(); }
    bool isStartingRun(const QUuid &sessionID) const override
    {
        return m_model.m_liveRecognition->isStarting(sessionID);
    }
    std::pair<QSet<QUuid>, QSet<QUuid>> runInputStatus(const QUuid &sessionID) const override
    {
        // Both halves have the same type, so swapping them would compile unnoticed. The order is
        // the one inputStatus() gives, passed on unchanged.
        return m_model.m_liveRecognition->inputStatus(sessionID);
    }

    // What the live runs ask of the window (LiveWorkspace; +LiveWorkspace)
    const std::optional<VoxlaneSession> &shownSession() const override { return m_model.m_activeSession; }
    const QHash<QUuid, QList<double>> &shownLevels() const override { return m_model.m_sessionWaveforms->levels(); }
    void showRecognitionStatusText(const QString &text) override { m_model.setRecognitionStatusText(text); }
    void showStartingRun(const VoxlaneSession &session, const QHash<QUuid, QList<double>> &levels,
                         const QString &recognitionText) override;
    void showRun(const VoxlaneSession &session, const QString &recognitionText) override;
    void showRunSession(const VoxlaneSession &session) override;
    // Takes the run's transcript by non-const reference, so the caller's own list can change in
    // the call. The state it returns is what showRunResults() expects as its last argument, which
    // fixes the order: append first, then show.
    ShownTranscript appendRunResults(const QUuid &sessionID, QList<TranscriptItem> &runTranscript,
                                     const QList<TranscriptItem> &items) override;
    void showRunResults(const VoxlaneSession &session, const QList<TranscriptItem> &items,
                        const ShownTranscript &before) override;
    void showInterimText(const QUuid &sessionID, const QHash<QUuid, QString> &texts) override;
    // Qt signals are public, so the view model's signal can be sent from this object. Directly
    // connected slots run before the call returns.
    void runInputsChanged() override { emit m_model.recognizingChanged(); }
    void removeSelectedErrorBanner() override;
    void reloadSessionList() override { m_model.reloadSessionSummaries(); }
    void keepStartTask(const QUuid &sessionID, const TaskHandle &task) override
    {
        // One handle is held for a session: inserting again under the same ID replaces the earlier
        // one. The ID alone therefore cannot tell an old task from a newer one, and
        // dropStartTask() is given the handle too.
        m_model.m_recognitionStartTasks.insert(sessionID, task);
    }
    void dropStartTask(const QUuid &sessionID, const TaskHandle &task) override;
    void showInputLevels(const QUuid &sessionID, const QUuid &inputID, const QList<double> &levels) override;
    void showStoppedRun(const VoxlaneSession &session, const QHash<QUuid, QList<double>> &levels) override;
    void showRolledBackRun(const VoxlaneSession &session) override;
    void showErrorBanner(const QString &message, const std::optional<QUuid> &sessionID) override
    {
        m_model.setErrorBanner(message, sessionID);
    }
    void showErrorBannerOnSelectedSession(const QString &message) override
    {
        m_model.setErrorBannerOnSelectedSession(message);
    }
    void removeErrorBanner(const QUuid &sessionID, const QString &prefix) override
    {
        // Addresses error banners and narrows them by the message prefix; an information notice on
        // the same session is not the target.
        m_model.m_sessionBanners->removeIf(sessionID, SessionBanner::Kind::error, prefix);
    }
    void showSavedSession(const VoxlaneSession &session) override { m_model.upsertSessionSummary(session); }
    void captionOutputChanged() override { m_model.m_captionOutput->announceChange(); }
    LiveSessionSaveCoordinator &liveSaves() override { return m_model.liveSessionSaveCoordinator(); }
    TaskHandle startTask(const QUuid &sessionID) const override
    {
        // With no task held for the session, value() gives a default-constructed handle, so
        // callers get a handle either way.
        return m_model.m_recognitionStartTasks.value(sessionID);
    }

    // What the account asks of the window (AccountWorkspace; +AccountWorkspace)
    TranscriptPersistenceWriter &storeOwner() override { return m_model.transcriptPersistenceWriter(); }
    void resetForAccountChange() override;
    bool isShowingSession() const override { return m_model.m_activeSession.has_value(); }
    void showAccountSessions(const std::optional<SessionListing> &listing, std::function<void()> opened) override;
    void saveShownSession(std::function<void(const SessionStoreStatus &)> saved) override;
    void closeDeletedAccount(std::function<void()> closed) override;
    void forgetSessionViewSettings(const QSet<QUuid> &sessionIDs) override;
    // The status stays the caller's to finish. An audio export shows processing when it starts,
    // and its end replaces that with result on success or action on failure; an ending that sent
    // nothing would leave the processing text standing.
    void showStatus(const QString &text, ApplicationStatusKind kind) override { m_model.setStatus(text, kind); }
    // No session ID comes with the message, so the target is the session selected when the call
    // arrives. Failures of exporting and relinking end here, while the two-argument overload names
    // its target.
    void showErrorBanner(const QString &message) override { m_model.setErrorBannerOnSelectedSession(message); }
    bool isImportingOrTranslating() const override
    {
        // Looks at translations of any session, not just the shown one. The optional progress is
        // tested for presence, as in isImportingMedia().
        return m_model.m_mediaImportExport->mediaImportProgress()
            || !m_model.m_translation->translatingSessionIDs().isEmpty();
    }
    bool isCheckoutStarting() const override { return m_model.m_usageBalance->isCheckoutStarting(); }
    void stopRecognitionsForAccountReset() override;
    void whenSettlementsFinish(std::function<void()> done) override
    {
        m_model.m_usageSettlement->whenSettlementsFinish(std::move(done));
    }
    std::optional<QString> takeSignedInAccountData(const QString &accountID) override;
    void releaseAccountData(AccountDeparture departure, const std::optional<QString> &balanceError) override;
    void showAccountOffline(const QString &balanceError) override
    {
        // The message goes to the usage balance instead of a banner, unlike showErrorBanner().
        m_model.m_usageBalance->setCreditBalanceErrorQuietly(balanceError);
    }
    std::optional<QString> launchAccountID() const override { return m_model.m_launchOpening->launchAccountID(); }
    void cancelLaunchAccountActivation() override { m_model.m_launchOpening->cancelAccountActivation(); }
    // Control passes to the launch room, which comes back to this object through the
    // LaunchOpeningWorkspace group below to show the listing and activate a session.
    void openStoredAccount(const QString &accountID) override { m_model.m_launchOpening->openStoredAccount(accountID); }
    void storedAccountRead() override { m_model.m_launchOpening->storedAccountRead(); }
    void settleLaunchStoreOpening() override { m_model.settleLaunchStoreOpening(); }

    // What playback asks of the window (PlaybackSession; +Editing)
    const std::optional<VoxlaneSession> &playedSession() const override { return m_model.m_activeSession; }
    const QList<TranscriptItem> &playedTranscripts() const override { return m_model.m_transcripts; }
    // The selection is a field apart from the session that playedSession() returns, so the two can
    // differ; do not take one ID for the other.
    std::optional<QUuid> chosenSessionID() const override { return m_model.m_selectedSessionID; }
    // Reads the view model's own flag. hasLiveRuns() and isRecognizingSession() ask other
    // questions and are no substitute. Exporting audio and retrying an import both refuse while
    // this is true.
    bool isRecognitionRunning() const override { return m_model.m_isRecognizing; }
    bool isRecognizingSession(const QUuid &sessionID) const override { return m_model.isSessionRecognizing(sessionID); }
    qint64 liveTimelineDurationMilliseconds() const override
    {
        return m_model.m_sessionWaveforms->liveDurationMilliseconds();
    }
    QUuid recordingOwnerSessionID(const VoxlaneSession &session) const override
    {
        // The owner can be another session than the one passed in. An audio export takes title and
        // inputs from the shown session but carries this ID separately to find the recordings.
        return m_model.audioOwnerSessionID(session);
    }
    void showPlaybackError(const QString &message) override { m_model.setErrorBannerOnSelectedSession(message); }
    void changePlayedSession(const VoxlaneSession &session, const QString &savedStatus) override;

    // What importing and exporting media ask of the window (MediaWorkspace; +Status)
    void showChangedSession(const VoxlaneSession &session) override { m_model.setActiveSession(session); }
    void showMediaWaveform(const QList<double> &waveform) override
    {
        // An empty list is a valid argument: importing a file again passes one, because the
        // session's recordings have just been cleared and the old waveform no longer belongs to
        // it.
        m_model.m_sessionWaveforms->showMediaWaveform(waveform);
    }
    bool isSignedIn() const override { return m_model.m_account->isAuthenticated(); }
    quint64 accountGeneration() const override { return m_model.m_account->authenticationGeneration(); }
    void refreshBalance() override { m_model.m_usageBalance->refreshCreditBalance(); }
    void showRecognitionStatus(const QString &text) override { m_model.setRecognitionStatusText(text); }
    void showSessionErrorBanner(const QString &message, const QUuid &sessionID) override
    {
        m_model.setErrorBanner(message, sessionID);
    }
    void showSessionNotice(const QString &message, const QUuid &sessionID) override
    {
        m_model.m_sessionBanners->setInformation(message, sessionID);
    }
    void showSessionRow(const VoxlaneSession &session) override { m_model.upsertSessionSummary(session); }
    // Sets the form's flag and returns without a file. The choice arrives later through
    // takeChosenMediaFile(), so the media room notes what the file is for before it calls this.
    void presentMediaFileChooser() override { m_model.m_newSessionForm->setMediaFileChooserPresented(true); }

    // What file recognition asks of the window (MediaRecognitionWorkspace; +Status)
    void showRecognisedSession(const VoxlaneSession &session) override;
    void showFileRunStarted(const VoxlaneSession &session) override;
    bool hasLiveRuns() const override { return m_model.m_liveRecognition->hasRuns(); }
    void stopPlayback() override { m_model.m_playback->stopPlayback(); }
    void removeSessionNotice(const QUuid &sessionID) override
    {
        // Matches on the kind alone, with no message prefix; error banners of the session are not
        // addressed.
        m_model.m_sessionBanners->removeIf(sessionID, SessionBanner::Kind::information);
    }

    // What the subtitle cues ask of the window (SubtitleCuesWorkspace; +SubtitleCues)
    const QList<TranscriptItem> &shownItems() const override { return m_model.m_transcripts; }
    // A sorted copy, while shownItems() refers to the list as stored. An index found in one must
    // not be used in the other.
    QList<TranscriptItem> shownItemsInOrder() const override { return m_model.sortedTranscripts(); }
    bool mayEditShownItems() const override { return m_model.canEditActiveSession(); }
    void replaceShownItems(QList<TranscriptItem> items, TranscriptChange change,
                           const TranscriptSessionHistory::Change &undoStep, const QString &savedMessage) override;
    std::optional<QUuid> undoShownItemsEdit() override { return m_model.applyTranscriptEdit(false); }
    bool mayCopySession(const QUuid &sessionID) const override;
    void saveAndRememberSession(const VoxlaneSession &session, SavedAndRemembered done) override
    {
        m_model.saveAndRememberLater(session, std::move(done));
    }
    void showSavedNewSession(const VoxlaneSession &session, const SessionStoreStatus &remembered) override;

    // What the file choosers share with media import (NewSessionFormWorkspace)
    void forgetMediaChooserPurpose() override { m_model.m_mediaImportExport->forgetChooserPurpose(); }
    // True means that the file was claimed for a relink or a repeated import, even if it is then
    // refused: with 1000 bytes on record and a chosen file of 1200, a banner appears and the
    // answer is still true. False leaves the file to the form. The noted purpose is cleared before
    // it is acted on, so it serves one choice.
    bool takeChosenMediaFile(const QUrl &fileURL) override
    {
        return m_model.m_mediaImportExport->takeChosenMediaFile(fileURL);
    }
    // What the launch's opening asks of the window (LaunchOpeningWorkspace; +Launch)
    quint64 &latestSelection() override { return m_model.m_selectSessionRequest; }
    // Empties the field and sends no signal from here. A reference obtained from listedSessions()
    // sees the empty list, while a copy of the implicitly shared QList keeps its rows.
    void letGoOfShownList() override { m_model.m_sessionSummaries = {}; }
    void showListing(const SessionListing &listing) override { m_model.applySessionListing(listing); }
    void showListingRead(const SessionListing &listing) override;
    void openReadSession(const VoxlaneSession &read, bool remembers,
                         std::function<void(const VoxlaneSession &, const SessionStoreStatus &)> done) override
    {
        // Whether an interrupted state is to be closed is worked out from the document as read,
        // before the later step begins. The callback brings its own session, so use that one
        // afterwards, not the one passed in.
        m_model.openReadSessionLater(read, m_model.closesInterruptedStateOnOpening(read), remembers, std::move(done));
    }
    void activateListedSession(const VoxlaneSession &session, const SessionListing &listing) override
    {
        // The listing goes along with the session to the activation; openSession() uses the same
        // step without one.
        m_model.activateSession(session, listing);
    }
    void activateRememberedSession(const VoxlaneSession &session, const SessionStoreStatus &remembered) override
    {
        m_model.activateRememberedSession(session, remembered);
    }

    // What translation asks beyond the rest (TranslationWorkspace)
    void openSession(const VoxlaneSession &session) override { m_model.activateSession(session); }
    const QList<SessionSummary> &listedSessions() const override { return m_model.m_sessionSummaries; }

    // What the word dictionaries ask beyond the rest (WordDictionariesWorkspace; +Application)
    QList<std::shared_ptr<LiveRecognitionContext>> runningLiveRuns() const override;
    bool openInBrowser(const QUrl &url) override;

    // What the usage balance asks beyond the rest (UsageBalanceWorkspace)
    bool isAccountOffline() const override { return m_model.m_account->isAuthenticationOffline(); }
    void adoptServiceConfiguration(const VoxlaneServiceConfiguration &configuration) override
    {
        // The usage balance hands the configuration to the account this way without knowing that
        // room.
        m_model.m_account->adoptServiceConfiguration(configuration);
    }

private:
    // Not owned. The view model owns this object, so the reference stays valid for as long as the
    // object exists. Constness stops at the reference: a const answer can still call a changing
    // step of the model, and the compiler will not object.
    MainViewModel &m_model;
};

} // namespace voxlane
