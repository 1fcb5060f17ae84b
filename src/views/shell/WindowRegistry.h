#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

namespace voxlane {

// The top-level windows by identifier ("main", "user-dictionary", "settings"): each is made on its
// first opening and then shown again, so there is one window per identifier. Main thread only.
class WindowRegistry : public QObject
{
    Q_OBJECT

public:
    using Factory = std::function<QWidget *()>;
    explicit WindowRegistry(QObject *parent = nullptr);
    ~WindowRegistry() override;

    void registerWindow(const QString &identifier, Factory factory);
    // The window if it has been made (shown or not), else none.
    QWidget *window(const QString &identifier) const;
    // Makes the window if needed, shows it and brings it to the front. A window shown for the first
    // time opens centred on the centring window (when that is on screen), its title bar on
    // that window's screen.
    QWidget *openWindow(const QString &identifier);
    // The window the others open centred on: the main window.
    void setCentringWindow(const QString &identifier) { m_centringWindow = identifier; }

signals:
    void windowCreated(const QString &identifier, QWidget *window);

private:
    QHash<QString, Factory> m_factories;
    QHash<QString, QPointer<QWidget>> m_windows;
    QString m_centringWindow;
};

} // namespace voxlane
