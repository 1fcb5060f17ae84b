/*
 * Keeps one session's caption picture in step with its inputs. The two update() overloads and
 * updateWindowSize() store what is new, drop what changes nothing and end in render(), which takes
 * the time from the clock and redraws. The drawing itself is done by the frame renderer's free
 * functions, to which the static members pass their arguments on.
 */
#include "CaptionOutputScene.h"

#include "caption/CaptionFrameRenderer.h"

#include <cmath>

namespace voxlane {

CaptionOutputScene::CaptionOutputScene(const CaptionOutputSnapshot &snapshot, const CaptionOutputStyle &style,
                                       const Clock &clock, QObject *parent)
    : QObject(parent), m_clock(clock), m_sessionID(snapshot.sessionID), m_title(snapshot.title), m_style(style),
      m_snapshot(snapshot), m_renderedAt(clock.now())
{
    // Drawn at the camera's size, so the same image serves both outputs without fitting.
    m_image = renderCaptionImage(m_snapshot, m_style, m_renderedAt, captionCameraFrameSize);
    m_cameraImage = m_image;
}

QSize CaptionOutputScene::renderSize(CaptionOutputSizeMode mode, QSizeF windowSize)
{
    return captionRenderSize(mode, windowSize);
}

QImage CaptionOutputScene::renderCaptionImage(const CaptionOutputSnapshot &snapshot, const CaptionOutputStyle &style,
                                              const QDateTime &renderTime, QSize size)
{
    return voxlane::renderCaptionImage(snapshot, style, renderTime, size);
}

QImage CaptionOutputScene::cameraFrame(const QImage &image, CaptionOutputBackgroundPreset background)
{
    return captionCameraFrame(image, background);
}

void CaptionOutputScene::render()
{
    m_renderedAt = m_clock.now();
    m_image = renderCaptionImage(m_snapshot, m_style, m_renderedAt, renderSize(m_style.outputSizeMode, m_windowSize));
    emit imageChanged();
    m_cameraImage = cameraFrame(m_image, m_style.background);
}

void CaptionOutputScene::update(const CaptionOutputSnapshot &snapshot)
{
    if (snapshot == m_snapshot)
        return;
    m_snapshot = snapshot;
    if (m_title != snapshot.title) {
        m_title = snapshot.title;
        emit titleChanged();
    }
    render();
}

void CaptionOutputScene::update(const CaptionOutputStyle &style)
{
    if (style == m_style)
        return;
    m_style = style;
    emit styleChanged();
    render();
}

bool CaptionOutputScene::updateWindowSize(QSizeF size)
{
    // The finite check is needed for NaN, which would slip past both comparisons with 0.
    if (!std::isfinite(size.width()) || !std::isfinite(size.height()) || size.width() <= 0 || size.height() <= 0)
        return false;
    const QSize before = renderSize(m_style.outputSizeMode, m_windowSize);
    m_windowSize = size;
    // The new size is kept even when no render follows; what counts is whether the frame size of
    // the current mode changes with it.
    if (renderSize(m_style.outputSizeMode, m_windowSize) == before)
        return false;
    render();
    return true;
}

} // namespace voxlane
