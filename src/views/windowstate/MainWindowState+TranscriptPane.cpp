// The transcript pane's state: the browsing table's inputs and scroll reports, the display mode
// with its switch into editing, and the restore of a session's pane.

#include "MainWindowState.h"

#include "model/ChildSessionMetadata.h"
#include "model/StoredEnumerations.h"
#include "viewmodel/MainViewModel.h"

#include <QPointer>
#include <QTimer>

namespace voxlane {

namespace {

// The step of each half of the switch into editing.
constexpr int kEditTransitionStepMilliseconds = 50;

// Subtitle sessions may be edited while they have no items yet, so the checks below exempt them
// from needing a non-empty list.
bool isSubtitleSession(const std::optional<VoxlaneSession> &session)
{
    return session && session->sessionRole == VoxlaneSessionRole::subtitle;
}

} // namespace

// ---- browsing table inputs ----------------------------------------------------------------------

bool MainWindowState::hasInterimText() const
{
    // An entry with empty text does not count, so a non-empty hash can still give false.
    const QHash<QUuid, QString> &interim = m_viewModel.interimText();
    return std::any_of(interim.cbegin(), interim.cend(), [](const QString &text) { return !text.isEmpty(); });
}

QList<TranscriptBrowsingInterimItem> MainWindowState::browsingInterimItems() const
{
    QList<TranscriptBrowsingInterimItem> items;
    const QHash<QUuid, QString> &interim = m_viewModel.interimText();
    if (interim.isEmpty())
        return items;
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    std::optional<QString> target;
    // The target language matters only while translation is switched on. Without a target, no item
    // below gets the source style.
    if (active && active->realtimeTranslationConfiguration && active->realtimeTranslationConfiguration->isEnabled)
        target = normalizedTranslationLanguageCode(active->realtimeTranslationConfiguration->targetLanguageCode);
    // Walking the inputs rather than the hash gives a stable order, since a QHash has none. Text
    // whose input is not in the list is left out.
    for (const InputConfiguration &input : m_viewModel.sessionInputs().inputs()) {
        const auto text = interim.constFind(input.id);
        if (text == interim.cend() || text->isEmpty())
            continue;
        // Both codes are normalized before comparing. With target "en", an input normalized to
        // "ja" gets the source style and one normalized to "en" does not.
        const bool sourceStyle =
            target && normalizedTranslationLanguageCode(QString(rawValue(input.recognitionLanguage))) != *target;
        items.append({input.id, input.label, input.colorHex, *text, sourceStyle});
    }
    return items;
}

// Returns the given ID only if it is in the current list, so callers can use it to filter a
// remembered selection or a search hit.
std::optional<QUuid> MainWindowState::transcriptItem(const std::optional<QUuid> &id) const
{
    if (!id)
        return std::nullopt;
    const QList<TranscriptItem> items = m_viewModel.sortedTranscripts();
    const bool exists = std::any_of(items.cbegin(), items.cend(), [&](const TranscriptItem &item) { return item.id == *id; });
    return exists ? id : std::nullopt;
}

std::optional<QString> MainWindowState::validatedTranscriptScrollAnchor(const std::optional<QString> &anchor) const
{
    if (!anchor)
        return std::nullopt;
    // The two fixed anchors are valid in any session, even one without utterances.
    if (*anchor == kTranscriptTopAnchor || *anchor == kTranscriptBottomAnchor)
        return anchor;
    // Other anchors must name an utterance that still exists. A saved position whose utterance was
    // deleted is rejected here, and the caller falls back to its default.
    const std::optional<QUuid> id = transcriptIDFromScrollAnchor(*anchor);
    if (id && transcriptItem(id))
        return anchor;
    return std::nullopt;
}

// Prefers the position saved for the selected session. If there is none, or it is no longer valid,
// media sessions open at the top and all others at the bottom, where the newest text is.
QString MainWindowState::initialTranscriptScrollTargetID() const
{
    std::optional<QString> saved;
    if (const std::optional<QUuid> sessionID = m_viewModel.selectedSessionID()) {
        const auto found = m_savedScrollPositions.constFind(*sessionID);
        if (found != m_savedScrollPositions.cend())
            saved = *found;
    }
    if (const std::optional<QString> valid = validatedTranscriptScrollAnchor(saved))
        return *valid;
    const std::optional<VoxlaneSession> &active = m_viewModel.activeSession();
    return active && active->sessionType == VoxlaneSessionType::media ? kTranscriptTopAnchor : kTranscriptBottomAnchor;
}

void MainWindowState::handleTranscriptScrollPositionChange(const QString &anchor)
{
    // Without a selected session there is no key to store the position under, so the report is
    // dropped.
    const std::optional<QUuid> sessionID = m_viewModel.selectedSessionID();
    if (!sessionID)
        return;
    m_transcriptScrollPosition = anchor;
    rememberTranscriptScrollPosition(anchor, *sessionID);
}

void MainWindowState::followLatestTranscript()
{
    // The bottom is remembered as well, so reopening the session starts at its end and not at an
    // older anchor.
    setFollowingLatestTranscript(true);
    if (const std::optional<QUuid> sessionID = m_viewModel.selectedSessionID())
        rememberTranscriptScrollPosition(kTranscriptBottomAnchor, *sessionID);
}

void MainWindowState::setTranscriptListFocused(bool focused)
{
    if (m_isTranscriptListFocused == focused)
        return;
    m_isTranscriptListFocused = focused;
    emit changed();
}

// ---- display mode -------------------------------------------------------------------------------

void MainWindowState::showTranscriptDisplayMode(TranscriptDisplayMode mode)
{
    if (m_transcriptDisplayMode == mode)
        return;
    m_transcriptDisplayMode = mode;
    emit transcriptDisplayModeChanged();
    emit changed();
}

// Records the mode under the session and writes the whole map to the settings. Without a session
// nothing is stored.
void MainWindowState::rememberTranscriptDisplayMode(TranscriptDisplayMode mode, const std::optional<QUuid> &sessionID)
{
    if (!sessionID)
        return;
    m_transcriptDisplayModes.insert(*sessionID, mode);
    saveTranscriptDisplayModes();
}

// Switching to editing is done in timed steps behind a transition, while switching back to
// browsing happens at once.
void MainWindowState::setTranscriptDisplayMode(TranscriptDisplayMode mode)
{
    if (m_isTranscriptEditTransitionPresented) {
        // Browsing cancels the pending switch; a second request for editing is dropped.
        if (mode == TranscriptDisplayMode::browsing) {
            ++m_transcriptEditTransitionGeneration;
            m_isTranscriptEditTransitionPresented = false;
            emit transcriptDisplayModeChanged();
            emit changed();
        }
        return;
    }
    // Even when nothing visible changes, the mode is stored, because the session may have no
    // remembered mode or a different one.
    if (mode == m_transcriptDisplayMode) {
        rememberTranscriptDisplayMode(mode, m_viewModel.selectedSessionID());
        return;
    }
    if (mode == TranscriptDisplayMode::editing) {
        if (!canEditActiveSession())
            return;
        // An empty list offers nothing to edit, except in a subtitle session.
        if (m_viewModel.sortedTranscripts().isEmpty() && !isSubtitleSession(m_viewModel.activeSession()))
            return;
        // Each switch gets its own number, which its timers carry along. If this one is 5 and a
        // cancel raises the counter to 6, the timer holding 5 no longer matches and does nothing.
        const qint64 generation = ++m_transcriptEditTransitionGeneration;
        m_isTranscriptEditTransitionPresented = true;
        emit transcriptDisplayModeChanged();
        emit changed();
        QPointer<MainWindowState> self(this);
        QTimer::singleShot(kEditTransitionStepMilliseconds, this, [self, generation] {
            if (self)
                self->completeTranscriptEditTransition(generation);
        });
        return;
    }
    // Leaving editing: what was typed is saved before the editing table goes.
    setEditingPlaybackEnabled(false);
    // Must run while the mode is still editing, because commitTranscriptEditDraftsNow returns at
    // once in any other mode. It also has to come before the list is shown again, so that the list
    // has the final text.
    if (commitTranscriptEditDrafts)
        commitTranscriptEditDrafts();
    resetTranscriptEditingState();
    m_transcriptDisplayMode = TranscriptDisplayMode::browsing;
    rememberTranscriptDisplayMode(TranscriptDisplayMode::browsing, m_viewModel.selectedSessionID());
    emit transcriptDisplayModeChanged();
    emit changed();
    // Comes last, once the list is the visible table again.
    focusTranscriptList(m_viewModel.selectedSessionID());
}

void MainWindowState::completeTranscriptEditTransition(qint64 generation)
{
    // The conditions are checked again because the session or its items may have changed during
    // the delay.
    const bool qualifies = canEditActiveSession()
                           && (!m_viewModel.sortedTranscripts().isEmpty() || isSubtitleSession(m_viewModel.activeSession()));
    if (m_isTranscriptEditTransitionPresented && m_transcriptEditTransitionGeneration == generation && qualifies) {
        // The table is swapped while the transition still covers the pane. The second timer then
        // uncovers it under the same generation.
        enterTranscriptEditingMode();
        QPointer<MainWindowState> self(this);
        QTimer::singleShot(kEditTransitionStepMilliseconds, this, [self, generation] {
            if (self)
                self->hideTranscriptEditTransition(generation);
        });
        return;
    }
    // The switch is still the current one but editing is no longer possible. Only the transition
    // is taken down and the mode stays as it was. An outdated timer fails this test and leaves a
    // newer switch alone.
    if (m_transcriptEditTransitionGeneration == generation && m_isTranscriptEditTransitionPresented) {
        m_isTranscriptEditTransitionPresented = false;
        emit transcriptDisplayModeChanged();
        emit changed();
    }
}

// Ends the second half of the switch, unless it was cancelled or replaced in the meantime.
void MainWindowState::hideTranscriptEditTransition(qint64 generation)
{
    if (m_transcriptEditTransitionGeneration != generation || !m_isTranscriptEditTransitionPresented)
        return;
    m_isTranscriptEditTransitionPresented = false;
    emit transcriptDisplayModeChanged();
    emit changed();
}

void MainWindowState::enterTranscriptEditingMode()
{
    // Playback is stopped first because seekToTranscript does nothing while something plays, and
    // the activation below relies on it to move the position.
    m_viewModel.playback().stopPlayback();
    setEditingPlaybackEnabled(true);
    m_isTranscriptListFocused = false;
    // Gives each item a draft before the editors appear.
    pruneTranscriptEditDrafts();
    // Set before an editor is activated: for a live source, seekToTranscript moves the position
    // only in editing mode.
    m_transcriptDisplayMode = TranscriptDisplayMode::editing;
    rememberTranscriptDisplayMode(TranscriptDisplayMode::editing, m_viewModel.selectedSessionID());
    // Starts at the selected utterance if it still exists, otherwise at the first. An empty
    // subtitle session has neither and opens without an active editor.
    std::optional<QUuid> target = transcriptItem(m_selectedTranscriptID);
    if (!target) {
        const QList<TranscriptItem> items = m_viewModel.sortedTranscripts();
        if (!items.isEmpty())
            target = items.first().id;
    }
    if (target)
        activateTranscriptEditor(*target, true, true, std::nullopt);
    emit transcriptDisplayModeChanged();
    emit changed();
}

// Sets the pane up for a session that has just been shown, without the timed transition. It reads
// the current selection, so that must be restored beforehand.
void MainWindowState::restoreTranscriptPaneStateNow(const std::optional<QUuid> &sessionID)
{
    // Raising the counter makes timers of a switch begun in the previous session ineffective.
    ++m_transcriptEditTransitionGeneration;
    m_isTranscriptEditTransitionPresented = false;
    if (!sessionID) {
        setEditingPlaybackEnabled(false);
        m_transcriptDisplayMode = TranscriptDisplayMode::browsing;
        emit transcriptDisplayModeChanged();
        emit changed();
        return;
    }
    // A session without an entry opens in browsing.
    const TranscriptDisplayMode remembered = m_transcriptDisplayModes.value(*sessionID, TranscriptDisplayMode::browsing);
    const bool editingPossible =
        canEditActiveSession()
        && (!m_viewModel.sortedTranscripts().isEmpty() || isSubtitleSession(m_viewModel.activeSession()));
    const bool editing = remembered == TranscriptDisplayMode::editing && editingPossible;
    // A remembered editing mode that cannot be honoured is replaced in storage too, so the next
    // opening does not try it again.
    if (remembered == TranscriptDisplayMode::editing && !editingPossible)
        rememberTranscriptDisplayMode(TranscriptDisplayMode::browsing, sessionID);
    // Assigned directly instead of through setTranscriptDisplayMode, which would start the
    // transition or commit drafts.
    m_transcriptDisplayMode = editing ? TranscriptDisplayMode::editing : TranscriptDisplayMode::browsing;
    setEditingPlaybackEnabled(editing);
    if (!editing) {
        emit transcriptDisplayModeChanged();
        emit changed();
        focusTranscriptList(sessionID);
        return;
    }
    // From here the steps match enterTranscriptEditingMode, with the mode set before activation
    // for the same reason.
    m_isTranscriptListFocused = false;
    pruneTranscriptEditDrafts();
    std::optional<QUuid> target = transcriptItem(m_selectedTranscriptID);
    if (!target) {
        const QList<TranscriptItem> items = m_viewModel.sortedTranscripts();
        if (!items.isEmpty())
            target = items.first().id;
    }
    if (target)
        activateTranscriptEditor(*target, true, true, std::nullopt);
    emit transcriptDisplayModeChanged();
    emit changed();
}

} // namespace voxlane
