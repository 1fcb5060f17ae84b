/*
 * Three widgets that mirror state held elsewhere. The combo box reports a choice through a
 * callback and takes outside updates through setSelection with signals blocked, so the two
 * directions don't feed each other. The button reads the playback state again at each change
 * signal. The icon takes its opacity from a looping animation whose ticks ask for a repaint.
 */
#include "PaneControls.h"

#include "viewmodel/PlaybackStateObjects.h"
#include "views/toolkit/PhosphorIconStore.h"

#include <QPainter>
#include <QVariantAnimation>

namespace voxlane {

namespace {

// The row index is the only link between a language and its title, so this list and
// kLanguageTitles must keep the same order and length: row 2 shows 中国語 and yields
// RecognitionLanguage::chinese.
const QList<RecognitionLanguage> kLanguages = {RecognitionLanguage::japanese, RecognitionLanguage::english,
                                                RecognitionLanguage::chinese, RecognitionLanguage::korean};
const QStringList kLanguageTitles = {QStringLiteral("日本語"), QStringLiteral("英語"), QStringLiteral("中国語"),
                                     QStringLiteral("韓国語")};

} // namespace

RecognitionLanguagePopUpButton::RecognitionLanguagePopUpButton(RecognitionLanguage selection, QWidget *parent)
    : QComboBox(parent)
{
    setObjectName(QStringLiteral("recognitionLanguagePopUp"));
    setAccessibleName(QStringLiteral("認識言語"));
    rebuildItems();
    setCurrentIndex(int(kLanguages.indexOf(selection)));
    // activated comes from the user's choice, not from setCurrentIndex, so setSelection can't
    // reach onSelect. It also fires when the current item is picked again.
    connect(this, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < kLanguages.size() && onSelect)
            onSelect(kLanguages[index]);
    });
}

void RecognitionLanguagePopUpButton::rebuildItems()
{
    const QSignalBlocker blocker(this);
    clear();
    addItems(kLanguageTitles);
}

void RecognitionLanguagePopUpButton::setSelection(RecognitionLanguage selection)
{
    if (count() != kLanguages.size())
        rebuildItems();
    // Moving the current item under an open list would disturb the user's choice. The value isn't
    // stored here, so the caller has to pass it again later.
    if (m_isPopupOpen)
        return;
    const int index = int(kLanguages.indexOf(selection));
    if (index != currentIndex()) {
        const QSignalBlocker blocker(this);
        setCurrentIndex(index);
    }
}

void RecognitionLanguagePopUpButton::showPopup()
{
    m_isPopupOpen = true;
    QComboBox::showPopup();
}

void RecognitionLanguagePopUpButton::hidePopup()
{
    // The flag falls after the base class has closed the list, so a setSelection that arrives
    // during the close is still held back.
    QComboBox::hidePopup();
    m_isPopupOpen = false;
}

MediaPlaybackToggleButton::MediaPlaybackToggleButton(PlaybackActiveTranscriptState &state, QWidget *parent)
    : QPushButton(parent), m_state(state)
{
    setObjectName(QStringLiteral("mediaPlaybackToggle"));
    setIconSize({16, 16});
    connect(&state, &PlaybackActiveTranscriptState::mediaPlayingChanged, this, &MediaPlaybackToggleButton::sync);
    sync();
}

void MediaPlaybackToggleButton::sync()
{
    const bool playing = m_state.isMediaPlaying();
    setText(playing ? QStringLiteral("一時停止") : QStringLiteral("再生"));
    setAccessibleName(text());
    setIcon(PhosphorIconStore::shared().icon(playing ? PhosphorIcon::pause : PhosphorIcon::play, PhosphorIconWeight::fill));
}

RecognitionActivityIcon::RecognitionActivityIcon(VoxlaneSessionType sessionType, int size, bool isSidebarIndicator,
                                                 bool reduceMotion, QWidget *parent)
    : QWidget(parent), m_sessionType(sessionType), m_size(size), m_isSidebarIndicator(isSidebarIndicator)
{
    setObjectName(QStringLiteral("recognitionActivityIcon"));
    setAccessibleName(QStringLiteral("音声認識中"));
    setFixedSize(size, size);
    // Without motion m_pulse stays null and m_opacity keeps its initial 1.
    if (reduceMotion)
        return;
    m_pulse = new QVariantAnimation(this);
    m_pulse->setStartValue(isSidebarIndicator ? 0.2 : 0.55);
    m_pulse->setEndValue(1.0);
    m_pulse->setDuration(750);
    m_pulse->setEasingCurve(QEasingCurve::InOutSine);
    connect(m_pulse, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        m_opacity = value.toDouble();
        update();
    });
    // Back and forth for as long as the icon shows.
    connect(m_pulse, &QVariantAnimation::finished, this, [this] {
        // A backward run starts at the end value, so the sidebar icon goes from 0.2 to 1 and back
        // to 0.2 in 1.5 s without a jump.
        m_pulse->setDirection(m_pulse->direction() == QAbstractAnimation::Forward ? QAbstractAnimation::Backward
                                                                                  : QAbstractAnimation::Forward);
        m_pulse->start();
    });
    m_opacity = m_pulse->startValue().toDouble();
    m_pulse->start();
}

QSize RecognitionActivityIcon::sizeHint() const
{
    return {m_size, m_size};
}

void RecognitionActivityIcon::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    // The pulse repaints many times a second while only the opacity changes: the icon is drawn
    // from its vector file once per colour and screen, and the drawing kept.
    const QColor colour = m_isSidebarIndicator ? QColor(Qt::red) : palette().color(QPalette::Highlight);
    const qreal ratio = devicePixelRatioF();
    // Opacity isn't part of this test: a new drawing is needed when the highlight colour changes
    // or the widget moves to a screen with another ratio.
    if (m_drawn.isNull() || m_drawnColour != colour || !qFuzzyCompare(m_drawn.devicePixelRatio(), ratio)) {
        const PhosphorIconImage &image =
            m_sessionType == VoxlaneSessionType::live
                ? PhosphorIconStore::shared().image(PhosphorIcon::microphone, PhosphorIconWeight::fill)
                : PhosphorIconStore::shared().image(PhosphorIcon::waveform, PhosphorIconWeight::bold);
        m_drawn = image.pixmap(m_size, colour, ratio);
        m_drawnColour = colour;
    }
    // The source is in the pixmap's own pixels, the target in widget units: a 30 pixel drawing
    // fills a 15 unit icon.
    painter.drawPixmap(QRectF(0, 0, m_size, m_size), m_drawn, QRectF(m_drawn.rect()));
}

} // namespace voxlane
