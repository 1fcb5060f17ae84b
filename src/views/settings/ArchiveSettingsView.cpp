/*
 * Builds a searchable column of archived parent sessions and hands restore and delete requests to
 * the view model. Each change of the search text or of the connected view-model state runs
 * refresh, which takes a new snapshot into m_sessions, filters it, counts children from it and
 * replaces the row widgets. A row's buttons lead to restore, which acts at once, or to
 * requestDeletion, which acts only after the alert is confirmed. Both operations report back
 * through callbacks that may arrive after the view is gone, so these hold it through a QPointer.
 * Failures with a text end in showMessage.
 */
#include "ArchiveSettingsView.h"

#include "viewmodel/MainViewModel.h"
#include "views/toolkit/AlertWidth.h"
#include "views/toolkit/PhosphorIconLabel.h"
#include "views/sidebar/SessionSidebarFilter.h"
#include "views/toolkit/AppearanceColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace voxlane {

namespace {

// What an alert says of an operation's outcome: its failure's own text, none on success or for a
// failure without one.
std::optional<QString> failureText(const SessionChangeResult &outcome)
{
    // The order matters: error() is read only once ok() has ruled out success.
    if (outcome.ok() || outcome.error().message.isEmpty())
        return std::nullopt;
    return outcome.error().message;
}

} // namespace

