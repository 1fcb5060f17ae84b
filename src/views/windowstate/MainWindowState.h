#pragma once

#include "TranscriptPaneTypes.h"

#include "backend/TranslationLanguage.h"
#include "model/SessionSummary.h"
#include "model/TranscriptItem.h"
#include "subtitles/ExportFormat.h"
#include "subtitles/SubtitleEditingService.h"
#include "viewmodel/ViewModelTypes.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariant>

#include <functional>
#include <optional>

class QTimer;

namespace voxlane {

class AppUpdateService;
class MainViewModel;

// Which transcript table the main window shows.
enum class TranscriptDisplayMode { browsing, editing };
QString rawValue(TranscriptDisplayMode mode);
std::optional<TranscriptDisplayMode> transcriptDisplayModeFromRawValue(const QString &text);

// Utterances whose adjusted times the user may reset so that a split or merge can go ahead.
struct SubtitleTimingResetRequest {
    QUuid sessionID;
    QList<QUuid> ids;
};

// Why the account guidance sheet is shown: one reason, "firstLaunch".
enum class AccountGuidanceContext { firstLaunch };
std::optional<AccountGuidanceContext> accountGuidanceContextFromRawValue(const QString &text);

// A one-shot order to scroll the transcript of a session to an anchor ("transcript-top",
// "transcript-bottom" or "transcript-" and an utterance id); a new id marks a new order.
struct TranscriptScrollRequest {
    QUuid id;
    QUuid sessionID;
    QString targetID;
};

// The target language the translation sheet opens with: the one chosen before while it is still
// offered, else the first whose code's first part is "en", else the first, else "en".
QString chooseFormalTranslationLanguageCode(const QString &current, const QList<TranslationLanguage> &languages);

// Settings keys of the window's remembered per-session state.
inline constexpr char kTranscriptSelectionsKey[] = "voxlane.transcriptSelections.v1";
inline constexpr char kTranscriptDisplayModesKey[] = "voxlane.transcriptDisplayModes.v1";
inline constexpr char kTranscriptScrollPositionsKey[] = "voxlane.transcriptScrollPositions.v2";
inline constexpr char kWaveformViewKeyPrefix[] = "voxlane.waveformView.v1.";
inline constexpr char kAccountGuidanceCompletedKey[] = "accountGuidance.hasCompletedFirstLaunch";

// Everything the main window remembers outside the view model: which confirmation or sheet is
// open, which row is hovered or renamed, the sidebar's search and expanded parents, the transcript
// pane's per-session memory (selection, display mode, scroll anchor, each kept in the settings),
// and the first-launch guidance. The window's views read it and listen to `changed`; the
// window's reactions to the view model (appearing, a new selected session, recognition starting,
// a file recognition completing, signing in) and the actions of its menus and alerts are its
// operations, so that they can be driven and checked without widgets.
//
// One per main window, created with it; main thread only. The maps read from the settings are
// read once, when the state is made.
class MainWindowState : public QObject
{
    Q_OBJECT

public:
    MainWindowState(MainViewModel &viewModel, AppUpdateService &appUpdateService, QObject *parent = nullptr);
    ~MainWindowState() override;

    MainViewModel &viewModel() const { return m_viewModel; }
    AppUpdateService &appUpdateService() const { return m_appUpdateService; }

    // ---- sidebar --------------------------------------------------------------------------------
    QString sessionSearchText() const { return m_sessionSearchText; }
    void setSessionSearchText(const QString &text);
    const QSet<QUuid> &expandedTranslationParentIDs() const { return m_expandedTranslationParentIDs; }
    void toggleChildSessions(const QUuid &sessionID);
    // The parent of a translation or subtitle session joins the expanded parents (never removed).
    void expandSourceSession(const std::optional<QUuid> &sessionID);
    std::optional<QUuid> hoveredSessionID() const { return m_hoveredSessionID; }
    void updateHoveredSession(const QUuid &sessionID, bool hovering);
    // The list chose a row: nothing for none or the selected session, otherwise the switch runs
    // one turn of the event loop later (and checks again then).
    void requestSidebarSelection(const std::optional<QUuid> &sessionID);
    void switchSidebarSession(const QUuid &sessionID);
    // The session the window shows or is opening.
    std::optional<QUuid> sessionBeingShown() const;

