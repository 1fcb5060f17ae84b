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
// or the camera change. Main thread.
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

private:
    QAbstractButton *makeButton(const QString &objectName);

    QListView &m_list;
    SessionListModel &m_model;
    SessionRowDelegate &m_delegate;
    MainWindowState &m_state;
    QHash<QUuid, QPointer<QAbstractButton>> m_actions;
    QHash<QUuid, QPointer<QAbstractButton>> m_disclosures;
    QHash<QUuid, QPointer<QLabel>> m_badges;
};

} // namespace voxlane
