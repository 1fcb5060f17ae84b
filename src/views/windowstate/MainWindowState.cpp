// The main window's own state: construction from the settings, the transcript pane's per-session
// memory and the window's reactions to the view model.

#include "MainWindowState.h"

#include "model/SettingsWriter.h"
#include "model/StoredJson.h"
#include "viewmodel/AppUpdateService.h"
#include "viewmodel/MainViewModel.h"

#include <QSettings>
#include <QTimer>
#include <QVariantMap>

namespace voxlane {

namespace {

// A map stored as a dictionary keyed by session UUID; entries whose key or value does not convert
// are dropped, an absent or unusable key reads as empty. Written on the settings writer's thread
// (the window's thread does not write the file), read back from it while a write waits.
template <typename Value, typename Convert>
QHash<QUuid, Value> loadSessionMap(const char *key, Convert convert)
{
    QHash<QUuid, Value> result;
    const QVariant stored = SettingsWriter::shared().value(QLatin1String(key));
    // Data of another type counts as no data, so the window starts with defaults instead of
    // failing.
    if (!stored.isValid() || stored.typeId() != QMetaType::QVariantMap)
        return result;
    const QVariantMap entries = stored.toMap();
    // One value that is no text makes the whole stored map unusable.
    if (std::any_of(entries.cbegin(), entries.cend(), [](const QVariant &value) { return value.typeId() != QMetaType::QString; }))
        return result;
    for (auto it = entries.cbegin(); it != entries.cend(); ++it) {
        const std::optional<QUuid> id = parseStoredUuid(it.key());
        if (!id)
            continue;
        // The converter returns an empty optional for text it does not know, and only that entry
        // is skipped.
        if (const std::optional<Value> value = convert(it.value().toString()))
            result.insert(*id, *value);
    }
    return result;
}

// Counterpart of loadSessionMap. It writes the complete map, so entries removed in memory also
// vanish from the settings. Convert has to yield text, because a single value of another type
// makes the loader reject the map.
template <typename Value, typename Convert>
void saveSessionMap(const char *key, const QHash<QUuid, Value> &map, Convert convert)
{
    QVariantMap entries;
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        entries.insert(formatStoredUuid(it.key()), convert(it.value()));
    SettingsWriter::shared().setValue(QLatin1String(key), entries);
}

} // namespace

// These texts are stored in the settings and read back by transcriptDisplayModeFromRawValue, so
// both functions must change together.
QString rawValue(TranscriptDisplayMode mode)
{
    return mode == TranscriptDisplayMode::editing ? QStringLiteral("editing") : QStringLiteral("browsing");
}

// Unknown text gives an empty result rather than a default, which lets the loader drop the entry.
std::optional<TranscriptDisplayMode> transcriptDisplayModeFromRawValue(const QString &text)
{
    if (text == QLatin1String("browsing"))
        return TranscriptDisplayMode::browsing;
    if (text == QLatin1String("editing"))
        return TranscriptDisplayMode::editing;
    return std::nullopt;
}

std::optional<AccountGuidanceContext> accountGuidanceContextFromRawValue(const QString &text)
{
    if (text == QLatin1String("firstLaunch"))
        return AccountGuidanceContext::firstLaunch;
    return std::nullopt;
}

MainWindowState::MainWindowState(MainViewModel &viewModel, AppUpdateService &appUpdateService, QObject *parent)
    : QObject(parent), m_viewModel(viewModel), m_appUpdateService(appUpdateService),
      m_scrollPositionSaveTimer(new QTimer(this))
{
    // The three maps are loaded before any signal is connected, so a handler cannot meet them half
    // filled.
    m_transcriptDisplayModes = loadSessionMap<TranscriptDisplayMode>(kTranscriptDisplayModesKey,
                                                                     transcriptDisplayModeFromRawValue);
    m_transcriptSelections = loadSessionMap<QUuid>(kTranscriptSelectionsKey, [](const QString &text) {
        return parseStoredUuid(text);
    });
    m_savedScrollPositions = loadSessionMap<QString>(kTranscriptScrollPositionsKey, [](const QString &text) {
        return std::optional<QString>(text);
    });
    connect(&viewModel, &MainViewModel::sessionViewSettingsForgotten, this, &MainWindowState::forgetSessions);
    // Scrolling reports many positions. The timer restarts on each new one and saves 300 ms after
    // the last: changes at 0, 100 and 200 ms lead to one write at about 500 ms.
    m_scrollPositionSaveTimer->setSingleShot(true);
    m_scrollPositionSaveTimer->setInterval(300);
    connect(m_scrollPositionSaveTimer, &QTimer::timeout, this, &MainWindowState::saveTranscriptScrollPositionsNow);
    // The pane's own steps; a test may put others in their place.
    commitTranscriptEditDrafts = [this] { commitTranscriptEditDraftsNow(); };
    restoreTranscriptPaneState = [this](const std::optional<QUuid> &sessionID) { restoreTranscriptPaneStateNow(sessionID); };
}

MainWindowState::~MainWindowState()
{
    // A debounced save still waiting is written now rather than lost.
    if (m_scrollPositionSaveTimer->isActive())
        saveTranscriptScrollPositionsNow();
}

// ---- sidebar ------------------------------------------------------------------------------------

void MainWindowState::setSessionSearchText(const QString &text)
{
    // Unchanged text sends no signals, which also keeps a search field bound to it from looping.
    if (m_sessionSearchText == text)
        return;
    m_sessionSearchText = text;
    emit sidebarChanged();
    emit changed();
}

void MainWindowState::toggleChildSessions(const QUuid &sessionID)
{
    // remove() reports whether the ID was present, so one call both collapses an open parent and
    // detects a closed one.
    if (!m_expandedTranslationParentIDs.remove(sessionID))
        m_expandedTranslationParentIDs.insert(sessionID);
    emit sidebarChanged();
    emit changed();
}

// Opens the parent of a derived session so that its row can be seen. Source sessions and IDs
// missing from the summaries need no expansion, and signals go out only if the parent was closed.
void MainWindowState::expandSourceSession(const std::optional<QUuid> &sessionID)
{
    if (!sessionID)
        return;
    const QList<SessionSummary> &summaries = m_viewModel.sessionSummaries();
    const auto entry = std::find_if(summaries.cbegin(), summaries.cend(),
                                    [&](const SessionSummary &summary) { return summary.id == *sessionID; });
    if (entry == summaries.cend() || entry->sessionRole == VoxlaneSessionRole::source)
        return;
    if (const std::optional<QUuid> parent = entry->sourceSessionID()) {
        if (!m_expandedTranslationParentIDs.contains(*parent)) {
            m_expandedTranslationParentIDs.insert(*parent);
            emit sidebarChanged();
            emit changed();
        }
    }
}

// Keeps at most one hovered row. Enter and leave events of neighbouring rows may arrive in either
// order, so a leave counts only for the row currently recorded.
void MainWindowState::updateHoveredSession(const QUuid &sessionID, bool hovering)
{
    if (hovering) {
        if (m_hoveredSessionID == sessionID)
            return;
        m_hoveredSessionID = sessionID;
    } else {
        // Leaving a row after the next one was entered keeps the newer row.
        if (m_hoveredSessionID != sessionID)
            return;
        m_hoveredSessionID.reset();
    }
    emit sidebarChanged();
    emit changed();
}

std::optional<QUuid> MainWindowState::sessionBeingShown() const
{
    // A selection still being read is the one the window goes to.
    return m_viewModel.isOpeningSession() ? m_viewModel.openingSessionID() : m_viewModel.selectedSessionID();
}

void MainWindowState::requestSidebarSelection(const std::optional<QUuid> &sessionID)
{
    // Choosing the session already shown or being opened is ignored, so it does not interrupt
    // editing.
    if (!sessionID || sessionID == sessionBeingShown())
        return;
    const QUuid id = *sessionID;
    QPointer<MainWindowState> self(this);
    // The switch runs in the next event loop turn, outside the sidebar's own selection handling.
    // The QPointer covers the window state being destroyed before then.
    QTimer::singleShot(0, this, [self, id] {
        if (self)
            self->switchSidebarSession(id);
    });
}

void MainWindowState::switchSidebarSession(const QUuid &sessionID)
{
    // Checked again because another switch may have happened since the request was queued.
    if (sessionBeingShown() == sessionID)
        return;
    // Drafts are saved while the old session is still selected. After selectSession the items they
    // are compared with may belong to another session.
    if (commitTranscriptEditDrafts)
        commitTranscriptEditDrafts();
    resetTranscriptEditingState();
    m_viewModel.selectSession(sessionID);
}

// Drops the active editor, its focus request, a pending replay and the first-Return mark. The
// drafts are not touched, so callers that need them saved must do so themselves.
void MainWindowState::resetTranscriptEditingState()
{
    m_transcriptEditingState = {};
    m_transcriptEditPlaybackRuntime = {};
}

// ---- first-launch account guidance ---------------------------------------------------------------

bool MainWindowState::hasCompletedFirstLaunchAccountGuidance() const
{
    const QVariant stored = QSettings().value(QLatin1String(kAccountGuidanceCompletedKey));
    return stored.typeId() == QMetaType::Bool ? stored.toBool() : false;
}

void MainWindowState::setHasCompletedFirstLaunchAccountGuidance(bool completed)
{
    QSettings().setValue(QLatin1String(kAccountGuidanceCompletedKey), completed);
    emit presentationsChanged();
    emit changed();
}

void MainWindowState::presentAccountGuidance(AccountGuidanceContext context)
{
    m_accountGuidanceContext = context;
    emit presentationsChanged();
    emit changed();
}

void MainWindowState::finishAccountGuidance(bool openAccount)
{
    // The intent to open the account is stored before the context is cleared and announced,
    // because handleAccountGuidanceDismiss reads it when the guidance closes.
    setHasCompletedFirstLaunchAccountGuidance(true);
    m_shouldOpenAccountAfterGuidance = openAccount;
    m_accountGuidanceContext.reset();
    emit presentationsChanged();
    emit changed();
}

void MainWindowState::handleAccountGuidanceDismiss()
{
    // Closing the guidance without asking for an account ends here.
    if (!m_shouldOpenAccountAfterGuidance)
        return;
    // Reset before the sheet is presented, so a second dismiss does not open it again.
    m_shouldOpenAccountAfterGuidance = false;
    m_viewModel.account().presentAccountSheet(AccountMode::registerAccount);
    m_viewModel.account().setAccountSheetPresented(true);
}

// ---- transcript pane memory ---------------------------------------------------------------------

void MainWindowState::selectTranscript(const std::optional<QUuid> &transcriptID)
{
    // The visible selection changes even without a selected session; only the remembered one needs
    // a session as its key.
    m_selectedTranscriptID = transcriptID;
    if (const std::optional<QUuid> sessionID = m_viewModel.selectedSessionID()) {
        const std::optional<QUuid> remembered = m_transcriptSelections.contains(*sessionID)
                                                    ? std::optional<QUuid>(m_transcriptSelections.value(*sessionID))
                                                    : std::nullopt;
        // The settings are written only when the remembered value differs, so selecting the same
        // utterance again costs no save. Clearing the selection removes the entry.
        if (remembered != transcriptID) {
            if (transcriptID)
                m_transcriptSelections.insert(*sessionID, *transcriptID);
            else
                m_transcriptSelections.remove(*sessionID);
            saveTranscriptSelections();
        }
    }
    emit changed();
}

// Brings back the selection remembered for the session, or none. It also runs after the list of
// utterances changed and so discards a selection whose item was removed.
void MainWindowState::restoreTranscriptSelection(const std::optional<QUuid> &sessionID)
{
    const std::optional<QUuid> before = m_selectedTranscriptID;
    m_selectedTranscriptID.reset();
    if (sessionID && m_transcriptSelections.contains(*sessionID)) {
        const QUuid remembered = m_transcriptSelections.value(*sessionID);
        const QList<TranscriptItem> items = m_viewModel.sortedTranscripts();
        const bool exists = std::any_of(items.cbegin(), items.cend(),
                                        [&](const TranscriptItem &item) { return item.id == remembered; });
        if (exists) {
            m_selectedTranscriptID = remembered;
        } else {
            // The remembered utterance no longer exists, so its entry is removed from storage and
            // is not looked up again.
            m_transcriptSelections.remove(*sessionID);
            saveTranscriptSelections();
        }
    }
    // Compared with the value from before the reset, so restoring the same selection causes no
    // redraw.
    if (before != m_selectedTranscriptID)
        emit changed();
}

void MainWindowState::rememberTranscriptScrollPosition(const QString &anchor, const QUuid &sessionID)
{
    const auto found = m_savedScrollPositions.constFind(sessionID);
    // An unchanged anchor does not restart the timer. Repeated reports of one position therefore
    // cannot postpone the save.
    if (found != m_savedScrollPositions.constEnd() && *found == anchor)
        return;
    m_savedScrollPositions.insert(sessionID, anchor);
    m_scrollPositionSaveTimer->start(); // restarting drops the save still waiting
}

bool MainWindowState::hasPendingScrollPositionSave() const
{
    return m_scrollPositionSaveTimer->isActive();
}

void MainWindowState::setFollowingLatestTranscript(bool following)
{
    if (m_isFollowingLatestTranscript == following)
        return;
    m_isFollowingLatestTranscript = following;
    emit changed();
}

void MainWindowState::setMediaTimelineScrubbing(bool scrubbing)
{
    if (m_isMediaTimelineScrubbing == scrubbing)
        return;
    // While this is set, followPlaybackPosition leaves selection and list alone.
    m_isMediaTimelineScrubbing = scrubbing;
    emit changed();
}

void MainWindowState::saveTranscriptSelections() const
{
    saveSessionMap(kTranscriptSelectionsKey, m_transcriptSelections, [](const QUuid &id) { return formatStoredUuid(id); });
}

void MainWindowState::saveTranscriptDisplayModes() const
{
    saveSessionMap(kTranscriptDisplayModesKey, m_transcriptDisplayModes,
                   [](TranscriptDisplayMode mode) { return rawValue(mode); });
}

void MainWindowState::saveTranscriptScrollPositionsNow()
{
    // Stopping the timer first means a direct call replaces the waiting save instead of being
    // followed by a second one.
    m_scrollPositionSaveTimer->stop();
    saveSessionMap(kTranscriptScrollPositionsKey, m_savedScrollPositions, [](const QString &anchor) { return anchor; });
}

void MainWindowState::loadWaveformPreferences()
{
    // The zoom span and page mode are read by the waveform's own preference store when the
    // waveform pane exists; the window keeps which session they belong to.
    m_waveformPreferenceSessionID = m_viewModel.selectedSessionID();
}

// ---- reactions ----------------------------------------------------------------------------------

void MainWindowState::handleMainWindowAppear()
{
    loadWaveformPreferences();
    // The mark is set before the check starts, so a window appearing again during the same launch
    // does not start another automatic check.
    if (!m_appUpdateService.hasAttemptedAutomaticCheckThisLaunch()) {
        m_appUpdateService.setHasAttemptedAutomaticCheckThisLaunch(true);
        m_appUpdateService.checkForUpdates(false);
    }
    // Someone already signed in does not need the first-launch guidance, so it is marked as done.
    if (m_viewModel.account().isAuthenticated())
        setHasCompletedFirstLaunchAccountGuidance(true);
    expandSourceSession(m_viewModel.selectedSessionID());
    QPointer<MainWindowState> self(this);
    // Runs one turn later, after the selection below has been restored. The pane restore picks its
    // editor from that selection and reads the selected session only when it runs.
    QTimer::singleShot(0, this, [self] {
        if (self && self->restoreTranscriptPaneState)
            self->restoreTranscriptPaneState(self->m_viewModel.selectedSessionID());
    });
    restoreTranscriptSelection(m_viewModel.selectedSessionID());
}

// Called when the window goes away while this object may live on, so timers and the playback mode
// are settled here and not left to the destructor.
void MainWindowState::handleMainWindowDisappear()
{
    // A switch to editing still under way ends with the window.
    ++m_transcriptEditTransitionGeneration;
    m_isTranscriptEditTransitionPresented = false;
    setEditingPlaybackEnabled(false);
    // The debounced save of the scroll anchors is replaced by one made now.
    saveTranscriptScrollPositionsNow();
}

// Resets what belonged to the previous session and then rebuilds the pane. Drafts are not saved
// here; switchSidebarSession does that before it selects the new session.
void MainWindowState::handleSelectedSessionChange(const std::optional<QUuid> &sessionID)
{
    // A new value marks interactions begun under the old one as outdated.
    m_mediaWaveformInteractionGeneration = QUuid::createUuid();
    m_isMediaTimelineScrubbing = false;
    loadWaveformPreferences();
    expandSourceSession(sessionID);
    if (closeTranscriptSearchWindow)
        closeTranscriptSearchWindow();
    // Cleared before the pane is restored. Otherwise activating an editor would treat the old
    // session's utterance as the previous editor and queue a commit for it.
    resetTranscriptEditingState();
    // Has to precede the pane restore, which opens the editor at the selected utterance.
    restoreTranscriptSelection(sessionID);
    if (restoreTranscriptPaneState)
        restoreTranscriptPaneState(sessionID);
    emit changed();
}

void MainWindowState::handleTranscriptIDsChange()
{
    // The selected utterance may have been among those removed.
    restoreTranscriptSelection(m_viewModel.selectedSessionID());
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    const bool isSubtitle = active && active->sessionRole == VoxlaneSessionRole::subtitle;
    // Once the last utterance is gone there is nothing to edit, so the pane returns to browsing.
    // Subtitle sessions stay, since they can be edited while empty.
    if (m_transcriptDisplayMode == TranscriptDisplayMode::editing && m_viewModel.sortedTranscripts().isEmpty()
        && !isSubtitle)
        setTranscriptDisplayMode(TranscriptDisplayMode::browsing);
}

void MainWindowState::handleRecognitionStateChange(bool isRecognizing)
{
    m_mediaWaveformInteractionGeneration = QUuid::createUuid();
    // Only the start of recognition ends scrubbing and editing. When it stops, the mode is left as
    // it is and editing does not come back by itself.
    if (isRecognizing) {
        m_isMediaTimelineScrubbing = false;
        if (m_transcriptDisplayMode == TranscriptDisplayMode::editing)
            setTranscriptDisplayMode(TranscriptDisplayMode::browsing);
    }
    emit changed();
}

// Sends the finished session's list to the top. The position is both remembered for a later
// opening and requested for a list already on screen. The session comes from the notice, as
// another one may be selected by now.
void MainWindowState::handleMediaRecognitionCompletion(const std::optional<MediaRecognitionCompletionNotice> &notice)
{
    if (!notice)
        return;
    const QString top = QStringLiteral("transcript-top");
    rememberTranscriptScrollPosition(top, notice->sessionID);
    m_transcriptScrollRequest = TranscriptScrollRequest{QUuid::createUuid(), notice->sessionID, top};
    emit changed();
}

void MainWindowState::handleAuthenticationChange(bool isAuthenticated)
{
    // Signing out changes nothing here, so completed guidance stays completed.
    if (!isAuthenticated)
        return;
    setHasCompletedFirstLaunchAccountGuidance(true);
    // Guidance still on screen is closed directly. Unlike finishAccountGuidance, this does not ask
    // for the account sheet, since the user has just signed in.
    m_accountGuidanceContext.reset();
    emit presentationsChanged();
    emit changed();
}

} // namespace voxlane
