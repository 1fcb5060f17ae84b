#pragma once

#include "model/StoredEnumerations.h"
#include "model/TranscriptItem.h"
#include "subtitles/SubtitleTimingViewport.h"
#include "subtitles/SubtitleTimingWaveformState.h"

#include <QObject>
#include <QUuid>

#include <functional>
#include <optional>
#include <utility>

namespace voxlane {

class MainViewModel;
class MainWindowState;

// What the waveform panes of the session workspace (the live waveform section and the media
// session pane) keep outside the view model: the zoom (span and page mode, remembered per
// session), whether the effective-range handles show, the media recognition confirmation sheet
// (open, and the language chosen in it), and the handlers of the panes' gestures. The panes read
// it and listen to `changed`; everything else they show comes from the view model.
//
// The transcript pane's own operations that a waveform click uses are hooks, set by whoever
// builds that pane; without them a click only does its view-model part.
//
// One per main window; main thread only.
class WaveformWorkspaceState : public QObject
{
    Q_OBJECT
public:
    WaveformWorkspaceState(MainViewModel &viewModel, MainWindowState &window, QObject *parent = nullptr);

    MainViewModel &viewModel() const { return m_viewModel; }
    MainWindowState &window() const { return m_window; }

    // ---- zoom ----------------------------------------------------------------------------------
    std::optional<qint64> waveformZoomSpan() const { return m_zoomSpan; }
    bool waveformPages() const { return m_pages; }
    std::optional<QUuid> waveformPreferenceSessionID() const { return m_preferenceSessionID; }
    // The next wider choice (none: the whole recording); the next narrower one (nothing when none).
    void zoomWaveformOut(qint64 durationMilliseconds);
    void zoomWaveformIn(qint64 durationMilliseconds);
    bool canZoomWaveformIn(qint64 durationMilliseconds) const;
    // The centre-lock switch: on means page mode off.
    void setCentreLock(bool on);
    // "全体", or the span's whole seconds followed by "秒幅".
    QString zoomWidthText() const;
    QString centreLockHelpText() const;
    void saveWaveformViewPreference() const;
    void restoreWaveformViewPreference();

    // ---- effective range -----------------------------------------------------------------------
    bool showsMediaTrim() const { return m_showsMediaTrim; }
    void toggleMediaTrim();
    // Handles show with the trim on, outside editing mode.
    bool showsMediaTrimHandles() const;

    // ---- what the panes show -------------------------------------------------------------------
    // The utterances and the focused one for the zoomed timing view, when it applies: a child or
    // media session or editing mode, and a zoom span of 1...30,000 ms.
    bool timingViewApplies() const;
    std::optional<SubtitleTimingSelection> waveformTimingSelection() const;
    // The media plays (media session), or an utterance or the live timeline plays.
    bool isPlaybackActive() const;
    // What a pane's zoomed waveform is given while zoomed: the timing selection and bounds, the
    // zoom, the playing state, the pane's seek handlers and the timing handlers.
    SubtitleTimingWaveformInputs zoomedWaveformInputs(qint64 durationMilliseconds, qint64 playbackMilliseconds,
                                                      std::function<void(double)> onSeek,
                                                      std::function<void(double)> onSeekEnded);

    // ---- gestures ------------------------------------------------------------------------------
    void seekLiveWaveform(double fraction);
    void scrubMediaTimeline(double fraction);
    void endMediaTimelineScrub(double fraction);
    void finishMediaTimelineScrub(const std::optional<QUuid> &sessionID, const QUuid &generation);
    void selectTranscriptFromWaveform(const QUuid &transcriptID);
    std::optional<std::pair<qint64, qint64>> subtitleTimingBounds() const;
    bool beginSubtitleTimingDrag();
    void selectResultAtLivePosition();
    void selectResultAtMediaPosition();
    // The chooser for the media file: relinking (true) or not.
    void presentMediaFileImporter(bool relinking);

    // ---- media recognition confirmation --------------------------------------------------------
    bool isMediaRecognitionConfirmationPresented() const { return m_isConfirmationPresented; }
    RecognitionLanguage mediaRecognitionLanguage() const { return m_language; }
    // Presets the language from the session's first input (Japanese without one) and opens.
    void presentMediaRecognitionConfirmation();
    void setMediaRecognitionConfirmationPresented(bool presented);
    void setMediaRecognitionLanguage(RecognitionLanguage language);
    // "開始": stores the language (the sheet stays open when that fails), closes, then starts the
    // file recognition, or asks for the insufficient-time alert, or shows why it cannot start.
    void startConfirmedMediaRecognition(bool rerun);

    // Hooks of the transcript pane.
    std::function<void(const QUuid &transcriptID, bool focus, bool seek)> activateTranscriptEditor;
    std::function<void(const QUuid &transcriptID, int clickCount)> handleTranscriptMouseDown;
    std::function<void(const QUuid &sessionID, const QUuid &transcriptID, int movement)> requestTranscriptPlaybackFollow;
    std::function<void(const std::optional<QUuid> &sessionID)> focusTranscriptList;
    std::function<void()> commitTranscriptEditDrafts;
    // Whether an input-method composition is under way in a transcript editor.
    std::function<bool()> isComposingText;
    // The utterance whose editor is active in editing mode.
    std::function<std::optional<QUuid>()> activeEditorTranscriptID;

signals:
    void changed();

private:
    bool isEditing() const;
    // The utterance at a position of the active live session's timeline (none for a media session).
    std::optional<TranscriptItem> transcriptAtLiveTimelinePosition(qint64 milliseconds) const;
    bool inputMethodGuard() const { return isComposingText && isComposingText(); }

    MainViewModel &m_viewModel;
    MainWindowState &m_window;
    std::optional<qint64> m_zoomSpan;
    bool m_pages = false;
    std::optional<QUuid> m_preferenceSessionID;
    bool m_showsMediaTrim = false;
    bool m_isConfirmationPresented = false;
    RecognitionLanguage m_language = RecognitionLanguage::japanese;
};

} // namespace voxlane