    // ---- rename in place -----------------------------------------------------------------------
    std::optional<QUuid> editingSessionID() const { return m_editingSessionID; }
    QString sessionRenameDraft() const { return m_sessionRenameDraft; }
    void setSessionRenameDraft(const QString &text) { m_sessionRenameDraft = text; }
    void beginSessionRename(const SessionSummary &summary);
    void commitSessionRename(const QUuid &sessionID);
    void cancelSessionRename();

    // ---- confirmations (alerts) ----------------------------------------------------------------
    const std::optional<SessionSummary> &sessionPendingArchive() const { return m_sessionPendingArchive; }
    const std::optional<SessionSummary> &sessionPendingDeletion() const { return m_sessionPendingDeletion; }
    const std::optional<SubtitleTimingResetRequest> &subtitleTimingResetRequest() const
    {
        return m_subtitleTimingResetRequest;
    }
    bool isInsufficientCreditAlertPresented() const { return m_isInsufficientCreditAlertPresented; }
    bool isMediaRecognitionStopConfirmationPresented() const { return m_isMediaRecognitionStopConfirmationPresented; }
    void requestSessionArchive(const SessionSummary &summary);
    // Refuses a source with children (error banner on the shown session), ends its rename, asks.
    void requestSessionDeletion(const SessionSummary &summary);
    void requestSubtitleTimingReset(const SubtitleTimingResetRequest &request);
    void setInsufficientCreditAlertPresented(bool presented);
    void setMediaRecognitionStopConfirmationPresented(bool presented);
    // Closing an alert in any way clears what presented it.
    void clearSessionPendingArchive();
    void clearSessionPendingDeletion();
    void clearSubtitleTimingResetRequest();
    // The confirmed actions.
    void archiveConfirmedSession(const SessionSummary &summary);
    void deleteSessionAndForgetUIState(const SessionSummary &summary);
    // Archives a source session with its children, then closes their caption windows.
    void archiveSession(const QUuid &sessionID);
    void resetSubtitleTimings(const SubtitleTimingResetRequest &request);
    void stopMediaRecognitionConfirmed();
    QString archiveConfirmationMessage(const SessionSummary &summary) const;
    QString deletionConfirmationMessage(const SessionSummary &summary) const;
    QString insufficientCreditMessage() const;
    QString mediaRecognitionStopMessage() const;

    // ---- translation and subtitle versions (their sheets present themselves from these) --------
    const std::optional<SessionSummary> &sessionPendingTranslation() const { return m_sessionPendingTranslation; }
    QString formalTranslationLanguageCode() const { return m_formalTranslationLanguageCode; }
    std::optional<QUuid> subtitleCreationSourceID() const { return m_subtitleCreationSourceID; }
    bool isSubtitleExportPresented() const { return m_isSubtitleExportPresented; }
    bool pendingSubtitleCreation() const { return m_pendingSubtitleCreation; }
    // Commits the shown session's drafts, picks the target language (the one chosen before while
    // offered, else the first English one, else the first, else "en") and asks for the sheet.
    void beginFormalTranslation(const SessionSummary &summary);
    // Commits the drafts and asks for the subtitle sheet in creation mode for the session.
    void beginSubtitleEditVersion(const SessionSummary &summary);
    void clearSessionPendingTranslation();
    // The sheet opened or closed; closing also ends its creation request.
    void setSubtitleExportPresented(bool presented);

