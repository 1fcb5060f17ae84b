#pragma once

// Small controls the session workspace panes and the sidebar place: the recognition-language
// pop-up, the media play/pause button and the pulsing recognition activity icon.

#include "model/StoredEnumerations.h"

#include <QColor>
#include <QComboBox>
#include <QPixmap>
#include <QPushButton>
#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace voxlane {

class PhosphorIconView;
class PlaybackActiveTranscriptState;

// "日本語", "英語", "中国語", "韓国語" in that order. Setting the selection from outside never
// calls `onSelect`, and is held back while the list is open (applied at the next update after it
// closes); choosing an item calls it once.
class RecognitionLanguagePopUpButton : public QComboBox
{
    Q_OBJECT

public:
    explicit RecognitionLanguagePopUpButton(RecognitionLanguage selection, QWidget *parent = nullptr);

    // The update: rebuilds the items when they are not exactly the four, then selects.
    void setSelection(RecognitionLanguage selection);
    std::function<void(RecognitionLanguage)> onSelect;

    void showPopup() override;
    void hidePopup() override;
    bool isPopupOpen() const { return m_isPopupOpen; }

private:
    void rebuildItems();

    bool m_isPopupOpen = false;
};

// "再生" with the play icon, or "一時停止" with the pause icon while the media player plays
// (following the playback state also while disabled).
class MediaPlaybackToggleButton : public QPushButton
{
    Q_OBJECT

public:
    MediaPlaybackToggleButton(PlaybackActiveTranscriptState &state, QWidget *parent = nullptr);

private:
    void sync();

    PlaybackActiveTranscriptState &m_state;
};

// The microphone (live) or the waveform (media) icon pulsing while recognition runs: between
// 0.2 and 1 in red in the sidebar, between 0.55 and 1 in the accent colour elsewhere, 0.75 s a
// step; steady without motion. One accessible element, "音声認識中".
class RecognitionActivityIcon : public QWidget
{
    Q_OBJECT

public:
    RecognitionActivityIcon(VoxlaneSessionType sessionType, int size, bool isSidebarIndicator, bool reduceMotion,
                            QWidget *parent = nullptr);

    double opacity() const { return m_opacity; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    VoxlaneSessionType m_sessionType;
    int m_size;
    bool m_isSidebarIndicator;
    double m_opacity = 1;
    QVariantAnimation *m_pulse = nullptr;
    QPixmap m_drawn; // the icon in m_drawnColour at the last paint's pixel ratio
    QColor m_drawnColour;
};

} // namespace voxlane
