#pragma once

#include "CaptionOutputStyle.h"

#include <QObject>
#include <QSizeF>

#include <functional>

namespace voxlane {

// The observable style behind one session's caption settings window. Assigning `style` publishes
// it and hands it to `onChange` (the window manager saves and applies it); replaceStyle() puts a
// style that changed elsewhere in without calling `onChange`. Main thread.
class CaptionOutputSettingsModel : public QObject
{
    Q_OBJECT

public:
    explicit CaptionOutputSettingsModel(const CaptionOutputStyle &style, QSizeF windowSize,
                                        std::function<void(const CaptionOutputStyle &)> onChange,
                                        QObject *parent = nullptr);

    // The session's caption window size, for the preview.
    QSizeF windowSize() const { return m_windowSize; }
    void setWindowSize(QSizeF size);

    const CaptionOutputStyle &style() const { return m_style; }
    // Publishes the style and, unless a replacement is under way, calls onChange.
    void setStyle(const CaptionOutputStyle &style);
    bool isReplacing() const { return m_isReplacing; }
    // A style from outside: published without onChange; nothing when it equals the current one.
    void replaceStyle(const CaptionOutputStyle &style);
    // The style's margin edit on a copy, assigned back (so onChange runs).
    void setMargin(CaptionOutputMarginEdge edge, double value);
    // Margins 5, 3.75, 5, 3.75 (top, right, bottom, left); the link stays as it is.
    void resetMargins();

signals:
    void styleChanged();
    void windowSizeChanged();

private:
    CaptionOutputStyle m_style;
    QSizeF m_windowSize;
    bool m_isReplacing = false;
    std::function<void(const CaptionOutputStyle &)> m_onChange;
};

} // namespace voxlane
