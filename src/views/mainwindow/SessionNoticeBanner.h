#pragma once

#include "model/SessionBanner.h"

#include <QWidget>

class QLabel;
class QToolButton;

namespace voxlane {

// The notice of the selected session: an error (red icon, the title "処理できませんでした", the
// message) or an information (accent icon, the message alone), wrapped over as many lines as it
// needs and selectable, with a button that dismisses it.
class SessionNoticeBanner : public QWidget
{
    Q_OBJECT

public:
    explicit SessionNoticeBanner(QWidget *parent = nullptr);

    void setBanner(const SessionBanner &banner);
    QLabel *titleLabel() const { return m_title; }
    QLabel *messageLabel() const { return m_message; }
    QToolButton *dismissButton() const { return m_dismiss; }
    SessionBanner::Kind kind() const { return m_kind; }

signals:
    void dismissRequested();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *m_icon;
    QLabel *m_title;
    QLabel *m_message;
    QToolButton *m_dismiss;
    SessionBanner::Kind m_kind = SessionBanner::Kind::error;
};

} // namespace voxlane
