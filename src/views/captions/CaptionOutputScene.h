#pragma once

#include "caption/CaptionOutputStyle.h"

#include "model/CaptionOutputSnapshot.h"
#include "model/Clock.h"

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QSizeF>

namespace voxlane {

// The live caption output of one session: its latest snapshot, its style and its caption
// window's size, with two images kept up to date: `image` for the caption window and
// `cameraImage`, the same frame fitted into 1280 × 720 for the camera. Equal snapshots and styles
// cause no render; a window size only renders when it changes the frame size. Main thread.
class CaptionOutputScene : public QObject
{
    Q_OBJECT

public:
    // Renders at once at 1280 × 720.
    CaptionOutputScene(const CaptionOutputSnapshot &snapshot, const CaptionOutputStyle &style,
                       const Clock &clock = Clock::system(), QObject *parent = nullptr);

    QUuid sessionID() const { return m_sessionID; }
    const QImage &image() const { return m_image; }
    const QImage &cameraImage() const { return m_cameraImage; }
    QString title() const { return m_title; }
    const CaptionOutputStyle &style() const { return m_style; }
    QSizeF windowSize() const { return m_windowSize; }
    const CaptionOutputSnapshot &snapshot() const { return m_snapshot; }
    // When the images were drawn: how far translations are revealed in them.
    QDateTime renderedAt() const { return m_renderedAt; }

    void update(const CaptionOutputSnapshot &snapshot);
    void update(const CaptionOutputStyle &style);
    // The caption window's new content size; true when it caused a render. Unusable sizes are
    // ignored.
    bool updateWindowSize(QSizeF size);
    // Draws again now (the reveal of translations moves on).
    void render();

    // The frame size of a size mode for a window, the drawing and the camera fitting.
    static QSize renderSize(CaptionOutputSizeMode mode, QSizeF windowSize);
    static QImage renderCaptionImage(const CaptionOutputSnapshot &snapshot, const CaptionOutputStyle &style,
                                     const QDateTime &renderTime, QSize size);
    static QImage cameraFrame(const QImage &image, CaptionOutputBackgroundPreset background);

signals:
    void imageChanged();
    void titleChanged();
    void styleChanged();

private:
    const Clock &m_clock;
    QUuid m_sessionID;
    QImage m_image;
    QString m_title;
    CaptionOutputStyle m_style;
    QImage m_cameraImage;
    QSizeF m_windowSize{1280, 720};
    CaptionOutputSnapshot m_snapshot;
    QDateTime m_renderedAt;
};

} // namespace voxlane
