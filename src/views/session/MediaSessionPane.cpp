/*
 * Shows one of three stacked pages for a media session: import progress, import failure, or the
 * media card with an optional video picture. The constructor builds all pages once, and refresh()
 * picks one from the view model's import progress, playback and active session, in a fixed order
 * of precedence. It runs once at the end of construction and again whenever one of those three
 * sources signals a change. The buttons only pass requests to the view model or the workspace
 * state; the page changes when a resulting signal arrives.
 */
#include "MediaSessionPane.h"

#include "MediaCard.h"
#include "WaveformWorkspaceState.h"

#include "viewmodel/MainViewModel.h"
#include "views/media/LightweightVideoPlayer.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/AppearanceColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <cmath>

namespace voxlane {

namespace {

// Returns a page whose column starts with a stretch. The caller adds its widgets and then a second
// stretch; only the two together centre the content vertically, and without the closing one it
// would sit at the bottom.
QWidget *centredColumn(QWidget *parent)
{
    auto *page = new QWidget(parent);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addStretch();
    return page;
}


} // namespace

// The order in which pages are added matters: refresh() selects the progress page by index 0 and
// the failure page by index 1, so a page inserted before them would shift what it shows. The media
// page is selected by pointer and does not depend on its position.
MediaSessionPane::MediaSessionPane(WaveformWorkspaceState &state, QWidget *parent)
    : QWidget(parent), m_state(state), m_viewModel(state.viewModel()), m_pages(new QStackedWidget),
      m_progress(new QProgressBar), m_progressText(new QLabel), m_cancelImport(new QPushButton(QStringLiteral("取り込みを中止"))),
      m_retry(new QPushButton(QStringLiteral("ファイルを選んで再試行"))), m_mediaPage(new QWidget), m_missingVideo(new QWidget),
      m_video(new LightweightVideoPlayer), m_card(new MediaCard(state))
{
    setObjectName(QStringLiteral("mediaSessionPane"));
    setFixedHeight(paneHeight);
    auto *frame = new QVBoxLayout(this);
    frame->setContentsMargins(10, 10, 10, 10);
    frame->addWidget(m_pages);

    // Preparing.
    QWidget *preparing = centredColumn(m_pages);
    // layout() returns the base class QLayout. The cast holds because centredColumn() installs a
    // QVBoxLayout on each page it makes.
    auto *preparingColumn = static_cast<QVBoxLayout *>(preparing->layout());
    m_progress->setObjectName(QStringLiteral("mediaImportProgress"));
    // QProgressBar counts in whole numbers, so the fraction is shown in thousandths: 0.5 becomes
    // 500. This moves the bar more smoothly than whole percents would.
    m_progress->setRange(0, 1000);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(520);
    preparingColumn->addWidget(m_progress, 0, Qt::AlignHCenter);
    m_progressText->setObjectName(QStringLiteral("mediaImportProgressText"));
    appearance::setSecondaryText(m_progressText);
    preparingColumn->addWidget(m_progressText, 0, Qt::AlignHCenter);
    m_cancelImport->setObjectName(QStringLiteral("cancelMediaImport"));
    connect(m_cancelImport, &QPushButton::clicked, this, [this] { m_viewModel.mediaImportExport().cancelMediaImport(); });
    preparingColumn->addWidget(m_cancelImport, 0, Qt::AlignHCenter);
    preparingColumn->addStretch();
    m_pages->addWidget(preparing);

    // Failure.
    QWidget *failure = centredColumn(m_pages);
    auto *failureColumn = static_cast<QVBoxLayout *>(failure->layout());
    auto *failureTitle = new PhosphorIconLabel(QStringLiteral("ファイルを準備できませんでした"), PhosphorIcon::warning,
                                               PhosphorIconWeight::regular, 16);
    QFont bold = failureTitle->titleLabel()->font();
    bold.setBold(true);
    failureTitle->titleLabel()->setFont(bold);
    failureColumn->addWidget(failureTitle, 0, Qt::AlignHCenter);
    auto *failureText = new QLabel(QStringLiteral("このセッションのまま、同じファイルまたは別のファイルで再試行できます。"));
    appearance::setSecondaryText(failureText);
    failureColumn->addWidget(failureText, 0, Qt::AlignHCenter);
    m_retry->setObjectName(QStringLiteral("retryMediaImport"));
    connect(m_retry, &QPushButton::clicked, this, [this] { m_viewModel.mediaImportExport().retryMediaImportFromFile(); });
    failureColumn->addWidget(m_retry, 0, Qt::AlignHCenter);
    failureColumn->addStretch();
    m_pages->addWidget(failure);

    // The media: an optional note, then the picture (video only) beside the card.
    auto *mediaColumn = new QVBoxLayout(m_mediaPage);
    mediaColumn->setContentsMargins(0, 0, 0, 0);
    mediaColumn->setSpacing(8);
    // The note is a widget of its own, not a bare layout, so that refresh() can show or hide the
    // text and the button in one call.
    auto *note = new QHBoxLayout(m_missingVideo);
    note->setContentsMargins(0, 0, 0, 0);
    auto *noteLabel = new PhosphorIconLabel(QStringLiteral("元動画が見つからないため、内部音声を表示しています"),
                                            PhosphorIcon::videoCameraSlash, PhosphorIconWeight::regular, 16);
    appearance::setSecondaryColor(noteLabel);
    note->addStretch();
    note->addWidget(noteLabel);
    auto *relink = new QPushButton(QStringLiteral("元ファイルを再指定"));
    relink->setObjectName(QStringLiteral("relinkMediaSource"));
    relink->setFlat(true);
    relink->setCursor(Qt::PointingHandCursor);
    appearance::setLinkText(relink);
    connect(relink, &QPushButton::clicked, this, [this] { m_state.presentMediaFileImporter(true); });
    note->addWidget(relink);
    note->addStretch();
    mediaColumn->addWidget(m_missingVideo);
    auto *row = new QHBoxLayout;
    row->setSpacing(16);
    m_video->setFixedSize(370, 208); // 208 × 16 / 9
    row->addWidget(m_video);
    // Only the starting value: refresh() sets the maximum width again for each kind of content.
    m_card->setMaximumWidth(760);
    m_card->setFixedHeight(208);
    row->addWidget(m_card, 1);
    mediaColumn->addLayout(row);
    m_pages->addWidget(m_mediaPage);

    connect(&m_viewModel.mediaImportExport(), &MediaImportExport::mediaImportProgressChanged, this, &MediaSessionPane::refresh);
    connect(&m_viewModel.playback(), &Playback::changed, this, &MediaSessionPane::refresh);
    connect(&m_viewModel, &MainViewModel::activeSessionChanged, this, &MediaSessionPane::refresh);
    // The signals report later changes only, so the first state has to be read here.
    refresh();
}

// Truncation keeps the text from reaching 100% early: 0.999 gives 99. A value such as 0.29 can
// show 28, because 0.29 * 100 falls just below 29 in binary floating point. Infinity and NaN count
// as 0, since converting them to an integer is undefined.
QString MediaSessionPane::preparingText(double progress)
{
    const long long percent = std::isfinite(progress) ? static_cast<long long>(std::trunc(progress * 100)) : 0;
    return QStringLiteral("音声と波形を準備中 ") + QString::asprintf("%lld", percent) + QStringLiteral("%");
}

// The first matching case wins. A running import hides everything else, and a playable video is
// shown even when the session is marked as failed. Audio is the fallback, which also covers having
// no session at all.
void MediaSessionPane::refresh()
{
    const auto &session = m_viewModel.activeSession();
    const Playback &playback = m_viewModel.playback();
    // Tests whether a progress exists, not its value, so an import that has just begun at 0.0
    // already shows this page.
    if (const std::optional<double> progress = m_viewModel.mediaImportExport().mediaImportProgress()) {
        m_content = Content::preparing;
        // Clamping keeps the value inside the bar's range: 1.2 becomes 1000.
        m_progress->setValue(int(std::clamp(*progress, 0.0, 1.0) * 1000));
        m_progressText->setText(preparingText(*progress));
        m_pages->setCurrentIndex(0);
    } else if (playback.mediaPreviewHasVideo() && playback.hasMediaPlayer()) {
        m_content = Content::video;
        m_pages->setCurrentWidget(m_mediaPage);
    } else if (session && session->state == VoxlaneSessionState::failed) {
        m_content = Content::failure;
        m_pages->setCurrentIndex(1);
    } else {
        m_content = Content::audio;
        m_pages->setCurrentWidget(m_mediaPage);
    }
    const bool video = m_content == Content::video;
    m_video->setVisible(video);
    // The player is called on each refresh, with an empty path when no video is shown. The lambda
    // refers to the view model's playback object, not to a local copy, so it can still be called
    // after this method returns, for as long as that object lives.
    m_video->setVideo(video ? playback.mediaVideoPath() : QString(),
                      [&playback] { return playback.mediaClockMilliseconds(); });
    // QWIDGETSIZE_MAX is Qt's value for no limit: beside the picture the card takes all the
    // remaining width, while alone it stops at 760.
    m_card->setMaximumWidth(video ? QWIDGETSIZE_MAX : 760);
    // The note needs a source recorded as video while the preview has none. When the preview has
    // video but no player exists yet, the audio content can be showing too, and the last condition
    // keeps the note hidden then.
    m_missingVideo->setVisible(m_content == Content::audio && session && session->mediaSource
                               && session->mediaSource->kind == ExternalMediaKind::video && !m_viewModel.playback().mediaPreviewHasVideo());
}

void MediaSessionPane::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    QColor fill = palette().color(QPalette::Mid);
    // An alpha of 0.1225, so the pane only lightly tints the background behind it.
    fill.setAlphaF(0.35 * 0.35);
    painter.fillRect(rect(), fill);
}

} // namespace voxlane
