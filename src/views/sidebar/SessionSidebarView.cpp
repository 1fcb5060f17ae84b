/*
 * Builds the sidebar, with its search box, new session button and session list, and keeps it in
 * step with MainWindowState and MainViewModel. User actions go to the state or view model; their
 * change signals come back to the rebuild and sync methods, which update the widgets.
 * m_isSyncingSelection marks selection changes made by this code, so that the handlers do not take
 * them for the user's. The open rename editor's ID and the search text and expansion last built
 * from tell the sync methods what the list already shows.
 */
#include "SessionSidebarView.h"

#include "SessionListModel.h"
#include "SessionRowAccessories.h"
#include "SessionMenuItems.h"
#include "SessionRowDelegate.h"
#include "SessionSidebarFilter.h"

#include "viewmodel/MainViewModel.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/toolkit/PhosphorIconStore.h"
#include "views/windowstate/MainWindowState.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace voxlane {

// The order matters in places: setModel gives the list its selection model, so the selection
// handlers can be connected only after it, and the accessories need the list, model and delegate
// in place. The signals report later changes only, hence the rebuild and the enabled state sync at
// the end, which show the present state.
SessionSidebarView::SessionSidebarView(MainWindowState &state, QWidget *parent)
    : QWidget(parent), m_state(state), m_searchField(new QLineEdit), m_clearSearchButton(new QToolButton),
      m_newSessionButton(new QPushButton(QStringLiteral("新しいセッション"))), m_sectionHeader(new QLabel(QStringLiteral("セッション"))),
      m_list(new QListView), m_model(new SessionListModel(this)), m_delegate(new SessionRowDelegate(state, this)),
      m_accessories(nullptr)
{
    setObjectName(QStringLiteral("sessionSidebar"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Search box: magnifying glass, field, clear button while there is text.
    auto *searchBox = new QFrame;
    searchBox->setObjectName(QStringLiteral("sessionSearchBox"));
    searchBox->setFixedHeight(30);
    searchBox->setStyleSheet(QStringLiteral("#sessionSearchBox { background: rgba(128, 128, 128, 0.14); border-radius: 7px; }"));
    auto *searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(10, 0, 10, 0);
    searchRow->setSpacing(7);
    auto *glass = new PhosphorIconView(PhosphorIcon::magnifyingGlass, PhosphorIconWeight::regular, 13);
    glass->setColor(palette().color(QPalette::PlaceholderText));
    searchRow->addWidget(glass);
    m_searchField->setObjectName(QStringLiteral("sessionSearchField"));
    m_searchField->setPlaceholderText(QStringLiteral("セッションを検索"));
    m_searchField->setAccessibleName(QStringLiteral("セッションを検索"));
    m_searchField->setFrame(false);
    m_searchField->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; }"));
    searchRow->addWidget(m_searchField, 1);
    m_clearSearchButton->setObjectName(QStringLiteral("clearSessionSearch"));
    m_clearSearchButton->setAccessibleName(QStringLiteral("検索を消去"));
    m_clearSearchButton->setToolTip(QStringLiteral("検索を消去"));
    m_clearSearchButton->setAutoRaise(true);
    m_clearSearchButton->setIcon(PhosphorIconStore::shared().icon(PhosphorIcon::xCircle, PhosphorIconWeight::fill,
                                                                  palette().color(QPalette::PlaceholderText)));
    m_clearSearchButton->setIconSize(QSize(13, 13));
    // Hidden at first; the sidebarChanged handler shows it once the state holds search text.
    m_clearSearchButton->setVisible(false);
    searchRow->addWidget(m_clearSearchButton);
    auto *searchPadding = new QVBoxLayout;
    searchPadding->setContentsMargins(10, 8, 10, 8);
    searchPadding->addWidget(searchBox);
    column->addLayout(searchPadding);

    m_newSessionButton->setObjectName(QStringLiteral("sidebarNewSessionButton"));
    m_newSessionButton->setAccessibleName(QStringLiteral("新しいセッション"));
    m_newSessionButton->setFlat(true);
    m_newSessionButton->setIcon(PhosphorIconStore::shared().icon(PhosphorIcon::plus, PhosphorIconWeight::bold));
    m_newSessionButton->setIconSize(QSize(16, 16));
    m_newSessionButton->setStyleSheet(QStringLiteral("QPushButton { padding: 12px; }"));
    column->addWidget(m_newSessionButton);

    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    column->addWidget(divider);

    m_sectionHeader->setObjectName(QStringLiteral("sessionSectionHeader"));
    QFont headerFont = m_sectionHeader->font();
    headerFont.setWeight(QFont::DemiBold);
    headerFont.setPointSizeF(headerFont.pointSizeF() - 1);
    m_sectionHeader->setFont(headerFont);
    m_sectionHeader->setContentsMargins(12, 8, 12, 4);
    column->addWidget(m_sectionHeader);

    m_list->setObjectName(QStringLiteral("sessionList"));
    m_list->setAccessibleName(QStringLiteral("セッション"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    // Lets the list measure one row and use its size for the rest. This holds because the
    // delegate's size hint is the same for every row.
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    // No click or key opens the editor by itself; syncRenameEditor does it when the state names a
    // session to rename.
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFrameShape(QFrame::NoFrame);
    // Without tracking, moves arrive only while a button is held down, and the hover would not
    // follow the pointer.
    m_list->setMouseTracking(true);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Mouse events of a scroll area go to its viewport, so the filter has to sit there and not on
    // the list.
    m_list->viewport()->installEventFilter(this);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // Rows fit the sidebar's width; their titles and details are elided to it.
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setProperty("truncatesText", true);
    column->addWidget(m_list, 1);
    m_accessories = new SessionRowAccessories(*m_list, *m_model, *m_delegate, state);
    m_accessories->showMenu = [this](const SessionSummary &summary, const QPoint &globalPosition) {
        showSessionMenu(summary, globalPosition);
    };
    // Scrolling moves the rows without a change in the state, so nothing else would bring the
    // accessories along. updateEditorGeometries, used below, is a protected slot and is therefore
    // invoked by name.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, m_accessories, &SessionRowAccessories::sync);
    // The rename field lies beside the viewport rather than in it: it follows its row by hand.
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, m_list,
            [list = m_list] { QMetaObject::invokeMethod(list, "updateEditorGeometries"); });

    MainViewModel &viewModel = state.viewModel();
    connect(m_searchField, &QLineEdit::textChanged, this, [this](const QString &text) { m_state.setSessionSearchText(text); });
    // Clearing the field emits textChanged, which carries the empty text to the state by the
    // connection above.
    connect(m_clearSearchButton, &QToolButton::clicked, this, [this] { m_searchField->clear(); });
    connect(m_newSessionButton, &QPushButton::clicked, &viewModel, &MainViewModel::presentNewSessionSheet);
    // Clicks and arrow keys both end up here, as each moves the current row. The row only asks for
    // a switch; the deferred sync then shows the session being opened, or puts the old row back if
    // none is.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, this, [this](const QModelIndex &current) {
        if (m_isSyncingSelection || !current.isValid())
            return;
        // The list makes the row of a focused rename field current; renaming selects nothing.
        if (!m_openRenameEditorID)
            m_state.requestSidebarSelection(current.data(SessionListModel::SessionIDRole).toUuid());
        // Until the switch has run (one turn later) the list shows the view model's selection.
        QTimer::singleShot(0, this, [self = QPointer<SessionSidebarView>(this)] {
            if (self)
                self->syncSelection();
        });
    });
    // A row chosen by its selection alone (a screen reader's Toggle or row selection, which leave
    // the current row where it was) opens its session as a click on it does.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (m_isSyncingSelection)
            return;
        const QModelIndexList chosen = m_list->selectionModel()->selectedIndexes();
        // The selection is right already, so NoUpdate moves only the current row. That triggers
        // the currentChanged handler above, which makes the request.
        if (chosen.size() == 1 && chosen.first() != m_list->selectionModel()->currentIndex())
            m_list->selectionModel()->setCurrentIndex(chosen.first(), QItemSelectionModel::NoUpdate);
    });
    connect(m_list, &QListView::customContextMenuRequested, this, [this](const QPoint &position) {
        // No menu opens over the empty space below the last row.
        const QModelIndex index = m_list->indexAt(position);
        if (index.isValid())
            showMenuForRow(index.row(), m_list->viewport()->mapToGlobal(position));
    });
    // Goes by the recorded ID, not by the editor passed in. syncRenameEditor clears that ID before
    // it closes a field, so focus lost through the closing saves nothing.
    connect(m_delegate, &QAbstractItemDelegate::commitData, this, [this](QWidget *) {
        if (const std::optional<QUuid> id = m_openRenameEditorID)
            m_state.commitSessionRename(*id);
    });
    // Only a revert needs handling; the delegate's other ways of closing the editor follow a
    // commitData, which has done the saving.
    connect(m_delegate, &QAbstractItemDelegate::closeEditor, this, [this](QWidget *, QAbstractItemDelegate::EndEditHint hint) {
        if (hint == QAbstractItemDelegate::RevertModelCache)
            m_state.cancelSessionRename();
    });
    connect(&state, &MainWindowState::sessionRenameFocusRequested, this, [this](const QUuid &sessionID) {
        const int row = m_model->rowOf(sessionID);
        if (row < 0)
            return;
        // Finds the editor only if it is already open for that row; otherwise the request has no
        // effect.
        if (QWidget *editor = m_list->indexWidget(m_model->index(row))) {
            editor->setFocus(Qt::OtherFocusReason);
            if (auto *field = qobject_cast<QLineEdit *>(editor))
                field->selectAll();
        }
    });

    // The signal does not say what changed, so the handler compares. Rows are built again only
    // when the search text or the expanded parents differ from those last built from; other
    // changes cost a sync and a repaint.
    connect(&state, &MainWindowState::sidebarChanged, this, [this] {
        m_clearSearchButton->setVisible(!m_state.sessionSearchText().isEmpty());
        // The comparison keeps text that came from the field from being set again, which would
        // move the cursor to the end in the middle of typing.
        if (m_searchField->text() != m_state.sessionSearchText())
            m_searchField->setText(m_state.sessionSearchText());
        if (m_state.sessionSearchText() != m_builtSearchText
            || m_state.expandedTranslationParentIDs() != m_builtExpandedParentIDs)
            rebuildRows();
        // Comes after the rebuild, because it looks up the renamed session among the current rows.
        syncRenameEditor();
        m_accessories->sync();
        m_list->viewport()->update();
    });
    connect(&viewModel, &MainViewModel::sessionSummariesChanged, this, &SessionSidebarView::rebuildRows);
    connect(&viewModel, &MainViewModel::selectedSessionIDChanged, this, &SessionSidebarView::syncSelection);
    connect(&viewModel, &MainViewModel::sessionOpeningChanged, this, &SessionSidebarView::syncSelection);
    // Recognition and language changes need only a repaint here: the delegate works out the
    // activity and detail texts each time it draws a row.
    connect(&viewModel, &MainViewModel::recognitionActivityChanged, m_list->viewport(), qOverload<>(&QWidget::update));
    connect(&viewModel.translation(), &Translation::translationLanguagesChanged, m_list->viewport(), qOverload<>(&QWidget::update));
    for (auto signal : {&Account::authenticationChanged, &Account::accountFormChanged})
        connect(&viewModel.account(), signal, this, &SessionSidebarView::syncEnabledState);
    connect(&viewModel.mediaImportExport(), &MediaImportExport::mediaImportProgressChanged, this, &SessionSidebarView::syncEnabledState);
    rebuildRows();
    syncEnabledState();
}

