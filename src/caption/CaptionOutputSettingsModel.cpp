/*
 * Holds one caption style and tells observers when it changes. Edits work on a copy and go back
 * through setStyle, which emits first and then calls the callback. A flag raised around the same
 * path mutes the callback for styles that come from outside.
 */
#include "CaptionOutputSettingsModel.h"

namespace voxlane {

CaptionOutputSettingsModel::CaptionOutputSettingsModel(const CaptionOutputStyle &style, QSizeF windowSize,
                                                       std::function<void(const CaptionOutputStyle &)> onChange,
                                                       QObject *parent)
    : QObject(parent), m_style(style), m_windowSize(windowSize), m_onChange(std::move(onChange))
{
}

void CaptionOutputSettingsModel::setWindowSize(QSizeF size)
{
    if (size == m_windowSize)
        return;
    m_windowSize = size;
    emit windowSizeChanged();
}

void CaptionOutputSettingsModel::setStyle(const CaptionOutputStyle &style)
{
    m_style = style;
    emit styleChanged();
    if (!m_isReplacing && m_onChange)
        m_onChange(m_style);
}

void CaptionOutputSettingsModel::replaceStyle(const CaptionOutputStyle &style)
{
    // Without this check an unchanged style would still emit, since setStyle does not compare.
    if (style == m_style)
        return;
    m_isReplacing = true;
    setStyle(style);
    m_isReplacing = false;
}

void CaptionOutputSettingsModel::setMargin(CaptionOutputMarginEdge edge, double value)
{
    CaptionOutputStyle copy = m_style;
    copy.setMargin(edge, value);
    setStyle(copy);
}

void CaptionOutputSettingsModel::resetMargins()
{
    CaptionOutputStyle copy = m_style;
    // Set field by field, because setMargin on a linked style would give all four edges one value.
    copy.marginTop = 5;
    copy.marginRight = 3.75;
    copy.marginBottom = 5;
    copy.marginLeft = 3.75;
    setStyle(copy);
}

} // namespace voxlane
