#pragma once

#include <QObject>

#include <chrono>

namespace voxlane {

// A timer made by a Clock (Clock::createTimer()), used like a QTimer: it emits timeout() in its
// object's thread once its interval has passed on that clock. Single-shot unless
// setSingleShot(false); a repeating timer fires again every interval until stopped. Create, start,
// stop and destroy it on its object's thread.
class ClockTimer : public QObject
{
    Q_OBJECT

public:
    ~ClockTimer() override = default;

    void setSingleShot(bool singleShot) { m_singleShot = singleShot; }
    bool isSingleShot() const { return m_singleShot; }
    void setInterval(std::chrono::milliseconds interval) { m_interval = interval; }
    std::chrono::milliseconds interval() const { return m_interval; }

    // (Re)starts the timer: it fires once the interval has passed from now.
    void start();
    void start(std::chrono::milliseconds interval);
    void stop();
    bool isActive() const { return m_active; }

signals:
    void timeout();

protected:
    explicit ClockTimer(QObject *parent) : QObject(parent) {}

    // The clock's side: arm() schedules a firing after `interval` from now, replacing any earlier
    // one (and then one every interval when repeating); disarm() cancels it.
    virtual void arm(std::chrono::milliseconds interval) = 0;
    virtual void disarm() = 0;
    // Called by the clock's side when the time has come: emits timeout() unless stopped.
    void fire();

private:
    std::chrono::milliseconds m_interval{0};
    bool m_singleShot = true;
    bool m_active = false;
};

} // namespace voxlane