// Replaces all rows and then selects anew by session ID, since a session's row number may have
// changed.
void SessionSidebarView::rebuildRows()
{
    const MainViewModel &viewModel = m_state.viewModel();
    // Needed only during this call: the rows it returns hold their own shares of the lists, so
    // their pointers stay valid in the model.
    const SessionSidebarFilter filter(viewModel.sessionSummaries(), viewModel.archivedSessions());
    m_builtSearchText = m_state.sessionSearchText();
    m_builtExpandedParentIDs = m_state.expandedTranslationParentIDs();
    // Rows going and coming move the list's current row by themselves: no choice of the user's.
    const bool wasSyncing = std::exchange(m_isSyncingSelection, true);
    m_model->setRows(filter.rows(m_state.sessionSearchText(), m_state.expandedTranslationParentIDs()));
    m_isSyncingSelection = wasSyncing;
    syncSelection();
}

// Makes the list show the view model's selection and can be called at any time. A selected session
// that the search or a collapsed parent hides has no row, so nothing is selected in the list while
// the view model keeps its choice.
void SessionSidebarView::syncSelection()
{
    // The choice being opened is the selected row already.
    const MainViewModel &viewModel = m_state.viewModel();
    const std::optional<QUuid> selected =
        viewModel.isOpeningSession() ? viewModel.openingSessionID() : viewModel.selectedSessionID();
    const int row = selected ? m_model->rowOf(*selected) : -1;
    m_isSyncingSelection = true;
    if (row < 0) {
        // Also unsets the current row, so a later click on the same row counts as a change and
        // opens its session.
        m_list->selectionModel()->clear();
    } else {
        const QModelIndex index = m_model->index(row);
        // A row can be current without being selected, so both are tested. When both are right the
        // selection model is left alone.
        if (m_list->selectionModel()->currentIndex() != index || !m_list->selectionModel()->isSelected(index))
            m_list->selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    }
    m_isSyncingSelection = false;
    m_accessories->sync();
    m_list->viewport()->update();
}

