/*
 * Turns zoom buttons, waveform gestures and the confirmation sheet into calls on the view model,
 * the window and the transcript hooks. Setters change a field and emit `changed`, from which the
 * panes read the state again; zoom changes are also saved for the selected session and loaded when
 * the selection changes. Gesture handlers first check that the action is possible now, for example
 * that no recognition is running, and otherwise return without acting. A media scrub spans several
 * calls: scrubMediaTimeline raises the window's scrubbing flag and endMediaTimelineScrub sees to
 * its release.
 */
#include "WaveformWorkspaceState.h"

#include "subtitles/WaveformViewPreference.h"
#include "viewmodel/MainViewModel.h"
#include "views/windowstate/MainWindowState.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace voxlane {

WaveformWorkspaceState::WaveformWorkspaceState(MainViewModel &viewModel, MainWindowState &window, QObject *parent)
    : QObject(parent), m_viewModel(viewModel), m_window(window)
{
    // The connection covers later selections; the direct call loads the session that is already
    // selected.
    connect(&viewModel, &MainViewModel::selectedSessionIDChanged, this, &WaveformWorkspaceState::restoreWaveformViewPreference);
    restoreWaveformViewPreference();
}

bool WaveformWorkspaceState::isEditing() const
{
    return m_window.transcriptDisplayMode() == TranscriptDisplayMode::editing;
}

// ---- zoom ---------------------------------------------------------------------------------------

void WaveformWorkspaceState::zoomWaveformOut(qint64 durationMilliseconds)
{
    // No span means the whole recording, which cannot get wider.
    if (!m_zoomSpan)
        return;
    // Walking from the shortest choice finds the nearest wider one. With choices of 30000, 10000
    // and 5000 ms, a span of 5000 becomes 10000; from 30000 no choice is larger, so `wider` stays
    // empty and the view returns to the whole recording.
    QList<qint64> choices = SubtitleTimingViewport::spanChoices(durationMilliseconds);
    std::reverse(choices.begin(), choices.end()); // shortest first
    std::optional<qint64> wider;
    for (qint64 choice : choices) {
        if (choice > *m_zoomSpan) {
            wider = choice;
            break;
        }
    }
    m_zoomSpan = wider;
    saveWaveformViewPreference();
    emit changed();
}

bool WaveformWorkspaceState::canZoomWaveformIn(qint64 durationMilliseconds) const
{
    const QList<qint64> choices = SubtitleTimingViewport::spanChoices(durationMilliseconds);
    // Same test as in zoomWaveformIn, so the answer is true exactly when that call would change
    // the span. From the whole recording one choice is enough; an empty list gives false.
    return std::any_of(choices.begin(), choices.end(), [&](qint64 choice) { return !m_zoomSpan || choice < *m_zoomSpan; });
}

void WaveformWorkspaceState::zoomWaveformIn(qint64 durationMilliseconds)
{
    // The first narrower choice is the nearest one because the list runs from widest down. With
    // 30000, 10000 and 5000 ms, the whole recording goes to 30000 and 30000 goes to 10000; at 5000
    // nothing matches, so nothing is saved or signalled.
    for (qint64 choice : SubtitleTimingViewport::spanChoices(durationMilliseconds)) { // widest first
        if (!m_zoomSpan || choice < *m_zoomSpan) {
            m_zoomSpan = choice;
            saveWaveformViewPreference();
            emit changed();
            return;
        }
    }
}

void WaveformWorkspaceState::setCentreLock(bool on)
{
    // The whole recording has nothing to page or centre, so the mode is left as it was.
    if (!m_zoomSpan)
        return;
    m_pages = !on;
    saveWaveformViewPreference();
    emit changed();
}

QString WaveformWorkspaceState::zoomWidthText() const
{
    if (!m_zoomSpan)
        return QStringLiteral("全体");
    // Integer division drops the fraction: 7500 ms reads as 7秒幅.
    return QString::asprintf("%lld", static_cast<long long>(*m_zoomSpan / 1000)) + QStringLiteral("秒幅");
}