    // ---- notices, files ------------------------------------------------------------------------
    // Removes the banner of the selected session (or of no session).
    void dismissSessionNotice();
    // A media file chooser's result: the first file, or the chooser's error, or nothing chosen.
    void handleMediaFileImport(const QList<QUrl> &files, const std::optional<QString> &error = std::nullopt);

    // ---- first-launch account guidance ---------------------------------------------------------
    bool hasCompletedFirstLaunchAccountGuidance() const;
    void setHasCompletedFirstLaunchAccountGuidance(bool completed);
    std::optional<AccountGuidanceContext> accountGuidanceContext() const { return m_accountGuidanceContext; }
    void presentAccountGuidance(AccountGuidanceContext context);
    void finishAccountGuidance(bool openAccount);
    // The guidance sheet has closed (however it closed).
    void handleAccountGuidanceDismiss();

    // ---- transcript pane memory ----------------------------------------------------------------
    TranscriptDisplayMode transcriptDisplayMode() const { return m_transcriptDisplayMode; }
    // A request to switch the pane (MainWindowState+TranscriptPane.cpp): leaving editing is
    // immediate and saves the drafts; entering raises the transition overlay and switches 0.05 s
    // later when editing is still possible; browsing asked for during the overlay cancels it.
    void setTranscriptDisplayMode(TranscriptDisplayMode mode);
    // Sets the mode shown without any of the switch's steps or remembering it.
    void showTranscriptDisplayMode(TranscriptDisplayMode mode);
    // Records a session's mode (also when unchanged) and writes the map; nothing without a session.
    void rememberTranscriptDisplayMode(TranscriptDisplayMode mode, const std::optional<QUuid> &sessionID);
    bool isTranscriptEditTransitionPresented() const { return m_isTranscriptEditTransitionPresented; }
    qint64 transcriptEditTransitionGeneration() const { return m_transcriptEditTransitionGeneration; }
    void completeTranscriptEditTransition(qint64 generation);
    void hideTranscriptEditTransition(qint64 generation);
    void enterTranscriptEditingMode();
    // The remembered mode of a newly selected session, falling back to browsing when editing is
    // not possible; focus goes to the list or to an editor.
    void restoreTranscriptPaneStateNow(const std::optional<QUuid> &sessionID);

    // The browsing table's inputs and reports (MainWindowState+TranscriptPane.cpp).
    bool hasInterimText() const;
    QList<TranscriptBrowsingInterimItem> browsingInterimItems() const;
    std::optional<QString> validatedTranscriptScrollAnchor(const std::optional<QString> &anchor) const;
    // The anchor the browsing table of the selected session opens at.
    QString initialTranscriptScrollTargetID() const;
    std::optional<QString> transcriptScrollPosition() const { return m_transcriptScrollPosition; }
    void handleTranscriptScrollPositionChange(const QString &anchor);
    void followLatestTranscript();
    // The id when an utterance with it is in the shown transcript.
    std::optional<QUuid> transcriptItem(const std::optional<QUuid> &id) const;
    const std::optional<TranscriptPlaybackFollowRequest> &transcriptPlaybackFollowRequest() const
    {
        return m_transcriptPlaybackFollowRequest;
    }
    int transcriptBrowsingFocusRequest() const { return m_transcriptBrowsingFocusRequest; }
    bool isTranscriptListFocused() const { return m_isTranscriptListFocused; }
    void setTranscriptListFocused(bool focused);

    // Browsing interactions (MainWindowState+TranscriptBrowsing.cpp).
    void seekToTranscript(const QUuid &transcriptID);
    bool moveTranscriptSelection(int offset);
    bool canHandlePlaybackKeyPress() const;
    void toggleTranscriptPlayback();
    void handleTranscriptMouseDown(const QUuid &transcriptID, int clickCount);
    // Gives the list the keyboard focus on the next turn, when the session is still shown.
    void focusTranscriptList(const std::optional<QUuid> &sessionID);
    void finishMediaScrubSeek(const std::optional<QUuid> &sessionID, const QUuid &generation);
    // Asks the browsing list to scroll to an utterance of a session (a new request each time).
    void requestTranscriptPlaybackFollow(const QUuid &sessionID, const QUuid &transcriptID, int movement);
    // Whether playback runs for the shown session.
    bool isPlaybackActive() const;
    // The playing position moved: the list selects and shows the utterance under it.
    void followPlaybackPosition(qint64 milliseconds, bool force);
    void followLivePlaybackPosition(qint64 milliseconds);

