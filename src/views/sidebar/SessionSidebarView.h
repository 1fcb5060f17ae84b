#pragma once

#include <QSet>
#include <QString>
#include <QUuid>
#include <QWidget>

class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QToolButton;

namespace voxlane {

class MainWindowState;
class SessionCaptionMenuProvider;
class SessionListModel;
class SessionRowAccessories;
class SessionRowDelegate;
struct SessionSummary;

// The main window's sidebar column: the search box, the new-session button, a divider and the
// session list (section "セッション") with the rows of child sessions under their parents,
// hover, the "…" button, the context menu (acting on its row without selecting it) and rename in
// place. Reads the view model and the
// window's state; every action goes to them.
class SessionSidebarView : public QWidget
{
    Q_OBJECT

public:
    explicit SessionSidebarView(MainWindowState &state, QWidget *parent = nullptr);

    QLineEdit *searchField() const { return m_searchField; }
    QToolButton *clearSearchButton() const { return m_clearSearchButton; }
    QPushButton *newSessionButton() const { return m_newSessionButton; }
    QListView *list() const { return m_list; }
    SessionListModel *model() const { return m_model; }
    // The caption entries of the menus and the camera badges of the rows.
    void setCaptionMenuProvider(SessionCaptionMenuProvider *provider);
    SessionRowAccessories *rowAccessories() const { return m_accessories; }
    // The menu of a row as its context menu and "…" button show it (built now; the caller owns it).
    QMenu *makeSessionMenu(const SessionSummary &summary, QWidget *parent);
    // The rectangle of a session's row in the list's viewport (empty when not listed).
    QRect rowRect(const QUuid &sessionID) const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildRows();
    void syncSelection();
    void syncEnabledState();
    void syncRenameEditor();
    void showMenuForRow(int row, const QPoint &globalPosition);
    void showSessionMenu(const SessionSummary &summary, const QPoint &globalPosition);

    MainWindowState &m_state;
    QLineEdit *m_searchField;
    QToolButton *m_clearSearchButton;
    QPushButton *m_newSessionButton;
    QLabel *m_sectionHeader;
    QListView *m_list;
    SessionListModel *m_model;
    SessionRowDelegate *m_delegate;
    SessionRowAccessories *m_accessories;
    SessionCaptionMenuProvider *m_captionMenuProvider = nullptr;
    std::optional<QUuid> m_openRenameEditorID;
    bool m_isSyncingSelection = false;
    // What the rows were last built from (hover and other changes of the state need no rebuild).
    QString m_builtSearchText;
    QSet<QUuid> m_builtExpandedParentIDs;
};

} // namespace voxlane
