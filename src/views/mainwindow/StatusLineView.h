#pragma once

#include <QWidget>

class QLabel;

namespace voxlane {

class StatusLine;
class PhosphorIconView;

// The window's status line: the icon of the status kind (hourglass, check, arrow) and the status
// text on one line, as the window's status line holds them; the full text is the tooltip.
class StatusLineView : public QWidget
{
    Q_OBJECT

public:
    explicit StatusLineView(StatusLine &statusLine, QWidget *parent = nullptr);
    QLabel *textLabel() const { return m_text; }
    PhosphorIconView *icon() const { return m_icon; }

private:
    void refresh();

    StatusLine &m_statusLine;
    PhosphorIconView *m_icon;
    QLabel *m_text;
};

} // namespace voxlane
