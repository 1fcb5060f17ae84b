#include "WindowRegistry.h"

#include "views/toolkit/ScreenPlacement.h"

#include <QLayout>
#include <QScreen>

#include <algorithm>

namespace voxlane {
namespace {

// Places a window that has not been shown yet so that its centre meets the anchor's, with its top
// left corner (the title bar) on the anchor's screen.
void centreOn(QWidget *window, const QWidget *anchor)
{
    window->ensurePolished();
    if (QLayout *layout = window->layout())
        layout->activate();
    const QRect around = anchor->frameGeometry();
    // The new window's frame is not known before it is shown: the anchor's stands in for it.
    const QSize frame = around.size() - anchor->size();
    const QSize size = (window->testAttribute(Qt::WA_Resized)
                            ? window->size()
                            : window->sizeHint().expandedTo(window->minimumSize()).boundedTo(window->maximumSize()))
                       + frame;
    QRect target(around.topLeft() + QPoint((around.width() - size.width()) / 2, (around.height() - size.height()) / 2),
                 size);
    // All of it on the anchor's screen; a window larger than the screen keeps its title bar there.
    target = keptWithin(target, availableScreenArea(*anchor));
    window->move(target.topLeft());
}

} // namespace

WindowRegistry::WindowRegistry(QObject *parent) : QObject(parent) {}

WindowRegistry::~WindowRegistry()
{
    for (const QPointer<QWidget> &window : std::as_const(m_windows))
        delete window.data();
}

void WindowRegistry::registerWindow(const QString &identifier, Factory factory)
{
    m_factories.insert(identifier, std::move(factory));
}

QWidget *WindowRegistry::window(const QString &identifier) const
{
    return m_windows.value(identifier).data();
}

QWidget *WindowRegistry::openWindow(const QString &identifier)
{
    QWidget *window = m_windows.value(identifier).data();
    if (!window) {
        const auto factory = m_factories.constFind(identifier);
        if (factory == m_factories.constEnd())
            return nullptr;
        window = (*factory)();
        m_windows.insert(identifier, window);
        const QWidget *anchor = m_windows.value(m_centringWindow).data();
        if (anchor && anchor != window && anchor->isVisible())
            centreOn(window, anchor);
        emit windowCreated(identifier, window);
    }
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
    return window;
}

} // namespace voxlane
