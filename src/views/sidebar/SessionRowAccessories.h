#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QUuid>

#include <functional>

class QAbstractButton;
class QLabel;
class QListView;
class QPoint;
class QWidget;

namespace voxlane {

class MainWindowState;
class SessionListModel;
class SessionRowDelegate;
struct SessionSummary;

// The parts of the shown session rows that a person can point at, click or have read out, laid
// over the rows the delegate draws: the "…" session actions button (help "セッション操作", read as
// the title followed by "の操作") while the row is hovered or selected, the disclosure chevron of a
// parent with children ("子セッションを表示"), and the camera badge of the session that feeds the
// camera. They draw nothing themselves (the delegate does); the badge takes no clicks. Kept for
// the rows in view only, and laid out again by `sync` whenever rows, hover, selection, scrolling
// or the camera change. They lie on a layer of their own over the list's viewport, beside the list
// rather than in it, so that a screen reader (which reads a list by its rows only) finds them; the
// layer lets the pointer through to the rows, which handle the clicks, and their help texts are
// shown for the places they cover. The row's rename field lies on a second layer above, for the
// same reason; that layer takes the pointer only where the field is. Main thread.
class SessionRowAccessories : public QObject
{
    Q_OBJECT

public:
    SessionRowAccessories(QListView &list, SessionListModel &model, SessionRowDelegate &delegate, MainWindowState &state);

    // What the "…" button does: show the row's menu at a global position.
    std::function<void(const SessionSummary &summary, const QPoint &globalPosition)> showMenu;

    void sync();

    // The parts of a session's row now (none while the row has no such part or is out of view).
    QAbstractButton *actionsButton(const QUuid &sessionID) const;
    QAbstractButton *disclosureButton(const QUuid &sessionID) const;
    QLabel *cameraBadge(const QUuid &sessionID) const;

    // The layer the parts lie on, and the one the rename field lies on.
    QWidget *layer() const { return m_layer; }
    QWidget *fieldLayer() const { return m_fieldLayer; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QAbstractButton *makeButton(const QString &objectName);
    // Lays the layers exactly over the list's viewport, on top.
    void placeLayer();
    // Lets the field layer take the pointer where its field is shown, and nowhere else.
    void fitFieldLayer();

    QListView &m_list;
    SessionListModel &m_model;
    SessionRowDelegate &m_delegate;
    MainWindowState &m_state;
    QWidget *m_layer;
    QWidget *m_fieldLayer;
    QHash<QUuid, QPointer<QAbstractButton>> m_actions;
    QHash<QUuid, QPointer<QAbstractButton>> m_disclosures;
    QHash<QUuid, QPointer<QLabel>> m_badges;
};

} // namespace voxlane
