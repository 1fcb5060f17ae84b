#include "TranscriptBrowsingPane.h"

#include "TranscriptBrowsingTableView.h"
#include "TranscriptNotifications.h"

#include "viewmodel/MainViewModel.h"
#include "views/toolkit/PhosphorIconStore.h"
#include "views/windowstate/MainWindowState.h"

#include <QPushButton>
#include <QTimer>

namespace voxlane {

TranscriptBrowsingPane::TranscriptBrowsingPane(MainWindowState &state, QWidget *parent)
    : QWidget(parent), m_state(state), m_followLatestButton(new QPushButton(QStringLiteral("最新へ"), this))
{
    setObjectName(QStringLiteral("transcriptBrowsingPane"));
    m_followLatestButton->setObjectName(QStringLiteral("followLatestButton"));
    m_followLatestButton->setIcon(PhosphorIconStore::shared().icon(PhosphorIcon::arrowLineDown, PhosphorIconWeight::regular,
                                                                   palette().color(QPalette::HighlightedText)));
    m_followLatestButton->setIconSize({16, 16});
    m_followLatestButton->setToolTip(QStringLiteral("最新の認識結果へ移動して、自動スクロールを再開"));
    m_followLatestButton->setAccessibleName(QStringLiteral("最新へ"));
    m_followLatestButton->setAccessibleDescription(m_followLatestButton->toolTip());
    // The prominent style: the accent colour behind the highlighted text colour.
    m_followLatestButton->setStyleSheet(QStringLiteral(
        "QPushButton#followLatestButton { background: palette(highlight); color: palette(highlighted-text);"
        " border: none; border-radius: 6px; padding: 4px 10px; }"));
    m_followLatestButton->setCursor(Qt::PointingHandCursor);
    connect(m_followLatestButton, &QPushButton::clicked, &state, &MainWindowState::followLatestTranscript);

    MainViewModel &viewModel = state.viewModel();
    for (auto signal : {&MainViewModel::activeSessionChanged, &MainViewModel::selectedSessionIDChanged,
                        &MainViewModel::transcriptsChanged, &MainViewModel::interimTextChanged,
                        &MainViewModel::sessionOpeningChanged})
        connect(&viewModel, signal, this, &TranscriptBrowsingPane::scheduleRender);
    connect(&viewModel.sessionInputs(), &SessionInputs::inputsChanged, this, &TranscriptBrowsingPane::scheduleRender);
    connect(&viewModel.translation(), &Translation::translationStateChanged, this, &TranscriptBrowsingPane::scheduleRender);
    connect(&state, &MainWindowState::changed, this, &TranscriptBrowsingPane::scheduleRender);
    connect(&TranscriptNotifications::shared(), &TranscriptNotifications::textScaleChanged, this,
            &TranscriptBrowsingPane::scheduleRender);
    render();
}

TranscriptBrowsingInputs TranscriptBrowsingPane::makeInputs() const
{
    TranscriptBrowsingInputs inputs = makeInputsWithoutItems();
    // While another session is being read, nothing of the one still shown.
    if (!m_state.viewModel().isOpeningSession())
        inputs.items = m_state.viewModel().sortedTranscripts();
    return inputs;
}

TranscriptBrowsingInputs TranscriptBrowsingPane::makeInputsWithoutItems() const
{
    const MainViewModel &viewModel = m_state.viewModel();
    const std::optional<VoxlaneSession> &active = viewModel.activeSession();
    TranscriptBrowsingInputs inputs;
    inputs.transcriptTextScale = currentTranscriptTextScale();
    inputs.sessionID = viewModel.selectedSessionID();
    inputs.sessionType = active ? active->sessionType : VoxlaneSessionType::live;
    // The view model's sorted list, or its own list when that is in display order already.
    inputs.itemsSorted = true;
    if (active) {
        inputs.realtimeTranslations = active->realtimeTranslations;
        inputs.showsRealtimeTranslations =
            active->realtimeTranslationConfiguration && active->realtimeTranslationConfiguration->isEnabled;
    }
    inputs.realtimeTranslationSourceStyleTranscriptIDs = viewModel.translation().sourceStyleTranscriptIDs();
    inputs.interimItems = m_state.browsingInterimItems();
    inputs.selectedTranscriptID = m_state.selectedTranscriptID();
    inputs.initialScrollTargetID = m_state.initialTranscriptScrollTargetID();
    if (const std::optional<TranscriptScrollRequest> &request = m_state.transcriptScrollRequest()) {
        inputs.scrollRequestID = request->id;
        inputs.scrollTargetID = request->targetID;
    }
    if (const std::optional<TranscriptPlaybackFollowRequest> &request = m_state.transcriptPlaybackFollowRequest()) {
        inputs.playbackFollowRequestID = request->id;
        inputs.playbackFollowTranscriptID = request->transcriptID;
        inputs.playbackFollowMovement = request->movement;
    }
    inputs.followsLatest = m_state.isFollowingLatestTranscript();
    inputs.focusRequest = m_state.transcriptBrowsingFocusRequest();
    MainWindowState *state = &m_state;
    inputs.onTranscriptMouseDown = [state](const QUuid &id, int clickCount) {
        state->handleTranscriptMouseDown(id, clickCount);
    };
    inputs.onMoveSelection = [state](int offset) { return state->moveTranscriptSelection(offset); };
    inputs.onTogglePlayback = [state] { state->toggleTranscriptPlayback(); };
    inputs.onFollowingLatestChange = [state](bool following) { state->setFollowingLatestTranscript(following); };
    inputs.onScrollPositionChange = [state](const QString &anchor) { state->handleTranscriptScrollPositionChange(anchor); };
    return inputs;
}

void TranscriptBrowsingPane::scheduleRender()
{
    if (m_isRenderScheduled)
        return;
    m_isRenderScheduled = true;
    QTimer::singleShot(0, this, &TranscriptBrowsingPane::render);
}

void TranscriptBrowsingPane::render()
{
    m_isRenderScheduled = false;
    const MainViewModel &viewModel = m_state.viewModel();
    TranscriptBrowsingInputs inputs = makeInputsWithoutItems();
    // The table that shows this session already is told what changed since its last inputs;
    // anything else (a new table, a whole change) gets the whole list.
    const quint64 revision = viewModel.transcriptRevision();
    TranscriptChange change = viewModel.transcriptChangeSince(m_shownTranscriptRevision);
    // While the view model's list is its own display order (a live session as it grows), the
    // table reads it in place rather than keeping a copy that every change would have to follow.
    const QList<TranscriptItem> sorted = viewModel.sortedTranscripts();
    const QList<TranscriptItem> &shown = viewModel.transcripts();
    const bool shownInOrder = sorted.constData() == shown.constData() && sorted.size() == shown.size();
    if (m_tableView && m_tableSessionID == inputs.sessionID && !change.isWhole
        && m_tableView->acceptsItemsChange(inputs.sessionID, inputs.sessionType)
        && (shownInOrder || !m_tableView->model()->readsItemsInPlace())) {
        inputs.itemsChange = std::move(change);
        if (shownInOrder)
            inputs.itemsInPlace = &shown;
    } else {
        inputs.items = sorted;
        // The table builds its rows from the list and reads it in place from then on: a copy it
        // kept would make the view model's next append copy every item first.
        if (shownInOrder)
            inputs.itemsInPlace = &shown;
    }
    m_shownTranscriptRevision = revision;
    // The table belongs to one session: another session gets a new table.
    if (!m_tableView || m_tableSessionID != inputs.sessionID) {
        delete m_tableView;
        m_tableSessionID = inputs.sessionID;
        m_tableView = new TranscriptBrowsingTableView(inputs, this);
        m_tableView->setGeometry(rect());
        m_tableView->show();
        m_followLatestButton->raise();
        // As after every build, the new table is handed its inputs once (a focus request
        // included); the utterances it reads in place since are no change to it.
        if (m_tableView->model()->readsItemsInPlace()) {
            inputs.items = QList<TranscriptItem>();
            inputs.itemsChange = TranscriptChange();
        }
        m_tableView->update(std::move(inputs));
    } else {
        m_tableView->update(std::move(inputs));
    }
    const std::optional<VoxlaneSession> &active = m_state.viewModel().activeSession();
    const bool isMedia = active && active->sessionType == VoxlaneSessionType::media;
    m_followLatestButton->setVisible(!isMedia && !m_state.isFollowingLatestTranscript());
    placeFollowLatestButton();
}

void TranscriptBrowsingPane::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_tableView)
        m_tableView->setGeometry(rect());
    placeFollowLatestButton();
}

void TranscriptBrowsingPane::placeFollowLatestButton()
{
    m_followLatestButton->adjustSize();
    const QSize size = m_followLatestButton->sizeHint();
    m_followLatestButton->setGeometry(width() - 14 - size.width(), height() - 14 - size.height(), size.width(),
                                      size.height());
}

} // namespace voxlane
