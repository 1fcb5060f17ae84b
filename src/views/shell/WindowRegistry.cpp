#include "WindowRegistry.h"

namespace voxlane {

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