// Disabling the list also stops clicks on its rows and makes the delegate paint them in the
// disabled colours.
void SessionSidebarView::syncEnabledState()
{
    const bool canModify = m_state.viewModel().canModifySessions();
    m_newSessionButton->setEnabled(canModify);
    m_list->setEnabled(canModify);
}

// Brings the open field in line with the session the state names; at most one is recorded as open.
// Going from A to B forgets A at once, opens B's field now and closes A's one event loop turn
// later.
void SessionSidebarView::syncRenameEditor()
{
    const std::optional<QUuid> editing = m_state.editingSessionID();
    if (m_openRenameEditorID == editing)
        return;
    if (m_openRenameEditorID) {
        const QUuid closing = *m_openRenameEditorID;
        m_openRenameEditorID.reset();
        // Closed once the field's own key or focus handling has returned.
        QTimer::singleShot(0, this, [self = QPointer<SessionSidebarView>(this), closing] {
            // If the same session is being renamed again by then, its field is the one in use and
            // stays open.
            if (!self || self->m_openRenameEditorID == closing)
                return;
            const int row = self->m_model->rowOf(closing);
            if (row >= 0)
                self->m_list->closePersistentEditor(self->m_model->index(row));
        });
    }
    if (editing) {
        const int row = m_model->rowOf(*editing);
        // A session without a row gets no field and is not recorded, so the next call tries again.
        if (row >= 0) {
            // Recorded before the field opens, so that anything the opening sets off already finds
            // a rename under way and selects no session.
            m_openRenameEditorID = editing;
            m_list->openPersistentEditor(m_model->index(row));
        }
    }
}