    // Editors (MainWindowState+TranscriptEditors.cpp).
    TranscriptEditDraftStore &transcriptEditDrafts() { return m_transcriptEditDrafts; }
    const TranscriptEditingState &transcriptEditingState() const { return m_transcriptEditingState; }
    TranscriptEditPlaybackRuntime &transcriptEditPlaybackRuntime() { return m_transcriptEditPlaybackRuntime; }
    void updateTranscriptEditDraft(const QUuid &transcriptID, const QString &text);
    void commitTranscriptEditDraft(const QUuid &transcriptID, bool confirm);
    // Every changed draft of the shown transcript as one edit (editing mode only).
    void commitTranscriptEditDraftsNow();
    void pruneTranscriptEditDrafts();
    // Makes an utterance the active one; the previous editor's draft is saved on the next turn.
    void activateTranscriptEditor(const QUuid &transcriptID, bool focus, bool seek, std::optional<int> caretOffset);
    // A hit chosen in the search window (the utterance's id).
    void handleTranscriptSearchSelection(const QVariant &object);
    const QHash<QUuid, TranscriptDisplayMode> &transcriptDisplayModes() const { return m_transcriptDisplayModes; }
    const QHash<QUuid, QUuid> &transcriptSelections() const { return m_transcriptSelections; }
    std::optional<QUuid> selectedTranscriptID() const { return m_selectedTranscriptID; }
    // Selects an utterance of the shown session and remembers it for that session.
    void selectTranscript(const std::optional<QUuid> &transcriptID);
    // Drops what the window remembers of sessions whose settings the view model forgot (an account
    // deleted): their stored entries are gone already, and the next save of a map is written whole.
    void forgetSessions(const QSet<QUuid> &sessionIDs);
    void restoreTranscriptSelection(const std::optional<QUuid> &sessionID);
    const QHash<QUuid, QString> &savedScrollPositions() const { return m_savedScrollPositions; }
    // Records a session's scroll anchor; the map is written 0.3 s after the last change.
    void rememberTranscriptScrollPosition(const QString &anchor, const QUuid &sessionID);
    bool hasPendingScrollPositionSave() const;
    const std::optional<TranscriptScrollRequest> &transcriptScrollRequest() const { return m_transcriptScrollRequest; }
    bool isFollowingLatestTranscript() const { return m_isFollowingLatestTranscript; }
    void setFollowingLatestTranscript(bool following);

    // The editing table's operations (MainWindowState+TranscriptEditing.cpp): subtitle actions
    // (a touched utterance with adjusted timing raises the timing-reset request instead), undo and
    // redo of session edits, and playback while editing.
    void handleSubtitleEditAction(const QUuid &transcriptID, const SubtitleEditAction &action);
    void handleEditHistoryAction(bool redo);
    void handleTranscriptEditInput(const TranscriptItem &item, const TranscriptEditInput &input);
    // Return in an editor; true when the table should move on to the next row.
    bool submitTranscriptEdit(const TranscriptItem &item);
    void handleTranscriptEditingShortcut(const TranscriptItem &item, const TranscriptEditingShortcut &shortcut);
    void toggleTranscriptEditPlayback(const TranscriptItem &item);
    bool isTranscriptPlaying(const TranscriptItem &item) const;

