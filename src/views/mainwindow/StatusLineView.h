#pragma once

#include <QWidget>

class QLabel;

namespace voxlane {

class MainViewModel;
class PhosphorIconView;

// The window's status line: the icon of the status kind (hourglass, check, arrow) and the status
// text on one line, as the view model publishes them; the full text is the tooltip.
class StatusLineView : public QWidget
{
    Q_OBJECT

public:
    explicit StatusLineView(MainViewModel &viewModel, QWidget *parent = nullptr);
    QLabel *textLabel() const { return m_text; }
    PhosphorIconView *icon() const { return m_icon; }

private:
    void refresh();

    MainViewModel &m_viewModel;
    PhosphorIconView *m_icon;
    QLabel *m_text;
};

} // namespace voxlane
