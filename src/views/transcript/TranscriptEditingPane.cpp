/*
 * Keeps at most one editing table in step with the view model, the playback and the window state.
 * Their signals carry no data into the pane: they ask for a render, and render reads everything
 * afresh through makeInputs, then removes, builds or updates the table. What the user does in the
 * table comes back through the callbacks placed in the inputs, which call the window state. The
 * pane has no layout, so it gives the table its geometry itself.
 */
#include "TranscriptEditingPane.h"

#include "TranscriptNotifications.h"

#include "viewmodel/MainViewModel.h"
#include "views/windowstate/MainWindowState.h"

#include <QTimer>

namespace voxlane {

TranscriptEditingPane::TranscriptEditingPane(MainWindowState &state, QWidget *parent) : QWidget(parent), m_state(state)
{
    setObjectName(QStringLiteral("transcriptEditingPane"));
    MainViewModel &viewModel = state.viewModel();
    for (auto signal : {&MainViewModel::activeSessionChanged, &MainViewModel::selectedSessionIDChanged,
                        &MainViewModel::transcriptsChanged,
                        &MainViewModel::sessionOpeningChanged})
        connect(&viewModel, signal, this, &TranscriptEditingPane::scheduleRender);
    connect(&viewModel.playback(), &Playback::changed, this, &TranscriptEditingPane::scheduleRender);
    connect(&state, &MainWindowState::changed, this, &TranscriptEditingPane::scheduleRender);
    connect(&TranscriptNotifications::shared(), &TranscriptNotifications::textScaleChanged, this,
            &TranscriptEditingPane::scheduleRender);
    // Renders at once, so that a pane created in editing mode has its table without waiting for a
    // signal.
    render();
}

TranscriptEditingInputs TranscriptEditingPane::makeInputs() const
{
    MainViewModel &viewModel = m_state.viewModel();
    const std::optional<VoxlaneSession> &active = viewModel.activeSession();
    TranscriptEditingInputs inputs;
    inputs.transcriptTextScale = currentTranscriptTextScale();
    // While another session is being read, nothing of the one still shown.
    if (!viewModel.isOpeningSession())
        inputs.items = viewModel.sortedTranscripts();
    // With no active session the inputs have the type of a live one.
    inputs.sessionType = active ? active->sessionType : VoxlaneSessionType::live;
    // A pointer into the window state, not a copy: the drafts have to outlive every use of these
    // inputs.
    inputs.drafts = &m_state.transcriptEditDrafts();
    inputs.activeTranscriptID = m_state.transcriptEditingState().activeTranscriptID;
    inputs.focusRequest = m_state.transcriptEditingState().focusRequest;
    inputs.playingTranscriptID = viewModel.playback().playingTranscriptID();
    MainViewModel *model = &viewModel;
    // The callbacks that reach the window state go through a guarded pointer and do nothing once
    // it is destroyed. The two that read playback hold the view model's plain address, so they may
    // run only while it exists.
    QPointer<MainWindowState> state(&m_state);
    inputs.canPlay = [model](const TranscriptItem &item) { return model->playback().canPlayRecording(item); };
    // Hands out the state object's address, not its present value, so that a cell can connect to
    // it and follow playback without a new render.
    inputs.playbackState = [model](const QUuid &id) { return &model->playback().activeTranscripts().buttonState(id); };
    inputs.onActivate = [state](const QUuid &id) {
        if (state)
            state->activateTranscriptEditor(id, false, true, std::nullopt);
    };
    inputs.onDraftChange = [state](const QUuid &id, const QString &text) {
        if (state)
            state->updateTranscriptEditDraft(id, text);
    };
    inputs.onUserInput = [state](const TranscriptItem &item, const TranscriptEditInput &input) {
        if (state)
            state->handleTranscriptEditInput(item, input);
    };
    // Answers false when the window state is gone.
    inputs.onSubmit = [state](const TranscriptItem &item) { return state && state->submitTranscriptEdit(item); };
    inputs.onShortcut = [state](const TranscriptItem &item, const TranscriptEditingShortcut &shortcut) {
        if (state)
            state->handleTranscriptEditingShortcut(item, shortcut);
    };
    inputs.onTogglePlayback = [state](const TranscriptItem &item) {
        if (state)
            state->toggleTranscriptEditPlayback(item);
    };
    inputs.onCommit = [state](const QUuid &id) {
        if (state)
            state->commitTranscriptEditDraft(id, false);
    };
    // In other sessions the callback stays empty. A cell shows its merge and split buttons only
    // when its own subtitle callback is set.
    if (active && active->sessionRole == VoxlaneSessionRole::subtitle)
        inputs.onSubtitleAction = [state](const QUuid &id, const SubtitleEditAction &action) {
            if (state)
                state->handleSubtitleEditAction(id, action);
        };
    inputs.onHistoryAction = [state](bool redo) {
        if (state)
            state->handleEditHistoryAction(redo);
    };
    return inputs;
}

void TranscriptEditingPane::scheduleRender()
{
    if (m_isRenderScheduled)
        return;
    // Further changes in this turn find the flag set and add no second timer. The timer is bound
    // to the pane and does not fire after its destruction.
    m_isRenderScheduled = true;
    QTimer::singleShot(0, this, &TranscriptEditingPane::render);
}

void TranscriptEditingPane::render()
{
    // Cleared before any work, so that a change signalled during the render schedules another one
    // and is not lost.
    m_isRenderScheduled = false;
    if (m_state.transcriptDisplayMode() != TranscriptDisplayMode::editing) {
        // Leaving editing takes the table down; what is being typed is stored and committed.
        delete m_tableView;
        m_tableSessionID.reset();
        return;
    }
    TranscriptEditingInputs inputs = makeInputs();
    const std::optional<QUuid> sessionID = m_state.viewModel().selectedSessionID();
    // With no session selected both ids are empty and compare equal, so an existing table is
    // updated, not rebuilt.
    if (!m_tableView || m_tableSessionID != sessionID) {
        delete m_tableView;
        m_tableSessionID = sessionID;
        m_tableView = new TranscriptEditingTableView(std::move(inputs), this);
        m_tableView->setGeometry(rect());
        m_tableView->show();
        // Comes last, when the table has its size and is shown: a child added to a parent that is
        // already visible stays hidden until show is called.
        m_tableView->applySelectionAndFocusRequest();
        return;
    }
    m_tableView->update(std::move(inputs));
}

void TranscriptEditingPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_tableView)
        m_tableView->setGeometry(rect());
}

} // namespace voxlane