QString WaveformWorkspaceState::centreLockHelpText() const
{
    // Names the current mode first, then what a click switches to.
    return m_pages ? QStringLiteral("ページ送り：右端で次の範囲へ（クリックで中央固定）")
                   : QStringLiteral("中央固定：再生位置を中央に表示（クリックでページ送り）");
}

void WaveformWorkspaceState::saveWaveformViewPreference() const
{
    // Saves only while the session the zoom was loaded for is still selected. Between a selection
    // change and the restore, the fields still hold the previous session's zoom.
    if (!m_preferenceSessionID || m_preferenceSessionID != m_viewModel.selectedSessionID())
        return;
    WaveformViewPreferenceStore::save(WaveformViewPreference{m_zoomSpan, m_pages}, *m_preferenceSessionID);
}

void WaveformWorkspaceState::restoreWaveformViewPreference()
{
    // Recorded before loading, since saveWaveformViewPreference compares it with the selection.
    // With no session the zoom falls back to the whole recording with page mode off. Nothing is
    // written back here; the panes are just told to read again.
    m_preferenceSessionID = m_viewModel.selectedSessionID();
    if (!m_preferenceSessionID) {
        m_zoomSpan.reset();
        m_pages = false;
    } else {
        const auto &session = m_viewModel.activeSession();
        const bool subtitle = session && session->sessionRole == VoxlaneSessionRole::subtitle;
        const WaveformViewPreference preference = WaveformViewPreferenceStore::load(*m_preferenceSessionID, subtitle);
        m_zoomSpan = preference.spanMilliseconds;
        m_pages = preference.pages;
    }
    emit changed();
}

// ---- effective range ----------------------------------------------------------------------------

void WaveformWorkspaceState::toggleMediaTrim()
{
    m_showsMediaTrim = !m_showsMediaTrim;
    emit changed();
}

bool WaveformWorkspaceState::showsMediaTrimHandles() const
{
    // Editing hides the handles but keeps the switch, so they come back when editing ends.
    return m_showsMediaTrim && !isEditing();
}

// ---- what the panes show ------------------------------------------------------------------------

bool WaveformWorkspaceState::timingViewApplies() const
{
    // A source session that is not media qualifies only in editing mode. With a span of 10000 it
    // then gets the timing view; at 45000, or showing the whole recording, it does not.
    const auto &session = m_viewModel.activeSession();
    const bool kind = (session && session->sessionRole != VoxlaneSessionRole::source)
                      || (session && session->sessionType == VoxlaneSessionType::media) || isEditing();
    return kind && m_zoomSpan && *m_zoomSpan >= 1 && *m_zoomSpan <= 30000;
}

std::optional<SubtitleTimingSelection> WaveformWorkspaceState::waveformTimingSelection() const
{
    if (!timingViewApplies())
        return std::nullopt;
    // The focused utterance: the active editor's while editing (else the selected one).
    std::optional<QUuid> focused = m_window.selectedTranscriptID();
    // The active editor takes precedence over the list selection while editing. Without the hook,
    // or with no active editor, the selected utterance stays the focus.
    if (isEditing() && activeEditorTranscriptID)
        if (const std::optional<QUuid> active = activeEditorTranscriptID())
            focused = active;
    return SubtitleTimingSelection::make(m_viewModel.timelineTranscripts(), focused);
}

bool WaveformWorkspaceState::isPlaybackActive() const
{
    return m_window.isPlaybackActive();
}

