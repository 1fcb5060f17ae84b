#pragma once

#include "model/StoredEnumerations.h"
#include "model/TranscriptItem.h"
#include "TranscriptSearchWindowModel.h"

#include <QPointer>
#include <QWidget>

class QDialog;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;

namespace voxlane {

class TranscriptSearchWindowModel;

// The search window's content (500 × 238): the session's title; the search field between a
// magnifying glass and the hit counter; a box with the current hit (channel, time, two lines of
// text) or a hint; "前へ" and "次へ" (Return). Typing searches as one types.
class TranscriptSearchWindow : public QWidget
{
    Q_OBJECT

public:
    explicit TranscriptSearchWindow(TranscriptSearchWindowModel &model, QWidget *parent = nullptr);

    QLineEdit *searchField() const { return m_field; }
    QLabel *counterLabel() const { return m_counter; }
    QLabel *messageLabel() const { return m_message; }
    QLabel *hitTextLabel() const { return m_hitText; }
    QLabel *hitChannelLabel() const { return m_hitChannel; }
    QLabel *hitTimeLabel() const { return m_hitTime; }
    QPushButton *previousButton() const { return m_previous; }
    QPushButton *nextButton() const { return m_next; }

protected:
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // The hit's text shows at most two lines of the window's font.
    void limitHitTextToTwoLines();
    void refresh();

    TranscriptSearchWindowModel &m_model;
    QLabel *m_title;
    QLineEdit *m_field;
    QLabel *m_counter;
    QStackedWidget *m_box;
    QLabel *m_message;
    QLabel *m_hitChannel;
    QLabel *m_hitTime;
    QLabel *m_hitText;
    QPushButton *m_previous;
    QPushButton *m_next;
};

// Owns the search window of one main window: created on the first `show`, kept when closed with
// its close button (the query stays), dropped with its model by `close` (a session change).
class TranscriptSearchWindowController : public QObject
{
    Q_OBJECT

public:
    explicit TranscriptSearchWindowController(QWidget *owner);
    ~TranscriptSearchWindowController() override;

    void show(const QString &sessionTitle, VoxlaneSessionType sessionType, const QList<TranscriptItem> &transcripts,
              const std::optional<QUuid> &selectedTranscriptID);
    void close();

    QDialog *panel() const { return m_panel; }
    TranscriptSearchWindowModel *model() const { return m_model; }
    TranscriptSearchWindow *content() const;

private:
    QPointer<QWidget> m_owner;
    QPointer<QDialog> m_panel;
    QPointer<TranscriptSearchWindowModel> m_model;
};

} // namespace voxlane
