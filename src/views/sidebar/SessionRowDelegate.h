#pragma once

#include <QPointer>
#include <QStyledItemDelegate>
#include <QUuid>

#include <functional>
#include <optional>

namespace voxlane {

class MainWindowState;
struct SessionCameraBadge;

// Draws one session row (disclosure chevron, icon or activity indicator, title with the "…"
// button, detail line with the camera badge) and makes its rename field. The field's Return or focus loss commits the
// rename, Escape abandons it; the state decides what happens.
class SessionRowDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit SessionRowDelegate(MainWindowState &state, QObject *parent = nullptr);

    static constexpr int rowHeight = 50;
    // Where the parts of a row lie within its rectangle.
    static QRect disclosureRect(const QRect &row, bool isChild);
    static QRect actionsButtonRect(const QRect &row);
    static QRect titleRect(const QRect &row, bool isChild);
    // The detail line, and the camera badge with `text` at its right end (in the list's `font`).
    static QRect detailRect(const QRect &row, bool isChild);
    static QRect cameraBadgeRect(const QRect &row, bool isChild, const QString &text, const QFont &font);
    static QFont cameraBadgeFont(const QFont &font);

    // Where rename fields are made (a widget lying exactly over the list's viewport); the viewport
    // when none is given.
    QPointer<QWidget> renameFieldParent;

    // The camera badge of a session's row, if it has one.
    std::function<std::optional<SessionCameraBadge>(const QUuid &sessionID)> cameraBadge;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    bool eventFilter(QObject *watched, QEvent *event) override;

    // Whether the row's "…" button shows: hovered or selected, and not being renamed.
    bool showsSessionActionsButton(const QUuid &sessionID) const;

private:
    MainWindowState &m_state;
};

} // namespace voxlane