SubtitleTimingWaveformInputs WaveformWorkspaceState::zoomedWaveformInputs(qint64 durationMilliseconds,
                                                                          qint64 playbackMilliseconds,
                                                                          std::function<void(double)> onSeek,
                                                                          std::function<void(double)> onSeekEnded)
{
    // A snapshot for one update of a pane: selection, bounds, zoom and playing state are read now,
    // so a pane has to ask again after a change. The 5000 ms span is the fallback when there is no
    // zoom.
    SubtitleTimingWaveformInputs inputs;
    inputs.selection = waveformTimingSelection();
    inputs.durationMilliseconds = durationMilliseconds;
    inputs.playbackMilliseconds = playbackMilliseconds;
    inputs.followSpanMilliseconds = m_zoomSpan.value_or(5000);
    inputs.pages = m_pages;
    inputs.isPlaying = isPlaybackActive();
    inputs.onSeek = std::move(onSeek);
    inputs.onSeekEnded = std::move(onSeekEnded);
    // The callbacks may outlive this object, so they hold a guarded pointer and test it at each
    // call.
    QPointer<WaveformWorkspaceState> self(this);
    inputs.onSelectTranscript = [self](const QUuid &id) {
        if (self)
            self->selectTranscriptFromWaveform(id);
    };
    // Left unset when the focused utterance cannot be retimed, as subtitleTimingBounds decides.
    if (const auto bounds = subtitleTimingBounds())
        inputs.timingBounds = subtitle_editing::MillisecondRange{bounds->first, bounds->second};
    // Reports false once the state is gone, the same answer as a refused drag.
    inputs.onTimingDragStarted = [self] { return self && self->beginSubtitleTimingDrag(); };
    inputs.onTimingChanged = [self](const QUuid &id, qint64 start, qint64 end) {
        if (self)
            self->m_viewModel.subtitleCues().saveTiming(id, start, end);
    };
    return inputs;
}

// ---- gestures -----------------------------------------------------------------------------------

void WaveformWorkspaceState::seekLiveWaveform(double fraction)
{
    const qint64 duration = m_viewModel.sessionWaveforms().liveDurationMilliseconds();
    if (duration <= 0 || !m_viewModel.playback().hasLiveTimelinePlayer())
        return;
    // Brings the fraction into 0 to 1 before scaling. With 60000 ms, 0.25 seeks to 15000, 1.2 to
    // 60000 and -0.1 to 0. The comparison is false for NaN, which therefore lands on 0 too.
    const double f = fraction > 0 ? std::min(fraction, 1.0) : 0.0; // NaN reads as 0
    m_viewModel.playback().seekLiveTimeline(double(duration) * f);
}

void WaveformWorkspaceState::scrubMediaTimeline(double fraction)
{
    const auto &session = m_viewModel.activeSession();
    if (m_viewModel.isRecognizing() || !session || session->durationMilliseconds <= 0 || !m_viewModel.playback().hasMediaPlayer())
        return;
    // Raised on each movement and left on when this returns, so a scrub has to finish with
    // endMediaTimelineScrub.
    m_window.setMediaTimelineScrubbing(true);
    const double f = fraction > 0 ? std::min(fraction, 1.0) : 0.0;
    m_viewModel.playback().seekMediaPlayer(false, {}, double(session->durationMilliseconds) * f);
}

void WaveformWorkspaceState::endMediaTimelineScrub(double fraction)
{
    const auto &session = m_viewModel.activeSession();
    // Conditions can change during a drag, for example when recognition starts. No seek follows in
    // that case, so no completion would lower the scrubbing flag; it is cleared here instead.
    if (m_viewModel.isRecognizing() || !session || session->durationMilliseconds <= 0 || !m_viewModel.playback().hasMediaPlayer()) {
        m_window.setMediaTimelineScrubbing(false);
        return;
    }
    // Captured before the seek because its completion may come after the user has switched session
    // or begun another drag. The window needs the values from this scrub to tell them apart.
    const std::optional<QUuid> sessionID = m_viewModel.selectedSessionID();
    const QUuid generation = m_window.mediaWaveformInteractionGeneration();
    const double f = fraction > 0 ? std::min(fraction, 1.0) : 0.0;
    QPointer<WaveformWorkspaceState> self(this);
    m_viewModel.playback().seekMediaPlayer(false, [self, sessionID, generation] {
        if (self)
            self->finishMediaTimelineScrub(sessionID, generation);
    }, double(session->durationMilliseconds) * f);
}