// Creates the fixed widgets once; only the contents of m_rowsLayout change afterwards. The layout
// pointer stays null until the rows holder exists, so refresh must not run before that point.
ArchiveSettingsView::ArchiveSettingsView(MainViewModel &viewModel, QWidget *parent)
    : QWidget(parent), m_viewModel(viewModel), m_search(new QLineEdit), m_list(new QScrollArea), m_rowsLayout(nullptr), m_empty(new QLabel)
{
    setObjectName(QStringLiteral("archiveSettings"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(16);
    auto *heading = new QLabel(QStringLiteral("アーカイブ"));
    QFont headingFont = heading->font();
    headingFont.setPointSizeF(headingFont.pointSizeF() * 1.4);
    headingFont.setWeight(QFont::Bold);
    heading->setFont(headingFont);
    column->addWidget(heading);
    auto *explanation = new QLabel(QStringLiteral("親セッションと子セッションをまとめて復元・削除できます。削除するとデータは元に戻せません。"));
    explanation->setWordWrap(true);
    appearance::setSecondaryText(explanation);
    column->addWidget(explanation);
    m_search->setObjectName(QStringLiteral("archiveSearchField"));
    m_search->setPlaceholderText(QStringLiteral("セッション名で検索"));
    // The placeholder vanishes once text is typed, so the accessible name carries the same words
    // permanently.
    m_search->setAccessibleName(QStringLiteral("セッション名で検索"));
    column->addWidget(m_search);
    // A plain column of row widgets (not an item view), so that a screen reader reaches every row's
    // buttons.
    m_list->setObjectName(QStringLiteral("archiveList"));
    m_list->setAccessibleName(QStringLiteral("アーカイブ"));
    m_list->setFrameShape(QFrame::NoFrame);
    // Lets the holder follow the viewport's width, which the rows need because horizontal
    // scrolling is turned off.
    m_list->setWidgetResizable(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *rowsHolder = new QWidget;
    rowsHolder->setObjectName(QStringLiteral("archiveRows"));
    m_rowsLayout = new QVBoxLayout(rowsHolder);
    m_rowsLayout->setContentsMargins(0, 8, 0, 8);
    m_rowsLayout->setSpacing(0);
    // The closing stretch pushes the rows to the top when they don't fill the viewport. It has to
    // stay the last item, because refresh inserts each row just before it.
    m_rowsLayout->addStretch(1);
    m_list->setWidget(rowsHolder);
    column->addWidget(m_list, 1);
    m_empty->setObjectName(QStringLiteral("archiveEmptyText"));
    m_empty->setAlignment(Qt::AlignCenter);
    appearance::setSecondaryText(m_empty);
    // Has the same stretch factor as the list. refresh shows exactly one of the two, and that one
    // takes the remaining height.
    column->addWidget(m_empty, 1);

    // The signal's text argument is dropped; filteredSessions reads the field itself, so every
    // trigger uses the same query.
    connect(m_search, &QLineEdit::textChanged, this, &ArchiveSettingsView::refresh);
    connect(&viewModel, &MainViewModel::sessionSummariesChanged, this, &ArchiveSettingsView::refresh);
    // The buttons follow whether the family may be changed now.
    for (auto signal : {&MainViewModel::recognitionActivityChanged, &MainViewModel::recognizingChanged})
        connect(&viewModel, signal, this, &ArchiveSettingsView::refresh);
    connect(&viewModel.mediaImportExport(), &MediaImportExport::mediaImportProgressChanged, this,
            &ArchiveSettingsView::refresh);
    for (auto signal : {&Account::authenticationChanged, &Account::accountFormChanged})
        connect(&viewModel.account(), signal, this, &ArchiveSettingsView::refresh);
    // Fills the page for the first time, as none of the connected signals need have fired yet.
    refresh();
}

// Leaves out entries whose widget has already been destroyed, so callers get no null pointers. The
// widgets are replaced by the next refresh and should not be kept past it.
QList<QWidget *> ArchiveSettingsView::rows() const
{
    QList<QWidget *> shown;
    for (const QPointer<QWidget> &row : m_rows)
        if (row)
            shown.append(row);
    return shown;
}

// Filters the last snapshot and keeps its order. Only the titles of source sessions are compared,
// so a matching child title does not bring up its parent.
QList<SessionSummary> ArchiveSettingsView::filteredSessions() const
{
    const QString query = trimmedSearchQuery(m_search->text());
    QList<SessionSummary> rows;
    for (const SessionSummary &summary : m_sessions) {
        if (summary.sessionRole == VoxlaneSessionRole::source && localizedStandardContains(summary.title, query))
            rows.append(summary);
    }
    return rows;
}

// Counts over the whole snapshot, whatever the search text is, so filtering never changes a row's
// number. With parent A and two children naming A as their source, the result is {A: 2}. A parent
// without children has no entry, so readers need a default of 0.
QHash<QUuid, int> ArchiveSettingsView::childSessionCounts() const
{
    QHash<QUuid, int> counts;
    for (const SessionSummary &summary : m_sessions) {
        // The index operator inserts a missing parent with 0 before the increment, so the first
        // child gives 1.
        if (const std::optional<QUuid> parent = summary.sourceSessionID())
            ++counts[*parent];
    }
    return counts;
}

// Rebuilds all rows from scratch instead of updating them, so no state may be kept in a row widget
// between calls.
void ArchiveSettingsView::refresh()
{
    // Must come first: filteredSessions and childSessionCounts both read m_sessions, and would
    // otherwise describe the previous state.
    m_sessions = m_viewModel.archivedSessions();
    const QList<SessionSummary> rows = filteredSessions();
    const QHash<QUuid, int> counts = childSessionCounts();
    // Rows go once the event that may have come from one of their buttons is over.
    for (const QPointer<QWidget> &row : std::as_const(m_rows)) {
        if (row) {
            // The old row lives on until its deferred deletion, so it is taken out of the layout
            // and hidden now. Otherwise it would take up space beside the new rows and shift the
            // insert position.
            m_rowsLayout->removeWidget(row);
            row->hide();
            row->deleteLater();
        }
    }
    m_rows.clear();
    for (const SessionSummary &summary : rows) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("archiveRow"));
        row->setProperty("sessionID", summary.id);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(4, 6, 4, 6);
        const bool isMedia = summary.sessionType == VoxlaneSessionType::media;
        auto *icon = isMedia ? new PhosphorIconView(PhosphorIcon::fileVideo, PhosphorIconWeight::fill, 16)
                             : new PhosphorIconView(PhosphorIcon::waveform, PhosphorIconWeight::bold, 16);
        const QString kind = isMedia ? QStringLiteral("ファイルセッション") : QStringLiteral("リアルタイムセッション");
        icon->setObjectName(QStringLiteral("archiveRowKind"));
        appearance::setSecondaryColor(icon);
        // The icon alone tells the kind of session, so its name is given to screen readers here
        // and to the pointer as a tooltip.
        icon->setAccessibleName(kind);
        icon->setToolTip(kind);
        icon->setFixedWidth(20);
        layout->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *title = new QLabel(summary.title);
        title->setObjectName(QStringLiteral("archiveRowTitle"));
        // Titles are shown literally; with the label's automatic format, a title such as
        // "<b>x</b>" would be rendered as markup.
        title->setTextFormat(Qt::PlainText);
        texts->addWidget(title);
        auto *children = new QLabel(QStringLiteral("子セッション：%1件").arg(counts.value(summary.id, 0)));
        children->setObjectName(QStringLiteral("archiveRowChildren"));
        QFont caption = children->font();
        caption.setPointSizeF(caption.pointSizeF() - 1.5);
        children->setFont(caption);
        appearance::setSecondaryText(children);
        texts->addWidget(children);
        layout->addLayout(texts, 1);
        // Evaluated once while the row is built. The buttons stay current only because the
        // constructor connects the relevant signals to refresh.
        const bool canModify = m_viewModel.canModifySessionFamily(summary.id);
        auto *restoreButton = new QPushButton(QStringLiteral("復元"));
        restoreButton->setObjectName(QStringLiteral("archiveRestore"));
        restoreButton->setEnabled(canModify);
        layout->addWidget(restoreButton);
        auto *deleteButton = new QPushButton(QStringLiteral("削除"));
        deleteButton->setObjectName(QStringLiteral("archiveDelete"));
        deleteButton->setToolTip(QStringLiteral("親セッションとすべての子セッションを削除します。"));
        appearance::setToneText(deleteButton, appearance::Tone::destructive);
        deleteButton->setEnabled(canModify);
        layout->addWidget(deleteButton);
        const QUuid id = summary.id;
        connect(restoreButton, &QPushButton::clicked, this, [this, id] { restore(id); });
        // Captures a copy of the summary, since the confirmation needs the title as well as the id
        // and the loop's reference ends with this call.
        connect(deleteButton, &QPushButton::clicked, this, [this, summary] { requestDeletion(summary); });
        // Joins title and child count, so a row reads like "title、子セッション：2件".
        row->setAccessibleName(summary.title + QStringLiteral("、") + children->text());
        // With two rows and the stretch, count() is 3, so the third row goes in at index 2 and the
        // stretch moves to 3.
        m_rowsLayout->insertWidget(m_rowsLayout->count() - 1, row); // before the closing stretch
        m_rows.append(row);
    }
    m_list->setVisible(!rows.isEmpty());
    m_empty->setVisible(rows.isEmpty());
    // The choice of text looks at the search text as typed.
    m_empty->setText(m_search->text().isEmpty() ? QStringLiteral("アーカイブされたセッションはありません。")
                                                : QStringLiteral("該当するセッションはありません。"));
    // The list starts at its first row whenever that row changes.
    const std::optional<QUuid> first = rows.isEmpty() ? std::nullopt : std::optional<QUuid>(rows.first().id);
    // Compares with the previous top row, including the change to or from an empty list. With rows
    // A, B, C, losing C keeps the scroll position, while losing A makes B the first row and
    // scrolls to the top.
    if (first != m_firstRowID) {
        m_firstRowID = first;
        if (first)
            m_list->verticalScrollBar()->setValue(0);
    }
}

// Runs without a confirmation. It does not touch the rows itself; they change only through
// refresh.
void ArchiveSettingsView::restore(const QUuid &sessionID)
{
    QPointer<ArchiveSettingsView> self(this);
    m_viewModel.restoreArchivedSessionFamily(sessionID, [self](const SessionChangeResult &restored) {
        if (self)
            self->showMessage(failureText(restored));
    });
}

// Returns as soon as the alert is open; the deletion is started from the finished handler.
void ArchiveSettingsView::requestDeletion(const SessionSummary &summary)
{
    // The alert belongs to the window and is window-modal, so it blocks that window only. It
    // deletes itself on closing, which is why m_alert is a QPointer.
    auto *box = new QMessageBox(window());
    box->setObjectName(QStringLiteral("archiveDeleteConfirmation"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setText(QStringLiteral("セッションを削除しますか？"));
    box->setInformativeText(QStringLiteral("「") + summary.title
                            + QStringLiteral("」とすべての子セッションの認識結果・内部保存音声を削除します。"
                                             "元の動画・音声ファイルは削除しません。この操作は取り消せません。"));
    QPushButton *cancel = box->addButton(QStringLiteral("キャンセル"), QMessageBox::RejectRole);
    QPushButton *confirm = box->addButton(QStringLiteral("削除"), QMessageBox::DestructiveRole);
    // Return and Escape both lead to cancelling, so deletion takes a deliberate choice of the
    // other button.
    box->setDefaultButton(cancel);
    box->setEscapeButton(cancel);
    keepAlertReadable(*box);
    m_alert = box;
    const QUuid id = summary.id;
    // Using this view as the context drops the connection when the view is destroyed, even though
    // the box belongs to the window. The id is captured by value because the summary is only
    // borrowed for this call.
    connect(box, &QMessageBox::finished, this, [this, box, confirm, id] {
        m_alert = nullptr;
        // Cancelling, Escape and closing the alert all leave here without changing anything.
        if (box->clickedButton() != confirm)
            return;
        QPointer<ArchiveSettingsView> self(this);
        m_viewModel.deleteArchivedSessionFamily(id, [self](const SessionChangeResult &deleted) {
            if (!self)
                return;
            // The text is copied out now, because the result is passed by reference and the
            // message is shown in a later event.
            const std::optional<QString> failure = failureText(deleted);
            // After this alert has gone.
            QTimer::singleShot(0, self.data(), [self, failure] {
                if (self)
                    self->showMessage(failure);
            });
        });
    });
    box->open();
}

// Without a message, as after a success, no alert opens. Otherwise the new box becomes the one
// presentedAlert returns until it is finished.
void ArchiveSettingsView::showMessage(const std::optional<QString> &message)
{
    if (!message)
        return;
    auto *box = new QMessageBox(QMessageBox::NoIcon, QStringLiteral("アーカイブ"), *message, QMessageBox::Ok, window());
    box->setObjectName(QStringLiteral("archiveMessage"));
    box->setWindowModality(Qt::WindowModal);
    box->setAttribute(Qt::WA_DeleteOnClose);
    m_alert = box;
    connect(box, &QMessageBox::finished, this, [this] { m_alert = nullptr; });
    box->open();
}

} // namespace voxlane