// In the viewport's coordinates; empty when the session has no row, for example because the search
// hides it.
QRect SessionSidebarView::rowRect(const QUuid &sessionID) const
{
    const int row = m_model->rowOf(sessionID);
    return row < 0 ? QRect() : m_list->visualRect(m_model->index(row));
}

// The menu belongs to the given parent and is not shown here; the caller decides when it opens and
// when it goes.
QMenu *SessionSidebarView::makeSessionMenu(const SessionSummary &summary, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("sessionMenu"));
    fillSessionMenu(*menu, sessionMenuItems(m_state, summary, m_captionMenuProvider));
    return menu;
}

void SessionSidebarView::setCaptionMenuProvider(SessionCaptionMenuProvider *provider)
{
    m_captionMenuProvider = provider;
    if (provider) {
        // Holds the bare pointer, so the provider must stay alive until another call replaces it
        // or passes null.
        m_delegate->cameraBadge = [provider](const QUuid &sessionID) { return provider->cameraBadge(sessionID); };
        provider->watchCameraBadges(this, [this] {
            m_accessories->sync();
            m_list->viewport()->update();
        });
    } else {
        // Leaves the function empty, which the delegate tests for before it draws a badge.
        m_delegate->cameraBadge = nullptr;
    }
    m_accessories->sync();
    m_list->viewport()->update();
}