void WaveformWorkspaceState::finishMediaTimelineScrub(const std::optional<QUuid> &sessionID, const QUuid &generation)
{
    // Clears the scrubbing only for the same session and interaction, then lets the list follow.
    m_window.finishMediaScrubSeek(sessionID, generation);
}

void WaveformWorkspaceState::selectTranscriptFromWaveform(const QUuid &transcriptID)
{
    // A click must not move the focus while text is still being composed, nor change the selection
    // during recognition.
    if (m_viewModel.isRecognizing() || inputMethodGuard())
        return;
    // The waveform may still show an utterance that has since been removed; its id is ignored.
    const QList<TranscriptItem> items = m_viewModel.sortedTranscripts();
    if (std::none_of(items.begin(), items.end(), [&](const TranscriptItem &item) { return item.id == transcriptID; }))
        return;
    // Editing mode opens the utterance's editor with focus and seeks to it, and skips the list
    // handling below.
    if (isEditing()) {
        if (activateTranscriptEditor)
            activateTranscriptEditor(transcriptID, true, true);
        return;
    }
    // Treated as a single click in the transcript list. Without the hook the utterance is just
    // selected.
    if (handleTranscriptMouseDown)
        handleTranscriptMouseDown(transcriptID, 1);
    else
        m_window.selectTranscript(transcriptID);
    const std::optional<QUuid> sessionID = m_viewModel.selectedSessionID();
    if (sessionID && requestTranscriptPlaybackFollow)
        requestTranscriptPlaybackFollow(*sessionID, transcriptID, 1);
    if (focusTranscriptList)
        focusTranscriptList(sessionID);
}

// Gives the limits within which the focused utterance of a subtitle session may be retimed, or
// nothing when dragging does not apply.
std::optional<std::pair<qint64, qint64>> WaveformWorkspaceState::subtitleTimingBounds() const
{
    const auto &session = m_viewModel.activeSession();
    if (!session || session->sessionRole != VoxlaneSessionRole::subtitle || m_viewModel.isRecognizing())
        return std::nullopt;
    const std::optional<SubtitleTimingSelection> selection = waveformTimingSelection();
    if (!selection || !selection->selected)
        return std::nullopt;
    const TranscriptItem &item = *selection->selected;
    const auto range = m_viewModel.subtitleCues().timingEditRange(item.id);
    if (!range)
        return std::nullopt;
    const qint64 lo = range->lower;
    const qint64 hi = range->upper;
    // The utterance must have a positive length and lie inside the range. For a range of 1000 to
    // 5000, 1200 to 3000 passes, while 800 to 3000 yields no bounds.
    if (lo <= item.startMilliseconds && item.startMilliseconds < item.endMilliseconds && item.endMilliseconds <= hi)
        return std::pair{lo, hi};
    return std::nullopt;
}

bool WaveformWorkspaceState::beginSubtitleTimingDrag()
{
    const auto &session = m_viewModel.activeSession();
    // A refusal comes before any side effect, so playback and drafts are untouched when this
    // returns false.
    if (!session || session->sessionRole != VoxlaneSessionRole::subtitle || m_viewModel.isRecognizing() || inputMethodGuard())
        return false;
    m_viewModel.playback().stopPlayback();
    // Pending text edits are stored before the drag begins to save new times.
    if (commitTranscriptEditDrafts)
        commitTranscriptEditDrafts();
    return true;
}

std::optional<TranscriptItem> WaveformWorkspaceState::transcriptAtLiveTimelinePosition(qint64 milliseconds) const
{
    const auto &session = m_viewModel.activeSession();
    if (!session || session->sessionType == VoxlaneSessionType::media)
        return std::nullopt;
    // The latest-starting utterance placed over the position on the live timeline.
    std::optional<TranscriptItem> found;
    // The end is exclusive and the later start wins an overlap. With 1000 to 4000 and 3000 to
    // 6000, position 3500 gives the second and 2000 the first. Equal starts go to the later item
    // in the list.
    for (const TranscriptItem &item : m_viewModel.timelineTranscripts())
        if (item.startMilliseconds <= milliseconds && milliseconds < item.endMilliseconds
            && (!found || item.startMilliseconds >= found->startMilliseconds))
            found = item;
    return found;
}

