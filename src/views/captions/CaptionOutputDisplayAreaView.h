#pragma once

#include "caption/CaptionOutputStyle.h"

#include <QHash>
#include <QPointer>
#include "views/toolkit/VerticalScrollArea.h"

class QCheckBox;
class QDoubleSpinBox;
class QPushButton;

namespace voxlane {

class CaptionOutputSettingsModel;
class CaptionSegmentedPicker;
class CaptionDisplayAreaPreview;

// The "画面" tab of the caption settings: the frame size mode and the caption area's margins,
// edited in percent fields with steppers or by dragging the four handles of a live preview.
// Every edit goes through the settings model's margin rules at once. Main thread.
class CaptionOutputDisplayAreaView : public VerticalScrollArea
{
    Q_OBJECT

public:
    explicit CaptionOutputDisplayAreaView(CaptionOutputSettingsModel *model, QWidget *parent = nullptr);

    // As high as the whole column: the tab shows it without scrolling where the screen allows.
    QSize sizeHint() const override;

    QDoubleSpinBox *marginField(CaptionOutputMarginEdge edge) const { return m_fields.value(int(edge)); }
    QCheckBox *linkToggle() const { return m_link; }
    QPushButton *resetButton() const { return m_reset; }
    CaptionDisplayAreaPreview *preview() const { return m_preview; }

private:
    void showStyle();

    QPointer<CaptionOutputSettingsModel> m_model;
    CaptionSegmentedPicker *m_sizeMode;
    CaptionDisplayAreaPreview *m_preview;
    QHash<int, QDoubleSpinBox *> m_fields;
    QCheckBox *m_link;
    QPushButton *m_reset;
};

// The preview of the display area: the frame in the background colour at the frame's aspect
// ratio (at most 230 high), the caption area with its label, and a handle on each side that sets
// that side's margin (rounded to 0.5 %) while it is dragged.
class CaptionDisplayAreaPreview : public QWidget
{
    Q_OBJECT

public:
    explicit CaptionDisplayAreaPreview(CaptionOutputSettingsModel *model, QWidget *parent = nullptr);

    // The preview's frame inside the widget, and the centre of a side's handle in it.
    QRectF frameRect() const;
    QPointF handleCentre(CaptionOutputMarginEdge edge) const;
    // The margin a handle asks for with the pointer at `point` (widget coordinates).
    static double marginFor(CaptionOutputMarginEdge edge, const QPointF &point, const QRectF &frame);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    double aspectRatio() const;
    QRectF captionArea() const;

    QPointer<CaptionOutputSettingsModel> m_model;
    std::optional<CaptionOutputMarginEdge> m_dragged;
};

} // namespace voxlane
