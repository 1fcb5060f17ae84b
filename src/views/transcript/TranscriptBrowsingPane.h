#pragma once

#include "TranscriptBrowsingModel.h"
#include "TranscriptBrowsingTableView.h"

#include <QPointer>
#include <QWidget>

class QPushButton;

namespace voxlane {

class MainWindowState;

// The browsing side of the transcript pane: the browsing table of the selected session (built
// anew when the selected session changes) with the "最新へ" button over its lower trailing
// corner while a live transcript is not followed. Turns the view model's and the window's state
// into the table's inputs on every change (at most once per turn of the event loop): the table
// of the same session is told how the utterances changed since it was last given them, never
// handed the whole list to compare. Routes the table's reports to the window's pane operations.
class TranscriptBrowsingPane : public QWidget
{
    Q_OBJECT

public:
    explicit TranscriptBrowsingPane(MainWindowState &state, QWidget *parent = nullptr);

    TranscriptBrowsingTableView *tableView() const { return m_tableView; }
    QPushButton *followLatestButton() const { return m_followLatestButton; }
    // The inputs as they stand now.
    TranscriptBrowsingInputs makeInputs() const;
    // Renders now (also what the coalesced render runs).
    void render();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    TranscriptBrowsingInputs makeInputsWithoutItems() const;
    void scheduleRender();
    void placeFollowLatestButton();

    MainWindowState &m_state;
    QPointer<TranscriptBrowsingTableView> m_tableView;
    std::optional<QUuid> m_tableSessionID;
    // The view model's transcript revision the table was last given.
    quint64 m_shownTranscriptRevision = 0;
    QPushButton *m_followLatestButton;
    bool m_isRenderScheduled = false;
};

} // namespace voxlane
