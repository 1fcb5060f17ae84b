#pragma once

#include "views/windowstate/MainWindowState.h"

#include <QWidget>

#include <functional>

class QButtonGroup;
class QToolButton;

namespace voxlane {

// The two-segment switch of the transcript pane: "閲覧" (browsing) and "編集" (editing), one
// rounded control with a line between the segments and the chosen one filled with the accent. The
// editing segment is enabled only while editing is allowed; choosing a segment calls `onSelect`
// with its mode. Setting the selection from outside never calls it.
class TranscriptDisplayModePicker : public QWidget
{
    Q_OBJECT

public:
    explicit TranscriptDisplayModePicker(QWidget *parent = nullptr);
    QSize sizeHint() const override;

    void setSelection(TranscriptDisplayMode mode);
    TranscriptDisplayMode selection() const;
    void setEditingEnabled(bool enabled);
    QToolButton *segment(TranscriptDisplayMode mode) const;

    std::function<void(TranscriptDisplayMode)> onSelect;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QButtonGroup *m_group;
    QToolButton *m_browsing;
    QToolButton *m_editing;
};

// The veil over the transcript while the pane switches to editing: a light shade and a card with
// a spinner and "編集画面に切り替えています…". While hidden it takes no clicks.
class TranscriptEditTransitionOverlay : public QWidget
{
    Q_OBJECT

public:
    explicit TranscriptEditTransitionOverlay(MainWindowState &state, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void sync();

    MainWindowState &m_state;
    QWidget *m_card;
};

} // namespace voxlane
