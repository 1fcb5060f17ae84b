#include "MainWindow.h"

#include "views/shell/MainWindowSize.h"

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
    m_contentSlot->setObjectName(QStringLiteral("mainContent"));
    setCentralWidget(m_contentSlot);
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