    // ---- waveform interaction ------------------------------------------------------------------
    QUuid mediaWaveformInteractionGeneration() const { return m_mediaWaveformInteractionGeneration; }
    bool isMediaTimelineScrubbing() const { return m_isMediaTimelineScrubbing; }
    void setMediaTimelineScrubbing(bool scrubbing);
    std::optional<QUuid> waveformPreferenceSessionID() const { return m_waveformPreferenceSessionID; }

    // ---- session workspace: the header's button, the input strip (+SessionWorkspace.cpp) -------
    // The header's recognition button: while busy, stops a live run or asks before stopping a file
    // recognition; otherwise asks for the insufficient-time alert, or shows why nothing can start,
    // or (switching the transcript to browsing) opens the file recognition's confirmation for a
    // media session and starts the live run of any other.
    void performRecognitionButtonAction();
    // The input whose colour popover is open (at most one).
    std::optional<QUuid> colorPickerInputID() const { return m_colorPickerInputID; }
    void setColorPickerInputID(const std::optional<QUuid> &inputID);
    // A popover closed by itself (a click elsewhere): forgotten only when it is still the open one.
    void dismissColorPicker(const QUuid &inputID);
    // The input whose name field has the keyboard focus.
    std::optional<QUuid> focusedLabelID() const { return m_focusedLabelID; }
    void setFocusedLabelID(const std::optional<QUuid> &inputID);

    // ---- export choices ------------------------------------------------------------------------
    TranscriptExportFormat subtitleExportFormat() const { return m_subtitleExportFormat; }
    LiveAudioExportMode liveAudioExportMode() const { return m_liveAudioExportMode; }

    // ---- reactions -----------------------------------------------------------------------------
    void handleMainWindowAppear();
    void handleMainWindowDisappear();
    void handleSelectedSessionChange(const std::optional<QUuid> &sessionID);
    void handleTranscriptIDsChange();
    void handleRecognitionStateChange(bool isRecognizing);
    void handleMediaRecognitionCompletion(const std::optional<MediaRecognitionCompletionNotice> &notice);
    void handleAuthenticationChange(bool isAuthenticated);

    // Hooks of the surfaces other parts of the program add: the settings window on a tab, and the
    // transcript pane's own steps around a session switch (commit the editor's drafts).
    std::function<void(VoxlaneSettingsSection)> openSettings;
    std::function<void()> commitTranscriptEditDrafts;
    std::function<void(const std::optional<QUuid> &)> restoreTranscriptPaneState;
    // Set by the surfaces that present them: while either shows, Space in the list does nothing.
    bool isMediaRecognitionStartConfirmationPresented = false;
    bool isQuickWordRegistrationPresented = false;
    // Closes the transcript search window (the search window sets it).
    std::function<void()> closeTranscriptSearchWindow;
    // Opens the media recognition confirmation sheet, the language preset from the session (the
    // waveform workspace sets it): the session header's start action for a media session.
    std::function<void()> presentMediaRecognitionConfirmation;
    // Closes the caption windows of a session (archived or deleted) once caption output exists.
    std::function<void(const QUuid &)> closeCaptionOutput;

signals:
    // Any change of the state above. Views that show one part of it follow that part's signal
    // below instead, which comes before changed() in the same call.
    void changed();
    // The sidebar's search text, expanded parents, hovered row or rename in place.
    void sidebarChanged();
    // An alert, sheet or the first-launch guidance to present or that has ended.
    void presentationsChanged();
    // The input strip's open colour popover or focused name field.
    void inputStripChanged();
    // The transcript pane's display mode, or the overlay of a switch to editing.
    void transcriptDisplayModeChanged();
    // A rename started: the row's field should take the keyboard focus.
    void sessionRenameFocusRequested(const QUuid &sessionID);

private:
    // What this window remembers of a session that is gone.
    void forgetDeletedSession(const QUuid &id);
    void setEditingSessionID(const std::optional<QUuid> &sessionID);
    void loadWaveformPreferences();
    void saveTranscriptSelections() const;
    void saveTranscriptDisplayModes() const;
    void saveTranscriptScrollPositionsNow();
    void resetTranscriptEditingState();
    // Playback as the pane uses it (MainWindowState+TranscriptPlayback.cpp).
    bool canEditActiveSession() const;
    void setEditingPlaybackEnabled(bool enabled);
    void playTranscript(const TranscriptItem &item);
    // Space's test and action past the window's own conditions.
    bool canPlaySelection() const;
    void togglePlaybackOfSelection();
    void rememberMediaPositionAndFollow();
    // After a subtitle action or a history step: every draft from the session, the reported
    // utterance active and focused; no utterances left resets the editor.
    void refocusAfterStructuralEdit(const std::optional<QUuid> &result, std::optional<int> caretOffset);
    void resetTranscriptEditor();
    // Plays an utterance in editing: the media range, else the live timeline, else its recording.
    void playTranscriptForEditing(const TranscriptItem &item);

