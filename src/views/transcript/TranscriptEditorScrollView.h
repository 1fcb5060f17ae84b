#pragma once

#include <QObject>
#include <QPointer>

class QAbstractScrollArea;

namespace voxlane {

// Whether a wheel movement over an utterance's editor goes on to the enclosing table instead of
// scrolling the editor: only a mostly vertical movement (dy finite, not 0, |dy| ≥ |dx|), and only
// when the editor is already at the end it moves towards (dy > 0 is towards the top, as Qt's
// wheel deltas are). `value` is the editor's vertical position within minimum...maximum.
bool editorWheelGoesToEnclosingView(double deltaX, double deltaY, int value, int minimum, int maximum);

// The wheel rule of the editors in the transcript editing table: once an editor has reached its
// own top or bottom, further vertical scrolling in that direction scrolls the enclosing table
// (an editor whose text fits scrolls the table at once). Installed on the editor; main thread.
class TranscriptEditorScrollView : public QObject
{
    Q_OBJECT
public:
    explicit TranscriptEditorScrollView(QAbstractScrollArea *editor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractScrollArea *enclosingScrollArea() const;

    QPointer<QAbstractScrollArea> m_editor;
};

} // namespace voxlane