void WaveformWorkspaceState::selectResultAtLivePosition()
{
    m_viewModel.playback().stopPlayback();
    const std::optional<TranscriptItem> item =
        transcriptAtLiveTimelinePosition(m_viewModel.playback().positions().latestLiveMilliseconds());
    // In a gap between utterances playback still stops, but no editor opens. The editor gets focus
    // without a seek, as the position is already the wanted one.
    if (item && activateTranscriptEditor)
        activateTranscriptEditor(item->id, true, false);
}

void WaveformWorkspaceState::selectResultAtMediaPosition()
{
    m_viewModel.playback().stopPlayback();
    // Kept in a local list because `chosen` points into it until the end of the method.
    const QList<TranscriptItem> items = m_viewModel.sortedTranscripts();
    if (items.isEmpty())
        return;
    const qint64 position = m_viewModel.playback().positions().latestMediaMilliseconds();
    // Unlike the live case, a gap still gives a result. The backward walk takes the last utterance
    // that has started, which relies on the list being in start order: with starts at 2000, 5000
    // and 9000, position 6000 picks 5000. Position 1000 precedes them all, so the first item stays
    // chosen.
    const TranscriptItem *chosen = &items.first();
    for (auto item = items.crbegin(); item != items.crend(); ++item) {
        if (item->startMilliseconds <= position) {
            chosen = &*item;
            break;
        }
    }
    if (activateTranscriptEditor)
        activateTranscriptEditor(chosen->id, true, false);
}

void WaveformWorkspaceState::presentMediaFileImporter(bool relinking)
{
    if (relinking)
        m_viewModel.mediaImportExport().presentMediaRelink();
    else
        m_viewModel.newSessionForm().setMediaFileChooserPresented(true);
}

// ---- media recognition confirmation -------------------------------------------------------------

void WaveformWorkspaceState::presentMediaRecognitionConfirmation()
{
    // Set anew at each opening, so a language picked in a cancelled sheet does not carry over.
    const auto &session = m_viewModel.activeSession();
    m_language = session && !session->inputs.isEmpty() ? session->inputs.first().recognitionLanguage
                                                        : RecognitionLanguage::japanese;
    m_isConfirmationPresented = true;
    emit changed();
}

void WaveformWorkspaceState::setMediaRecognitionConfirmationPresented(bool presented)
{
    // No signal for an unchanged value, so closing a sheet that the state already regards as
    // closed does not start another round of updates.
    if (m_isConfirmationPresented == presented)
        return;
    m_isConfirmationPresented = presented;
    emit changed();
}

void WaveformWorkspaceState::setMediaRecognitionLanguage(RecognitionLanguage language)
{
    if (m_language == language)
        return;
    m_language = language;
    emit changed();
}

void WaveformWorkspaceState::startConfirmedMediaRecognition(bool rerun)
{
    if (!m_viewModel.sessionInputs().setRecognitionLanguage(m_language))
        return;
    // Emits `changed` at once, so a directly connected listener has hidden the sheet before an
    // alert or banner appears.
    setMediaRecognitionConfirmationPresented(false);
    // Tested before canStart, so a lack of credit leads to its own alert rather than the general
    // banner.
    if (m_viewModel.recognitionControl().isCreditInsufficient()) {
        // After the sheet has gone.
        QPointer<MainWindowState> window(&m_window);
        // A zero timer fires once control is back in the event loop. The window is its context, so
        // the alert does not depend on this object still existing.
        QTimer::singleShot(0, &m_window, [window] {
            if (window)
                window->setInsufficientCreditAlertPresented(true);
        });
        return;
    }
    if (m_viewModel.recognitionControl().canStart())
        m_viewModel.startRecognition(rerun, true);
    else
        m_viewModel.recognitionControl().showUnavailableBanner();
}

} // namespace voxlane