    MainViewModel &m_viewModel;
    AppUpdateService &m_appUpdateService;

    QString m_sessionSearchText;
    QSet<QUuid> m_expandedTranslationParentIDs;
    std::optional<QUuid> m_hoveredSessionID;
    std::optional<QUuid> m_editingSessionID;
    QString m_sessionRenameDraft;
    std::optional<SessionSummary> m_sessionPendingArchive;
    std::optional<SessionSummary> m_sessionPendingDeletion;
    std::optional<SubtitleTimingResetRequest> m_subtitleTimingResetRequest;
    bool m_isInsufficientCreditAlertPresented = false;
    bool m_isMediaRecognitionStopConfirmationPresented = false;

    std::optional<AccountGuidanceContext> m_accountGuidanceContext;
    bool m_shouldOpenAccountAfterGuidance = false;

    TranscriptDisplayMode m_transcriptDisplayMode = TranscriptDisplayMode::browsing;
    QHash<QUuid, TranscriptDisplayMode> m_transcriptDisplayModes;
    QHash<QUuid, QUuid> m_transcriptSelections;
    std::optional<QUuid> m_selectedTranscriptID;
    QHash<QUuid, QString> m_savedScrollPositions;
    QTimer *m_scrollPositionSaveTimer;
    std::optional<TranscriptScrollRequest> m_transcriptScrollRequest;
    bool m_isFollowingLatestTranscript = true;
    std::optional<QString> m_transcriptScrollPosition;
    std::optional<TranscriptPlaybackFollowRequest> m_transcriptPlaybackFollowRequest;
    int m_transcriptBrowsingFocusRequest = 0;
    bool m_isTranscriptListFocused = false;
    bool m_isTranscriptEditTransitionPresented = false;
    qint64 m_transcriptEditTransitionGeneration = 0;
    TranscriptEditDraftStore m_transcriptEditDrafts;
    TranscriptEditingState m_transcriptEditingState;
    TranscriptEditPlaybackRuntime m_transcriptEditPlaybackRuntime;

    std::optional<QUuid> m_colorPickerInputID;
    std::optional<QUuid> m_focusedLabelID;

    QUuid m_mediaWaveformInteractionGeneration = QUuid::createUuid();
    bool m_isMediaTimelineScrubbing = false;
    std::optional<QUuid> m_waveformPreferenceSessionID;

    std::optional<SessionSummary> m_sessionPendingTranslation;
    QString m_formalTranslationLanguageCode;
    std::optional<QUuid> m_subtitleCreationSourceID;
    bool m_pendingSubtitleCreation = false;
    std::optional<TranscriptExportFormat> m_pendingSubtitleExportFormat;
    bool m_isSubtitleExportPresented = false;

    TranscriptExportFormat m_subtitleExportFormat = TranscriptExportFormat::srt;
    LiveAudioExportMode m_liveAudioExportMode = LiveAudioExportMode::separateChannels;
};

} // namespace voxlane
