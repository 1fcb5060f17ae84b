#include "MainWindow.h"

#include "views/shell/MainWindowSize.h"
#include "views/shell/TextSize.h"

#include <QEvent>
#include <QStackedWidget>
#include <QToolBar>

namespace voxlane {

MainWindow::MainWindow(QWidget *parent)
    : QMainWindow(parent), m_toolbar(new QToolBar(QStringLiteral("ツールバー"), this)),
      m_contentSlot(new QStackedWidget(this))
{
    setObjectName(QStringLiteral("main"));
    setWindowTitle(QStringLiteral("Voxlane"));
    setMinimumSize(mainWindowMinimumSize);
    m_toolbar->setObjectName(QStringLiteral("mainToolbar"));
    m_toolbar->setMovable(false);
    m_toolbar->setFloatable(false);
    m_toolbar->toggleViewAction()->setEnabled(false);
    addToolBar(Qt::TopToolBarArea, m_toolbar);
    // An empty toolbar would be a bare strip: it shows once it holds controls.
    m_toolbar->hide();
    m_toolbar->installEventFilter(this);
    m_contentSlot->setObjectName(QStringLiteral("mainContent"));
    setCentralWidget(m_contentSlot);
}

bool MainWindow::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_toolbar && (event->type() == QEvent::ActionAdded || event->type() == QEvent::ActionRemoved)) {
        // Removal is told before the action is gone from the list.
        const qsizetype remaining = m_toolbar->actions().size() - (event->type() == QEvent::ActionRemoved ? 1 : 0);
        m_toolbar->setVisible(remaining > 0);
    }
    return QMainWindow::eventFilter(watched, event);
}

bool MainWindow::event(QEvent *event)
{
    const bool handled = QMainWindow::event(event);
    // The design's minimum, taller where the content needs more height (large text, a long
    // notice's lines). Sideways the sidebar and the detail column share the design's width at the
    // design's text size; where the desktop's text is larger, the window is as wide as they need.
    if (event->type() == QEvent::LayoutRequest) {
        QSize needed = minimumSizeHint();
        if (desktopTextScale(*this) <= 1.0)
            needed.setWidth(0);
        const QSize minimum = mainWindowMinimumSize.expandedTo(needed);
        if (minimum != minimumSize())
            setMinimumSize(minimum);
    }
    return handled;
}

void MainWindow::setContent(QWidget *content)
{
    while (m_contentSlot->count() > 0) {
        QWidget *old = m_contentSlot->widget(0);
        m_contentSlot->removeWidget(old);
        old->deleteLater();
    }
    if (content)
        m_contentSlot->addWidget(content);
}

QWidget *MainWindow::content() const
{
    return m_contentSlot->currentWidget();
}

} // namespace voxlane
