/*
 * Keeps invisible widgets aligned with the parts of the list's rows that can be used, on two
 * layers that are siblings of the list. Event filters on the list and its viewport realign the
 * layers, and filters on the rename layer and its children fit that layer's mask to the field.
 * `sync` walks the rows in view, creates or reuses one widget per session and part, and drops
 * those no longer wanted. Widgets are keyed by session id, not by row, so they outlast changes of
 * the list, and their click handlers look the session up again or pass on its id.
 */
#include "SessionRowAccessories.h"

#include "SessionListModel.h"
#include "SessionMenuItems.h"
#include "SessionRowDelegate.h"

#include "views/windowstate/MainWindowState.h"

#include <QAbstractButton>
#include <QChildEvent>
#include <QEvent>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QRegion>
#include <QSet>
#include <QToolTip>

#include <algorithm>

namespace voxlane {

namespace {

// A clickable area over a part the delegate draws: it draws nothing but the keyboard focus.
class RowHitButton : public QAbstractButton
{
public:
    using QAbstractButton::QAbstractButton;

protected:
    // QAbstractButton leaves paintEvent pure virtual, so an override is needed even to draw
    // nothing.
    void paintEvent(QPaintEvent *) override {}
};

// The camera badge for pointing and reading out: no drawing, and a press goes on to the row.
class RowBadge : public QLabel
{
public:
    using QLabel::QLabel;

protected:
    void paintEvent(QPaintEvent *) override {}
    void mousePressEvent(QMouseEvent *event) override { event->ignore(); }
    void mouseReleaseEvent(QMouseEvent *event) override { event->ignore(); }
    void mouseDoubleClickEvent(QMouseEvent *event) override { event->ignore(); }
};

// Drops the widgets whose session is not in `kept`.
template <typename Widget>
void dropOthers(QHash<QUuid, QPointer<Widget>> &widgets, const QSet<QUuid> &kept)
{
    // An entry whose widget has already been destroyed is erased too, even if its session is in
    // `kept`. `erase` returns the next entry, so the iterator advances by hand only when an entry
    // stays.
    for (auto it = widgets.begin(); it != widgets.end();) {
        if (kept.contains(it.key()) && it.value()) {
            ++it;
            continue;
        }
        if (Widget *widget = it.value()) {
            // Hidden at once, because deleteLater destroys the widget only when control is back in
            // the event loop. The delay also lets a button be dropped while its own clicked signal
            // is still being delivered.
            widget->hide();
            widget->deleteLater();
        }
        it = widgets.erase(it);
    }
}

} // namespace

SessionRowAccessories::SessionRowAccessories(QListView &list, SessionListModel &model, SessionRowDelegate &delegate,
                                             MainWindowState &state)
    : QObject(&list), m_list(list), m_model(model), m_delegate(delegate), m_state(state),
      m_layer(new QWidget(list.parentWidget())), m_fieldLayer(new QWidget(list.parentWidget()))
{
    m_layer->setObjectName(QStringLiteral("sessionRowAccessories"));
    // The attribute covers the children as well, so the pointer never reaches the buttons and
    // badges directly; their clicks come from elsewhere, such as assistive tools.
    m_layer->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The list keeps the rename field as its editor (geometry, commit, close) wherever it lies; in
    // its viewport a screen reader would not find it.
    m_fieldLayer->setObjectName(QStringLiteral("sessionRenameLayer"));
    m_fieldLayer->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_fieldLayer->installEventFilter(this);
    // From here on the delegate has the field layer as the parent for its rename field; the filter
    // installed just before notices the field being added.
    m_delegate.renameFieldParent = m_fieldLayer;
    // Both are watched: the list for being moved, shown or hidden, and the viewport for its own
    // changes of size and for help events, which arrive there.
    m_list.installEventFilter(this);
    m_list.viewport()->installEventFilter(this);
    placeLayer();
}

// The list's parent is an ancestor of the viewport, as mapTo requires, and the layers' coordinates
// become those of the viewport. Without a parent the layers are not placed or shown.
void SessionRowAccessories::placeLayer()
{
    QWidget *viewport = m_list.viewport();
    QWidget *parent = m_layer->parentWidget();
    if (!parent)
        return;
    // The order matters: the field layer is raised last and so ends up above the other one.
    for (QWidget *layer : {m_layer, m_fieldLayer}) {
        layer->setGeometry(QRect(viewport->mapTo(parent, QPoint(0, 0)), viewport->size()));
        layer->setVisible(m_list.isVisible());
        layer->raise();
    }
}

// Joins the geometries of the fields that are not hidden and uses the result as the layer's mask.
// With one field of 200 by 24 at (20, 40), just that rectangle takes the pointer, and the rest
// falls through to the list. With none, the mask is cleared and the whole layer lets the pointer
// through.
void SessionRowAccessories::fitFieldLayer()
{
    QRegion shown;
    for (QWidget *field : m_fieldLayer->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        // Tests isHidden rather than isVisible, so a field still counts while the layer itself is
        // not on screen.
        if (!field->isHidden())
            shown += field->geometry();
    }
    if (shown.isEmpty())
        m_fieldLayer->clearMask();
    else
        m_fieldLayer->setMask(shown);
    m_fieldLayer->setAttribute(Qt::WA_TransparentForMouseEvents, shown.isEmpty());
}

bool SessionRowAccessories::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_fieldLayer) {
        // The new child is filtered as well, because the list moves and resizes its editor after
        // it has been added, and the mask must follow.
        if (event->type() == QEvent::ChildAdded)
            static_cast<QChildEvent *>(event)->child()->installEventFilter(this);
        if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved)
            fitFieldLayer();
        return QObject::eventFilter(watched, event);
    }
    // Events of the rename field itself. The two ToParent events report its own hidden state
    // changing, which is the state fitFieldLayer tests.
    if (watched->parent() == m_fieldLayer) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::ShowToParent:
        case QEvent::HideToParent:
            fitFieldLayer();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        placeLayer();
        break;
    case QEvent::ToolTip:
        // The layer lets help events through to the viewport, so the part under the pointer is
        // looked up here. Positions compare directly because placeLayer gives the layer the
        // viewport's origin. Returning true keeps the list from handling the event as well.
        if (watched == m_list.viewport()) {
            const auto *help = static_cast<QHelpEvent *>(event);
            for (QWidget *part : m_layer->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
                if (part->isVisible() && !part->toolTip().isEmpty() && part->geometry().contains(help->pos())) {
                    QToolTip::showText(help->globalPos(), part->toolTip(), m_list.viewport(), part->geometry());
                    return true;
                }
            }
        }
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

