#include "MainWindow.h"

#include "MainWindowSize.h"
#include "views/toolkit/TextSize.h"

#include <QApplication>
#include <QEvent>
#include <QScreen>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolBar>

namespace voxlane {
namespace {

// The window's content, scrolled where the window is smaller than the content needs on a screen
// the desktop scales up (there the window's minimum may be smaller than the design's). Elsewhere
// the content takes the room the window gives it, as it would without the scroll area. It asks
// for the room its content needs, so that the window's minimum follows the content, and brings
// whatever takes the keyboard focus into view.
class ContentScrollArea : public QScrollArea
{
public:
    explicit ContentScrollArea(QWidget *content, QWidget *parent) : QScrollArea(parent)
    {
        setObjectName(QStringLiteral("mainContentScroll"));
        setFrameShape(QFrame::NoFrame);
        // Not a stop of Tab of its own: the controls it holds are.
        setFocusPolicy(Qt::NoFocus);
        setWidget(content);
        fit();
        connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) {
            if (now && widget() && widget()->isAncestorOf(now))
                ensureWidgetVisible(now, 0, 0);
        });
    }

    QSize minimumSizeHint() const override
    {
        return widget() ? widget()->minimumSizeHint().expandedTo(widget()->minimumSize()) : QScrollArea::minimumSizeHint();
    }

protected:
    bool viewportEvent(QEvent *event) override
    {
        // The content's need changed (it asks the viewport, which has no layout): the window's
        // layout and minimum follow it.
        if (event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::viewportEvent(event);
    }

    void resizeEvent(QResizeEvent *event) override
    {
        QScrollArea::resizeEvent(event);
        fit();
    }

private:
    void fit()
    {
        const QScreen *shown = screen();
        const bool scrolls = shown && shown->devicePixelRatio() > 1.0;
        const Qt::ScrollBarPolicy bars = scrolls ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff;
        setHorizontalScrollBarPolicy(bars);
        setVerticalScrollBarPolicy(bars);
        if (widgetResizable() != scrolls)
            setWidgetResizable(scrolls);
        if (!scrolls && widget())
            widget()->setGeometry(QRect(QPoint(), viewport()->size()));
    }
};

} // namespace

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
    setCentralWidget(new ContentScrollArea(m_contentSlot, this));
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
    // On a screen the desktop scales up, never more than the screen holds, frame included: there
    // the content scrolls. (The design's minimum is made for screens it fits unscaled.)
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) {
        QSize needed = minimumSizeHint();
        if (desktopTextScale(*this) <= 1.0)
            needed.setWidth(0);
        QSize minimum = mainWindowMinimumSize.expandedTo(needed);
        if (const QScreen *shown = screen(); shown && shown->devicePixelRatio() > 1.0) {
            const QSize frame = frameGeometry().size() - geometry().size();
            minimum = minimum.boundedTo(shown->availableGeometry().size() - frame);
        }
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
