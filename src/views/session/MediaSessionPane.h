#pragma once

#include <QWidget>

class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace voxlane {

class LightweightVideoPlayer;
class MainViewModel;
class MediaCard;
class WaveformWorkspaceState;

// The workspace pane of a media session, 236 points high: while the file is imported, the
// progress with a way to cancel; when the import failed, a retry with a file of the user's
// choice; otherwise the media card, beside the video's picture when the file has one (or below a
// note with a relink button when the original video cannot be found). Main thread.
class MediaSessionPane : public QWidget
{
    Q_OBJECT
public:
    enum class Content { preparing, video, failure, audio };
    static constexpr int paneHeight = 236;

    explicit MediaSessionPane(WaveformWorkspaceState &state, QWidget *parent = nullptr);

    Content content() const { return m_content; }
    MediaCard *card() const { return m_card; }
    LightweightVideoPlayer *videoPreview() const { return m_video; }
    QProgressBar *progressBar() const { return m_progress; }
    QLabel *progressLabel() const { return m_progressText; }
    QPushButton *cancelImportButton() const { return m_cancelImport; }
    QPushButton *retryButton() const { return m_retry; }
    QWidget *missingVideoNote() const { return m_missingVideo; }

    // "音声と波形を準備中 N%", N the progress × 100 truncated.
    static QString preparingText(double progress);
    QSize sizeHint() const override { return {760, paneHeight}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void refresh();

    WaveformWorkspaceState &m_state;
    MainViewModel &m_viewModel;
    Content m_content = Content::audio;
    QStackedWidget *m_pages;
    QProgressBar *m_progress;
    QLabel *m_progressText;
    QPushButton *m_cancelImport;
    QPushButton *m_retry;
    QWidget *m_mediaPage;
    QWidget *m_missingVideo;
    LightweightVideoPlayer *m_video;
    MediaCard *m_card;
};

} // namespace voxlane
