#include "EventLoopWait.h"

#include <QAbstractEventDispatcher>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>
#include <QTimer>

#include <thread>

namespace voxlane::test {

namespace {

// Runs the event loop for a short while: it sleeps until an event comes, at most `waitMilliseconds`.
void processEventsOnce(int waitMilliseconds)
{
    QEventLoop loop;
    QTimer::singleShot(waitMilliseconds, &loop, &QEventLoop::quit);
    loop.exec();
    // Outside exec() processEvents() leaves deleteLater() undone; carry it out as the program's loop would.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace

QCoreApplication &coreApplication()
{
    static int argc = 1;
    static char name[] = "voxlane_tests";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app =
        QCoreApplication::instance() ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
    return *app;
}

bool waitUntil(const std::function<bool()> &condition, std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    const bool eventLoop = QCoreApplication::instance() != nullptr;
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        if (eventLoop)
            processEventsOnce(5);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

void runEventsFor(std::chrono::milliseconds span)
{
    const QDeadlineTimer deadline(span);
    waitUntil([&] { return deadline.hasExpired(); }, span + std::chrono::seconds(1));
}

void processPendingEvents()
{
    if (!QCoreApplication::instance())
        return;
    for (int round = 0; round < 100; ++round) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QAbstractEventDispatcher *dispatcher = QThread::currentThread()->eventDispatcher();
        if (!dispatcher || !dispatcher->processEvents(QEventLoop::AllEvents))
            return; // nothing was left to do
    }
}

} // namespace voxlane::test