QAbstractButton *SessionRowAccessories::actionsButton(const QUuid &sessionID) const
{
    return m_actions.value(sessionID);
}

QAbstractButton *SessionRowAccessories::disclosureButton(const QUuid &sessionID) const
{
    return m_disclosures.value(sessionID);
}

QLabel *SessionRowAccessories::cameraBadge(const QUuid &sessionID) const
{
    return m_badges.value(sessionID);
}

QAbstractButton *SessionRowAccessories::makeButton(const QString &objectName)
{
    auto *button = new RowHitButton(m_layer);
    button->setObjectName(objectName);
    // A click must not take the keyboard focus away from the list.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::ArrowCursor);
    return button;
}

// Must run again after anything that changes what a row shows or where it lies, since nothing here
// watches the model or the scroll position. The three sets collect the sessions that need each
// part; whatever is not in them is dropped at the end.
void SessionRowAccessories::sync()
{
    placeLayer();
    QSet<QUuid> withActions;
    QSet<QUuid> withDisclosure;
    QSet<QUuid> withBadge;
    const QRect visible = m_list.viewport()->rect();
    // indexAt gives row -1 where no row lies, which becomes 0 here. With an empty model `last` is
    // -1, the loop does not run and all the parts are dropped.
    const int first = std::max(0, m_list.indexAt(visible.topLeft()).row());
    const int last = m_model.rowCount() - 1;
    for (int index = first; index <= last; ++index) {
        const SessionSidebarRow *row = m_model.row(index);
        const QRect rect = m_list.visualRect(m_model.index(index));
        // Rows run downwards, so the first one below the viewport ends the walk: in a viewport 400
        // high, bottom() is 399 and a row with its top at 400 stops it.
        if (!row || rect.top() > visible.bottom())
            break;
        if (!rect.intersects(visible))
            continue;
        const SessionSummary &summary = *row->summary;
        const QUuid id = summary.id;

        if (m_delegate.showsSessionActionsButton(id)) {
            withActions.insert(id);
            // operator[] adds a null pointer for a new session, so a first appearance and a
            // destroyed widget are both handled by the test below.
            QPointer<QAbstractButton> &button = m_actions[id];
            if (!button) {
                button = makeButton(QStringLiteral("sessionActionsButton"));
                button->setToolTip(QStringLiteral("セッション操作"));
                // Captures the id because the row may have moved or gone by the time of the click.
                // rowOf then gives -1, `row` gives null and no menu opens.
                connect(button, &QAbstractButton::clicked, this, [this, id] {
                    const int at = m_model.rowOf(id);
                    const SessionSidebarRow *entry = m_model.row(at);
                    QAbstractButton *source = m_actions.value(id);
                    if (entry && source && showMenu)
                        showMenu(*entry->summary, source->mapToGlobal(source->rect().bottomLeft()));
                });
            }
            // Set on each pass, as a reused button would otherwise keep the old title after a
            // rename.
            button->setAccessibleName(summary.title + QStringLiteral("の操作"));
            button->setGeometry(SessionRowDelegate::actionsButtonRect(rect));
            button->show();
        }

        if (!row->isChild && row->hasChildren) {
            withDisclosure.insert(id);
            QPointer<QAbstractButton> &button = m_disclosures[id];
            if (!button) {
                button = makeButton(QStringLiteral("sessionDisclosureButton"));
                button->setAccessibleName(QStringLiteral("子セッションを表示"));
                connect(button, &QAbstractButton::clicked, this, [this, id] { m_state.toggleChildSessions(id); });
            }
            // Cut to the row's own rectangle, so that the button cannot reach over a neighbouring
            // row.
            button->setGeometry(SessionRowDelegate::disclosureRect(rect, false).intersected(rect));
            button->show();
        }

        // The delegate's callback may be unset, which counts as no badge.
        if (const std::optional<SessionCameraBadge> badge = m_delegate.cameraBadge ? m_delegate.cameraBadge(id)
                                                                                  : std::nullopt) {
            withBadge.insert(id);
            QPointer<QLabel> &label = m_badges[id];
            if (!label) {
                label = new RowBadge(m_layer);
                label->setObjectName(QStringLiteral("sessionCameraBadge"));
            }
            label->setText(badge->text);
            label->setToolTip(badge->toolTip);
            label->setAccessibleName(badge->accessibleText);
            label->setGeometry(SessionRowDelegate::cameraBadgeRect(rect, row->isChild, badge->text, m_list.font()));
            label->show();
        }
    }
    // Runs after the walk, when the sets are complete. Rows scrolled out of view were never added,
    // so their parts go too.
    dropOthers(m_actions, withActions);
    dropOthers(m_disclosures, withDisclosure);
    dropOthers(m_badges, withBadge);
}

} // namespace voxlane