void SessionSidebarView::showMenuForRow(int row, const QPoint &globalPosition)
{
    if (const SessionSidebarRow *entry = m_model->row(row))
        showSessionMenu(*entry->summary, globalPosition);
}

// popup() returns at once, so the menu lives on the heap and deletes itself when it closes.
void SessionSidebarView::showSessionMenu(const SessionSummary &summary, const QPoint &globalPosition)
{
    QMenu *menu = makeSessionMenu(summary, this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(globalPosition);
}

bool SessionSidebarView::event(QEvent *event)
{
    // A dialog or another window in front takes the pointer away without a leave event: the row
    // under it stops looking hovered (the next move over the list hovers again).
    if (event->type() == QEvent::WindowDeactivate) {
        if (const std::optional<QUuid> hovered = m_state.hoveredSessionID())
            m_state.updateHoveredSession(*hovered, false);
    }
    return QWidget::event(event);
}

// Sees the viewport's events before the list does. Returning true keeps an event from the list, so
// such a click neither selects nor opens a session; moves, leaves and resizes are passed on after
// the hover or the accessories have been seen to.
bool SessionSidebarView::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_list->viewport())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::MouseMove: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QModelIndex index = m_list->indexAt(mouse->position().toPoint());
        if (index.isValid()) {
            // Hover is kept in the state by session ID and not by row, so it stays with its
            // session when the rows are rebuilt.
            m_state.updateHoveredSession(index.data(SessionListModel::SessionIDRole).toUuid(), true);
        } else if (const std::optional<QUuid> hovered = m_state.hoveredSessionID()) {
            m_state.updateHoveredSession(*hovered, false);
        }
        break;
    }
    case QEvent::Leave:
        if (const std::optional<QUuid> hovered = m_state.hoveredSessionID())
            m_state.updateHoveredSession(*hovered, false);
        break;
    case QEvent::Resize:
        // After the list has laid its rows out for the new size.
        QTimer::singleShot(0, m_accessories, &SessionRowAccessories::sync);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        // The secondary button opens a row's menu (the context menu event that follows); it
        // neither selects nor opens the row.
        if (mouse->button() == Qt::RightButton && m_list->indexAt(mouse->position().toPoint()).isValid())
            return true;
        // The remaining checks are for a left press only. The second press of a double click
        // arrives as MouseButtonDblClick and is left to the list.
        if (event->type() != QEvent::MouseButtonPress || mouse->button() != Qt::LeftButton)
            break;
        const QPoint position = mouse->position().toPoint();
        // Where no row lies the index is invalid and its row() is -1.
        const QModelIndex index = m_list->indexAt(position);
        const SessionSidebarRow *entry = m_model->row(index.row());
        if (!entry)
            break;
        const QRect rect = m_list->visualRect(index);
        // Only rows that draw a chevron react here; on others the same area counts as part of the
        // row. Taking the press lets a parent open or close its children without its session being
        // opened.
        if (!entry->isChild && entry->hasChildren && SessionRowDelegate::disclosureRect(rect, false).contains(position)) {
            m_state.toggleChildSessions(entry->summary->id);
            return true;
        }
        // Tested only while the button shows; otherwise a press there selects the row as usual.
        // The menu hangs from the button's lower left corner.
        if (m_delegate->showsSessionActionsButton(entry->summary->id)
            && SessionRowDelegate::actionsButtonRect(rect).contains(position)) {
            showMenuForRow(index.row(), m_list->viewport()->mapToGlobal(SessionRowDelegate::actionsButtonRect(rect).bottomLeft()));
            return true;
        }
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace voxlane
