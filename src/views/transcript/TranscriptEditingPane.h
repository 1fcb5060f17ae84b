#pragma once

#include "TranscriptEditingTableView.h"

#include <QPointer>
#include <QWidget>

namespace voxlane {

class MainWindowState;

// The editing side of the transcript pane: while the pane is in editing mode, the editing table of
// the selected session (built anew for another session, taken down when the pane leaves editing,
// which stores and commits the text being typed). Turns the view model's and the window's state
// into the table's inputs on every change (at most once per turn of the event loop) and routes
// the table's callbacks to the window's editing operations.
class TranscriptEditingPane : public QWidget
{
    Q_OBJECT

public:
    explicit TranscriptEditingPane(MainWindowState &state, QWidget *parent = nullptr);

    TranscriptEditingTableView *tableView() const { return m_tableView; }
    TranscriptEditingInputs makeInputs() const;
    // Renders now (also what the coalesced render runs).
    void render();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void scheduleRender();

    MainWindowState &m_state;
    QPointer<TranscriptEditingTableView> m_tableView;
    std::optional<QUuid> m_tableSessionID;
    bool m_isRenderScheduled = false;
};

} // namespace voxlane
