#pragma once

#include "model/SessionSummary.h"

#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace voxlane {

class MainViewModel;

// The settings window's "アーカイブ" tab: the archived parent sessions, found by title, each with
// its number of archived children, restored ("復元") or deleted with all its children ("削除",
// after a confirmation). A failure shows its own text in an alert titled "アーカイブ".
class ArchiveSettingsView : public QWidget
{
    Q_OBJECT

public:
    explicit ArchiveSettingsView(MainViewModel &viewModel, QWidget *parent = nullptr);

    QLineEdit *searchField() const { return m_search; }
    // The scrolling column of rows, and its rows (one per session, top to bottom).
    QScrollArea *list() const { return m_list; }
    QList<QWidget *> rows() const;
    QLabel *emptyLabel() const { return m_empty; }
    QMessageBox *presentedAlert() const { return m_alert; }
    // The rows shown now and the children counted for each session.
    QList<SessionSummary> filteredSessions() const;
    QHash<QUuid, int> childSessionCounts() const;

    void restore(const QUuid &sessionID);
    void requestDeletion(const SessionSummary &summary);

private:
    void refresh();
    void showMessage(const std::optional<QString> &message);

    MainViewModel &m_viewModel;
    QList<SessionSummary> m_sessions;
    QLineEdit *m_search;
    QScrollArea *m_list;
    QVBoxLayout *m_rowsLayout;
    QList<QPointer<QWidget>> m_rows;
    QLabel *m_empty;
    QPointer<QMessageBox> m_alert;
    std::optional<QUuid> m_firstRowID;
};

} // namespace voxlane
